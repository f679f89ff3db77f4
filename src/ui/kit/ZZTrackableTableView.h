#pragma once
// A table that tracks the mouse over the buttons of its ZZTextFieldWithButtonCell cells: which
// cell the mouse is over (at most one at a time), whether it is down in that cell's button, and
// the click that sends the button's action. Its cells draw their hover and pressed states from
// it.
//
// Main thread only.

#include <QTableView>

class ZZTextFieldWithButtonCell;

class ZZTrackableTableView : public QTableView {
public:
    explicit ZZTrackableTableView(QWidget* parent = nullptr);

    // −1 when no cell is tracked.
    int mouseRow() const { return mouseRow_; }
    int mouseColumn() const { return mouseColumn_; }
    // Whether the mouse is over / down in the tracked cell's tracking area.
    bool isHovered(const QModelIndex& index) const;
    bool isMouseDown(const QModelIndex& index) const;

    // The button cell of a column, if its delegate is one.
    ZZTextFieldWithButtonCell* buttonCellAt(const QModelIndex& index) const;
    // The tracking area of a cell in the viewport, empty when it has none.
    QRectF trackingRectAt(const QModelIndex& index) const;
    QRectF infoButtonRectAt(const QModelIndex& index) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void track(const QPoint& position);
    void setTracked(int row, int column, bool hovered);
    void redrawTracked();

    int mouseRow_ = -1;
    int mouseColumn_ = -1;
    bool hovered_ = false;
    bool mouseDown_ = false;
    bool trackingClick_ = false;
};
