#include "ui/devices/QRBWKTUIOCalibrationLayout.h"

#include "controllers/QRBWKTUIOCalibrationHandler.h"
#include "controllers/QRBWKTUIOCalibrationZone.h"
#include "foundation/Exception.h"

std::optional<QRBPoint> QRBTargetPositionOnScreen(double centreX, double centreY, const QRBScreenFrame& screen) {
    if (!(screen.width > 0) || !(screen.height > 0)) return std::nullopt;
    return QRBPoint{(centreX - screen.x) / screen.width, 1.0 - (centreY - screen.y) / screen.height};
}

std::string QRBCalibrationButtonTitle(unsigned handlerState) {
    switch (handlerState) {
    case QRBWKTUIOCalibrationHandlerStateCalibrating: return "Abort Calibration";
    case QRBWKTUIOCalibrationHandlerStateAborted:
    case QRBWKTUIOCalibrationHandlerStateFinished: return "Calibration Ended";
    default: return "Start Calibration";
    }
}

bool QRBCalibrationButtonEnabled(unsigned handlerState) {
    return handlerState != QRBWKTUIOCalibrationHandlerStateAborted &&
           handlerState != QRBWKTUIOCalibrationHandlerStateFinished;
}

std::string QRBCalibrationImageName(unsigned zoneState) {
    const char* imageName = nullptr;
    switch (zoneState) {
    case QRBWKTUIOCalibrationZoneStateInitial: imageName = "bulls-eyes-not-calibrated"; break;
    case QRBWKTUIOCalibrationZoneStateCalibrating: imageName = "bulls-eyes-calibrating"; break;
    case QRBWKTUIOCalibrationZoneStateCalibrated: imageName = "bulls-eyes-calibrated"; break;
    default: break;
    }
    if (imageName == nullptr)
        foundation::raiseAssertion("Invalid parameter not satisfying: imageName != nil", __FILE__, __LINE__);
    return imageName;
}
