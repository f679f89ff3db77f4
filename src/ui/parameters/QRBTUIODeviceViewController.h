#pragma once
// The TUIO panel of the devices pane: what the document does with messages of the TUIO profiles
// it receives: pass them on as ordinary input, interpret them (as touches), or both.
//
// Main thread only.

#include "ui/parameters/QRBDeviceViewController.h"

class QCheckBox;

class QRBTUIODeviceViewController : public QRBDeviceViewController {
public:
    static constexpr const char* kIdentifier = "QRBTUIODeviceViewController";

    explicit QRBTUIODeviceViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent = nullptr);

    QCheckBox* passThroughBox() const { return passThrough_; }
    QCheckBox* interpretBox() const { return interpret_; }

private:
    void apply();

    QCheckBox* passThrough_ = nullptr;
    QCheckBox* interpret_ = nullptr;
};
