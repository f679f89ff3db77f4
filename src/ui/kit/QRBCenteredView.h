#pragma once
// A view that keeps its own size and sits in the middle of its parent: of a frame given to it,
// it keeps neither the size nor the place, and it moves back to the middle whenever the parent is
// resized. Without a parent it takes the frame it is given, and says so in the log. It places
// itself: it belongs directly in its parent, not in a layout (which would size it).

#include <QWidget>

class QRBCenteredView : public QWidget {
public:
    static constexpr const char* kNoSuperview = "Cannot center view if it is not already a subview.";

    explicit QRBCenteredView(QWidget* parent = nullptr);

    // With a parent: keeps the current size and centres; the requested size is ignored.
    void setFrame(const QRect& frame);

    // The origin that centres `size` in `container`, each coordinate truncated toward zero.
    static QPoint centeredOrigin(const QSize& container, const QSize& size);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();

    QWidget* watched_ = nullptr;
};
