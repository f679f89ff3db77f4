#pragma once
// The pen-tablet panel of the devices pane: how the tablet daemon locks the pointer (the mode
// pop-up), and the hot key that toggles the lock in mode 2, recorded in the key combination
// dialog. The mode and the hot key are preferences of the application: a change restarts the
// daemon of every routing document, so that each running daemon gets the new command line.
//
// Main thread only.

#include "controllers/ZZKeyComboDialog.h"
#include "ui/parameters/QRBDeviceViewController.h"

#include <functional>
#include <memory>
#include <vector>

class QComboBox;

class QRBWacomViewController : public QRBDeviceViewController, private ZZKeyComboDialogDelegate {
public:
    static constexpr const char* kIdentifier = "QRBWacomViewController";
    static constexpr const char* kNoHotKeyTitle = "No User Defined Hotkey";
    static constexpr const char* kUnknownTagFormat = "-keyComboUseCombo: Unknown tag %ld!";
    // The pop-up's tags: the daemon's modes, no daemon, and the item that records a hot key.
    static constexpr int kTagNoDaemon = -1;
    static constexpr int kTagAlwaysEngaged = 0;
    static constexpr int kTagCapsLock = 1;
    static constexpr int kTagHotKey = 2;
    static constexpr int kTagRecordHotKey = 3;

    // The documents' managers whose daemons follow the preferences (the routing documents).
    using RoutingManagers = std::function<std::vector<std::shared_ptr<QRBManager>>()>;

    explicit QRBWacomViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent = nullptr);
    ~QRBWacomViewController() override;

    // Without one, only this panel's document restarts its daemon.
    void setRoutingManagers(RoutingManagers managers) { routingManagers_ = std::move(managers); }

    ZZKeyComboDialog& keyComboDialog() { return keyComboDialog_; }
    QComboBox* wacomModePopup() const { return wacomModePopup_; }
    // The pop-up's position of the item with that tag (-1 when none has it).
    int indexOfItemWithTag(int tag) const;

    // The dialog's settings, and the pop-up from the preferences.
    void setupWacomPrefs();
    // The pop-up's action, with its selected item's tag.
    void keyComboUseCombo(int tag);
    // Restarts the daemon of every routing document whose routing runs.
    void restartWacomTasks();

private:
    void keyComboDialogDidReceiveKeyCombo(ZZKeyComboDialog& dialog) override;
    void keyComboDialogDidFinishEditing(ZZKeyComboDialog& dialog) override;
    void selectItemWithTag(int tag);

    ZZKeyComboDialog keyComboDialog_;
    QComboBox* wacomModePopup_ = nullptr;
    RoutingManagers routingManagers_;
    bool settingUp_ = false;
};
