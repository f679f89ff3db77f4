#pragma once
// The field a key combination is typed in. While it has the keyboard focus it records every key
// press, command combinations and Tab included, as a key combination (instead of typing it, moving
// the focus, or letting a menu shortcut perform it), shows it as modifier symbols and the key,
// and selects it all. A click selects the text and places no caret. Modifier keys pressed alone
// record nothing: they only hold for the key that follows.
//
// The recording itself is ShortcutTextView's; the field can show one it does not own (a dialog's).
//
// Main thread only.

#include "controllers/ShortcutTextView.h"
#include "core/KeyCombo.h"

#include <QLineEdit>

#include <cstdint>
#include <memory>
#include <optional>

// The key combination of a key press: the X key code the window system gives (evdev + 8) and the
// modifiers held. None for a modifier key alone or a key no virtual key code answers to.
std::optional<detail::KeyCombo> QRBKeyComboFromKeyPress(uint32_t xKeyCode, Qt::KeyboardModifiers modifiers);

class QRBShortcutField : public QLineEdit {
public:
    // A field with a recorder of its own.
    explicit QRBShortcutField(QWidget* parent = nullptr);
    // A field over `view`, which must outlive it.
    explicit QRBShortcutField(ShortcutTextView& view, QWidget* parent = nullptr);

    ShortcutTextView& shortcutTextView() const { return *view_; }
    // Shows what the recorder holds (after displayKeycode).
    void refresh();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setUp();
    // Records the press; false when it is not a key combination.
    bool record(QKeyEvent* event);

    std::unique_ptr<ShortcutTextView> own_;
    ShortcutTextView* view_;
};
