#pragma once
// The window of the key combination dialog: a prompt, the shortcut field, and a button that ends
// it. Each combination typed replaces the previous one; a refused one is shown in an alert over
// the dialog, and the dialog stays open for another try. The decisions are ZZKeyComboDialog's;
// the window only shows and forwards.
//
// The field takes every key press, Return and Escape included, so the dialog is ended by its
// button or its close box.
//
// Main thread only.

#include "controllers/ZZKeyComboDialog.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QRBShortcutField;

class QRBKeyComboDialogWindow : public QDialog {
public:
    static constexpr const char* kWindowTitle = "Key Combination";
    static constexpr const char* kPromptText = "Type the key combination:";
    static constexpr const char* kDoneTitle = "Done";
    static constexpr const char* kAlertButtonTitle = "OK";

    // `dialog` must outlive the window.
    explicit QRBKeyComboDialogWindow(ZZKeyComboDialog& dialog, QWidget* parent = nullptr);

    ZZKeyComboDialog& dialog() const { return dialog_; }
    QRBShortcutField* keyComboText() const { return field_; }
    QPushButton* doneButton() const { return done_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZZKeyComboDialog& dialog_;
    QLabel* prompt_;
    QRBShortcutField* field_;
    QPushButton* done_;
};

// Runs the dialog through the modal presenter: the field shows the dialog's combination, the
// validator searches the menu bar of the window it is opened from (when that has one), refusals
// come as alerts, and when the window closes the dialog's delegate hears that editing finished.
// Answers the combination the dialog holds then (no key, code 1024, when the last one was refused).
detail::KeyCombo runKeyComboDialog(ZZKeyComboDialog& dialog, QWidget* parent = nullptr);
