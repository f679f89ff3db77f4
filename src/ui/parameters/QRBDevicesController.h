#pragma once
// The devices pane of the parameters window, its default pane: a list of device kinds (MIDI, 3D
// mouse, TUIO, pen tablet, Wii remotes) and, beside it, the settings panel of the kind selected.
// Each change of selection makes a new panel; the kind shown last is remembered in the user
// defaults and selected again the next time. With none remembered (or one the list does not
// have) nothing is selected and no panel is shown until the user picks a kind.
//
// Main thread only.

#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBDeviceViewController.h"

#include <QIcon>
#include <QPointer>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QRBWiiRemote;

// One row of the device list.
struct QRBDeviceControllerInfo {
    // The label shown in the list.
    std::string name;
    // The class name of the panel that shows the kind.
    std::string controller;
    QIcon image;

    // Loads the named picture of the application ("device-midi", ...) into `image`.
    void setImageName(const std::string& imageName);
    // The application's pictures of the device kinds, drawn once per name; an unknown name gives
    // an empty icon.
    static QIcon imageNamed(const std::string& imageName);
};

class QRBDevicesController : public ParametersViewController {
public:
    static constexpr const char* kIdentifier = "QRBDevicesController";
    static constexpr const char* kDisplayedIdentifierKey = "QRBDevicesController.displayedControllerIdentifier";

    explicit QRBDevicesController(QRBParametersController& parameters, QWidget* parent = nullptr);
    ~QRBDevicesController() override;

    // The fixed list of kinds, in the order shown.
    const std::vector<QRBDeviceControllerInfo>& deviceTypes() const { return deviceTypes_; }
    QListWidget* deviceTypesView() const { return deviceTypesView_; }
    QWidget* containerView() const { return containerView_; }

    // The list's selection (row indexes).
    std::set<size_t> selectionIndexes() const;
    void setSelectionIndexes(const std::set<size_t>& indexes);

    // The document's undo manager (the pane itself registers nothing).
    std::shared_ptr<foundation::UndoManager> undoManager() const override;
    // The pane has no list of outputs: none of the edit commands applies.
    bool validateCommand(const std::string& command) const override { return false; }

    // A new panel of that class for the pane's document; null for a name that is no panel class.
    QRBDeviceViewController* newControllerOfClass(const std::string& className);
    QRBDeviceViewController* displayedController() const { return displayed_; }
    void setDisplayedController(QRBDeviceViewController* panel);
    // The class name of the panel shown, or none.
    std::optional<std::string> displayedControllerIdentifier() const;
    // None is ignored. Otherwise a new panel of that class is shown (none for a name that is no
    // panel class: the panel shown goes and none takes its place), and a panel made is remembered.
    void setDisplayedControllerIdentifier(const std::optional<std::string>& className);
    // The first row whose panel class is `className`, or null.
    const QRBDeviceControllerInfo* findControllerInfoWithIdentifier(const std::string& className) const;
    // Shows the Wii remotes panel with that remote selected; the list's selection and the
    // remembered panel stay as they are.
    void displayWiimote(const std::shared_ptr<QRBWiiRemote>& remote);

private:
    void awakeFromNib();
    void selectionDidChange();

    std::vector<QRBDeviceControllerInfo> deviceTypes_;
    QListWidget* deviceTypesView_ = nullptr;
    QWidget* containerView_ = nullptr;
    // Shown while no panel is.
    QLabel* placeholder_ = nullptr;
    QPointer<QRBDeviceViewController> displayed_;
    bool awake_ = false;
};
