#include "ui/templates/QRBBitRangeSelectorView.h"

#include "foundation/Log.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace ui {

QRBBitRangeSelectorView::QRBBitRangeSelectorView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QRBBitRangeSelectorView::setBitCount(unsigned n) {
    if (n == 0 || n == selector_.bitCount()) return;
    selector_.setBitCount(n);
    updateGeometry();
    update();
}

void QRBBitRangeSelectorView::setRange(QRBMIDIRange range) {
    selector_.setRange(range);
    update();
}

void QRBBitRangeSelectorView::setErrorBits(const QRBMIDIBitSet& bits) {
    selector_.setErrorBits(bits);
    update();
}

int QRBBitRangeSelectorView::cellWidth() const {
    // Up to 16 bits at full width; a 64-bit value fits in the room of 16 cells.
    const int bits = int(selector_.bitCount());
    return bits <= 16 ? kCellSize : std::max(4, 16 * kCellSize / bits);
}

QSize QRBBitRangeSelectorView::sizeHint() const { return {int(selector_.bitCount()) * cellWidth() + 1, kCellSize + 1}; }

std::optional<unsigned> QRBBitRangeSelectorView::columnAt(QPoint point) const {
    if (point.x() < 0 || point.y() < 0 || point.y() > kCellSize) return std::nullopt;
    const unsigned column = unsigned(point.x() / cellWidth());
    if (column >= selector_.bitCount()) return std::nullopt;
    return column;
}

QPoint QRBBitRangeSelectorView::centerOfColumn(unsigned column) const {
    return {int(column) * cellWidth() + cellWidth() / 2, kCellSize / 2};
}

void QRBBitRangeSelectorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& cells = selector_.cells();
    const QColor on = palette().color(QPalette::Highlight);
    for (size_t c = 0; c < cells.size(); ++c) {
        const QRect cell(int(c) * cellWidth(), 0, cellWidth(), kCellSize);
        QColor fill = Qt::white;
        if (cells[c] == QRBBitRangeSelector::On) fill = on;
        if (cells[c] == QRBBitRangeSelector::Mixed) fill = QColor(220, 40, 40);
        painter.fillRect(cell, fill);
        painter.setPen(QColor(150, 150, 150));
        painter.drawRect(cell);
    }
}

// The model's action may throw (a programming error in whoever handles it); never through the
// window system's frames.
template <class F> static void guarded(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        foundation::logf("The bit range change failed: %s", e.what());
    }
}

void QRBBitRangeSelectorView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    guarded([&] { selector_.mouseDown(columnAt(event->position().toPoint())); });
    update();
}

void QRBBitRangeSelectorView::mouseMoveEvent(QMouseEvent* event) {
    guarded([&] { selector_.mouseDragged(columnAt(event->position().toPoint())); });
    update();
}

void QRBBitRangeSelectorView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    guarded([&] { selector_.mouseUp(columnAt(event->position().toPoint())); });
    update();
}

}  // namespace ui
