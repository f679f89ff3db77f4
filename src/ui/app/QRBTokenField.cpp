#include "ui/app/QRBTokenField.h"

#include "ui/kit/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <memory>

namespace {
constexpr int kMargin = 4;
constexpr int kGap = 4;
constexpr int kChipPadding = 7;
constexpr int kMinimumEntryWidth = 60;
}  // namespace

QRBTokenField::QRBTokenField(QWidget* parent) : QWidget(parent), entry_(new QLineEdit(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(entry_);
    setAttribute(Qt::WA_Hover);
    entry_->setFrame(false);
    entry_->installEventFilter(this);
    // Its paste keys paste chips (handleKey): the application's text paste leaves them alone.
    entry_->setProperty(ui::Clipboard::kPastesItselfProperty, true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    refresh();
}

QRBTokenField::~QRBTokenField() {
    // The entry loses the focus as it goes: that must commit nothing into a field being taken down.
    entry_->removeEventFilter(this);
}

void QRBTokenField::setObjectValue(std::vector<foundation::Value> objects) {
    objects_ = std::move(objects);
    selected_.assign(objects_.size(), false);
    anchor_ = -1;
    refresh();
}

std::vector<size_t> QRBTokenField::selectedIndexes() const {
    std::vector<size_t> indexes;
    for (size_t i = 0; i < selected_.size(); ++i)
        if (selected_[i]) indexes.push_back(i);
    return indexes;
}

void QRBTokenField::setSelectedIndexes(const std::vector<size_t>& indexes) {
    selected_.assign(objects_.size(), false);
    for (size_t i : indexes)
        if (i < selected_.size()) selected_[i] = true;
    update();
}

QString QRBTokenField::displayText(const foundation::Value& object) const {
    if (!delegate_) return {};
    return QString::fromStdString(
        delegate_->displayStringForRepresentedObject(const_cast<QRBTokenField&>(*this), object));
}

std::vector<QRect> QRBTokenField::chipRects() const {
    std::vector<QRect> rects;
    const QFontMetrics metrics(font());
    const int chipHeight = metrics.height() + 4;
    int x = kMargin, y = kMargin;
    for (const auto& object : objects_) {
        const int w = metrics.horizontalAdvance(displayText(object)) + 2 * kChipPadding;
        if (x > kMargin && x + w > width() - kMargin) {
            x = kMargin;
            y += chipHeight + kGap;
        }
        rects.emplace_back(x, y, w, chipHeight);
        x += w + kGap;
    }
    return rects;
}

void QRBTokenField::refresh() {
    const std::vector<QRect> rects = chipRects();
    const QFontMetrics metrics(font());
    const int chipHeight = metrics.height() + 4;
    int x = kMargin, y = kMargin;
    if (!rects.empty()) {
        x = rects.back().right() + 1 + kGap;
        y = rects.back().y();
    }
    if (x + kMinimumEntryWidth > width() - kMargin && x > kMargin) {
        x = kMargin;
        y += chipHeight + kGap;
    }
    entry_->setGeometry(x, y, std::max(kMinimumEntryWidth, width() - kMargin - x), chipHeight);
    updateGeometry();
    update();
}

QSize QRBTokenField::sizeHint() const { return {320, minimumSizeHint().height()}; }

QSize QRBTokenField::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const int bottom = entry_->geometry().bottom() + 1;
    return {kMinimumEntryWidth + 2 * kMargin, std::max(bottom, metrics.height() + 4) + kMargin};
}

void QRBTokenField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void QRBTokenField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.state |= QStyle::State_Sunken;
    if (entry_->hasFocus()) frame.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_FrameLineEdit, &frame, &painter, this);

    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<QRect> rects = chipRects();
    const QPalette& colors = palette();
    for (size_t i = 0; i < rects.size(); ++i) {
        const bool selected = i < selected_.size() && selected_[i];
        const QRectF chip = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(selected ? colors.color(QPalette::Highlight).darker(120) : QColor(0x9a, 0xb4, 0xdc));
        painter.setBrush(selected ? colors.color(QPalette::Highlight) : QColor(0xdd, 0xe7, 0xf8));
        painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
        painter.setPen(selected ? colors.color(QPalette::HighlightedText) : colors.color(QPalette::Text));
        painter.drawText(rects[i], Qt::AlignCenter, displayText(objects_[i]));
    }
}

int QRBTokenField::chipAt(const QPoint& point) const {
    const std::vector<QRect> rects = chipRects();
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point)) return static_cast<int>(i);
    return -1;
}

void QRBTokenField::mousePressEvent(QMouseEvent* event) {
    const int index = chipAt(event->position().toPoint());
    entry_->setFocus(Qt::MouseFocusReason);
    if (index < 0) {
        setSelectedIndexes({});
        return;
    }
    const auto i = static_cast<size_t>(index);
    if (event->modifiers() & Qt::ShiftModifier && anchor_ >= 0) {
        const auto [from, to] = std::minmax(static_cast<size_t>(anchor_), i);
        for (size_t k = from; k <= to; ++k) selected_[k] = true;
    } else if (event->modifiers() & Qt::ControlModifier) {
        selected_[i] = !selected_[i];
        anchor_ = index;
    } else if (event->button() != Qt::RightButton || !selected_[i]) {
        selected_.assign(objects_.size(), false);
        selected_[i] = true;
        anchor_ = index;
    }
    update();
}

QMenu* QRBTokenField::menuForChip(size_t index) {
    if (!delegate_ || index >= objects_.size()) return nullptr;
    if (!delegate_->hasMenuForRepresentedObject(*this, objects_[index])) return nullptr;
    return delegate_->menuForRepresentedObject(*this, objects_[index]);
}

void QRBTokenField::contextMenuEvent(QContextMenuEvent* event) {
    const int index = chipAt(event->pos());
    if (index < 0) return;
    std::unique_ptr<QMenu> menu(menuForChip(static_cast<size_t>(index)));
    if (menu) menu->exec(event->globalPos());
}

bool QRBTokenField::insertObjects(std::vector<foundation::Value> objects, size_t index) {
    if (!delegate_ || objects.empty()) return false;
    index = std::min(index, objects_.size());
    std::vector<foundation::Value> kept = delegate_->shouldAddObjects(*this, objects, index);
    if (kept.empty()) return false;
    objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), kept.begin(), kept.end());
    selected_.assign(objects_.size(), false);
    anchor_ = -1;
    return true;
}

void QRBTokenField::notifyChanged() {
    refresh();
    if (changed_) changed_(objects_);
}

void QRBTokenField::commitTypedText() {
    const std::string text = entry_->text().toStdString();
    entry_->clear();
    if (text.empty()) return;
    // Text the delegate refuses is dropped with the entry's text.
    if (insertObjects({foundation::Value(text)}, objects_.size())) notifyChanged();
}

void QRBTokenField::copySelection() {
    if (!delegate_) return;
    std::vector<foundation::Value> chosen;
    for (size_t i : selectedIndexes()) chosen.push_back(objects_[i]);
    if (chosen.empty()) return;
    QApplication::clipboard()->setText(QString::fromStdString(delegate_->writeRepresentedObjects(*this, chosen)));
}

void QRBTokenField::deleteSelection() {
    const std::vector<size_t> indexes = selectedIndexes();
    if (indexes.empty()) return;
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(*it));
    selected_.assign(objects_.size(), false);
    anchor_ = -1;
    notifyChanged();
}

void QRBTokenField::cutSelection() {
    copySelection();
    deleteSelection();
}

void QRBTokenField::paste() {
    // Another program's clipboard answers when it does; the chips go in then.
    ui::Clipboard* clipboard = ui::Clipboard::shared();
    if (!delegate_ || !clipboard) return;
    clipboard->readText([field = QPointer<QRBTokenField>(this)](std::optional<QString> text) {
        if (field && text) field->pasteText(*text);
    });
}

void QRBTokenField::pasteText(const QString& text) {
    if (!delegate_ || text.isEmpty()) return;
    // Pasting over chips replaces them, where they were.
    const std::vector<size_t> indexes = selectedIndexes();
    size_t at = indexes.empty() ? objects_.size() : indexes.front();
    std::vector<foundation::Value> before = objects_;
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(*it));
    const bool added = insertObjects(delegate_->readFromPasteboard(*this, text.toStdString()), at);
    if (!added && !indexes.empty()) {
        // Nothing usable on the clipboard: the selection stays.
        objects_ = std::move(before);
        selected_.assign(objects_.size(), false);
        setSelectedIndexes(indexes);
        return;
    }
    if (added || !indexes.empty()) notifyChanged();
}

bool QRBTokenField::handleKey(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll) && entry_->text().isEmpty()) {
        selected_.assign(objects_.size(), true);
        update();
        return true;
    }
    const bool chipsSelected = !selectedIndexes().empty();
    if (chipsSelected) {
        if (event->matches(QKeySequence::Copy)) return copySelection(), true;
        if (event->matches(QKeySequence::Cut)) return cutSelection(), true;
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) return deleteSelection(), true;
    }
    if (event->matches(QKeySequence::Paste)) {
        if (chipsSelected || entry_->text().isEmpty()) return paste(), true;
        // Text goes into the entry, as the entry's own paste would put it.
        if (ui::Clipboard* clipboard = ui::Clipboard::shared()) clipboard->pasteInto(entry_);
        return true;
    }
    if (event->key() == Qt::Key_Backspace && entry_->text().isEmpty() && entry_->cursorPosition() == 0 &&
        !objects_.empty()) {
        setSelectedIndexes({objects_.size() - 1});
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        commitTypedText();
        return true;
    }
    const QString text = event->text();
    if (text.size() == 1 && tokenizing_.contains(text.front())) {
        commitTypedText();
        return true;
    }
    if (!text.isEmpty() && chipsSelected) setSelectedIndexes({});
    return false;
}

void QRBTokenField::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event)) QWidget::keyPressEvent(event);
}

bool QRBTokenField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == entry_) {
        if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
        if (event->type() == QEvent::FocusOut) commitTypedText();
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    }
    return QWidget::eventFilter(watched, event);
}
