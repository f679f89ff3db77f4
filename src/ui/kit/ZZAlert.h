#pragma once
// An alert: an icon for its style, a message, an informative text, buttons, and optionally a
// check box that asks not to warn again. It runs through the modal presenter and answers the
// button pressed: 1000 for the first button added, 1001 for the second, and so on. The first
// button is the default (Return); a button made the escape button (or titled "Cancel") is pressed
// by Escape and by closing the window. An alert without one can only be ended by its buttons.
//
// Callers remember a ticked box in a user default whose name begins with "DontWarnOn" and skip
// the alert while it is set (runAlertUnlessSuppressed); resetting the warnings removes them all.

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace foundation {
class UserDefaults;
}

class ZZAlert : public QDialog {
public:
    enum class Style { Warning = 0, Informational = 1, Critical = 2 };
    static constexpr int kFirstButtonReturn = 1000;
    // What runModal() answers when the alert ended without a button (only a scripted test does that).
    static constexpr int kNoButtonReturn = 0;
    static constexpr const char* kCancelTitle = "Cancel";

    explicit ZZAlert(QWidget* parent = nullptr);

    void setMessageText(const std::string& text);
    void setInformativeText(const std::string& text);
    Style alertStyle() const { return style_; }
    void setAlertStyle(Style style);
    // Adds a button after the others; it answers kFirstButtonReturn + its index.
    QPushButton* addButtonWithTitle(const std::string& title);
    // The button that Escape and the window's close box press.
    void setEscapeButton(QPushButton* button);
    QPushButton* escapeButton() const { return escapeButton_; }
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

    // Shows the check box with this text.
    void setDontWarnMessage(const std::string& text);
    bool dontWarnAgain() const;
    QCheckBox* suppressionButton() const { return suppression_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* informativeLabel() const { return informative_; }

    // Runs the alert modally; answers the button's return value.
    int runModal();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateCloseBox();

    Style style_ = Style::Warning;
    QLabel* icon_;
    QLabel* message_;
    QLabel* informative_;
    QCheckBox* suppression_;
    QHBoxLayout* buttonRow_;
    std::vector<QPushButton*> buttons_;
    QPushButton* escapeButton_ = nullptr;
    bool hasSuppression_ = false;
};

// Runs `alert` unless the user default `key` (it must begin with "DontWarnOn") is set. A ticked
// box sets that default, whichever button was pressed. Answers the button's return value, or none
// when the alert was not shown.
std::optional<int> runAlertUnlessSuppressed(ZZAlert& alert, const std::string& key, foundation::UserDefaults& defaults);
std::optional<int> runAlertUnlessSuppressed(ZZAlert& alert, const std::string& key);
