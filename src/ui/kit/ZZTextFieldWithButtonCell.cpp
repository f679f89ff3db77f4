#include "ui/kit/ZZTextFieldWithButtonCell.h"

#include "foundation/Log.h"
#include "ui/kit/ZZTrackableTableView.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

ZZTextFieldWithButtonCell::ZZTextFieldWithButtonCell(QObject* parent) : QStyledItemDelegate(parent) {}

bool ZZTextFieldWithButtonCell::showsButtonAt(const QModelIndex& index) const {
    return showButton_ && index.isValid() && (!showButtonPredicate_ || showButtonPredicate_(index));
}

QRectF ZZTextFieldWithButtonCell::titleRectForBounds(const QRectF& bounds, QSizeF textSize) const {
    const double x = bounds.x() + paddingBeforeImage_ + paddingBetweenTitleAndImage_;
    const double room = std::max(
        0.0, bounds.right() - (paddingAroundInfoImage_ + infoImageSize_.width() + paddingAroundInfoImage_) - x);
    return {x, bounds.y(), std::min(textSize.width(), room), textSize.height()};
}

QRectF ZZTextFieldWithButtonCell::rectForInfoButtonBasedOnTitleRect(const QRectF& title, const QRectF& bounds) const {
    const double x = std::round(bounds.right() - infoImageSize_.width() - paddingBetweenTitleAndImage_);
    const double y = title.y() + (bounds.height() - infoImageSize_.height()) / 2;
    return {x, y, infoImageSize_.width(), infoImageSize_.height()};
}

QRectF ZZTextFieldWithButtonCell::infoButtonRectForBounds(const QRectF& bounds, QSizeF textSize) const {
    return rectForInfoButtonBasedOnTitleRect(titleRectForBounds(bounds, textSize), bounds);
}

QSizeF ZZTextFieldWithButtonCell::cellSizeForBounds(const QRectF& bounds, QSizeF textSize) const {
    const double width = paddingBeforeImage_ + paddingBetweenTitleAndImage_ + textSize.width() +
                         paddingAroundInfoImage_ + infoImageSize_.width() + paddingAroundInfoImage_;
    return {std::min(width, bounds.width()), bounds.height()};
}

QRectF ZZTextFieldWithButtonCell::trackingRectForBounds(const QRectF& bounds, QSizeF textSize) const {
    return infoButtonRectForBounds(bounds, textSize);
}

void ZZTextFieldWithButtonCell::sendInfoButtonAction(const QModelIndex& index, QWidget* view, const QRectF& button) {
    if (infoButtonAction_) {
        infoButtonAction_(index);
        return;
    }
    if (!menu_) {
        foundation::logf(kNoMenuWarning, cellClassName(), "popupMenu:");
        return;
    }
    if (view) menu_->popup(view->mapToGlobal(button.bottomLeft().toPoint()));
}

std::string ZZTextFieldWithButtonCell::infoButtonImageName(bool mouseDown, bool hovered, bool) const {
    return std::string("button-action-normal") + (mouseDown ? "-mouse" : hovered ? "-hovered" : "");
}

QPixmap ZZTextFieldWithButtonCell::imageNamed(const std::string& name, QSizeF size) {
    static QHash<QString, QPixmap> cache;
    const QString key = QString::fromStdString(name) + QStringLiteral("@%1x%2").arg(size.width()).arg(size.height());
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap((size * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, size.width() - 1, size.height() - 1);
    const bool pressed = name.find("-mouse") != std::string::npos || name.find("-selected") != std::string::npos;
    const bool hovered = name.find("-hovered") != std::string::npos || name.find("-hover") != std::string::npos;
    if (name.rfind("chevron", 0) == 0) {
        // A rounded badge with a right-pointing chevron.
        painter.setPen(Qt::NoPen);
        painter.setBrush(pressed ? QColor(90, 90, 90) : hovered ? QColor(150, 150, 150) : QColor(180, 180, 180));
        painter.drawEllipse(box);
        QPainterPath chevron;
        const QPointF c = box.center();
        const double r = size.height() * 0.18;
        chevron.moveTo(c.x() - r * 0.6, c.y() - r * 1.4);
        chevron.lineTo(c.x() + r * 0.8, c.y());
        chevron.lineTo(c.x() - r * 0.6, c.y() + r * 1.4);
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(chevron);
    } else if (name.rfind("button-action", 0) == 0) {
        // A small rounded button with three dots: the row's action menu.
        painter.setPen(QPen(pressed ? QColor(70, 70, 70) : QColor(140, 140, 140), 1.0));
        painter.setBrush(pressed ? QColor(150, 150, 150) : hovered ? QColor(235, 235, 235) : QColor(250, 250, 250));
        painter.drawRoundedRect(box, 4, 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(pressed ? Qt::white : QColor(80, 80, 80));
        const double d = 2.2;
        for (int k = -1; k <= 1; ++k)
            painter.drawEllipse(QPointF(box.center().x() + k * 4.5, box.center().y()), d / 2 + 0.2, d / 2 + 0.2);
    }
    painter.end();
    cache.insert(key, pixmap);
    return pixmap;
}

QSizeF ZZTextFieldWithButtonCell::textSize(const QStyleOptionViewItem& option, const QString& text) {
    if (text.isEmpty()) return {0, 0};
    const QFontMetricsF metrics(option.font);
    double width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    return {std::ceil(width), std::ceil(metrics.lineSpacing() * lines.size())};
}

void ZZTextFieldWithButtonCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    // The background, selection and focus as any cell of the table.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRectF bounds = option.rect;
    const QSizeF size = textSize(opt, text);
    const QRectF title = titleRectForBounds(bounds, size);
    if (!text.isEmpty() && title.width() > 0) {
        painter->save();
        painter->setFont(opt.font);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        if (const QVariant colour = index.data(Qt::ForegroundRole); colour.canConvert<QBrush>() && !selected)
            painter->setPen(colour.value<QBrush>().color());
        // A long text is cut off before the button, which keeps its place at the right end.
        const QFontMetricsF metrics(opt.font);
        QStringList lines = text.split(QLatin1Char('\n'));
        double y = title.y() + (lines.size() == 1 ? (bounds.height() - metrics.height()) / 2 : 1);
        for (const QString& line : lines) {
            const QString shown = metrics.elidedText(line, Qt::ElideRight, title.width());
            painter->drawText(QPointF(title.x(), y + metrics.ascent()), shown);
            y += metrics.lineSpacing();
        }
        painter->restore();
    }
    if (showsButtonAt(index)) {
        const auto* table = dynamic_cast<const ZZTrackableTableView*>(widget);
        const bool hovered = table && table->isHovered(index);
        const bool down = table && table->isMouseDown(index);
        const std::string name = infoButtonImageName(down, hovered, bool(opt.state & QStyle::State_Selected));
        if (!name.empty()) {
            const QRectF button = rectForInfoButtonBasedOnTitleRect(title, bounds);
            painter->drawPixmap(button.topLeft(), imageNamed(name, infoImageSize_));
        }
    }
}

QRBChevronTextFieldCell::QRBChevronTextFieldCell(QObject* parent) : ZZTextFieldWithButtonCell(parent) {
    paddingAroundInfoImage_ = 0;
    verticalOffsetForInfoImage_ = 0;
    infoImageSize_ = QSizeF(14, 14);
}

std::string QRBChevronTextFieldCell::infoButtonImageName(bool mouseDown, bool hovered, bool highlighted) const {
    if (!showButton_ || !hovered) return {};
    if (mouseDown) return highlighted ? "chevron-button-highlight-selected" : "chevron-button-selected";
    return highlighted ? "chevron-button-highlight-hover" : "chevron-button-hover";
}
