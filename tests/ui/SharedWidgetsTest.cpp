// The small shared widgets: the toolbar item validated by its target, the buttons that pop up
// their menu (and the held one's timer that waits while a modal window is up), the centred view,
// the cloth background and the table that takes dropped files, and the tip of a long name.
#include "UiTestSupport.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "ui/kit/NameToolTip.h"
#include "ui/kit/QRBButtonToolbarItem.h"
#include "ui/kit/QRBCenteredView.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/kit/ZZButtonWithHeldMenu.h"
#include "ui/kit/ZZDragDropTableView.h"
#include "ui/kit/ZZLinenBackground.h"

#include <QAction>
#include <QDialog>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ValidatingTarget : public QObject, public QRBToolbarItemValidation {
public:
    explicit ValidatingTarget(bool answer) : answer(answer) {}
    bool validateToolbarItem(const QRBButtonToolbarItem& item) override {
        asked.push_back(item.itemIdentifier().toStdString());
        return answer;
    }
    bool answer;
    std::vector<std::string> asked;
};

TEST(ButtonToolbarItem, EnabledAsItsTargetSaysInTheToolbarAndInItsMenuForm) {
    const struct {
        const char* name;
        std::function<QObject*()> target;
        bool enabled;
    } rows[] = {
        {"no target", [] { return nullptr; }, true},
        {"a target that does not validate", [] { return new QObject(); }, true},
        {"a target that allows", [] { return new ValidatingTarget(true); }, true},
        {"a target that refuses", [] { return new ValidatingTarget(false); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QObject> target(row.target());
        QRBButtonToolbarItem item("plot");
        item.setLabel("Plot & Monitor");
        item.setTarget(target.get());
        int sent = 0;
        item.setAction([&](QRBButtonToolbarItem& sender) {
            EXPECT_EQ(&sender, &item);
            ++sent;
        });
        item.validate();
        EXPECT_EQ(item.isEnabled(), row.enabled);
        EXPECT_EQ(item.view()->isEnabled(), row.enabled);
        EXPECT_EQ(item.view()->text(), "Plot && Monitor");

        QObject owner;
        QAction* entry = item.menuFormRepresentation(&owner);
        EXPECT_EQ(entry->text(), "Plot && Monitor");
        EXPECT_EQ(entry->isEnabled(), row.enabled);
        item.view()->click();
        entry->trigger();
        EXPECT_EQ(sent, row.enabled ? 2 : 0);
        if (auto* validating = dynamic_cast<ValidatingTarget*>(target.get())) {
            EXPECT_EQ(validating->asked, (std::vector<std::string>{"plot", "plot"}));
        }
    }
}

TEST(ButtonToolbarItem, ATargetThatWentAwayNoLongerRefuses) {
    auto target = std::make_unique<ValidatingTarget>(false);
    QRBButtonToolbarItem item("plot");
    item.setTarget(target.get());
    item.validate();
    EXPECT_FALSE(item.isEnabled());
    target.reset();
    item.validate();
    EXPECT_TRUE(item.isEnabled());
}

// A window with a held-menu button, on the core's loop through the bridge.
class HeldMenuButton : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 100);
        button = new ZZButtonWithHeldMenu(&window);
        button->setText("Snapshot");
        button->setGeometry(20, 30, 100, 28);
        menu.addAction("Take Snapshot");
        button->setPopUpMenu(&menu);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
        ASSERT_TRUE(uitest::spinUntil([&] { return window.isVisible(); }, 5.0));
    }
    void TearDown() override { menu.hide(); }

    void mouse(QEvent::Type type) {
        const QPointF local(10, 10);
        QMouseEvent event(type, local, button->mapToGlobal(local), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }

    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    QWidget window;
    ZZButtonWithHeldMenu* button = nullptr;
    QMenu menu;
    int clicks = 0;
};

TEST_F(HeldMenuButton, AShortPressClicksAndAHeldOneOpensTheMenuWithoutClicking) {
    // Released well within the hold time, so that a slow machine still clicks.
    mouse(QEvent::MouseButtonPress);
    uitest::spinFor(0.05);
    ASSERT_TRUE(button->isHolding());
    mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 1);
    uitest::spinFor(0.3);  // the dropped timer does not open the menu later
    EXPECT_FALSE(menu.isVisible());

    mouse(QEvent::MouseButtonPress);
    EXPECT_TRUE(uitest::spinUntil([&] { return menu.isVisible(); }, 5.0));
    mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 1);
    // Under the button, from its bottom-left corner.
    EXPECT_EQ(menu.pos(), button->mapToGlobal(QPoint(0, button->height())));
}

TEST_F(HeldMenuButton, TheHoldTimerWaitsWhileAModalWindowIsUp) {
    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(uitest::spinUntil([&] { return ui::RunLoopBridge::isTracking(); }, 5.0));
    mouse(QEvent::MouseButtonPress);
    uitest::spinFor(0.4);
    EXPECT_FALSE(menu.isVisible()) << "opened over a modal window";
    EXPECT_TRUE(button->isHolding());
    dialog.hide();
    EXPECT_TRUE(uitest::spinUntil([&] { return menu.isVisible(); }, 5.0))
        << "did not open once the modal went (still tracking: " << ui::RunLoopBridge::isTracking()
        << ", the hold timer waiting: " << button->isHolding() << ")";
    mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 0);
}

TEST(MenuButton, PopsUpItsMenuUnderItselfAndNothingWithoutOne) {
    QWidget window;
    window.resize(200, 100);
    ZZMenuButton* button = new ZZMenuButton(&window);
    button->setGeometry(40, 10, 80, 24);
    window.show();
    ASSERT_TRUE(uitest::spinUntil([&] { return window.isVisible(); }, 5.0));
    button->popUpMenu();  // no menu: nothing happens
    QMenu menu;
    menu.addAction("One");
    button->setPopUpMenu(&menu);
    button->popUpMenu();
    ASSERT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), button->mapToGlobal(QPoint(0, 24)));
    menu.hide();
}

TEST(CenteredView, OriginsTruncateTowardZero) {
    const struct {
        QSize container, size;
        QPoint origin;
    } rows[] = {
        {{200, 100}, {50, 20}, {75, 40}},
        {{201, 101}, {50, 20}, {75, 40}},  // 75.5, 40.5
        {{50, 20}, {50, 20}, {0, 0}},
        {{100, 100}, {103, 105}, {-1, -2}},  // -1.5 and -2.5 toward zero
    };
    for (const auto& row : rows)
        EXPECT_EQ(QRBCenteredView::centeredOrigin(row.container, row.size), row.origin)
            << row.container.width() << "x" << row.container.height();
}

TEST(CenteredView, KeepsItsSizeInTheMiddleOfItsParentAndFollowsItsResize) {
    QWidget parent;
    parent.resize(300, 200);
    auto* view = new QRBCenteredView(&parent);
    view->resize(100, 40);
    view->setFrame(QRect(0, 0, 10, 10));
    EXPECT_EQ(view->geometry(), QRect(100, 80, 100, 40));
    parent.show();
    parent.resize(401, 301);
    EXPECT_TRUE(uitest::spinUntil([&] { return view->geometry() == QRect(150, 130, 100, 40); }, 5.0))
        << view->geometry().x() << "," << view->geometry().y();

    foundation::LogCapture log;
    QRBCenteredView alone;
    alone.setFrame(QRect(5, 6, 70, 80));
    EXPECT_EQ(alone.geometry(), QRect(5, 6, 70, 80));
    EXPECT_TRUE(log.contains(QRBCenteredView::kNoSuperview));
}

TEST(LinenBackground, RepeatsTheTileAtItsPixelSizeFromTheCorner) {
    const QImage tile = ZZLinenBackground::tileImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(tile.isNull()) << "the tile image is missing from the resources";
    ZZLinenBackground background;
    background.resize(tile.width() * 2 + 7, tile.height() + 5);
    const QImage picture = background.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), background.size());
    for (const QPoint p : {QPoint(0, 0), QPoint(3, 9), QPoint(tile.width() + 3, 9), QPoint(2 * tile.width() + 6, 4),
                           QPoint(10, tile.height() + 4)})
        EXPECT_EQ(picture.pixel(p), tile.pixel(p.x() % tile.width(), p.y() % tile.height())) << p.x() << "," << p.y();
}

class Taker : public ZZDragDropTableViewDelegate {
public:
    bool acceptFilenameDrag(const std::string& path) override {
        offered.push_back(path);
        return path == accept;
    }
    std::string accept;
    std::vector<std::string> offered;
};

QMimeData* urls(const QStringList& list) {
    auto* data = new QMimeData();
    QList<QUrl> parsed;
    for (const QString& url : list) parsed.push_back(QUrl(url));
    data->setUrls(parsed);
    return data;
}

TEST(DragDropTableView, OnlyLocalFilesAreOfferedEachInTurn) {
    const std::unique_ptr<QMimeData> mixed(
        urls({"file:///home/me/a.qroutes", "https://example.org/b.qroutes", "file://studio/shared/c.qroutes",
              "file:///home/me/with%20space.qkeys"}));
    EXPECT_EQ(ZZDragDropTableView::filePaths(mixed.get()),
              (std::vector<std::string>{"/home/me/a.qroutes", "/home/me/with space.qkeys"}));
    QMimeData text;
    text.setText("/home/me/a.qroutes");
    EXPECT_TRUE(ZZDragDropTableView::filePaths(&text).empty());
}

TEST(DragDropTableView, ADropOffersEveryFileAndSucceedsWhenOneIsTaken) {
    ZZDragDropTableView table;
    table.resize(200, 100);
    Taker taker;
    const std::unique_ptr<QMimeData> three(urls({"file:///a", "file:///b", "file:///c"}));
    const std::unique_ptr<QMimeData> web(urls({"https://example.org/a"}));

    auto enter = [&](const QMimeData* data) {
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    };
    // As a real drag does: it enters before it drops (Qt hands a drop only to the widget it entered).
    auto drop = [&](const QMimeData* data) {
        enter(data);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &event);
        return event.isAccepted();
    };

    EXPECT_EQ(enter(three.get()), Qt::IgnoreAction) << "no delegate";
    EXPECT_FALSE(drop(three.get()));
    table.setDropDelegate(&taker);
    EXPECT_EQ(enter(three.get()), Qt::CopyAction);
    EXPECT_EQ(enter(web.get()), Qt::IgnoreAction);

    taker.accept = "/b";
    EXPECT_TRUE(drop(three.get()));
    EXPECT_EQ(taker.offered, (std::vector<std::string>{"/a", "/b", "/c"}));
    taker.offered.clear();
    taker.accept = "/none";
    EXPECT_FALSE(drop(three.get()));
    EXPECT_EQ(taker.offered.size(), 3u);
    taker.offered.clear();
    EXPECT_FALSE(drop(web.get()));
    EXPECT_TRUE(taker.offered.empty());
}

}  // namespace

TEST(NameToolTip, ALongNameIsBrokenIntoLinesAndCutShortOnesAreShownAsTheyAre) {
    const QString slashes = QString("/stage/left/fader").repeated(200);  // 3,400 characters
    const QString emoji = QString::fromUtf8("\xf0\x9f\x8e\xb9").repeated(500);
    struct Case {
        const char* name;
        QString text;
        bool cut;
    };
    const Case cases[] = {
        {"short", "/mixer/gain", false},
        {"one line exactly", QString(ui::kToolTipLineLength, 'x'), false},
        {"a long run without a place to break", QString(380, 'M'), false},
        {"an address past the limit", slashes, true},
        {"words", QString("lights up ").repeated(30), false},
        {"characters of two units", emoji, true},
        {"lines of its own", "first line\nsecond line", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tip = ui::nameToolTip(c.text);
        ASSERT_FALSE(Qt::mightBeRichText(tip));
        EXPECT_TRUE(tip.isValidUtf16()) << "no character is split";
        const QStringList lines = tip.split('\n');
        for (const QString& line : lines) EXPECT_LE(line.size(), ui::kToolTipLineLength) << line.toStdString();
        const QString joined = c.text.contains('\n') ? tip : QString(tip).remove('\n');
        if (c.cut) {
            EXPECT_TRUE(joined.endsWith(QChar(0x2026)));
            EXPECT_LE(joined.size(), ui::kToolTipNameLength + 1);
            EXPECT_TRUE(c.text.startsWith(joined.chopped(1)));
        } else {
            EXPECT_EQ(joined, c.text) << "nothing lost";
        }
    }
    // Where the line can break after a slash or a space, it does.
    for (const QString& line : ui::nameToolTip(slashes).split('\n').mid(0, 4))
        EXPECT_TRUE(line.endsWith('/')) << line.toStdString();
    for (const QString& line : ui::nameToolTip(QString("lights up ").repeated(30)).split('\n').mid(0, 3))
        EXPECT_TRUE(line.endsWith(' ')) << line.toStdString();
}

TEST(NameToolTip, ANameThatLooksLikeMarkupShowsItsCharacters) {
    const QString name = "<b>cue</b> & <i>go</i>";
    const QString tip = ui::nameToolTip(name);
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), name);
}
