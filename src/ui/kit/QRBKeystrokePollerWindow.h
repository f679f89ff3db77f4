#pragma once
// The key viewer: a small window that shows the code and the character of the last key that went
// down anywhere on the desktop, read from the keyboard every 0.05 s while the window is open. Key
// presses aimed at the window itself are swallowed, so looking at a key never types or closes
// anything. The polling is KeystrokePoller's; the window only shows its fields.
//
// Main thread only.

#include "controllers/KeystrokePoller.h"

#include <QWidget>

class QLineEdit;

class QRBKeystrokePollerWindow : public QWidget {
public:
    static constexpr const char* kWindowTitle = "Key Viewer";
    static constexpr const char* kKeyCodeLabel = "Key code:";
    static constexpr const char* kKeyCharLabel = "Character:";

    // Polls on `loop` (the main run loop when null).
    explicit QRBKeystrokePollerWindow(foundation::RunLoop* loop = nullptr, QWidget* parent = nullptr);

    KeystrokePoller& poller() { return poller_; }
    QLineEdit* keyCodeField() const { return keyCodeField_; }
    QLineEdit* keyCharField() const { return keyCharField_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showFields();

    KeystrokePoller poller_;
    QLineEdit* keyCodeField_;
    QLineEdit* keyCharField_;
};
