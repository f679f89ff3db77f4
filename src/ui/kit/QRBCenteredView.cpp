#include "ui/kit/QRBCenteredView.h"

#include "foundation/Log.h"

#include <QEvent>

QRBCenteredView::QRBCenteredView(QWidget* parent) : QWidget(parent) { watchParent(); }

QPoint QRBCenteredView::centeredOrigin(const QSize& container, const QSize& size) {
    // Integer division truncates toward zero, also for a view larger than its parent.
    return QPoint((container.width() - size.width()) / 2, (container.height() - size.height()) / 2);
}

void QRBCenteredView::setFrame(const QRect& frame) {
    QWidget* parent = parentWidget();
    if (!parent) {
        foundation::log(kNoSuperview);
        setGeometry(frame);
        return;
    }
    setGeometry(QRect(centeredOrigin(parent->size(), size()), size()));
}

void QRBCenteredView::watchParent() {
    if (watched_ == parentWidget()) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = parentWidget();
    if (watched_) watched_->installEventFilter(this);
}

bool QRBCenteredView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        watchParent();
        if (watched_) setFrame(geometry());
    }
    return QWidget::event(event);
}

bool QRBCenteredView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && event->type() == QEvent::Resize) setFrame(geometry());
    return QWidget::eventFilter(watched, event);
}
