#pragma once
// A menu button that acts as soon as it is pressed, without waiting for the release: a press
// performs the button's click at once (its clicked() signal, and so its menu where the click
// opens one). The release that follows does nothing more.

#include "ui/kit/ZZMenuButton.h"

class ZZMouseDownButton : public ZZMenuButton {
public:
    explicit ZZMouseDownButton(QWidget* parent = nullptr) : ZZMenuButton(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
