#include "ui/kit/ZZMenuButton.h"

#include <QMenu>
#include <QPainter>
#include <QStyleOption>
#include <QStylePainter>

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

void ZZMenuButton::paintEvent(QPaintEvent*) {
    // The label is centred in what the arrow leaves, so a short button's text never runs under it.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    option.rect.adjust(0, 0, -(menuIndicatorWidth() + 4), 0);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
    paintMenuIndicator(painter);
}

void ZZMenuButton::paintMenuIndicator(QPainter& painter) {
    QStyleOption option;
    option.initFrom(this);
    const int size = menuIndicatorWidth();
    option.rect = QRect(width() - size - 4, (height() - size) / 2, size, size);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, this);
}
