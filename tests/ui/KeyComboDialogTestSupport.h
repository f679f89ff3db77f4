#pragma once
// Typing in the key combination dialog as the window system delivers a key press to its focused
// shortcut field: the X key code of a virtual key code, and Qt's modifiers of Cocoa flags. Tests
// that script the dialog through the modal presenter answer it with these presses.
#include "UiTestSupport.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "controllers/devices/EventPoster.h"
#include "ui/kit/QRBKeyComboDialogWindow.h"
#include "ui/kit/QRBShortcutField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <cstdint>

namespace uitest {

// The field records only while it has the keyboard focus, so the window is made active first.
// False when the field could not get the focus (nothing was typed).
inline bool typeKeyCombo(QRBKeyComboDialogWindow& window, uint16_t code, uint64_t flags) {
    QRBShortcutField* field = window.keyComboText();
    if (!field->hasFocus()) {
        window.raise();
        window.activateWindow();
        field->setFocus(Qt::OtherFocusReason);
        if (!spinUntil([&] { return field->hasFocus(); }, 5)) return false;
    }
    Qt::KeyboardModifiers modifiers;
    if (flags & devices::kShiftKeyFlag) modifiers |= Qt::ShiftModifier;
    if (flags & devices::kControlKeyFlag) modifiers |= Qt::ControlModifier;
    if (flags & devices::kOptionKeyFlag) modifiers |= Qt::AltModifier;
    if (flags & devices::kCommandKeyFlag) modifiers |= Qt::MetaModifier;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, modifiers, QRBXKeyCodeForVirtualKeyCode(code), 0, 0);
    QApplication::sendEvent(field, &press);
    return true;
}

}  // namespace uitest
