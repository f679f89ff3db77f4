// The split view's sizing rules: how each resizing style shares a change of the view's size
// (with the stop once nothing can move), where a divider drag stops, what a double click
// collapses, and the divider drawn on a real splitter.
#include "UiTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "ui/kit/AGNSSplitView.h"
#include "ui/kit/AGNSSplitViewDelegate.h"

#include <QImage>
#include <QPainter>
#include <QSplitterHandle>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A host of n subviews without a widget.
class Host : public AGNSSplitViewHost {
public:
    explicit Host(size_t count) : count_(count) {}
    size_t subviewCount() const override { return count_; }
    void adjustSubviews() override { ++adjusted; }
    int adjusted = 0;

private:
    size_t count_;
};

struct Limits {
    double min = 0, max = 0;
};

AGNSSplitLayout layoutOf(std::vector<double> sizes, double thickness = 1.0, std::vector<bool> collapsed = {}) {
    AGNSSplitLayout layout;
    layout.dividerThickness = thickness;
    double total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        AGNSSplitSubview subview;
        subview.size = sizes[i];
        subview.collapsed = i < collapsed.size() && collapsed[i];
        layout.subviews.push_back(subview);
        total += subview.collapsed ? 0 : sizes[i];
    }
    layout.boundsSize = total + thickness * double(sizes.size() - 1);
    layout.reposition();
    return layout;
}

std::vector<double> sizesOf(const AGNSSplitLayout& layout) {
    std::vector<double> sizes;
    for (const AGNSSplitSubview& subview : layout.subviews) sizes.push_back(subview.size);
    return sizes;
}

struct ResizeCase {
    const char* name;
    int style;
    std::vector<size_t> priority;
    std::vector<double> sizes;
    std::vector<Limits> limits;
    std::vector<bool> collapsed;
    double change;
    std::vector<double> expected;
    bool fits;  // the sizes fill the new bounds
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class SplitViewResizing : public ::testing::TestWithParam<ResizeCase> {};

}  // namespace

TEST_P(SplitViewResizing, SharesTheChangeAsItsStyleSays) {
    const ResizeCase& c = GetParam();
    Host host(c.sizes.size());
    AGNSSplitViewDelegate delegate(&host);
    delegate.setResizingStyle(c.style);
    if (!c.priority.empty()) delegate.setPriorityIndexes(c.priority);
    for (size_t i = 0; i < c.limits.size(); ++i) {
        delegate.setMinSize(c.limits[i].min, i);
        delegate.setMaxSize(c.limits[i].max, i);
    }
    AGNSSplitLayout layout = layoutOf(c.sizes, 1.0, c.collapsed);
    const double oldSize = layout.boundsSize;
    layout.boundsSize += c.change;

    std::vector<std::string> logged;
    foundation::LogSink previous = foundation::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    delegate.resizeSubviews(layout, oldSize);
    foundation::setLogSink(previous);

    EXPECT_EQ(sizesOf(layout), c.expected);
    const bool reported =
        std::find(logged.begin(), logged.end(), AGNSSplitViewDelegate::kInvalidStateMessage) != logged.end();
    EXPECT_EQ(reported, !c.fits) << "the layout check";
    // The subviews follow one another with a divider after each.
    double offset = 0;
    for (const AGNSSplitSubview& subview : layout.subviews) {
        if (!subview.collapsed) {
            EXPECT_EQ(subview.origin, offset);
            offset += subview.size;
        }
        offset += layout.dividerThickness;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Styles, SplitViewResizing,
    ::testing::Values(
        // Priority: the first in the order takes all it can, the rest goes on.
        ResizeCase{"priorityFirstTakesAll", 2, {0, 1}, {200, 100}, {}, {}, 50, {250, 100}, true},
        ResizeCase{"priorityFirstAtMaxGrowsSecond", 2, {0, 1}, {300, 100}, {{0, 300}, {}}, {}, 80, {300, 180}, true},
        ResizeCase{
            "priorityShrinkStopsAtMinimum", 2, {0, 1}, {200, 200}, {{120, 0}, {120, 0}}, {}, -100, {120, 180}, true},
        ResizeCase{"priorityReversedOrder", 2, {1, 0}, {200, 100}, {}, {}, 30, {200, 130}, true},
        ResizeCase{"prioritySkipsCollapsed", 2, {1, 0}, {200, 100}, {}, {false, true}, 40, {240, 100}, true},
        ResizeCase{"priorityBothAtMinimumLeavesTheRest",
                   2,
                   {0, 1},
                   {120, 120},
                   {{120, 0}, {120, 0}},
                   {},
                   -40,
                   {120, 120},
                   false},
        // Proportional: by the share of each size; one at its limit is left out.
        ResizeCase{"proportionalGrows", 0, {}, {100, 300}, {}, {}, 100, {125, 375}, true},
        ResizeCase{"proportionalShrinks", 0, {}, {100, 300}, {}, {}, -40, {90, 270}, true},
        ResizeCase{"proportionalSkipsOneAtMaximum", 0, {}, {100, 300}, {{0, 100}, {}}, {}, 60, {100, 360}, true},
        // The passes stop once at most a point is left over.
        ResizeCase{"proportionalClampsAndGoesOn", 0, {}, {100, 100}, {{0, 120}, {}}, {}, 100, {120, 179}, false},
        ResizeCase{
            "proportionalStopsWhenNothingMoves", 0, {}, {100, 100}, {{0, 100}, {0, 100}}, {}, 50, {100, 100}, false},
        // Uniform: equal shares, rounded away from zero; a subview at a limit leaves the set.
        ResizeCase{"uniformGrows", 1, {}, {100, 300}, {}, {}, 100, {150, 350}, true},
        ResizeCase{"uniformOddChange", 1, {}, {100, 100}, {}, {}, 3, {101, 102}, true},
        ResizeCase{"uniformShrinks", 1, {}, {100, 300}, {}, {}, -60, {70, 270}, true},
        ResizeCase{"uniformLimitPassesTheRestOn", 1, {}, {100, 100}, {{0, 110}, {}}, {}, 60, {110, 150}, true},
        ResizeCase{"uniformStopsWhenNothingMoves", 1, {}, {100, 100}, {{0, 100}, {0, 100}}, {}, 50, {100, 100}, false},
        ResizeCase{"uniformStopsWhenAllCollapsed", 1, {}, {100, 100}, {}, {true, true}, 50, {100, 100}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitViewDelegate, UnknownStyleLeavesTheSizes) {
    Host host(2);
    AGNSSplitViewDelegate delegate(&host);
    delegate.setResizingStyle(3);
    AGNSSplitLayout layout = layoutOf({100, 100});
    const double old = layout.boundsSize;
    layout.boundsSize += 50;
    delegate.resizeSubviews(layout, old);
    EXPECT_EQ(sizesOf(layout), (std::vector<double>{100, 100}));
}

TEST(SplitViewDelegate, DividerDragLimits) {
    Host host(3);
    AGNSSplitViewDelegate delegate(&host);
    // Subviews at 0 (200 high), 201 (150) and 352 (100).
    const AGNSSplitLayout layout = layoutOf({200, 150, 100});
    delegate.setMinSize(120, 0);
    EXPECT_EQ(delegate.constrainMinCoordinate(layout, 10, 0), 120) << "120 points from the first subview's origin";
    EXPECT_EQ(delegate.constrainMinCoordinate(layout, 10, 1), 10) << "the second has no limits";
    // Maximum: the far edge of the pair less the next subview's minimum...
    delegate.setMinSize(50, 1);
    EXPECT_EQ(delegate.constrainMaxCoordinate(layout, 400, 0), 351 - 50);
    // ...or the subview's own maximum when that is smaller.
    delegate.setMaxSize(250, 0);
    EXPECT_EQ(delegate.constrainMaxCoordinate(layout, 400, 0), 250);
    delegate.setMaxSize(100, 1);
    EXPECT_EQ(delegate.constrainMaxCoordinate(layout, 420, 1), 201 + 100);
    // A maximum alone also constrains the minimum, to the origin.
    EXPECT_EQ(delegate.constrainMinCoordinate(layout, 220, 1), 201 + 50);
}

TEST(SplitViewDelegate, RecordsCollapseAndChecks) {
    Host host(2);
    AGNSSplitViewDelegate delegate(&host);
    EXPECT_EQ(host.adjusted, 1) << "the view is laid out when it is set";
    EXPECT_EQ(delegate.subviewInfoCount(), 2u);
    EXPECT_THROW(delegate.setPriorityIndexes({0}), foundation::AssertionFailure);
    try {
        delegate.setPriorityIndexes({0, 1, 2});
    } catch (const foundation::AssertionFailure& failure) {
        EXPECT_STREQ(failure.reason().c_str(), AGNSSplitViewDelegate::kPriorityCountMessage);
    }
    EXPECT_THROW(delegate.setMinSize(10, 2), foundation::Exception);

    // Without an entry, whichever subview the split view asks about; with one, only that one.
    delegate.setCanCollapse(true, 1);
    EXPECT_FALSE(delegate.canCollapseSubview(0));
    EXPECT_TRUE(delegate.canCollapseSubview(1));
    EXPECT_EQ(delegate.subviewIndexToCollapseForDoubleClickOnDividerAtIndex(0), AGNSSplitViewDelegate::kNotFound);
    EXPECT_TRUE(delegate.shouldCollapseSubview(0, 0));
    EXPECT_TRUE(delegate.shouldCollapseSubview(1, 0));
    delegate.setCollapseSubviewAtIndex(1, 0);
    EXPECT_FALSE(delegate.shouldCollapseSubview(0, 0));
    EXPECT_TRUE(delegate.shouldCollapseSubview(1, 0));

    // Another view: fresh records, no collapse map.
    Host other(3);
    delegate.setSplitView(&other);
    EXPECT_EQ(delegate.subviewInfoCount(), 3u);
    EXPECT_FALSE(delegate.canCollapseSubview(1));
    EXPECT_EQ(delegate.subviewIndexToCollapseForDoubleClickOnDividerAtIndex(0), AGNSSplitViewDelegate::kNotFound);

    const AGNSRect drawn{0, 10, 100, 1};
    const AGNSRect proposed{0, 8, 100, 5};
    EXPECT_EQ(delegate.effectiveRect(0, drawn, proposed), proposed);
    EXPECT_EQ(delegate.additionalEffectiveRect(0), AGNSRect{});
    delegate.setEffectiveRectHandler([](size_t, AGNSRect d, AGNSRect) { return d; });
    delegate.setAdditionalEffectiveRectHandler([](size_t divider) { return AGNSRect{double(divider), 0, 4, 4}; });
    EXPECT_EQ(delegate.effectiveRect(0, drawn, proposed), drawn);
    EXPECT_EQ(delegate.additionalEffectiveRect(2), (AGNSRect{2, 0, 4, 4}));
}

// ---- the widget ----------------------------------------------------------------------------------

namespace {

struct SplitFixture {
    AGNSSplitView view{Qt::Vertical};
    AGNSSplitViewDelegate delegate;
    QWidget* top = new QWidget;
    QWidget* bottom = new QWidget;

    SplitFixture() {
        top->setMinimumHeight(1);
        bottom->setMinimumHeight(1);
        view.addWidget(top);
        view.addWidget(bottom);
        view.setDividerThickness(0);
        view.resize(300, 400);
        view.setSizes({250, 150});
        delegate.setSplitView(&view);
        delegate.setResizingStyle(AGNSSplitViewDelegate::kPriority);
        delegate.setPriorityIndexes({0, 1});
        delegate.setMinSize(120, 0);
        delegate.setMinSize(120, 1);
        delegate.setCanCollapse(true, 1);
        view.setSplitViewDelegate(&delegate);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
};

}  // namespace

TEST(SplitView, ThicknessZeroLetsTheSubviewsTouch) {
    SplitFixture f;
    EXPECT_TRUE(f.view.overridingThickness());
    EXPECT_EQ(f.view.dividerThickness(), 0.0);
    EXPECT_EQ(f.top->geometry().bottom() + 1, f.bottom->geometry().top());
    EXPECT_EQ(f.top->height() + f.bottom->height(), 400);
}

TEST(SplitView, DragsStopAtTheLimitsAndCollapseOnlyWhatMay) {
    SplitFixture f;
    f.view.dragDivider(0, 30);
    EXPECT_EQ(f.top->height(), 120) << "120 points from the outline's origin";
    f.view.dragDivider(0, 330);
    EXPECT_EQ(f.top->height(), 280) << "the monitor keeps its 120";
    // Far past the monitor's minimum, it collapses; the outline never does.
    f.view.dragDivider(0, 395);
    EXPECT_TRUE(f.view.isSubviewCollapsed(1));
    EXPECT_EQ(f.top->height(), 400);
    f.view.dragDivider(0, 200);
    EXPECT_EQ(f.top->height(), 200);
    f.view.dragDivider(0, 1);
    EXPECT_FALSE(f.view.isSubviewCollapsed(0));
    EXPECT_EQ(f.top->height(), 120);
}

TEST(SplitView, GrowingTheWindowGrowsTheFirstPrioritySubview) {
    SplitFixture f;
    f.view.setPosition(200, 0);
    f.view.resize(300, 500);
    EXPECT_EQ(f.top->height(), 300);
    EXPECT_EQ(f.bottom->height(), 200);
    f.view.resize(300, 300);
    EXPECT_EQ(f.top->height(), 120) << "the outline shrinks to its minimum";
    EXPECT_EQ(f.bottom->height(), 180) << "then the monitor gives the rest";
}

TEST(SplitView, DoubleClickCollapsesAsTheDelegateSays) {
    SplitFixture f;
    f.view.doubleClickDivider(0);
    EXPECT_TRUE(f.view.isSubviewCollapsed(1));
    f.view.setPosition(200, 0);
    f.delegate.setCanCollapse(false, 1);
    f.view.doubleClickDivider(0);
    EXPECT_FALSE(f.view.isSubviewCollapsed(0));
    EXPECT_FALSE(f.view.isSubviewCollapsed(1));
}

TEST(SplitView, DividerDrawing) {
    // The line of each edge of a 10 x 6 divider (y downwards: min Y is the bottom row).
    const QRect divider(0, 0, 10, 6);
    EXPECT_EQ(AGNSSplitView::dividerLineRect(divider, AGNSSplitView::kMinX), QRect(0, 0, 1, 6));
    EXPECT_EQ(AGNSSplitView::dividerLineRect(divider, AGNSSplitView::kMinY), QRect(0, 5, 10, 1));
    EXPECT_EQ(AGNSSplitView::dividerLineRect(divider, AGNSSplitView::kMaxX), QRect(9, 0, 1, 6));
    EXPECT_EQ(AGNSSplitView::dividerLineRect(divider, AGNSSplitView::kMaxY), QRect(0, 0, 10, 1));

    AGNSSplitView view(Qt::Vertical);
    view.setDividerColor(QColor(255, 0, 0));
    auto draw = [&](bool withHandle) {
        QImage image(10, 6, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        bool handleDrawn = false;
        view.drawDividerInRect(painter, divider, [&] { handleDrawn = true; });
        painter.end();
        EXPECT_EQ(handleDrawn, withHandle);
        return image;
    };
    view.setDrawsDividerLine(true);
    view.setDividerLineEdge(AGNSSplitView::kMinY);
    QImage thick = draw(true);
    EXPECT_EQ(thick.pixelColor(4, 5), QColor(255, 0, 0));
    EXPECT_EQ(thick.pixelColor(4, 2), QColor(Qt::white));
    view.setDrawsDividerHandle(false);
    draw(false);
    view.setDividerStyle(AGNSSplitView::kThin);
    EXPECT_EQ(draw(false).pixelColor(4, 2), QColor(255, 0, 0)) << "a thin divider is filled";
    view.setDrawsDivider(false);
    EXPECT_EQ(draw(false).pixelColor(4, 5), QColor(Qt::white));
    view.setDrawsDivider(true);
    int handled = 0;
    view.setDividerDrawingHandler([&](QPainter&, const QRect&) { ++handled; });
    EXPECT_EQ(draw(false).pixelColor(4, 2), QColor(Qt::white));
    EXPECT_EQ(handled, 1);
}
