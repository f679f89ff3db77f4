#pragma once
// The bit-range control on screen: one cell per bit, the most significant on the left, chosen
// bits filled, conflicting bits in red. Pressing and dragging over the cells goes to the control's
// model, which reports the chosen range to its action.
//
// Main thread only.

#include "midi/templates/QRBBitRangeSelector.h"

#include <QWidget>

namespace ui {

class QRBBitRangeSelectorView : public QWidget {
public:
    static constexpr int kCellSize = 16;
    // The width of one cell: narrower when a wide value would make the control too long.
    int cellWidth() const;

    explicit QRBBitRangeSelectorView(QWidget* parent = nullptr);

    QRBBitRangeSelector& selector() { return selector_; }
    // Changes that change what is drawn go through these.
    void setBitCount(unsigned n);
    void setRange(QRBMIDIRange range);
    void setErrorBits(const QRBMIDIBitSet& bits);
    QRBMIDIRange range() const { return selector_.range(); }

    // The column at a point of the view, none beside the cells.
    std::optional<unsigned> columnAt(QPoint point) const;
    QPoint centerOfColumn(unsigned column) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRBBitRangeSelector selector_;
};

}  // namespace ui
