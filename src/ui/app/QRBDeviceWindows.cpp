#include "ui/app/QRBDeviceWindows.h"

#include "ui/devices/QRBWKTUIOCalibrationController.h"
#include "ui/parameters/QRBWiiRemoteController.h"

#include <QApplication>

#include <memory>

namespace {

// One launcher for the process, so that one calibration window is open at a time whichever
// document's panel asked for it.
class CalibrationOpener : public QRBWiiCalibrationOpener {
public:
    QWidget* openCalibrationWindow(const std::vector<QRBWiiRemotePtr>& remotes, QWidget*,
                                   std::function<void()> didEnd) override {
        launcher_.setDidEndHandler(std::move(didEnd));
        return launcher_.runTUIOCalibration(remotes);
    }

private:
    QRBWKTUIOCalibrationLauncher launcher_;
};

}  // namespace

void installDeviceWindows() {
    // The calibration's bell is the desktop's.
    QRBWKTUIOMultiDeviceCalibrationHandler::setSystemBeep([] { QApplication::beep(); });
    if (!QRBWiiRemoteController::calibrationOpener())
        QRBWiiRemoteController::setCalibrationOpener(std::make_shared<CalibrationOpener>());
}
