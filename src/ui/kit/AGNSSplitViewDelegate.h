#pragma once
// The sizing rules of a split view, kept apart from any widget so that the arithmetic is tested
// without a display: per-subview minimum and maximum sizes and collapse permissions, the limits
// of a divider drag, which subview a double click on a divider collapses, and how the subviews
// share a change of the split view's own size (proportionally, uniformly, or by a priority
// order).
//
// Sizes and origins are along the split axis: widths and x for side-by-side subviews, heights and
// y for stacked ones. The split view (AGNSSplitView) hands its geometry over as an
// AGNSSplitLayout and applies what comes back.
//
// Main thread only.

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

// One subview as the split view lays it out.
struct AGNSSplitSubview {
    double origin = 0.0;
    double size = 0.0;
    bool collapsed = false;
};

// The geometry a split view hands to its delegate.
struct AGNSSplitLayout {
    bool vertical = false;  // side by side (sizes are widths)
    double dividerThickness = 1.0;
    double boundsSize = 0.0;  // the split view's size along the axis
    std::vector<AGNSSplitSubview> subviews;

    // Where each subview goes: one after the other with a divider after each, collapsed ones
    // taking no room. False when the sizes and dividers do not fill the split view.
    bool reposition();
};

// What the delegate asks of the split view it serves.
class AGNSSplitViewHost {
public:
    virtual ~AGNSSplitViewHost() = default;
    virtual size_t subviewCount() const = 0;
    // Lays the subviews out again (through the delegate's resize rules).
    virtual void adjustSubviews() = 0;
};

struct AGNSSplitViewDelegateSubviewInfo {
    double minSize = 0.0;  // 0: none
    double maxSize = 0.0;  // 0: none
    bool canCollapse = false;
    bool constrainSize() const { return minSize > 0.0 || maxSize > 0.0; }
};

struct AGNSRect {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    bool operator==(const AGNSRect&) const = default;
};

class AGNSSplitViewDelegate {
public:
    enum ResizingStyle : int { kProportional = 0, kUniform = 1, kPriority = 2 };
    static constexpr size_t kNotFound = std::numeric_limits<size_t>::max();
    static constexpr const char* kInvalidStateMessage = "Invalid vertical splitview state";
    static constexpr const char* kPriorityCountMessage = "Priority indexes must equal number of splitview subviews.";

    using EffectiveRectHandler = std::function<AGNSRect(size_t divider, AGNSRect drawn, AGNSRect proposed)>;
    using AdditionalEffectiveRectHandler = std::function<AGNSRect(size_t divider)>;

    AGNSSplitViewDelegate() = default;
    explicit AGNSSplitViewDelegate(AGNSSplitViewHost* splitView) { setSplitView(splitView); }

    AGNSSplitViewHost* splitView() const { return splitView_; }
    // Forgets the records of the previous view; for a view, lays it out and makes one fresh
    // record per subview (so its subviews must be in place).
    void setSplitView(AGNSSplitViewHost* splitView);

    int resizingStyle() const { return resizingStyle_; }
    void setResizingStyle(int style) { resizingStyle_ = style; }
    const std::vector<size_t>& priorityIndexes() const { return priorityIndexes_; }
    // Asserts one index per subview.
    void setPriorityIndexes(std::vector<size_t> indexes);

    size_t subviewInfoCount() const { return subviewInfos_.size(); }
    void setMinSize(double size, size_t index) { info(index).minSize = size; }
    void setMaxSize(double size, size_t index) { info(index).maxSize = size; }
    double minSizeForSubviewAtIndex(size_t index) const { return info(index).minSize; }
    double maxSizeForSubviewAtIndex(size_t index) const { return info(index).maxSize; }
    void setCanCollapse(bool canCollapse, size_t index) { info(index).canCollapse = canCollapse; }
    bool canCollapseSubviewAtIndex(size_t index) const { return info(index).canCollapse; }

    void setCollapseSubviewAtIndex(size_t subview, size_t divider) { viewToCollapseByDivider_[divider] = subview; }
    size_t subviewIndexToCollapseForDoubleClickOnDividerAtIndex(size_t divider) const;

    void setEffectiveRectHandler(EffectiveRectHandler handler) { effectiveRectHandler_ = std::move(handler); }
    void setAdditionalEffectiveRectHandler(AdditionalEffectiveRectHandler handler) {
        additionalEffectiveRectHandler_ = std::move(handler);
    }

    // ---- what the split view asks
    // The limits of a drag of divider `divider` (between subviews divider and divider + 1).
    double constrainMinCoordinate(const AGNSSplitLayout& layout, double proposed, size_t divider) const;
    double constrainMaxCoordinate(const AGNSSplitLayout& layout, double proposed, size_t divider) const;
    // The split view changed size from `oldSize` to layout.boundsSize: new sizes and origins.
    void resizeSubviews(AGNSSplitLayout& layout, double oldSize) const;
    bool canCollapseSubview(size_t index) const {
        return index < subviewInfos_.size() && subviewInfos_[index].canCollapse;
    }
    bool shouldCollapseSubview(size_t index, size_t divider) const;
    AGNSRect effectiveRect(size_t divider, AGNSRect drawn, AGNSRect proposed) const;
    AGNSRect additionalEffectiveRect(size_t divider) const;

private:
    AGNSSplitViewDelegateSubviewInfo& info(size_t index);
    const AGNSSplitViewDelegateSubviewInfo& info(size_t index) const;
    void resizeByPriority(AGNSSplitLayout& layout, double delta) const;
    void resizeProportionally(AGNSSplitLayout& layout, double delta) const;
    void resizeUniformly(AGNSSplitLayout& layout, double delta) const;
    std::vector<bool> resizableSubviews(const AGNSSplitLayout& layout, double delta) const;
    double clamped(size_t index, double size) const;

    AGNSSplitViewHost* splitView_ = nullptr;
    int resizingStyle_ = kProportional;
    std::vector<size_t> priorityIndexes_;
    std::vector<AGNSSplitViewDelegateSubviewInfo> subviewInfos_;
    std::map<size_t, size_t> viewToCollapseByDivider_;
    EffectiveRectHandler effectiveRectHandler_;
    AdditionalEffectiveRectHandler additionalEffectiveRectHandler_;
};
