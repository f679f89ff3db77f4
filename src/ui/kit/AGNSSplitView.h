#pragma once
// A split view whose divider is drawn in a chosen colour and thickness, with or without the
// style's handle, as a one-point line along one of its edges, or by a drawing function. With a
// delegate (AGNSSplitViewDelegate) the delegate's rules decide how far a divider may be dragged,
// what a double click on it collapses and how the subviews share a change of the view's size.
//
// Main thread only.

#include "ui/kit/AGNSSplitViewDelegate.h"

#include <QColor>
#include <QSplitter>

#include <functional>
#include <optional>

class AGNSSplitView : public QSplitter, public AGNSSplitViewHost {
public:
    enum DividerStyle { kThick = 1, kThin = 2, kPaneSplitter = 3 };
    // Edges of the divider for its line: min X, min Y, max X, max Y (y grows upwards, as the
    // divider's geometry is given: min Y is the bottom edge).
    enum Edge { kMinX = 0, kMinY = 1, kMaxX = 2, kMaxY = 3 };
    using DrawingHandler = std::function<void(class QPainter& painter, const QRect& divider)>;

    explicit AGNSSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Not owned; it must outlive the view or be unset first.
    void setSplitViewDelegate(AGNSSplitViewDelegate* delegate) { delegate_ = delegate; }
    AGNSSplitViewDelegate* splitViewDelegate() const { return delegate_; }

    bool drawsDivider() const { return drawsDivider_; }
    void setDrawsDivider(bool draws);
    bool drawsDividerHandle() const { return drawsDividerHandle_; }
    void setDrawsDividerHandle(bool draws);
    bool drawsDividerLine() const { return drawsDividerLine_; }
    void setDrawsDividerLine(bool draws);
    int dividerLineEdge() const { return dividerLineEdge_; }
    void setDividerLineEdge(int edge);
    // The stored colour; the style's when unset.
    QColor dividerColor() const;
    void setDividerColor(std::optional<QColor> color);
    double dividerThickness() const;
    void setDividerThickness(double thickness);
    bool overridingThickness() const { return overridingThickness_; }
    DividerStyle dividerStyle() const { return dividerStyle_; }
    void setDividerStyle(DividerStyle style);
    void setDividerDrawingHandler(DrawingHandler handler);

    // What a divider paints in `rect` (its own coordinates).
    void drawDividerInRect(QPainter& painter, const QRect& rect, const std::function<void()>& drawStyleHandle);
    // The one-point line at `edge` of a divider rectangle.
    static QRect dividerLineRect(const QRect& rect, int edge);

    // ---- geometry through the delegate
    AGNSSplitLayout currentLayout() const;
    void applyLayout(const AGNSSplitLayout& layout);
    // A drag of divider `divider` to `position` (the end of subview `divider`), limited by the
    // delegate; beyond half of a collapsible neighbour's minimum the neighbour collapses.
    void dragDivider(size_t divider, double position);
    void doubleClickDivider(size_t divider);
    bool isSubviewCollapsed(size_t index) const;
    // Moves divider 0.. to `position`; the split view's full size collapses the second subview.
    void setPosition(double position, size_t divider);

    // Called after the subviews were laid out again (a drag, a resize, a new position).
    std::function<void()> didResizeSubviews;

    // ---- AGNSSplitViewHost
    size_t subviewCount() const override { return size_t(count()); }
    void adjustSubviews() override;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double axisSize() const;

    AGNSSplitViewDelegate* delegate_ = nullptr;
    bool drawsDivider_ = true;
    bool drawsDividerHandle_ = true;
    bool drawsDividerLine_ = false;
    int dividerLineEdge_ = kMaxY;
    std::optional<QColor> dividerColor_ = QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f);
    double dividerThickness_ = 1.0;
    bool overridingThickness_ = false;
    DividerStyle dividerStyle_ = kThick;
    DrawingHandler drawingHandler_;
};
