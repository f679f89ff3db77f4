#pragma once
// The application's preferences window: one control per setting, each writing its key of the user
// defaults as soon as it changes; the global map file chosen in a file dialog; "Restore Defaults"
// puts back the initial values of the settings this window resets; "Restore Warnings" brings back
// every warning the user had silenced. One window for the process.
//
// Main thread only.

#include "foundation/UserDefaults.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QRBPreferences;
class QCheckBox;
class QLineEdit;

class QRBPrefsController : public QWidget {
public:
    static constexpr const char* kWindowTitle = "Preferences";
    static constexpr const char* kFactorySettingsRestored = "Factory settings have been restored.";
    static constexpr const char* kWarningsRestored = "Warning alerts have been restored.";
    static constexpr const char* kGlobalMapExtension = "map";
    // The entry of "LogDomains" the log check box stands for.
    static constexpr const char* kMIDINotesLogDomain = "MIDI Notes";

    enum class Kind { Boolean, Integer, Real, LogDomain };
    // A control and the setting it writes.
    struct Control {
        const char* key;
        Kind kind;
        const char* label;
        double minimum = 0;
        double maximum = 0;
    };
    static const std::vector<Control>& controls();

    // Over the process's defaults and preferences unless others are given (tests).
    QRBPrefsController();
    QRBPrefsController(foundation::UserDefaults& defaults, QRBPreferences& preferences);
    ~QRBPrefsController() override;

    // Shows the window with the settings as they are now.
    void showWindow();
    // Reads every control's setting again.
    void reloadControls();
    // The control of a setting (a QCheckBox, QSpinBox or QDoubleSpinBox); null for an unknown key.
    QWidget* controlForKey(const std::string& key) const;
    QLineEdit* globalMapField() const { return globalMapField_; }

    // The file dialog for the global map: one existing ".map" file; confirming stores its path.
    void chooseGlobalMap();
    // Every setting of the initial values back to its initial value, then the alert.
    void resetPreferences();
    // Every silenced warning back, then the alert.
    void resetWarnings();

    // The joystick service as the check box sees it: whether it is installed, and installing
    // (true) or uninstalling it. The check box is hidden until it is given.
    struct JoystickService {
        std::function<bool()> isInstalled;
        std::function<void(bool install)> install;
    };
    void setJoystickService(JoystickService service);
    QCheckBox* installKernelExtensionButton() const { return installKernelExtensionButton_; }
    // On while the service is installed.
    void setupKernelExtensionButton();
    // The check box's action: installs when it was turned on, uninstalls otherwise, then shows
    // the real state (a failed or refused install turns it back off).
    void installKernelExtensionAction(bool on);

    // What "Restore Defaults" writes: each key of `initialValues` set to its value, a null value
    // removing the key.
    static void revertToInitialValues(foundation::UserDefaults& defaults, const foundation::Dictionary& initialValues);

private:
    void build();
    void write(const Control& control, QWidget* widget);
    void inform(const char* text);

    foundation::UserDefaults& defaults_;
    QRBPreferences& preferences_;
    std::vector<std::pair<const Control*, QWidget*>> widgets_;
    QLineEdit* globalMapField_ = nullptr;
    QCheckBox* installKernelExtensionButton_ = nullptr;
    JoystickService joystickService_;
    bool reloading_ = false;
};
