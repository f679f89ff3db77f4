#include "ui/templates/QRBHexTextView.h"

#include "foundation/Exception.h"
#include "ui/kit/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

namespace ui {

namespace {
// The text starts this far below the top; with the bottom margin the field is 7 points higher
// than its lines.
constexpr int kTopMargin = 3;

// A substitution's bytes, and the bytes of conflicting substitutions drawn over them.
const QColor kWritableBackground(0xCF, 0xE2, 0xFF);
const QColor kWritableText(0x10, 0x3C, 0xA0);
const QColor kConflictBackground(0xFF, 0xC2, 0xB8);
const QColor kConflictText(0xA0, 0x10, 0x10);

bool contains(const std::vector<QRBHexRange>& ranges, size_t i) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [i](const QRBHexRange& r) { return i >= r.location && i < r.end(); });
}
}  // namespace

QFont QRBHexTextView::defaultFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QRBHexTextView::QRBHexTextView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    QFont font = defaultFont();
    font.setPixelSize(15);
    font_ = font;
    model_.setReporter([this](unsigned properties) { modelChanged(properties); });
    updateHeight();
}

void QRBHexTextView::setTextFont(const QFont& font) {
    font_ = font;
    if (fitsWidth_) model_.setBytesPerLine(std::max<size_t>(1, maximumBytesPerLineForViewWidth(width())));
    updateHeight();
    update();
}

int QRBHexTextView::charWidth() const { return std::max(1, QFontMetrics(font_).horizontalAdvance(QLatin1Char('0'))); }

double QRBHexTextView::lineHeight() const { return QFontMetrics(font_).height() + 2; }

int QRBHexTextView::minimumViewWidthForBytesPerLine(size_t n) const {
    return 2 * kMargin + static_cast<int>(n) * cellWidth();
}

size_t QRBHexTextView::maximumBytesPerLineForViewWidth(int width) const {
    return static_cast<size_t>(std::max(0, width - 2 * kMargin) / cellWidth());
}

void QRBHexTextView::setBytesPerLine(size_t n) {
    if (n > 0) {
        fitsWidth_ = false;
        setMinimumWidth(minimumViewWidthForBytesPerLine(n));
    } else {
        fitsWidth_ = true;
        setMinimumWidth(0);
        n = maximumBytesPerLineForViewWidth(width());
        if (n == 0) FND_INTERNAL_ERROR(kBytesPerLineZeroError);
    }
    model_.setBytesPerLine(n);
    updateHeight();
    update();
}

void QRBHexTextView::updateHeight() {
    const size_t lines = QRBHexEditModel::lineCount(model_.bytes().size(), model_.bytesPerLine());
    // A height past what a widget can take is capped; the line count itself saturates.
    const double height = std::min(QRBHexEditModel::heightForLines(lines, lineHeight()), double(QWIDGETSIZE_MAX));
    setFixedHeight(static_cast<int>(std::ceil(height)));
    updateGeometry();
}

QSize QRBHexTextView::sizeHint() const { return {minimumViewWidthForBytesPerLine(model_.bytesPerLine()), height()}; }

QPoint QRBHexTextView::originForCharacterAtByteIndex(size_t index) const {
    const size_t n = model_.bytesPerLine();
    const double line = double(index / n);
    return {kMargin + static_cast<int>(index % n) * cellWidth(), kTopMargin + static_cast<int>(line * lineHeight())};
}

size_t QRBHexTextView::indexOfCharacterAtPoint(QPoint point) const {
    const size_t n = model_.bytesPerLine();
    const int row = std::max(0, static_cast<int>((point.y() - kTopMargin) / lineHeight()));
    const double column = std::round(double(point.x() - kMargin) / cellWidth());
    const size_t col = static_cast<size_t>(std::clamp(column, 0.0, double(n)));
    return std::min(size_t(row) * n + col, model_.bytes().size());
}

size_t QRBHexTextView::byteIndexAtPoint(QPoint point) const {
    const size_t n = model_.bytesPerLine();
    const int row = std::max(0, static_cast<int>((point.y() - kTopMargin) / lineHeight()));
    const int column = std::clamp((point.x() - kMargin) / cellWidth(), 0, static_cast<int>(n) - 1);
    return size_t(row) * n + size_t(column);
}

void QRBHexTextView::centerScrollViewAtBytePosition(size_t position) {
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
    if (!area || !area->widget()) return;
    const QPoint origin = originForCharacterAtByteIndex(position);
    const QPoint inContent = mapTo(area->widget(), origin);
    const int lh = static_cast<int>(lineHeight());
    area->ensureVisible(inContent.x(), inContent.y() + lh / 2, cellWidth(), lh);
}

void QRBHexTextView::modelChanged(unsigned properties) {
    if (properties & (QRBHexEditModel::ContentValue | QRBHexEditModel::ContentLength)) {
        updateHeight();
        centerScrollViewAtBytePosition(model_.selection().location);
    }
    update();
    if (delegate_) delegate_->hexTextViewDidChangeProperties(*this, properties);
}

void QRBHexTextView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!fitsWidth_) return;
    // A narrow moment of a layout is not the user's request: one byte a line at least.
    const size_t n = std::max<size_t>(1, maximumBytesPerLineForViewWidth(width()));
    if (n == model_.bytesPerLine()) return;
    model_.setBytesPerLine(n);
    updateHeight();
}

void QRBHexTextView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), palette().color(QPalette::Base));
    p.setFont(font_);
    const double lh = lineHeight();
    const int cw = charWidth();
    const auto& bytes = model_.bytes();
    const QRBHexRange selection = model_.selection();

    if (const auto& color = representer_.highlightColor()) {
        const QPoint o = originForCharacterAtByteIndex(representer_.highlightRange().location);
        const double radius = lh / 2;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(*color);
        p.drawRoundedRect(QRectF(o.x(), o.y(), width() - radius - o.x(), lh), radius, radius);
        p.restore();
    }

    const QColor selectionBackground =
        hasFocus() ? palette().color(QPalette::Highlight).lighter(170) : palette().color(QPalette::Midlight);
    // Only the lines the exposed part shows: a long message scrolls inside a small area.
    const size_t n = model_.bytesPerLine();
    const size_t firstLine = size_t(std::max(0.0, (event->rect().top() - kTopMargin) / lh));
    const size_t lastLine = size_t(std::max(0.0, (event->rect().bottom() - kTopMargin) / lh)) + 1;
    const size_t first = std::min(bytes.size(), firstLine * n);
    const size_t last = std::min(bytes.size(), lastLine >= bytes.size() / n + 1 ? bytes.size() : (lastLine + 1) * n);
    for (size_t i = first; i < last; ++i) {
        const QPoint o = originForCharacterAtByteIndex(i);
        const QRectF cell(o.x() - cw / 2.0, o.y(), cellWidth(), lh);
        QColor text = palette().color(QPalette::Text);
        if (contains(representer_.diffInsertionRanges(), i)) {
            p.fillRect(cell, kConflictBackground);
            text = kConflictText;
        } else if (contains(representer_.writableRanges(), i)) {
            p.fillRect(cell, kWritableBackground);
            text = kWritableText;
        }
        if (i >= selection.location && i < selection.end()) p.fillRect(cell, selectionBackground);
        char pair[3];
        // The byte being typed shows its one digit so far.
        const bool half = model_.hasPendingNibble() && i + 1 == model_.caret();
        std::snprintf(pair, sizeof pair, half ? "%X" : "%02X", bytes[i]);
        p.setPen(text);
        p.drawText(QRectF(o.x(), o.y(), 2 * cw, lh), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(pair));
    }

    if (selection.length == 0 && hasFocus()) {
        const QPoint o = originForCharacterAtByteIndex(model_.caret());
        const int x =
            model_.hasPendingNibble() ? originForCharacterAtByteIndex(model_.caret() - 1).x() + cw : o.x() - 1;
        const int y = model_.hasPendingNibble() ? originForCharacterAtByteIndex(model_.caret() - 1).y() : o.y();
        p.fillRect(QRectF(x, y + 1, 2, lh - 2), palette().color(QPalette::Text));
    }

    // Dashed underlines, one segment a text line, one point above the line's bottom.
    for (const auto& underlined : representer_.underlinedBytesRanges()) {
        const QRBHexRange r = underlined.range;
        if (r.length == 0) continue;
        QColor color = underlined.isConflicting ? QColor(Qt::red) : QColor(Qt::blue);
        color.setAlphaF(0.5);
        QPen pen(color, 2);
        pen.setDashPattern({3, 1});
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        const QPoint first = originForCharacterAtByteIndex(r.location);
        const QPoint past = originForCharacterAtByteIndex(r.end());
        const int lines = static_cast<int>(std::abs(past.y() - first.y()) / lh + 0.5) + 1;
        for (int line = 0; line < lines; ++line) {
            const double y = first.y() + line * lh + lh - 1;
            const double from = line == 0 ? first.x() : 0;
            const double to = line == lines - 1 ? past.x() - lh / 2 : width();
            if (to > from) p.drawLine(QPointF(from, y), QPointF(to, y));
        }
    }
}

bool QRBHexTextView::ownsKey(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return true;
    default: break;
    }
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) || event.matches(QKeySequence::Paste) ||
        event.matches(QKeySequence::SelectAll))
        return true;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // Control-D deletes forward, as it does in the desktop's text fields.
    if (event.key() == Qt::Key_D && modifiers == Qt::ControlModifier) return true;
    // Typing: a character without Control or Alt.
    return !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && event.text().size() == 1 &&
           event.text().at(0).isPrint();
}

bool QRBHexTextView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && ownsKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

QString QRBHexTextView::hexTextFromBytes(const foundation::Data& bytes) {
    QString text;
    for (uint8_t byte : bytes) {
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += QString::asprintf("%02X", byte);
    }
    return text;
}

std::optional<foundation::Data> QRBHexTextView::bytesFromHexText(const QString& text) {
    foundation::Data bytes;
    int high = -1;
    for (QChar c : text) {
        if (c.isSpace()) {
            // A blank may come between pairs, never inside one.
            if (high >= 0) return std::nullopt;
            continue;
        }
        const char ascii = c.unicode() < 128 ? c.toLatin1() : 0;
        if (!std::isxdigit(static_cast<unsigned char>(ascii))) return std::nullopt;
        const int value = std::isdigit(static_cast<unsigned char>(ascii)) ? ascii - '0' : (ascii | 0x20) - 'a' + 10;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return bytes;
}

void QRBHexTextView::copy() {
    const QRBHexRange range = model_.selection();
    if (range.length == 0) return;
    const auto& bytes = model_.bytes();
    const foundation::Data selected(bytes.begin() + std::ptrdiff_t(range.location),
                                    bytes.begin() + std::ptrdiff_t(range.end()));
    QApplication::clipboard()->setText(hexTextFromBytes(selected));
}

void QRBHexTextView::cut() {
    if (model_.selection().length == 0) return;
    copy();
    model_.deleteBackward();
}

bool QRBHexTextView::refusesInserting(size_t count) {
    const size_t length = model_.bytes().size() - model_.selection().length;
    if (count <= maximumLength_ && length <= maximumLength_ - count) return false;
    QApplication::beep();
    if (lengthRefused) lengthRefused(length + count);
    return true;
}

void QRBHexTextView::paste() {
    // Another program's clipboard answers when it does; the bytes go in then.
    ui::Clipboard* clipboard = ui::Clipboard::shared();
    if (!clipboard) return;
    clipboard->readText([view = QPointer<QRBHexTextView>(this)](std::optional<QString> text) {
        if (view) view->pasteText(text.value_or(QString()));
    });
}

void QRBHexTextView::pasteText(const QString& text) {
    const auto bytes = bytesFromHexText(text);
    if (!bytes || bytes->empty()) {
        QApplication::beep();
        return;
    }
    if (refusesInserting(bytes->size())) return;
    model_.insertBytes(*bytes);
}

void QRBHexTextView::keyPressEvent(QKeyEvent* event) {
    using Move = QRBHexEditModel::Move;
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::Cut)) return cut();
    if (event->matches(QKeySequence::Paste)) return paste();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    std::optional<Move> move;
    switch (event->key()) {
    case Qt::Key_Left: move = Move::Left; break;
    case Qt::Key_Right: move = Move::Right; break;
    case Qt::Key_Up: move = Move::Up; break;
    case Qt::Key_Down: move = Move::Down; break;
    case Qt::Key_Home: move = control ? Move::Start : Move::LineStart; break;
    case Qt::Key_End: move = control ? Move::End : Move::LineEnd; break;
    case Qt::Key_Backspace: model_.deleteBackward(); return;
    case Qt::Key_Delete: model_.deleteForward(); return;
    case Qt::Key_D:
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            model_.deleteForward();
            return;
        }
        break;
    default: break;
    }
    if (move) {
        model_.move(*move, shift);
        centerScrollViewAtBytePosition(model_.bytePositionForCentering());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) return model_.selectAll();
    const QString text = event->text();
    if (text.size() == 1 && !control && std::isxdigit(static_cast<unsigned char>(text.at(0).toLatin1()))) {
        // The second digit of a byte completes it; any other starts a new byte.
        const bool completes = model_.hasPendingNibble() && model_.selection().length == 0 && model_.caret() > 0;
        if (!completes && refusesInserting(1)) return;
    }
    if (text.size() == 1 && !control && model_.typeHexDigit(text.at(0).toLatin1())) return;
    // A key the field owns but has no use for goes nowhere else.
    if (ownsKey(*event)) return;
    QWidget::keyPressEvent(event);
}

void QRBHexTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    if (sinceDoubleClick_.isValid() && sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval() &&
        (at - doubleClickPoint_).manhattanLength() <= QApplication::startDragDistance()) {
        sinceDoubleClick_.invalidate();
        model_.tripleClick();
        return;
    }
    sinceDoubleClick_.invalidate();
    model_.mouseDown(indexOfCharacterAtPoint(at), event->modifiers() & Qt::ShiftModifier);
}

void QRBHexTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    model_.mouseDragged(indexOfCharacterAtPoint(event->position().toPoint()));
    centerScrollViewAtBytePosition(model_.bytePositionForCentering());
}

void QRBHexTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    doubleClickPoint_ = event->position().toPoint();
    sinceDoubleClick_.start();
    model_.doubleClick(byteIndexAtPoint(doubleClickPoint_));
}

}  // namespace ui
