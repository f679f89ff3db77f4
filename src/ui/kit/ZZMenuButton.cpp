#include "ui/kit/ZZMenuButton.h"

#include <QMenu>

void ZZMenuButton::popUpMenu() {
    if (!menu_) return;
    menu_->popup(popUpPosition());
}
