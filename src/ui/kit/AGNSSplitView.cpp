#include "ui/kit/AGNSSplitView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSplitterHandle>
#include <QStyleOption>

#include <cmath>

namespace {

class AGNSSplitViewHandle : public QSplitterHandle {
public:
    AGNSSplitViewHandle(Qt::Orientation orientation, AGNSSplitView* parent) : QSplitterHandle(orientation, parent) {}

protected:
    AGNSSplitView* view() const { return static_cast<AGNSSplitView*>(splitter()); }
    // Handle n sits before subview n: it is divider n - 1.
    size_t divider() const {
        return size_t(std::max(0, splitter()->indexOf(const_cast<AGNSSplitViewHandle*>(this)) - 1));
    }
    double along(const QPoint& point) const { return orientation() == Qt::Horizontal ? point.x() : point.y(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        view()->drawDividerInRect(painter, rect(), [this, &painter] {
            QStyleOption option;
            option.initFrom(this);
            option.rect = rect();
            if (orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
            style()->drawControl(QStyle::CE_Splitter, &option, &painter, splitter());
        });
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        grabOffset_ = along(event->position().toPoint());
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
        const QPoint inView = view()->mapFromGlobal(event->globalPosition().toPoint());
        view()->dragDivider(divider(), along(inView) - grabOffset_);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) dragging_ = false;
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) view()->doubleClickDivider(divider());
    }

private:
    double grabOffset_ = 0.0;
    bool dragging_ = false;
};

}  // namespace

AGNSSplitView::AGNSSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    // The delegate decides what collapses; the splitter itself never drops a subview on its own.
    setChildrenCollapsible(true);
    setOpaqueResize(true);
}

QSplitterHandle* AGNSSplitView::createHandle() { return new AGNSSplitViewHandle(orientation(), this); }

void AGNSSplitView::setDrawsDivider(bool draws) {
    drawsDivider_ = draws;
    update();
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

void AGNSSplitView::setDrawsDividerHandle(bool draws) {
    drawsDividerHandle_ = draws;
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

void AGNSSplitView::setDrawsDividerLine(bool draws) {
    drawsDividerLine_ = draws;
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

void AGNSSplitView::setDividerLineEdge(int edge) {
    dividerLineEdge_ = edge;
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

QColor AGNSSplitView::dividerColor() const { return dividerColor_ ? *dividerColor_ : palette().color(QPalette::Mid); }

void AGNSSplitView::setDividerColor(std::optional<QColor> color) {
    dividerColor_ = color;
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

double AGNSSplitView::dividerThickness() const { return overridingThickness_ ? dividerThickness_ : handleWidth(); }

void AGNSSplitView::setDividerThickness(double thickness) {
    dividerThickness_ = thickness;
    overridingThickness_ = true;
    setHandleWidth(int(std::lround(thickness)));
    adjustSubviews();
}

void AGNSSplitView::setDividerStyle(DividerStyle style) {
    dividerStyle_ = style;
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

void AGNSSplitView::setDividerDrawingHandler(DrawingHandler handler) {
    drawingHandler_ = std::move(handler);
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

QRect AGNSSplitView::dividerLineRect(const QRect& rect, int edge) {
    switch (edge) {
    case kMinX: return {rect.x(), rect.y(), 1, rect.height()};
    case kMaxX: return {rect.x() + rect.width() - 1, rect.y(), 1, rect.height()};
    // On screen y grows downwards: the min Y edge is the divider's bottom row.
    case kMinY: return {rect.x(), rect.y() + rect.height() - 1, rect.width(), 1};
    case kMaxY: return {rect.x(), rect.y(), rect.width(), 1};
    default: return rect;
    }
}

void AGNSSplitView::drawDividerInRect(QPainter& painter, const QRect& rect,
                                      const std::function<void()>& drawStyleHandle) {
    if (!drawsDivider_) return;
    if (drawingHandler_) {
        drawingHandler_(painter, rect);
        return;
    }
    switch (dividerStyle_) {
    case kThick:
    case kPaneSplitter:
        // Only the style's handle shows: the divider's own colour is not laid under it.
        if (drawsDividerHandle_ && drawStyleHandle) drawStyleHandle();
        if (drawsDividerLine_) painter.fillRect(dividerLineRect(rect, dividerLineEdge_), dividerColor());
        break;
    case kThin: painter.fillRect(rect, dividerColor()); break;
    }
}

// ---- geometry ----------------------------------------------------------------------------------

double AGNSSplitView::axisSize() const { return orientation() == Qt::Horizontal ? width() : height(); }

AGNSSplitLayout AGNSSplitView::currentLayout() const {
    AGNSSplitLayout layout;
    layout.vertical = orientation() == Qt::Horizontal;
    layout.dividerThickness = dividerThickness();
    layout.boundsSize = axisSize();
    const QList<int> current = sizes();
    double offset = 0.0;
    for (int i = 0; i < count(); ++i) {
        AGNSSplitSubview subview;
        subview.size = i < current.size() ? current[i] : 0;
        subview.collapsed = subview.size <= 0 && count() > 1;
        subview.origin = offset;
        offset += subview.size + layout.dividerThickness;
        layout.subviews.push_back(subview);
    }
    return layout;
}

void AGNSSplitView::applyLayout(const AGNSSplitLayout& layout) {
    QList<int> list;
    for (const AGNSSplitSubview& subview : layout.subviews)
        list.push_back(subview.collapsed ? 0 : std::max(0, int(std::lround(subview.size))));
    setSizes(list);
    if (didResizeSubviews) didResizeSubviews();
}

bool AGNSSplitView::isSubviewCollapsed(size_t index) const {
    const QList<int> current = sizes();
    return index < size_t(current.size()) && current[int(index)] <= 0 && count() > 1;
}

void AGNSSplitView::setPosition(double position, size_t divider) {
    AGNSSplitLayout layout = currentLayout();
    if (divider + 1 >= layout.subviews.size()) return;
    AGNSSplitSubview& first = layout.subviews[divider];
    AGNSSplitSubview& second = layout.subviews[divider + 1];
    const double farEdge = divider + 2 < layout.subviews.size()
                               ? layout.subviews[divider + 2].origin - layout.dividerThickness
                               : layout.boundsSize;
    position = std::clamp(position, first.origin, farEdge);
    first.size = position - first.origin;
    first.collapsed = first.size <= 0;
    second.size = std::max(0.0, farEdge - position - layout.dividerThickness);
    second.collapsed = second.size <= 0;
    applyLayout(layout);
}

void AGNSSplitView::dragDivider(size_t divider, double position) {
    AGNSSplitLayout layout = currentLayout();
    if (divider + 1 >= layout.subviews.size()) return;
    if (!delegate_) {
        setPosition(position, divider);
        return;
    }
    // The limits are those of the subviews laid out, not collapsed: a collapsed neighbour is
    // measured as if it had its minimum.
    const double low = delegate_->constrainMinCoordinate(layout, position, divider);
    const double high = delegate_->constrainMaxCoordinate(layout, position, divider);
    const double farEdge = divider + 2 < layout.subviews.size()
                               ? layout.subviews[divider + 2].origin - layout.dividerThickness
                               : layout.boundsSize;
    const AGNSSplitSubview& first = layout.subviews[divider];
    if (position > high) {
        const double room = farEdge - high;
        if (delegate_->canCollapseSubview(divider + 1) && position > high + room / 2) {
            setPosition(farEdge, divider);
            return;
        }
        position = high;
    }
    if (position < low) {
        if (delegate_->canCollapseSubview(divider) && position < first.origin + (low - first.origin) / 2) {
            setPosition(first.origin, divider);
            return;
        }
        position = low;
    }
    setPosition(position, divider);
}

void AGNSSplitView::doubleClickDivider(size_t divider) {
    if (!delegate_ || divider + 1 >= size_t(count())) return;
    // The subview after the divider is asked first, as a double click usually closes the pane it
    // opened.
    for (size_t candidate : {divider + 1, divider}) {
        if (delegate_->canCollapseSubview(candidate) && delegate_->shouldCollapseSubview(candidate, divider)) {
            const AGNSSplitLayout layout = currentLayout();
            setPosition(candidate == divider ? layout.subviews[divider].origin : axisSize(), divider);
            return;
        }
    }
}

void AGNSSplitView::adjustSubviews() {
    if (!delegate_) {
        refresh();
        return;
    }
    AGNSSplitLayout layout = currentLayout();
    delegate_->resizeSubviews(layout, layout.boundsSize);
    applyLayout(layout);
}

void AGNSSplitView::resizeEvent(QResizeEvent* event) {
    const QSize old = event->oldSize();
    const double oldSize = orientation() == Qt::Horizontal ? old.width() : old.height();
    if (!delegate_ || oldSize <= 0 || count() == 0) {
        QSplitter::resizeEvent(event);
        if (didResizeSubviews) didResizeSubviews();
        return;
    }
    AGNSSplitLayout layout = currentLayout();
    layout.boundsSize = axisSize();
    delegate_->resizeSubviews(layout, oldSize);
    QFrame::resizeEvent(event);
    applyLayout(layout);
}
