// The filter bar over a context filter manager: the buttons show the active filter however it was
// set, a button keeps the typed text, typing keeps the mode, and the count reads as English.
#include "UiTestSupport.h"

#include "features/QRBContextFilterManager.h"
#include "ui/main/QRBFilterBarController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

struct Bar {
    QRBContextFilterManagerPtr manager = std::make_shared<QRBContextFilterManager>();
    QRBFilterBarController controller{manager};

    unsigned long mode() const { return manager->activeFilter()->mode(); }
    std::string address() const { return manager->activeFilter()->address().value_or("<none>"); }
    std::vector<bool> buttons() const {
        return {controller.allButton()->isChecked(), controller.assignedButton()->isChecked(),
                controller.unassignedButton()->isChecked()};
    }
};

}  // namespace

TEST(FilterBar, ButtonsFollowTheActiveFilterWhereverItIsSet) {
    Bar bar;
    EXPECT_EQ(bar.buttons(), (std::vector<bool>{true, false, false})) << "from the start";
    EXPECT_EQ(bar.controller.messagesCountLabel()->text(), "");
    const std::vector<std::pair<unsigned long, std::vector<bool>>> cases = {
        {2, {false, false, true}}, {1, {false, true, false}}, {0, {true, false, false}}, {7, {false, false, false}}};
    for (const auto& [mode, expected] : cases) {
        bar.manager->setActiveFilter(QRBContextFilter::contextFilterWithMode(mode, std::nullopt));
        EXPECT_EQ(bar.buttons(), expected) << mode;
    }
    // Clicking the button that is on leaves it on.
    bar.manager->setActiveFilter(nullptr);
    bar.controller.allButton()->click();
    EXPECT_EQ(bar.buttons(), (std::vector<bool>{true, false, false}));
}

TEST(FilterBar, TypingKeepsTheModeAndButtonsKeepTheText) {
    Bar bar;
    bar.controller.view()->show();
    bar.controller.assignedButton()->click();
    EXPECT_EQ(bar.mode(), 1u);
    EXPECT_EQ(bar.address(), "");
    QTest::keyClicks(bar.controller.searchField(), "fad");
    EXPECT_EQ(bar.mode(), 1u) << "typing keeps the mode";
    EXPECT_EQ(bar.address(), "fad");
    bar.controller.unassignedButton()->click();
    EXPECT_EQ(bar.mode(), 2u);
    EXPECT_EQ(bar.address(), "fad") << "the button keeps the text";
    EXPECT_EQ(bar.buttons(), (std::vector<bool>{false, false, true}));
    bar.controller.searchField()->clear();
    EXPECT_EQ(bar.mode(), 2u);
    EXPECT_EQ(bar.address(), "") << "a cleared field filters by an empty address";
    // The field takes the keyboard when asked.
    bar.controller.view()->activateWindow();
    bar.controller.makeFirstResponder();
    EXPECT_TRUE(uitest::spinUntil([&] { return bar.controller.searchField()->hasFocus(); }, 2.0));
}

TEST(FilterBar, MessageCountText) {
    Bar bar;
    const std::vector<std::pair<unsigned long, const char*>> cases = {
        {0, "0 messages"}, {1, "1 message"}, {2, "2 messages"}, {1000, "1000 messages"}};
    for (const auto& [count, text] : cases) {
        bar.controller.setDisplayedMessagesCount(count);
        EXPECT_EQ(bar.controller.messagesCountLabel()->text().toStdString(), text);
    }
}

TEST(FilterBar, ViewDrawsATopLineOverAGradient) {
    EXPECT_EQ(QRBFilterBarView::topLineRect(QRect(5, 0, 40, 10)), QRect(5, 0, 40, 1));
    EXPECT_TRUE(QRBFilterBarView::topLineRect(QRect(5, 3, 40, 10)).isEmpty()) << "a dirty area below the line";
    EXPECT_EQ(QRBFilterBarView::gradientRect(QRect(5, 0, 40, 24), 24), QRect(5, 1, 40, 23));
    EXPECT_TRUE(QRBFilterBarView::gradientRect(QRect(5, 0, 40, 1), 24).isEmpty()) << "only the line was dirty";

    Bar bar;
    QRBFilterBarView* view = bar.controller.view();
    view->resize(300, 24);
    const QImage image = view->grab().toImage();
    const QColor line = image.pixelColor(150, 0);
    const QColor top = image.pixelColor(5, 2);
    const QColor bottom = image.pixelColor(5, image.height() - 1);
    EXPECT_NEAR(line.redF(), 0.65, 0.01);
    EXPECT_GT(top.redF(), bottom.redF()) << "light at the top, darker below";
}

TEST(FilterBar, ControllerWithoutItsManagerDoesNothing) {
    auto bar = std::make_unique<Bar>();
    QRBContextFilterManagerPtr kept = bar->manager;
    bar->manager.reset();
    kept.reset();
    bar->controller.assignedButton()->click();  // the manager is gone
    SUCCEED();
}

// The bar is let go of while the search field's clear button still fades in (Qt animates it
// without a parent and stops the animation when the button goes): nothing may go on animating
// the freed button.
TEST(FilterBar, TheBarGoesWhileTheSearchFieldsClearButtonFadesIn) {
    auto bar = std::make_unique<Bar>();
    bar->controller.view()->show();
    QTest::keyClicks(bar->controller.searchField(), "fad");
    QPointer<QRBFilterBarView> view = bar->controller.view();
    bar.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(view) << "the view went with its controller";
    uitest::spinFor(0.4);
}
