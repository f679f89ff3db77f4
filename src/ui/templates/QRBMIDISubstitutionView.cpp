#include "ui/templates/QRBMIDISubstitutionView.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace ui {

QRBMIDISubstitutionView::QRBMIDISubstitutionView(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

void QRBMIDISubstitutionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // A little darker than the highlight, so that it separates two white rows.
    const QColor line = palette().color(QPalette::Midlight).darker(110);
    painter.fillRect(QRect(0, 0, width(), 1), line);
}

QRBDeleteSubstitutionButton::QRBDeleteSubstitutionButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kSize, kSize);
    setCursor(Qt::ArrowCursor);
    setToolTip("Delete Substitution");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

double QRBDeleteSubstitutionButton::targetAlphaValue() const {
    if (fade_ && fade_->state() == QAbstractAnimation::Running) return fade_->endValue().toDouble();
    return alpha_;
}

void QRBDeleteSubstitutionButton::fadeTo(double alpha) {
    if (!fade_) {
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(kFadeMilliseconds);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            alpha_ = v.toDouble();
            update();
        });
    }
    fade_->stop();
    fade_->setStartValue(alpha_);
    fade_->setEndValue(alpha);
    fade_->start();
}

void QRBDeleteSubstitutionButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    fadeTo(kHoverAlpha);
}

void QRBDeleteSubstitutionButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    fadeTo(kRestingAlpha);
}

void QRBDeleteSubstitutionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? alpha_ : alpha_ * 0.5);
    // A stop mark: a dark disc with a light cross.
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(disc);
    QPen cross(Qt::white, 1.6);
    cross.setCapStyle(Qt::RoundCap);
    painter.setPen(cross);
    const QPointF c = disc.center();
    const double r = disc.width() * 0.22;
    painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
}

void QRBDebugView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::yellow);
}

}  // namespace ui
