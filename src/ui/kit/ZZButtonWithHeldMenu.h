#pragma once
// A button that acts on a click and pops up its menu when held: a press starts a 0.25 s timer
// whose firing opens the menu; a release while the timer still waits clicks the button (so it
// sends clicked()). A release after the menu opened sends nothing.
//
// The timer runs on the core's loop in the default mode only: while another popup or a modal
// window is active it waits, and fires once they are gone.

#include "ui/kit/ZZMenuButton.h"

#include <memory>

namespace foundation {
class Timer;
}

class ZZButtonWithHeldMenu : public ZZMenuButton {
public:
    static constexpr double kHoldInterval = 0.25;

    explicit ZZButtonWithHeldMenu(QWidget* parent = nullptr) : ZZMenuButton(parent) {}
    ~ZZButtonWithHeldMenu() override;

    // A press waits for its release or its timer.
    bool isHolding() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A click acts, so no full arrow: a small corner triangle says a menu waits behind a hold.
    void paintMenuIndicator(QPainter& painter) override;
    int menuIndicatorWidth() const override { return 0; }

private:
    void dropTimer();

    std::shared_ptr<foundation::Timer> holdTimer_;
};
