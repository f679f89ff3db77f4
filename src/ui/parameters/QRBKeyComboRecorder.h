#pragma once
// Recording a key combination: one run of the key combination dialog over its model
// (ZZKeyComboDialog). The run shows the dialog with the model's combination, hands every key
// combination typed to the model (which checks it and tells its delegate), and when the dialog
// closes tells the model so (windowWillClose), which tells its delegate that editing finished.
//
// The recorder in use is replaceable, so that the full recording window can take the place of
// the plain one here, and tests can record without a keyboard. The plain one is a small dialog
// that captures the next key press, run through the modal presenter.
//
// Main thread only.

#include <QDialog>

#include <cstdint>

class QLabel;
class QWidget;
class ZZKeyComboDialog;

class QRBKeyComboRecorder {
public:
    virtual ~QRBKeyComboRecorder() = default;
    // Returns when the dialog closed; the model's delegate has heard of everything by then.
    virtual void runKeyComboDialog(ZZKeyComboDialog& dialog, QWidget* parent) = 0;

    // The one in use: the plain recording window unless another was installed.
    static QRBKeyComboRecorder& current();
    // Installs `recorder` (not owned) until it is reset with nullptr.
    static void install(QRBKeyComboRecorder* recorder);
};

// The plain recording window: shows the combination and captures every key press, Escape and
// Return included, as the next combination; Done closes it.
class QRBKeyComboRecordingWindow : public QDialog {
public:
    static constexpr const char* kTitle = "Record Key Combo";
    static constexpr const char* kPrompt = "Type the key combination:";
    static constexpr const char* kNoCombo = "(none)";

    QRBKeyComboRecordingWindow(ZZKeyComboDialog& dialog, QWidget* parent = nullptr);

    // A key press as the model takes it: a virtual key code and Cocoa modifier flags.
    void record(uint16_t keyCode, uint64_t flags);
    QLabel* comboLabel() const { return comboLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }

    // The virtual key code of an X key code (0 is also the code of A: `found` tells).
    static uint16_t virtualKeyCodeForXKeyCode(uint32_t xKeyCode, bool* found);
    // Cocoa modifier flags of Qt's modifiers (Meta is the Super key here).
    static uint64_t cocoaFlagsForModifiers(Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showCombo();

    ZZKeyComboDialog& dialog_;
    QLabel* comboLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
};

// Runs the plain recording window through the modal presenter.
class QRBDialogKeyComboRecorder : public QRBKeyComboRecorder {
public:
    void runKeyComboDialog(ZZKeyComboDialog& dialog, QWidget* parent) override;
};
