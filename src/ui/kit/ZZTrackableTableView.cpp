#include "ui/kit/ZZTrackableTableView.h"

#include "ui/kit/ZZTextFieldWithButtonCell.h"

#include <QMouseEvent>

ZZTrackableTableView::ZZTrackableTableView(QWidget* parent) : QTableView(parent) {
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

ZZTextFieldWithButtonCell* ZZTrackableTableView::buttonCellAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return dynamic_cast<ZZTextFieldWithButtonCell*>(itemDelegateForIndex(index));
}

namespace {
QSizeF textSizeAt(const QTableView& view, const QModelIndex& index) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    if (const QVariant font = index.data(Qt::FontRole); font.canConvert<QFont>()) option.font = font.value<QFont>();
    return ZZTextFieldWithButtonCell::textSize(option, index.data(Qt::DisplayRole).toString());
}
}  // namespace

QRectF ZZTrackableTableView::trackingRectAt(const QModelIndex& index) const {
    ZZTextFieldWithButtonCell* cell = buttonCellAt(index);
    if (!cell || !cell->showButton()) return {};
    return cell->trackingRectForBounds(visualRect(index), textSizeAt(*this, index));
}

QRectF ZZTrackableTableView::infoButtonRectAt(const QModelIndex& index) const {
    ZZTextFieldWithButtonCell* cell = buttonCellAt(index);
    if (!cell) return {};
    return cell->infoButtonRectForBounds(visualRect(index), textSizeAt(*this, index));
}

bool ZZTrackableTableView::isHovered(const QModelIndex& index) const {
    return hovered_ && index.row() == mouseRow_ && index.column() == mouseColumn_ && state() != EditingState;
}

bool ZZTrackableTableView::isMouseDown(const QModelIndex& index) const {
    return mouseDown_ && index.row() == mouseRow_ && index.column() == mouseColumn_ && state() != EditingState;
}

void ZZTrackableTableView::redrawTracked() {
    if (mouseRow_ < 0 || !model()) return;
    viewport()->update(visualRect(model()->index(mouseRow_, std::max(0, mouseColumn_))));
}

void ZZTrackableTableView::setTracked(int row, int column, bool hovered) {
    if (row == mouseRow_ && column == mouseColumn_ && hovered == hovered_) return;
    redrawTracked();
    mouseRow_ = row;
    mouseColumn_ = column;
    hovered_ = hovered;
    redrawTracked();
}

void ZZTrackableTableView::track(const QPoint& position) {
    const QModelIndex index = indexAt(position);
    ZZTextFieldWithButtonCell* cell = buttonCellAt(index);
    if (cell && cell->showsButtonAt(index) && trackingRectAt(index).contains(position))
        setTracked(index.row(), index.column(), true);
    else
        setTracked(-1, -1, false);
}

void ZZTrackableTableView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    if (trackingClick_) {
        // While the button is held, it shows pressed only with the mouse inside it.
        const QModelIndex index = model() ? model()->index(mouseRow_, mouseColumn_) : QModelIndex();
        const bool inside = trackingRectAt(index).contains(position);
        if (inside != mouseDown_) {
            mouseDown_ = inside;
            redrawTracked();
        }
        return;
    }
    track(position);
    QTableView::mouseMoveEvent(event);
}

void ZZTrackableTableView::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    track(position);
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && hovered_ && mouseRow_ >= 0) {
        trackingClick_ = true;
        mouseDown_ = true;
        redrawTracked();
    }
}

void ZZTrackableTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (!trackingClick_ || event->button() != Qt::LeftButton) {
        QTableView::mouseReleaseEvent(event);
        return;
    }
    trackingClick_ = false;
    const bool send = mouseDown_;
    mouseDown_ = false;
    redrawTracked();
    const QModelIndex index = model() ? model()->index(mouseRow_, mouseColumn_) : QModelIndex();
    track(event->position().toPoint());
    QTableView::mouseReleaseEvent(event);
    // Released outside the button: nothing is sent.
    if (send && index.isValid())
        if (ZZTextFieldWithButtonCell* cell = buttonCellAt(index))
            cell->sendInfoButtonAction(index, viewport(), infoButtonRectAt(index));
}

void ZZTrackableTableView::leaveEvent(QEvent* event) {
    if (!trackingClick_) setTracked(-1, -1, false);
    QTableView::leaveEvent(event);
}

void ZZTrackableTableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // The rows moved under the mouse: what it is over now is found again.
    if (!trackingClick_) track(viewport()->mapFromGlobal(QCursor::pos()));
}
