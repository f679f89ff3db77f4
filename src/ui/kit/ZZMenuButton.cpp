#include "ui/kit/ZZMenuButton.h"

#include <QMenu>
#include <QPainter>
#include <QStyleOption>

void ZZMenuButton::popUpMenu() {
    if (!menu_) return;
    menu_->popup(popUpPosition());
}

int ZZMenuButton::menuIndicatorWidth() const {
    return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
}

QSize ZZMenuButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    hint.rwidth() += menuIndicatorWidth();
    return hint;
}

void ZZMenuButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    paintMenuIndicator(painter);
}

void ZZMenuButton::paintMenuIndicator(QPainter& painter) {
    QStyleOption option;
    option.initFrom(this);
    const int size = menuIndicatorWidth();
    option.rect = QRect(width() - size - 4, (height() - size) / 2, size, size);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, this);
}
