#pragma once
// The 3D mouse panel of the devices pane: whether routing connects the 3D mouse when it starts
// (a preference of the application), and whether a 3D mouse driver can be used at all. The 3D
// mouse is the process's: it sends to the document that connected it last.
//
// Main thread only.

#include "ui/parameters/QRBDeviceViewController.h"

class QCheckBox;
class QLabel;

class QRBSpaceNavigatorViewController : public QRBDeviceViewController {
public:
    static constexpr const char* kIdentifier = "QRBSpaceNavigatorViewController";
    static constexpr const char* kConnectAtStartupKey = "SpaceNavigatorConnectAtStartup";

    explicit QRBSpaceNavigatorViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent = nullptr);

    QCheckBox* connectAtStartupBox() const { return connectAtStartup_; }
    QLabel* driverLabel() const { return driver_; }

private:
    QCheckBox* connectAtStartup_ = nullptr;
    QLabel* driver_ = nullptr;
};
