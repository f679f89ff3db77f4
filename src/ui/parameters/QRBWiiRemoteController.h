#pragma once
// The Wii remotes panel of the devices pane: the document's eight remote slots with their
// connection state, the settings of the selected slots, pairing (one pairing at a time across
// all documents), resetting the settings, and the IR-to-TUIO calibration window of the selected
// remotes. The manager's status text (pairing hints and errors) goes to the main window's status
// bar.
//
// The calibration window is opened through QRBWiiCalibrationOpener, which the program installs;
// at most one is open for the panel at a time.
//
// Main thread only.

#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "foundation/Observation.h"
#include "ui/parameters/QRBDeviceViewController.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class QRBStatusBarController;

// Opens the IR-to-TUIO calibration window of a set of remotes.
class QRBWiiCalibrationOpener {
public:
    virtual ~QRBWiiCalibrationOpener() = default;
    // Makes and shows a calibration window for the remotes; the window calls `didEnd` once, when
    // its calibration ended or it closed. Answers the window (null when none opened).
    virtual QWidget* openCalibrationWindow(const std::vector<QRBWiiRemotePtr>& remotes, QWidget* parent,
                                           std::function<void()> didEnd) = 0;
};

// The slots, sorted by slot number.
class QRBWiimotesTableModel : public QAbstractTableModel {
public:
    enum Column { StatusColumn, SlotColumn, AddressColumn, BatteryColumn, ColumnCount };
    // The pictures of the connection mark.
    static constexpr const char* kConnectedImage = "status-tag-checkmark";
    static constexpr const char* kDisconnectedImage = "status-tag-mixed";
    static QString statusImageName(const QRBWiiRemote& remote);

    explicit QRBWiimotesTableModel(QObject* parent = nullptr);
    void setWiimotes(std::vector<QRBWiiRemotePtr> remotes);
    const std::vector<QRBWiiRemotePtr>& wiimotes() const { return remotes_; }
    // The remote's row shows it again (its connection, address, battery...).
    void remoteChanged(const QRBWiiRemote& remote);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<QRBWiiRemotePtr> remotes_;
};

class QRBWiiRemoteController : public QRBDeviceViewController {
public:
    static constexpr const char* kIdentifier = "QRBWiiRemoteController";
    static constexpr const char* kMissingManager = "Can't init QRBWiimoteController without a manager object.";
    static constexpr const char* kPairTitle = "Pair a Wiimote";
    static constexpr const char* kStopPairingTitle = "Stop Pairing";
    static constexpr const char* kPairingErrorTitle = "Wiimote Pairing Error";

    // The opener of calibration windows the panels use (null: none can be opened).
    static void setCalibrationOpener(std::shared_ptr<QRBWiiCalibrationOpener> opener);
    static std::shared_ptr<QRBWiiCalibrationOpener> calibrationOpener();

    explicit QRBWiiRemoteController(const std::shared_ptr<QRBManager>& manager, QWidget* parent = nullptr);
    ~QRBWiiRemoteController() override;

    const QRBWiiRemoteManagerPtr& manager() const { return manager_; }
    QRBStatusBarController* statusBarController() const { return statusBarController_; }
    // Not owned: the main window's, which outlives its parameters window.
    void setStatusBarController(QRBStatusBarController* controller) { statusBarController_ = controller; }
    QWidget* calibrationController() const { return calibrationController_.data(); }

    // Makes the remote the only one selected; none does nothing.
    void selectWiimote(const QRBWiiRemotePtr& remote);
    std::vector<QRBWiiRemotePtr> selectedWiimotes() const;

    // ---- actions
    // Stops a running pairing, else starts one; with Alt held, a pairing reset.
    void toggleDiscovery();
    void resetSetting();
    // Opens the calibration window of the selected remotes; while one is open, brings it forward.
    void runTUIOCalibration();
    void calibrationControllerDidEnd();
    void updateDiscoveryIndicators();

    // ---- the interface
    QTableView* wiimotesTableView() const { return wiimotesTableView_; }
    QRBWiimotesTableModel* wiimotesModel() const { return wiimotesModel_; }
    // The slot of the selected remote: items "1" to "8".
    QComboBox* slotPopup() const { return slotPopup_; }
    QPushButton* discoveryButton() const { return discoveryButton_; }
    QProgressBar* discoveryIndicator() const { return discoveryIndicator_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* calibrationButton() const { return calibrationButton_; }
    // The check box of a boolean setting ("enabled", "outputXYZ", ...), null for another key.
    QCheckBox* checkBoxForKey(const std::string& key) const;

private:
    struct Setting;
    void buildInterface();
    void observeModel();
    void reloadTable();
    void updateForm();
    void statusTextChanged();
    void applyToSelection(const std::function<void(QRBWiiRemote&)>& change);

    QRBWiiRemoteManagerPtr manager_;
    QRBStatusBarController* statusBarController_ = nullptr;
    QPointer<QWidget> calibrationController_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QRBWiimotesTableModel* wiimotesModel_ = nullptr;
    QTableView* wiimotesTableView_ = nullptr;
    QComboBox* slotPopup_ = nullptr;
    QPushButton* discoveryButton_ = nullptr;
    QProgressBar* discoveryIndicator_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* calibrationButton_ = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> checkBoxes_;
    QDoubleSpinBox* smoothingAcc_ = nullptr;
    QDoubleSpinBox* smoothingIR_ = nullptr;
    QDoubleSpinBox* smoothingMotionPlus_ = nullptr;
    QSpinBox* motionPlusMode_ = nullptr;
    QSpinBox* irSensitivity_ = nullptr;
    QWidget* settingsBox_ = nullptr;
    bool updatingForm_ = false;
    std::vector<foundation::ObservationToken> observations_;
};
