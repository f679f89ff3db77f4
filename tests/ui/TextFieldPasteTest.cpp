// Pasting into the windows' text fields reads another program's clipboard without holding
// routing: the paste keys and the context menu's Paste in the main window's fields, beside an
// owner that never answers, leave each message routed at once and say so in the window's status
// line; the text arrives when an owner answers. A cell of the parameters window, which has no
// status line, says it in the status line of its document's window.
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "ui/kit/Clipboard.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBRoutesViewController.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

// Last: the X headers it holds define names that Qt's headers use.
#include "ForeignClipboard.h"

#include <functional>

namespace {

using uitest::ForeignClipboardOwner;
using uitest::MessageStream;

class TextFieldPaste : public uitest::MainWindowFixture {
protected:
    // Answers read from another program come back through the run loop, as in the program.
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};

    // Opens the field's context menu as a right click does (the window sends the field this event
    // when the button goes down; the test's mouse reaches the field directly); the menu, once it
    // shows.
    static QMenu* openContextMenu(QWidget* field) {
        const QPoint at(5, field->height() / 2);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
        QApplication::sendEvent(field, &click);
        QMenu* menu = nullptr;
        uitest::spinUntil(
            [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr;
            },
            5.0);
        return menu;
    }
    static QAction* pasteItem(QMenu* menu) {
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QStringLiteral("&Paste"))) return action;
        return nullptr;
    }
};

}  // namespace

TEST_F(TextFieldPaste, TheMainWindowsFieldsPasteByKeyAndMenuWithoutHoldingRouting) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    c->setFilterBarVisible(true);
    ASSERT_TRUE(c->filterBarController());
    const struct {
        const char* name;
        std::function<QLineEdit*()> field;
    } fields[] = {
        {"the filter field", [&] { return c->filterBarController()->searchField(); }},
        {"the port field", [&] { return c->window()->portField(); }},
    };
    for (const auto& each : fields) {
        SCOPED_TRACE(each.name);
        QLineEdit* field = each.field();
        ASSERT_TRUE(field);
        field->clear();
        QRBStatusBarController& status = c->window()->statusBarController();
        status.displayInfo(std::string("resting"));
        {
            ForeignClipboardOwner hung(ForeignClipboardOwner::Behaviour::Hangs);
            ASSERT_TRUE(hung.owns());
            MessageStream stream(200);
            ASSERT_TRUE(stream.start());
            uitest::spinFor(0.2);
            field->setFocus();
            ASSERT_TRUE(uitest::spinUntil([&] { return field->hasFocus(); }, 5.0));
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            uitest::spinFor(0.5);
            QMenu* menu = openContextMenu(field);
            ASSERT_TRUE(menu) << "the context menu opened";
            QAction* paste = pasteItem(menu);
            ASSERT_TRUE(paste);
            EXPECT_TRUE(paste->isEnabled()) << "usable before anyone is asked";
            paste->trigger();
            menu->close();
            uitest::spinFor(1.5);
            stream.stop();
            EXPECT_GT(stream.sent(), 200);
            EXPECT_EQ(stream.lost(), 0);
            EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the clipboard's owner";
            EXPECT_TRUE(field->text().isEmpty());
            // Said where the person looks, as the outline's Paste says it.
            EXPECT_TRUE(uitest::spinUntil([&] { return status.shownText() == ui::Clipboard::kNoAnswerText; }, 5.0))
                << status.shownText();
        }

        ForeignClipboardOwner serving(ForeignClipboardOwner::Behaviour::Serves,
                                      ForeignClipboardOwner::textOffer(QStringLiteral("4321")));
        ASSERT_TRUE(serving.owns());
        field->setFocus();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(uitest::spinUntil([&] { return field->text() == QStringLiteral("4321"); }, 5.0))
            << field->text().toStdString();
        field->clear();
        QMenu* menu = openContextMenu(field);
        ASSERT_TRUE(menu);
        ASSERT_TRUE(pasteItem(menu));
        pasteItem(menu)->trigger();
        menu->close();
        EXPECT_TRUE(uitest::spinUntil([&] { return field->text() == QStringLiteral("4321"); }, 5.0))
            << field->text().toStdString();
        field->clear();
    }
}

TEST_F(TextFieldPaste, ACellOfTheParametersWindowSaysAPasteThatBroughtNothingInItsDocumentsStatusLine) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setRewriteAddress("/a");
    manager()->insertObject(route, manager()->countOfOscRoutes());
    auto* pane = showRoutesPane();
    ASSERT_TRUE(pane);
    QRBParametersTableView* table = pane->oscRoutesTableView();
    ASSERT_TRUE(uitest::spinUntil([&] { return pane->routesModel()->rowCount() == 1; }, 5.0));
    const QModelIndex cell =
        pane->routesModel()->index(0, pane->routesModel()->columnOf(QRBRoutesTableModel::kMemoColumn));
    table->setFocus();
    table->setCurrentIndex(cell);
    static_cast<QAbstractItemView*>(table)->edit(cell);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(uitest::spinUntil(
        [&] {
            field = qobject_cast<QLineEdit*>(table->indexWidget(cell));
            return field != nullptr;
        },
        5.0))
        << "the cell is edited";
    QRBStatusBarController& status = c->window()->statusBarController();
    status.displayInfo(std::string("resting"));
    ForeignClipboardOwner hung(ForeignClipboardOwner::Behaviour::Hangs);
    ASSERT_TRUE(hung.owns());
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(uitest::spinUntil([&] { return status.shownText() == ui::Clipboard::kNoAnswerText; }, 5.0))
        << status.shownText();
}
