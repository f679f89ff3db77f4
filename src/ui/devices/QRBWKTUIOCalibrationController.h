#pragma once
// The window in which the user calibrates the IR camera of one or more Wii remotes for the TUIO
// output. It shows four targets near its corners and a button. The user first places and sizes
// the window over the area to use (usually the whole screen), then starts: the targets stop
// following the window, the window loses its frame (unless it is full screen), and each target's
// picture tells its state while the user points the IR source at it. The window closes by itself
// when the calibration has finished on every remote or was aborted; closing it by hand aborts a
// calibration under way, so no remote goes on feeding a calibration nobody can finish.
//
// QRBWKTUIOCalibrationLauncher keeps at most one such window open for whoever opens them (the Wii
// remotes pane): asked again while one is open, it brings that one forward.
//
// Main thread only.

#include "controllers/QRBWKTUIOCalibrationHandler.h"
#include "controllers/QRBWKTUIOMultiDeviceCalibrationHandler.h"
#include "foundation/Observation.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPixmap;
class QPushButton;
class QRBWiiRemote;
class QRBWKTUIOCalibrationController;

class QRBWKTUIOCalibrationControllerDelegate {
public:
    virtual ~QRBWKTUIOCalibrationControllerDelegate() = default;
    virtual void calibrationControllerDidEnd(QRBWKTUIOCalibrationController& controller) = 0;
};

class QRBWKTUIOCalibrationController : public QWidget {
public:
    static constexpr const char* kWindowTitle = "TUIO Calibration";
    // The property of each target's image view that names the picture it shows.
    static constexpr const char* kImageNameProperty = "imageName";

    // Calibrates these remotes together.
    explicit QRBWKTUIOCalibrationController(const std::vector<std::shared_ptr<QRBWiiRemote>>& devices,
                                            QWidget* parent = nullptr);
    // Calibrates one remote.
    explicit QRBWKTUIOCalibrationController(const std::shared_ptr<QRBWiiRemote>& device, QWidget* parent = nullptr);
    ~QRBWKTUIOCalibrationController() override;

    QRBWKTUIOCalibrationControllerDelegate* delegate() const { return delegate_; }
    // Not owned.
    void setDelegate(QRBWKTUIOCalibrationControllerDelegate* delegate) { delegate_ = delegate; }

    // The calibration it drives: one of the two is set.
    QRBWKTUIOCalibrationHandler* singleHandler() const { return single_.get(); }
    QRBWKTUIOMultiDeviceCalibrationHandler* multiHandler() const { return multi_.get(); }
    unsigned handlerState() const;
    QRBWKTUIOCalibrationZonePtr currentZone() const;
    // The positions last handed to the calibration, in location order.
    const std::vector<QRBPoint>& targetPositions() const { return targetPositions_; }

    QPushButton* startCalibrationButton() const { return startCalibrationButton_; }
    // Names the remotes whose share ended because they were not connected; hidden while none.
    QLabel* noticeField() const { return noticeField_; }
    // Locations: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
    QLabel* imageViewForLocation(uint64_t location) const;
    // The button's action: starts while placing, aborts while calibrating.
    void startOrAbortCalibration();
    bool isRunningFullscreen() const;

    // The picture of a target state.
    static QPixmap imageForZoneState(unsigned zoneState);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void windowDidLoad();
    foundation::Observable& handlerObservable() const;
    void followCurrentZone();
    void processStateChange();
    void processCalibrationZoneStateChange();
    void updateStartOrAbortButton();
    void updateZonesPositions();
    void closeOrExitFullscreen();
    void windowWillClose();
    std::vector<QRBWKTUIOCalibrationHandlerPtr> handlers() const;
    void updateNotice();

    std::shared_ptr<QRBWKTUIOCalibrationHandler> single_;
    std::unique_ptr<QRBWKTUIOMultiDeviceCalibrationHandler> multi_;
    QRBWKTUIOCalibrationControllerDelegate* delegate_ = nullptr;
    QPushButton* startCalibrationButton_ = nullptr;
    QLabel* targetImages_[4] = {};
    QLabel* noticeField_ = nullptr;
    bool shouldCloseWindowAfterExitingFullscreen_ = false;
    bool ended_ = false;
    std::vector<QRBPoint> targetPositions_;
    foundation::ObservationToken stateObservation_;
    foundation::ObservationToken currentZoneObservation_;
    foundation::ObservationToken zoneStateObservation_;
    std::vector<foundation::ObservationToken> handlerStateObservations_;
};

class QRBWKTUIOCalibrationLauncher : private QRBWKTUIOCalibrationControllerDelegate {
public:
    QRBWKTUIOCalibrationLauncher() = default;
    ~QRBWKTUIOCalibrationLauncher() override;
    QRBWKTUIOCalibrationLauncher(const QRBWKTUIOCalibrationLauncher&) = delete;
    QRBWKTUIOCalibrationLauncher& operator=(const QRBWKTUIOCalibrationLauncher&) = delete;

    // Opens a calibration window for these remotes and answers it. While one is open, brings that
    // one forward and answers it instead: one calibration window at a time. Without remotes there
    // is nothing to calibrate and no window (null).
    QRBWKTUIOCalibrationController* runTUIOCalibration(const std::vector<std::shared_ptr<QRBWiiRemote>>& devices);
    // The open window; null when none is.
    QRBWKTUIOCalibrationController* calibrationController() const { return controller_.data(); }
    // Told when the open window ended.
    void setDidEndHandler(std::function<void()> handler) { didEnd_ = std::move(handler); }

private:
    void calibrationControllerDidEnd(QRBWKTUIOCalibrationController& controller) override;

    QPointer<QRBWKTUIOCalibrationController> controller_;
    std::function<void()> didEnd_;
};
