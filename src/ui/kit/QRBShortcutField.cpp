#include "ui/kit/QRBShortcutField.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "controllers/devices/EventPoster.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Command, Shift, Caps Lock, Option, Control (left and right) and Fn.
bool isModifierKey(uint16_t virtualKeyCode) { return virtualKeyCode >= 54 && virtualKeyCode <= 63; }

}  // namespace

std::optional<detail::KeyCombo> QRBKeyComboFromKeyPress(uint32_t xKeyCode, Qt::KeyboardModifiers modifiers) {
    const uint16_t code = QRBVirtualKeyCodeForXKeyCode(xKeyCode);
    if (code == detail::KeyCombo::kNoKeyCode || isModifierKey(code)) return std::nullopt;
    uint64_t flags = 0;
    // Option is Alt and Command is Super (Qt's Meta), as the key outputs post them.
    if (modifiers & Qt::ShiftModifier) flags |= devices::kShiftKeyFlag;
    if (modifiers & Qt::ControlModifier) flags |= devices::kControlKeyFlag;
    if (modifiers & Qt::AltModifier) flags |= devices::kOptionKeyFlag;
    if (modifiers & Qt::MetaModifier) flags |= devices::kCommandKeyFlag;
    return detail::KeyCombo{flags, code};
}

QRBShortcutField::QRBShortcutField(QWidget* parent)
    : QLineEdit(parent), own_(std::make_unique<ShortcutTextView>()), view_(own_.get()) {
    setUp();
}

QRBShortcutField::QRBShortcutField(ShortcutTextView& view, QWidget* parent) : QLineEdit(parent), view_(&view) {
    setUp();
}

void QRBShortcutField::setUp() {
    setReadOnly(true);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    refresh();
}

void QRBShortcutField::refresh() {
    setText(QString::fromStdString(view_->text()));
    if (view_->isAllSelected()) selectAll();
}

bool QRBShortcutField::record(QKeyEvent* event) {
    const auto combo = QRBKeyComboFromKeyPress(event->nativeScanCode(), event->modifiers());
    if (!combo) return false;
    // The recorder's delegate may show an alert from here; the text is ours to show first.
    const bool captured = view_->keyDown(combo->code, combo->flags, hasFocus());
    if (captured) refresh();
    return captured;
}

bool QRBShortcutField::event(QEvent* event) {
    if (hasFocus()) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Every key press is ours while focused, menu shortcuts included.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Tab and Shift-Tab would move the focus before keyPressEvent saw them.
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                record(key);
                event->accept();
                return true;
            }
        }
    }
    return QLineEdit::event(event);
}

void QRBShortcutField::keyPressEvent(QKeyEvent* event) {
    // Swallowed whether or not it made a combination: nothing is typed, nothing else performed.
    record(event);
    event->accept();
}

void QRBShortcutField::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    view_->mouseDown();
    selectAll();
    event->accept();
}

void QRBShortcutField::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void QRBShortcutField::mouseDoubleClickEvent(QMouseEvent* event) {
    selectAll();
    event->accept();
}
