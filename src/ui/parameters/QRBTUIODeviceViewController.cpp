#include "ui/parameters/QRBTUIODeviceViewController.h"

#include "document/QRBManager.h"
#include "features/QRBInterpretationManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

QRBTUIODeviceViewController::QRBTUIODeviceViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent)
    : QRBDeviceViewController(kIdentifier, manager, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTitle(tr("TUIO"), this));
    auto* hint = new QLabel(tr("Messages of the TUIO profiles (/tuio/2Dcur, /tuio/2Dobj, ...) that this document "
                               "receives:"),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    interpret_ = new QCheckBox(tr("Interpret them as touches"), this);
    interpret_->setObjectName("interpret");
    passThrough_ = new QCheckBox(tr("Pass them on as ordinary messages"), this);
    passThrough_->setObjectName("passThrough");
    layout->addWidget(interpret_);
    layout->addWidget(passThrough_);
    layout->addStretch(1);
    const auto tuio = manager ? manager->tuioManager() : nullptr;
    const unsigned mode = tuio ? tuio->inputMode() : 0;
    interpret_->setChecked(mode & QRBInterpretationManager::kInterpretMode);
    passThrough_->setChecked(mode & QRBInterpretationManager::kPassThroughMode);
    interpret_->setEnabled(tuio != nullptr);
    passThrough_->setEnabled(tuio != nullptr);
    connect(interpret_, &QCheckBox::toggled, this, [this] { apply(); });
    connect(passThrough_, &QCheckBox::toggled, this, [this] { apply(); });
}

void QRBTUIODeviceViewController::apply() {
    auto manager = oscManager();
    if (!manager || !manager->tuioManager()) return;
    unsigned mode = 0;
    if (interpret_->isChecked()) mode |= QRBInterpretationManager::kInterpretMode;
    if (passThrough_->isChecked()) mode |= QRBInterpretationManager::kPassThroughMode;
    manager->tuioManager()->setInputMode(mode);
}
