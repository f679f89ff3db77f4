#include "ui/parameters/QRBWiiRemoteController.h"

#include "document/QRBManager.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/QRBStatusBarController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

std::shared_ptr<QRBWiiCalibrationOpener>& openerSlot() {
    static std::shared_ptr<QRBWiiCalibrationOpener> opener;
    return opener;
}

// The connection marks: a green tag with a check mark, a grey one with a dash.
QPixmap statusImage(const QString& name) {
    static std::map<QString, QPixmap> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    QPixmap picture(28, 28);
    picture.setDevicePixelRatio(2.0);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool connected = name == QRBWiimotesTableModel::kConnectedImage;
    const QColor fill = connected ? QColor(52, 168, 83) : QColor(170, 170, 170);
    painter.setPen(QPen(fill.darker(130), 0.8));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (connected) {
        QPainterPath check;
        check.moveTo(4.5, 7.2);
        check.lineTo(6.3, 9.2);
        check.lineTo(9.8, 4.9);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    } else {
        painter.drawLine(QPointF(4.5, 7.0), QPointF(9.5, 7.0));
    }
    painter.end();
    cache.emplace(name, picture);
    return picture;
}

// The boolean settings of a slot, with their labels, in the order shown.
struct BoolSetting {
    const char* key;
    const char* title;
    bool (QRBWiiRemote::*get)() const;
    void (QRBWiiRemote::*set)(bool);
};

const std::vector<BoolSetting>& boolSettings() {
    static const std::vector<BoolSetting> settings = {
        {"enabled", "Enabled", &QRBWiiRemote::enabled, &QRBWiiRemote::setEnabled},
        {"outputPRY", "Pitch, roll, yaw", &QRBWiiRemote::outputPRY, &QRBWiiRemote::setOutputPRY},
        {"outputXYZ", "Accelerometers (x, y, z)", &QRBWiiRemote::outputXYZ, &QRBWiiRemote::setOutputXYZ},
        {"outputIR", "IR camera pointer", &QRBWiiRemote::outputIR, &QRBWiiRemote::setOutputIR},
        {"outputRawIR", "Raw IR points", &QRBWiiRemote::outputRawIR, &QRBWiiRemote::setOutputRawIR},
        {"outputIRTUIO", "IR points as TUIO", &QRBWiiRemote::outputIRTUIO, &QRBWiiRemote::setOutputIRTUIO},
        {"outputRawMotion", "Raw MotionPlus", &QRBWiiRemote::outputRawMotion, &QRBWiiRemote::setOutputRawMotion},
        {"outputBatteryLevel", "Battery level", &QRBWiiRemote::outputBatteryLevel,
         &QRBWiiRemote::setOutputBatteryLevel},
        {"useMotionPlus", "Use MotionPlus", &QRBWiiRemote::useMotionPlus, &QRBWiiRemote::setUseMotionPlus},
        {"syncLEDsWithPresetNumber", "LEDs show the mapping number", &QRBWiiRemote::syncLEDsWithPresetNumber,
         &QRBWiiRemote::setSyncLEDsWithPresetNumber},
    };
    return settings;
}

// Every key of a slot the panel shows.
const std::vector<std::string>& observedRemoteKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all = {QRBWiiRemote::kSlotKey,
                                        QRBWiiRemote::kConnectedKey,
                                        QRBWiiRemote::kBatteryLevelKey,
                                        "bluetoothAddress",
                                        "smoothingAcc",
                                        "smoothingIR",
                                        "smoothingMotionPlus",
                                        "motionPlusMode",
                                        "irSensitivity"};
        for (const BoolSetting& setting : boolSettings()) all.push_back(setting.key);
        return all;
    }();
    return keys;
}

std::vector<QRBWiiRemotePtr> connectedOf(const std::vector<QRBWiiRemotePtr>& remotes) {
    std::vector<QRBWiiRemotePtr> connected;
    for (const QRBWiiRemotePtr& remote : remotes)
        if (remote->connected()) connected.push_back(remote);
    return connected;
}

}  // namespace

// ---- the table ----------------------------------------------------------------------------------

QString QRBWiimotesTableModel::statusImageName(const QRBWiiRemote& remote) {
    return remote.connected() ? kConnectedImage : kDisconnectedImage;
}

QRBWiimotesTableModel::QRBWiimotesTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void QRBWiimotesTableModel::setWiimotes(std::vector<QRBWiiRemotePtr> remotes) {
    std::stable_sort(remotes.begin(), remotes.end(),
                     [](const QRBWiiRemotePtr& a, const QRBWiiRemotePtr& b) { return a->slot() < b->slot(); });
    beginResetModel();
    remotes_ = std::move(remotes);
    endResetModel();
}

void QRBWiimotesTableModel::remoteChanged(const QRBWiiRemote& remote) {
    for (size_t row = 0; row < remotes_.size(); ++row)
        if (remotes_[row].get() == &remote)
            emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), ColumnCount - 1));
}

int QRBWiimotesTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(remotes_.size());
}

int QRBWiimotesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant QRBWiimotesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QRBWiiRemote& remote = *remotes_[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case StatusColumn:
        if (role == Qt::DecorationRole) return statusImage(statusImageName(remote));
        if (role == Qt::ToolTipRole) return remote.connected() ? tr("Connected") : tr("Not connected");
        if (role == Qt::UserRole) return statusImageName(remote);
        return {};
    case SlotColumn:
        if (role == Qt::DisplayRole) return QString::number(remote.slot());
        return {};
    case AddressColumn:
        if (role == Qt::DisplayRole) {
            const auto& address = remote.bluetoothAddress();
            return address && !address->empty() ? QString::fromStdString(*address) : tr("No remote assigned");
        }
        if (role == Qt::ForegroundRole && !remote.connected())
            return QPalette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    case BatteryColumn:
        if (role == Qt::DisplayRole && remote.connected())
            return QString::fromStdString(foundation::format("%.0f %%", static_cast<double>(remote.batteryLevel())));
        return {};
    default: return {};
    }
}

QVariant QRBWiimotesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case SlotColumn: return tr("Slot");
    case AddressColumn: return tr("Remote");
    case BatteryColumn: return tr("Battery");
    default: return {};
    }
}

// ---- the panel ----------------------------------------------------------------------------------

void QRBWiiRemoteController::setCalibrationOpener(std::shared_ptr<QRBWiiCalibrationOpener> opener) {
    openerSlot() = std::move(opener);
}

std::shared_ptr<QRBWiiCalibrationOpener> QRBWiiRemoteController::calibrationOpener() { return openerSlot(); }

QRBWiiRemoteController::QRBWiiRemoteController(const std::shared_ptr<QRBManager>& manager, QWidget* parent)
    : QRBDeviceViewController(kIdentifier, manager, parent) {
    if (manager) manager_ = manager->wiiManager();
    if (!manager_) FND_INTERNAL_ERROR(kMissingManager);
    buildInterface();
    observeModel();
    reloadTable();
    updateDiscoveryIndicators();
}

QRBWiiRemoteController::~QRBWiiRemoteController() {
    *alive_ = false;
    observations_.clear();
}

void QRBWiiRemoteController::buildInterface() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTitle(tr("Wiimotes"), this));

    wiimotesModel_ = new QRBWiimotesTableModel(this);
    wiimotesTableView_ = new QTableView(this);
    wiimotesTableView_->setObjectName("wiimotesTableView");
    wiimotesTableView_->setModel(wiimotesModel_);
    wiimotesTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    wiimotesTableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    wiimotesTableView_->setShowGrid(false);
    wiimotesTableView_->setAlternatingRowColors(true);
    wiimotesTableView_->verticalHeader()->hide();
    wiimotesTableView_->verticalHeader()->setDefaultSectionSize(wiimotesTableView_->fontMetrics().height() + 6);
    wiimotesTableView_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    wiimotesTableView_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    wiimotesTableView_->horizontalHeader()->setSectionResizeMode(QRBWiimotesTableModel::AddressColumn,
                                                                 QHeaderView::Stretch);
    // All eight slots without scrolling.
    wiimotesTableView_->setMinimumHeight(wiimotesTableView_->verticalHeader()->defaultSectionSize() * 8 +
                                         wiimotesTableView_->horizontalHeader()->sizeHint().height() + 4);
    connect(wiimotesTableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateForm(); });
    layout->addWidget(wiimotesTableView_, 1);

    auto* pairing = new QHBoxLayout;
    discoveryButton_ = new QPushButton(tr(kPairTitle), this);
    discoveryButton_->setObjectName("discoveryButton");
    connect(discoveryButton_, &QPushButton::clicked, this, [this] { toggleDiscovery(); });
    discoveryIndicator_ = new QProgressBar(this);
    discoveryIndicator_->setObjectName("discoveryIndicator");
    discoveryIndicator_->setTextVisible(false);
    discoveryIndicator_->setMaximumWidth(120);
    discoveryIndicator_->setMaximumHeight(12);
    pairing->addWidget(discoveryButton_);
    pairing->addWidget(discoveryIndicator_);
    pairing->addStretch(1);
    layout->addLayout(pairing);

    settingsBox_ = new QGroupBox(tr("Settings of the selected slots"), this);
    auto* settings = new QGridLayout(settingsBox_);
    slotPopup_ = new QComboBox(settingsBox_);
    slotPopup_->setObjectName("slotPopup");
    for (long slot = 1; slot <= QRBWiiRemoteManager::kMaxWiimotes; ++slot)
        slotPopup_->addItem(QString::fromStdString(foundation::format("%li", slot)), static_cast<qlonglong>(slot));
    connect(slotPopup_, &QComboBox::activated, this, [this](int index) {
        if (updatingForm_) return;
        const int64_t slot = slotPopup_->itemData(index).toLongLong();
        // One remote at a time: two remotes cannot take the same number.
        const auto selected = selectedWiimotes();
        if (selected.size() == 1) selected.front()->setSlot(slot);
    });
    auto* slotRow = new QHBoxLayout;
    slotRow->addWidget(new QLabel(tr("Slot:"), settingsBox_));
    slotRow->addWidget(slotPopup_);
    slotRow->addStretch(1);
    settings->addLayout(slotRow, 0, 0, 1, 2);

    int row = 1;
    int column = 0;
    for (const BoolSetting& setting : boolSettings()) {
        auto* box = new QCheckBox(tr(setting.title), settingsBox_);
        box->setObjectName(setting.key);
        checkBoxes_.emplace_back(setting.key, box);
        const auto set = setting.set;
        connect(box, &QCheckBox::clicked, this, [this, set](bool on) {
            if (!updatingForm_) applyToSelection([&](QRBWiiRemote& remote) { (remote.*set)(on); });
        });
        settings->addWidget(box, row, column);
        if (++column == 2) {
            column = 0;
            ++row;
        }
    }
    if (column != 0) ++row;

    auto* numbers = new QGridLayout;
    auto smoothing = [this](const char* name) {
        auto* spin = new QDoubleSpinBox(settingsBox_);
        spin->setObjectName(name);
        spin->setRange(0.0, 100.0);
        spin->setDecimals(0);
        spin->setSuffix(" %");
        // One change when the value is committed, not one per key typed.
        spin->setKeyboardTracking(false);
        return spin;
    };
    smoothingAcc_ = smoothing("smoothingAcc");
    smoothingIR_ = smoothing("smoothingIR");
    smoothingMotionPlus_ = smoothing("smoothingMotionPlus");
    connect(smoothingAcc_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!updatingForm_) applyToSelection([v](QRBWiiRemote& r) { r.setSmoothingAcc(v); });
    });
    connect(smoothingIR_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!updatingForm_) applyToSelection([v](QRBWiiRemote& r) { r.setSmoothingIR(v); });
    });
    connect(smoothingMotionPlus_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!updatingForm_) applyToSelection([v](QRBWiiRemote& r) { r.setSmoothingMotionPlus(v); });
    });
    motionPlusMode_ = new QSpinBox(settingsBox_);
    motionPlusMode_->setObjectName("motionPlusMode");
    motionPlusMode_->setRange(0, 3);
    motionPlusMode_->setKeyboardTracking(false);
    connect(motionPlusMode_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!updatingForm_) applyToSelection([v](QRBWiiRemote& r) { r.setMotionPlusMode(v); });
    });
    irSensitivity_ = new QSpinBox(settingsBox_);
    irSensitivity_->setObjectName("irSensitivity");
    irSensitivity_->setRange(0, 5);
    irSensitivity_->setKeyboardTracking(false);
    connect(irSensitivity_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!updatingForm_) applyToSelection([v](QRBWiiRemote& r) { r.setIrSensitivity(v); });
    });
    const std::pair<QString, QWidget*> fields[] = {
        {tr("Accelerometer smoothing:"), smoothingAcc_},
        {tr("IR smoothing:"), smoothingIR_},
        {tr("MotionPlus smoothing:"), smoothingMotionPlus_},
        {tr("MotionPlus mode:"), motionPlusMode_},
        {tr("IR sensitivity:"), irSensitivity_},
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
        const int line = static_cast<int>(i / 2);
        const int place = static_cast<int>(i % 2) * 2;
        numbers->addWidget(new QLabel(fields[i].first, settingsBox_), line, place);
        fields[i].second->setMaximumWidth(90);
        numbers->addWidget(fields[i].second, line, place + 1);
    }
    numbers->setColumnStretch(1, 1);
    numbers->setColumnStretch(3, 1);
    settings->addLayout(numbers, row, 0, 1, 2);
    layout->addWidget(settingsBox_);

    auto* buttons = new QHBoxLayout;
    resetButton_ = new QPushButton(tr("Reset Settings"), this);
    resetButton_->setObjectName("resetButton");
    connect(resetButton_, &QPushButton::clicked, this, [this] { resetSetting(); });
    calibrationButton_ = new QPushButton(tr("Calibrate TUIO\u2026"), this);
    calibrationButton_->setObjectName("calibrationButton");
    connect(calibrationButton_, &QPushButton::clicked, this, [this] { runTUIOCalibration(); });
    buttons->addWidget(resetButton_);
    buttons->addStretch(1);
    buttons->addWidget(calibrationButton_);
    layout->addLayout(buttons);
}

void QRBWiiRemoteController::observeModel() {
    observations_.push_back(
        manager_->addObserver(QRBWiiRemoteManager::kDiscoveryRunningKey,
                              [this](const foundation::KeyValueChange&) { updateDiscoveryIndicators(); }));
    observations_.push_back(manager_->addObserver(QRBWiiRemoteManager::kStatusTextKey,
                                                  [this](const foundation::KeyValueChange&) { statusTextChanged(); }));
    for (const QRBWiiRemotePtr& remote : manager_->wiimotes())
        for (const std::string& key : observedRemoteKeys()) {
            const bool resorts = key == QRBWiiRemote::kSlotKey;
            const QRBWiiRemote* changed = remote.get();
            observations_.push_back(
                remote->addObserver(key, [this, resorts, changed](const foundation::KeyValueChange&) {
                    if (resorts)
                        reloadTable();
                    else {
                        wiimotesModel_->remoteChanged(*changed);
                        updateForm();
                    }
                }));
        }
}

void QRBWiiRemoteController::reloadTable() {
    // The selection follows its remotes through the new order.
    const std::vector<QRBWiiRemotePtr> selected = selectedWiimotes();
    wiimotesModel_->setWiimotes(manager_->wiimotes());
    QItemSelection selection;
    for (int row = 0; row < wiimotesModel_->rowCount(); ++row)
        if (std::find(selected.begin(), selected.end(), wiimotesModel_->wiimotes()[static_cast<size_t>(row)]) !=
            selected.end())
            selection.select(wiimotesModel_->index(row, 0),
                             wiimotesModel_->index(row, QRBWiimotesTableModel::ColumnCount - 1));
    wiimotesTableView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    updateForm();
}

std::vector<QRBWiiRemotePtr> QRBWiiRemoteController::selectedWiimotes() const {
    std::vector<QRBWiiRemotePtr> selected;
    for (const QModelIndex& index : wiimotesTableView_->selectionModel()->selectedRows())
        if (index.row() < wiimotesModel_->rowCount())
            selected.push_back(wiimotesModel_->wiimotes()[static_cast<size_t>(index.row())]);
    std::sort(selected.begin(), selected.end(),
              [](const QRBWiiRemotePtr& a, const QRBWiiRemotePtr& b) { return a->slot() < b->slot(); });
    return selected;
}

void QRBWiiRemoteController::selectWiimote(const QRBWiiRemotePtr& remote) {
    if (!remote) return;
    const auto& remotes = wiimotesModel_->wiimotes();
    const auto found = std::find(remotes.begin(), remotes.end(), remote);
    if (found == remotes.end()) return;
    const int row = static_cast<int>(found - remotes.begin());
    wiimotesTableView_->selectionModel()->select(
        QItemSelection(wiimotesModel_->index(row, 0),
                       wiimotesModel_->index(row, QRBWiimotesTableModel::ColumnCount - 1)),
        QItemSelectionModel::ClearAndSelect);
    wiimotesTableView_->scrollTo(wiimotesModel_->index(row, 0));
}

void QRBWiiRemoteController::updateForm() {
    const std::vector<QRBWiiRemotePtr> selected = selectedWiimotes();
    const bool any = !selected.empty();
    settingsBox_->setEnabled(any);
    resetButton_->setEnabled(any);
    // Without an opener no calibration window can be shown; a remote that is not connected sends
    // no camera reports to calibrate with.
    calibrationButton_->setEnabled(!connectedOf(selected).empty() && calibrationOpener());
    if (!any) return;
    updatingForm_ = true;
    const QRBWiiRemote& first = *selected.front();
    // The slot number of one remote only: several cannot take one number.
    slotPopup_->setEnabled(selected.size() == 1);
    slotPopup_->setCurrentIndex(static_cast<int>(first.slot()) - 1);
    for (const BoolSetting& setting : boolSettings()) {
        QCheckBox* box = checkBoxForKey(setting.key);
        const bool value = (first.*setting.get)();
        const bool mixed = std::any_of(selected.begin(), selected.end(),
                                       [&](const QRBWiiRemotePtr& r) { return ((*r).*setting.get)() != value; });
        box->setTristate(mixed);
        box->setCheckState(mixed ? Qt::PartiallyChecked : value ? Qt::Checked : Qt::Unchecked);
    }
    smoothingAcc_->setValue(first.smoothingAcc());
    smoothingIR_->setValue(first.smoothingIR());
    smoothingMotionPlus_->setValue(first.smoothingMotionPlus());
    motionPlusMode_->setValue(static_cast<int>(first.motionPlusMode()));
    irSensitivity_->setValue(static_cast<int>(first.irSensitivity()));
    updatingForm_ = false;
}

QCheckBox* QRBWiiRemoteController::checkBoxForKey(const std::string& key) const {
    for (const auto& [name, box] : checkBoxes_)
        if (name == key) return box;
    return nullptr;
}

void QRBWiiRemoteController::applyToSelection(const std::function<void(QRBWiiRemote&)>& change) {
    // Each setter announces its change, which refreshes the form: the list is taken first.
    for (const QRBWiiRemotePtr& remote : selectedWiimotes()) change(*remote);
}

// ---- status and pairing -------------------------------------------------------------------------

void QRBWiiRemoteController::statusTextChanged() {
    if (!statusBarController_) return;
    const std::optional<std::string>& text = manager_->statusText();
    if (!text) {
        statusBarController_->displayInfo(std::nullopt);
        return;
    }
    const double timeout = manager_->statusDuration();
    switch (manager_->statusType()) {
    case QRBWiiRemoteManager::kStatusInfo: statusBarController_->displayInfo(text, timeout); break;
    case QRBWiiRemoteManager::kStatusNotice: statusBarController_->displayNotice(text, timeout); break;
    case QRBWiiRemoteManager::kStatusAlert: statusBarController_->displayAlert(text, timeout); break;
    default: break;
    }
}

void QRBWiiRemoteController::updateDiscoveryIndicators() {
    const bool running = manager_->isDiscoveryRunning();
    discoveryButton_->setText(tr(running ? kStopPairingTitle : kPairTitle));
    if (running) {
        // No maximum: the bar runs without end while the pairing looks for remotes.
        discoveryIndicator_->setRange(0, 0);
        discoveryIndicator_->show();
    } else {
        discoveryIndicator_->setRange(0, 1);
        discoveryIndicator_->hide();
    }
}

void QRBWiiRemoteController::toggleDiscovery() {
    if (manager_->isDiscoveryRunning()) {
        manager_->stopDiscovery();
        updateDiscoveryIndicators();
        return;
    }
    // Alt held with the click asks for a pairing reset: remotes paired before are paired anew.
    const bool resetPairing = QGuiApplication::keyboardModifiers() & Qt::AltModifier;
    if (manager_->startDiscovery(true, resetPairing)) {
        updateDiscoveryIndicators();
        return;
    }
    ZZAlert alert(window());
    alert.setObjectName("wiimotePairingErrorAlert");
    alert.setAlertStyle(ZZAlert::Style::Warning);
    alert.setMessageText(kPairingErrorTitle);
    alert.setInformativeText(manager_->discoveryStartErrorString());
    alert.setEscapeButton(alert.addButtonWithTitle("OK"));
    alert.runModal();
}

void QRBWiiRemoteController::resetSetting() {
    for (const QRBWiiRemotePtr& remote : selectedWiimotes()) remote->resetSettings();
}

// ---- calibration --------------------------------------------------------------------------------

void QRBWiiRemoteController::runTUIOCalibration() {
    if (QWidget* open = calibrationController_.data()) {
        // One calibration window at a time: the one open comes forward.
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    const std::vector<QRBWiiRemotePtr> remotes = connectedOf(selectedWiimotes());
    if (remotes.empty()) return;
    const std::shared_ptr<QRBWiiCalibrationOpener> opener = calibrationOpener();
    if (!opener) {
        foundation::log("No calibration window can be opened.");
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    calibrationController_ = opener->openCalibrationWindow(remotes, window(), [this, alive] {
        // The window may end after this panel went.
        if (alive.lock()) calibrationControllerDidEnd();
    });
}

void QRBWiiRemoteController::calibrationControllerDidEnd() { calibrationController_ = nullptr; }
