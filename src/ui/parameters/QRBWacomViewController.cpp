#include "ui/parameters/QRBWacomViewController.h"

#include "controllers/QRBWacomManager.h"
#include "controllers/SRKeyCodeTransformer.h"
#include "core/QRBPreferences.h"
#include "document/QRBManager.h"
#include "foundation/Log.h"
#include "ui/kit/QRBKeyComboDialogWindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

QRBWacomViewController::QRBWacomViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent)
    : QRBDeviceViewController(kIdentifier, manager, parent) {
    keyComboDialog_.setDelegate(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTitle(tr("Pen Tablet"), this));
    auto* row = new QHBoxLayout;
    wacomModePopup_ = new QComboBox(this);
    wacomModePopup_->setObjectName("wacomModePopup");
    const std::pair<int, QString> items[] = {
        {kTagNoDaemon, tr("Tablet not used")},
        {kTagAlwaysEngaged, tr("Always engaged")},
        {kTagCapsLock, tr("Engaged while Caps Lock is on")},
        {kTagHotKey, tr(kNoHotKeyTitle)},
        {kTagRecordHotKey, tr("Record a Hotkey\u2026")},
    };
    for (const auto& [tag, title] : items) wacomModePopup_->addItem(title, tag);
    wacomModePopup_->insertSeparator(indexOfItemWithTag(kTagRecordHotKey));
    wacomModePopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(new QLabel(tr("Mouse lock:"), this));
    row->addWidget(wacomModePopup_);
    row->addStretch(1);
    layout->addLayout(row);
    auto* hint = new QLabel(tr("In hotkey mode the hotkey engages and releases the lock. "
                               "A change restarts the tablet daemon of every routing document."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(1);

    setupWacomPrefs();
    connect(wacomModePopup_, &QComboBox::activated, this, [this](int index) {
        if (settingUp_) return;
        keyComboUseCombo(wacomModePopup_->itemData(index).toInt());
    });
}

QRBWacomViewController::~QRBWacomViewController() { keyComboDialog_.setDelegate(nullptr); }

int QRBWacomViewController::indexOfItemWithTag(int tag) const {
    for (int i = 0; i < wacomModePopup_->count(); ++i) {
        const QVariant data = wacomModePopup_->itemData(i);
        if (data.isValid() && data.toInt() == tag) return i;
    }
    return -1;
}

void QRBWacomViewController::selectItemWithTag(int tag) {
    settingUp_ = true;
    wacomModePopup_->setCurrentIndex(indexOfItemWithTag(tag));
    settingUp_ = false;
}

void QRBWacomViewController::setupWacomPrefs() {
    keyComboDialog_.setUsesValidator(true);
    keyComboDialog_.setRequiresModifiers(true);
    const QRBPreferences& preferences = QRBPreferences::sharedPreferences();
    const detail::KeyCombo hotKey = preferences.wacomHotKey();
    const bool hasHotKey = hotKey.code != 0 || hotKey.flags != 0;
    const int hotKeyIndex = indexOfItemWithTag(kTagHotKey);
    wacomModePopup_->setItemText(
        hotKeyIndex,
        hasHotKey ? QString::fromStdString(cocoaKeyComboString(hotKey.flags, hotKey.code)) : tr(kNoHotKeyTitle));
    if (auto* model = qobject_cast<QStandardItemModel*>(wacomModePopup_->model()))
        if (QStandardItem* item = model->item(hotKeyIndex)) item->setEnabled(hasHotKey);
    selectItemWithTag(preferences.wacomMouseLockMode());
}

void QRBWacomViewController::keyComboUseCombo(int tag) {
    switch (tag) {
    case kTagNoDaemon:
    case kTagAlwaysEngaged:
    case kTagCapsLock:
    case kTagHotKey:
        QRBPreferences::sharedPreferences().setWacomMouseLockMode(tag);
        restartWacomTasks();
        return;
    case kTagRecordHotKey:
        // The dialog tells this panel what was typed and when it closed.
        runKeyComboDialog(keyComboDialog_, window());
        return;
    default: foundation::logf(kUnknownTagFormat, static_cast<long>(tag)); return;
    }
}

void QRBWacomViewController::keyComboDialogDidReceiveKeyCombo(ZZKeyComboDialog& dialog) {
    QRBPreferences& preferences = QRBPreferences::sharedPreferences();
    const detail::KeyCombo combo = dialog.keyCombo();
    preferences.setWacomHotKey(combo);
    preferences.setWacomMouseLockMode(kTagHotKey);
    const int hotKeyIndex = indexOfItemWithTag(kTagHotKey);
    wacomModePopup_->setItemText(hotKeyIndex, QString::fromStdString(cocoaKeyComboString(combo.flags, combo.code)));
    if (auto* model = qobject_cast<QStandardItemModel*>(wacomModePopup_->model()))
        if (QStandardItem* item = model->item(hotKeyIndex)) item->setEnabled(true);
    selectItemWithTag(kTagHotKey);
}

void QRBWacomViewController::keyComboDialogDidFinishEditing(ZZKeyComboDialog&) {
    setupWacomPrefs();
    restartWacomTasks();
}

void QRBWacomViewController::restartWacomTasks() {
    std::vector<std::shared_ptr<QRBManager>> managers;
    if (routingManagers_)
        managers = routingManagers_();
    else if (auto own = oscManager())
        managers.push_back(own);
    for (const auto& manager : managers) {
        // A paused document has no daemon to restart: it reads the preferences when routing
        // starts again (restarting it here would start a daemon for a document that is not routing).
        if (!manager || !manager->isRunning() || !manager->wacomManager()) continue;
        manager->wacomManager()->restart();
    }
}
