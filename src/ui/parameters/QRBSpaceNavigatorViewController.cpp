#include "ui/parameters/QRBSpaceNavigatorViewController.h"

#include "controllers/QRBSpaceNavigator.h"
#include "core/QRBPreferences.h"
#include "foundation/UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

QRBSpaceNavigatorViewController::QRBSpaceNavigatorViewController(const std::shared_ptr<QRBManager>& manager,
                                                                 QWidget* parent)
    : QRBDeviceViewController(kIdentifier, manager, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTitle(tr("3D Mouse"), this));
    driver_ = new QLabel(QRBSpaceNavigator::driversAvailable()
                             ? tr("A 3D mouse driver is available.")
                             : tr("No 3D mouse driver is available: install and start the spacenavd service."),
                         this);
    driver_->setObjectName("driverLabel");
    driver_->setWordWrap(true);
    layout->addWidget(driver_);
    connectAtStartup_ = new QCheckBox(tr("Connect the 3D mouse when routing starts"), this);
    connectAtStartup_->setObjectName("connectAtStartup");
    connectAtStartup_->setChecked(QRBPreferences::sharedPreferences().spaceNavigatorConnectAtStartup());
    connect(connectAtStartup_, &QCheckBox::toggled, this,
            [](bool on) { foundation::UserDefaults::standard().setBool(on, kConnectAtStartupKey); });
    layout->addWidget(connectAtStartup_);
    auto* hint = new QLabel(tr("The 3D mouse sends to one document at a time: the one that connected it last. Its "
                               "messages arrive under /sp/."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(1);
}
