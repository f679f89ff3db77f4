#include "ui/kit/QRBElidedLabel.h"

#include <QFontMetrics>
#include "ui/kit/NameToolTip.h"

#include <algorithm>

namespace ui {

namespace {

// The width a label asks for at most: about a long line of a name, far below any screen.
constexpr int kPreferredWidthLimit = 360;
constexpr int kMinimumWidth = 40;

}  // namespace

QRBElidedLabel::QRBElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QRBElidedLabel::QRBElidedLabel(const QString& text, QWidget* parent) : QRBElidedLabel(parent) { setFullText(text); }

void QRBElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(nameToolTip(text));
    elide();
    updateGeometry();
}

QSize QRBElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = std::min(metrics.horizontalAdvance(fullText_), kPreferredWidthLimit);
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right() + 2 * margin(), QLabel::sizeHint().height()};
}

QSize QRBElidedLabel::minimumSizeHint() const { return {kMinimumWidth, QLabel::minimumSizeHint().height()}; }

void QRBElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void QRBElidedLabel::elide() {
    const QFontMetrics metrics(font());
    const int room = std::max(0, contentsRect().width() - 2 * margin());
    const QString shown = metrics.elidedText(fullText_, Qt::ElideMiddle, room);
    // QLabel::setText asks for a new layout; only a real change does.
    if (shown != text()) QLabel::setText(shown);
}

}  // namespace ui
