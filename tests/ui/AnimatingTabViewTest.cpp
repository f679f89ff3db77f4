// The animating tab view: which transition each style gives, that an animated switch returns at
// once and lets the core's loop run through it, and where the focus lands afterwards.
#include "UiTestSupport.h"

#include "foundation/RunLoop.h"
#include "ui/app/ZZAnimatingTabView.h"
#include "ui/kit/RunLoopBridge.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Transition = ZZAnimatingTabView::Transition;

TEST(AnimatingTabView, EachStyleGivesItsTransitionAndEveryOtherStyleTheRipple) {
    const std::pair<int32_t, Transition> cases[] = {
        {0, Transition::None},      {9, Transition::CopyMachine}, {10, Transition::Disintegrate},
        {11, Transition::Dissolve}, {12, Transition::Flash},      {13, Transition::Mod},
        {14, Transition::PageCurl}, {16, Transition::Swipe},      {15, Transition::Ripple},
        {1, Transition::Ripple},    {8, Transition::Ripple},      {17, Transition::Ripple},
        {1000, Transition::Ripple}, {-1, Transition::Ripple},
    };
    for (const auto& [style, transition] : cases) {
        SCOPED_TRACE(style);
        EXPECT_EQ(ZZAnimatingTabView::transitionForStyle(style), transition);
    }
    // Either direction starts at the old page's picture and ends at the new one's.
    EXPECT_EQ(ZZAnimatingTabView::transitionTime(true, 0.25), 0.25);
    EXPECT_EQ(ZZAnimatingTabView::transitionTime(false, 0.25), 0.75);
}

struct TwoPages {
    ZZAnimatingTabView view;
    QLineEdit* firstField = new QLineEdit("first");
    QLineEdit* secondField = new QLineEdit("second");
    TwoPages() {
        for (QLineEdit* field : {firstField, secondField}) {
            auto* page = new QWidget;
            (new QVBoxLayout(page))->addWidget(field);
            view.addTabViewItem(page, field);
        }
        view.resize(300, 120);
        view.show();
        uitest::spinUntil([&] { return view.isVisible(); }, 2);
    }
};

TEST(AnimatingTabView, StyleZeroSwitchesAtOnce) {
    TwoPages pages;
    pages.view.setTransitionStyle(ZZAnimatingTabView::kNoTransition);
    pages.view.selectTabViewItemAtIndex(1);
    EXPECT_FALSE(pages.view.isAnimating());
    EXPECT_EQ(pages.view.indexOfSelectedTabViewItem(), 1);
    EXPECT_TRUE(pages.view.tabViewItemAtIndex(1)->isVisible());
    // Out of range and the page showing change nothing.
    for (int index : {-1, 2, 1}) pages.view.selectTabViewItemAtIndex(index);
    EXPECT_EQ(pages.view.indexOfSelectedTabViewItem(), 1);
}

TEST(AnimatingTabView, AnAnimatedSwitchReturnsAtOnceAndTheLoopRunsThroughIt) {
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    TwoPages pages;
    pages.view.setTransitionStyle(ZZAnimatingTabView::kDissolveTransition);
    pages.view.selectTabViewItemAtIndex(1);
    ASSERT_TRUE(pages.view.isAnimating());
    EXPECT_EQ(pages.view.indexOfSelectedTabViewItem(), 1);
    // The new page stays hidden under the transition until it ends.
    EXPECT_FALSE(pages.view.tabViewItemAtIndex(1)->isVisible());

    bool performedWhileAnimating = false;
    foundation::RunLoop::main().post([&] { performedWhileAnimating = pages.view.isAnimating(); });
    ASSERT_TRUE(uitest::spinUntil([&] { return !pages.view.isAnimating(); }, 5));
    EXPECT_TRUE(performedWhileAnimating);
    EXPECT_TRUE(pages.view.tabViewItemAtIndex(1)->isVisible());
    // The window's focus widget: other tests' windows on the same server may hold the activation.
    EXPECT_EQ(pages.view.focusWidget(), pages.secondField);
}

TEST(AnimatingTabView, ASwitchDuringATransitionFinishesItFirst) {
    TwoPages pages;
    pages.view.setTransitionStyle(16);
    pages.view.selectTabViewItemAtIndex(1);
    ASSERT_TRUE(pages.view.isAnimating());
    pages.view.selectTabViewItemAtIndex(0);
    EXPECT_EQ(pages.view.indexOfSelectedTabViewItem(), 0);
    ASSERT_TRUE(uitest::spinUntil([&] { return !pages.view.isAnimating(); }, 5));
    EXPECT_TRUE(pages.view.tabViewItemAtIndex(0)->isVisible());
    EXPECT_FALSE(pages.view.tabViewItemAtIndex(1)->isVisible());
}

}  // namespace
