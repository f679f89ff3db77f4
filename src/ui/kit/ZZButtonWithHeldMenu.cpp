#include "ui/kit/ZZButtonWithHeldMenu.h"

#include "foundation/RunLoop.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

ZZButtonWithHeldMenu::~ZZButtonWithHeldMenu() { dropTimer(); }

bool ZZButtonWithHeldMenu::isHolding() const { return holdTimer_ && holdTimer_->isValid(); }

void ZZButtonWithHeldMenu::dropTimer() {
    if (holdTimer_) holdTimer_->invalidate();
    holdTimer_.reset();
}

void ZZButtonWithHeldMenu::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        ZZMenuButton::mousePressEvent(event);
        return;
    }
    // No tracking as a push button does: the press only starts the wait.
    event->accept();
    dropTimer();
    holdTimer_ = foundation::RunLoop::main().scheduleTimer(kHoldInterval, false, foundation::RunLoopMode::Default,
                                                           [this](foundation::Timer&) {
                                                               holdTimer_.reset();
                                                               popUpMenu();
                                                           });
}

void ZZButtonWithHeldMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        ZZMenuButton::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const bool clicked = isHolding();
    dropTimer();
    if (clicked && isEnabled()) click();
}

void ZZButtonWithHeldMenu::paintMenuIndicator(QPainter& painter) {
    if (!popUpMenuToShow()) return;
    const int size = 5;
    const int right = width() - 5;
    const int bottom = height() - 5;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawPolygon(QPolygon({QPoint(right, bottom - size), QPoint(right, bottom), QPoint(right - size, bottom)}));
}
