#include "ui/kit/ZZMouseDownButton.h"

#include <QMouseEvent>

void ZZMouseDownButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        ZZMenuButton::mousePressEvent(event);
        return;
    }
    event->accept();
    // The click happens now; the press is not handed on, so no second click comes with the release.
    click();
}

void ZZMouseDownButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    ZZMenuButton::mouseReleaseEvent(event);
}
