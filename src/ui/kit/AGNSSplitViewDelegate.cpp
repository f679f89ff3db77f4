#include "ui/kit/AGNSSplitViewDelegate.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool AGNSSplitLayout::reposition() {
    double offset = 0.0;
    double visible = 0.0;
    for (AGNSSplitSubview& subview : subviews) {
        if (!subview.collapsed) {
            subview.origin = offset;
            offset += subview.size;
            visible += subview.size;
        }
        offset += dividerThickness;
    }
    const double dividers = subviews.empty() ? 0.0 : dividerThickness * double(subviews.size() - 1);
    return std::fabs(visible + dividers - boundsSize) < std::ldexp(1.0, -52);
}

void AGNSSplitViewDelegate::setSplitView(AGNSSplitViewHost* splitView) {
    if (splitView_) {
        subviewInfos_.clear();
        viewToCollapseByDivider_.clear();
    }
    splitView_ = splitView;
    if (!splitView_) return;
    splitView_->adjustSubviews();
    subviewInfos_.assign(splitView_->subviewCount(), AGNSSplitViewDelegateSubviewInfo{});
}

void AGNSSplitViewDelegate::setPriorityIndexes(std::vector<size_t> indexes) {
    const size_t count = splitView_ ? splitView_->subviewCount() : subviewInfos_.size();
    if (indexes.size() != count) foundation::raiseAssertion(kPriorityCountMessage, __FILE__, __LINE__);
    priorityIndexes_ = std::move(indexes);
}

AGNSSplitViewDelegateSubviewInfo& AGNSSplitViewDelegate::info(size_t index) {
    return const_cast<AGNSSplitViewDelegateSubviewInfo&>(std::as_const(*this).info(index));
}

const AGNSSplitViewDelegateSubviewInfo& AGNSSplitViewDelegate::info(size_t index) const {
    if (index >= subviewInfos_.size())
        foundation::raise(foundation::kRangeException,
                          foundation::format("subview index %zu beyond the %zu subviews", index, subviewInfos_.size()));
    return subviewInfos_[index];
}

size_t AGNSSplitViewDelegate::subviewIndexToCollapseForDoubleClickOnDividerAtIndex(size_t divider) const {
    auto found = viewToCollapseByDivider_.find(divider);
    return found == viewToCollapseByDivider_.end() ? kNotFound : found->second;
}

bool AGNSSplitViewDelegate::shouldCollapseSubview(size_t index, size_t divider) const {
    const size_t mapped = subviewIndexToCollapseForDoubleClickOnDividerAtIndex(divider);
    return mapped == kNotFound || mapped == index;
}

AGNSRect AGNSSplitViewDelegate::effectiveRect(size_t divider, AGNSRect drawn, AGNSRect proposed) const {
    return effectiveRectHandler_ ? effectiveRectHandler_(divider, drawn, proposed) : proposed;
}

AGNSRect AGNSSplitViewDelegate::additionalEffectiveRect(size_t divider) const {
    return additionalEffectiveRectHandler_ ? additionalEffectiveRectHandler_(divider) : AGNSRect{};
}

// ---- divider drags -----------------------------------------------------------------------------

double AGNSSplitViewDelegate::constrainMinCoordinate(const AGNSSplitLayout& layout, double proposed,
                                                     size_t divider) const {
    if (divider >= layout.subviews.size() || divider >= subviewInfos_.size()) return proposed;
    const AGNSSplitViewDelegateSubviewInfo& record = subviewInfos_[divider];
    return record.constrainSize() ? layout.subviews[divider].origin + record.minSize : proposed;
}

double AGNSSplitViewDelegate::constrainMaxCoordinate(const AGNSSplitLayout& layout, double proposed,
                                                     size_t divider) const {
    if (divider + 1 >= layout.subviews.size() || divider + 1 >= subviewInfos_.size()) return proposed;
    const AGNSSplitSubview& first = layout.subviews[divider];
    const AGNSSplitSubview& second = layout.subviews[divider + 1];
    const AGNSSplitViewDelegateSubviewInfo& record = subviewInfos_[divider];
    const double ownLimit = record.maxSize > 0.0 ? first.origin + record.maxSize : proposed;
    const double farEdge = std::max(first.origin + first.size, second.origin + second.size);
    return std::min(ownLimit, farEdge - subviewInfos_[divider + 1].minSize);
}

// ---- resizing ----------------------------------------------------------------------------------

double AGNSSplitViewDelegate::clamped(size_t index, double size) const {
    if (index >= subviewInfos_.size()) return size;
    const AGNSSplitViewDelegateSubviewInfo& record = subviewInfos_[index];
    if (record.maxSize > 0.0) size = std::min(size, record.maxSize);
    if (record.minSize > 0.0) size = std::max(size, record.minSize);
    return size;
}

void AGNSSplitViewDelegate::resizeSubviews(AGNSSplitLayout& layout, double oldSize) const {
    const double delta = layout.boundsSize - oldSize;
    switch (resizingStyle_) {
    case kPriority: resizeByPriority(layout, delta); break;
    case kProportional: resizeProportionally(layout, delta); break;
    case kUniform: resizeUniformly(layout, delta); break;
    default: return;
    }
    if (!layout.reposition()) foundation::log(kInvalidStateMessage);
}

void AGNSSplitViewDelegate::resizeByPriority(AGNSSplitLayout& layout, double delta) const {
    for (size_t index : priorityIndexes_) {
        if (index >= layout.subviews.size()) continue;
        AGNSSplitSubview& subview = layout.subviews[index];
        if (subview.collapsed) continue;
        const double size = clamped(index, subview.size + delta);
        delta -= size - subview.size;
        subview.size = size;
    }
}

std::vector<bool> AGNSSplitViewDelegate::resizableSubviews(const AGNSSplitLayout& layout, double delta) const {
    std::vector<bool> resizable(layout.subviews.size(), false);
    for (size_t i = 0; i < layout.subviews.size(); ++i) {
        const AGNSSplitSubview& subview = layout.subviews[i];
        const AGNSSplitViewDelegateSubviewInfo record =
            i < subviewInfos_.size() ? subviewInfos_[i] : AGNSSplitViewDelegateSubviewInfo{};
        bool can = !subview.collapsed;
        if (delta < 0 && record.minSize > 0.0 && subview.size - record.minSize <= 0.5) can = false;
        if (delta > 0 && record.maxSize > 0.0 && record.maxSize - subview.size <= 0.5) can = false;
        resizable[i] = can;
    }
    return resizable;
}

void AGNSSplitViewDelegate::resizeProportionally(AGNSSplitLayout& layout, double delta) const {
    const std::vector<bool> resizable = resizableSubviews(layout, delta);
    double sum = 0.0;
    for (size_t i = 0; i < layout.subviews.size(); ++i)
        if (resizable[i]) sum += layout.subviews[i].size;
    std::vector<double> ratios(layout.subviews.size(), 0.0);
    if (sum > 0.0)
        for (size_t i = 0; i < layout.subviews.size(); ++i)
            if (resizable[i]) ratios[i] = layout.subviews[i].size / sum;
    while (std::fabs(delta) > 1.0) {
        // Once every subview that could take a share sits at a limit, a pass changes nothing and
        // the rest of the change is left over (the layout check reports it).
        bool moved = false;
        // Each takes its share of what was left at the start of the pass, so that the shares
        // stay in proportion whatever the order.
        const double passDelta = delta;
        for (size_t i = 0; i < layout.subviews.size(); ++i) {
            AGNSSplitSubview& subview = layout.subviews[i];
            const double size = clamped(i, subview.size + std::round(ratios[i] * passDelta));
            if (size != subview.size) moved = true;
            delta -= size - subview.size;
            subview.size = size;
            if (std::fabs(delta) <= 1.0) break;
        }
        if (!moved) break;
    }
}

void AGNSSplitViewDelegate::resizeUniformly(AGNSSplitLayout& layout, double delta) const {
    std::vector<bool> resizable = resizableSubviews(layout, delta);
    long count = std::count(resizable.begin(), resizable.end(), true);
    while (std::fabs(delta) > 0.5 && count > 0) {
        const double share = delta < 0 ? std::floor(delta / double(count)) : std::ceil(delta / double(count));
        bool moved = false;
        for (size_t i = 0; i < layout.subviews.size(); ++i) {
            if (!resizable[i]) continue;
            AGNSSplitSubview& subview = layout.subviews[i];
            double size = subview.size + share;
            const double limited = clamped(i, size);
            if (limited != size) {
                size = limited;
                resizable[i] = false;
                --count;
            }
            if (size != subview.size) moved = true;
            delta -= size - subview.size;
            subview.size = size;
            if (std::fabs(delta) <= 0.5) break;
        }
        if (!moved) break;
    }
}
