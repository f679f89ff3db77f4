#include "ui/kit/ZZButtonWithHeldMenu.h"

#include "foundation/RunLoop.h"

#include <QMouseEvent>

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
