#pragma once
// What the calibration window shows and where its targets are, without the window: the button's
// title per calibration state, the picture per target state, and a target's position on its
// screen.
//
// Positions are fractions of the screen the window is on, with the origin at the screen's bottom
// left (y grows upwards), as the IR camera's calibration expects them. Windows and screens are
// measured in desktop coordinates (origin top left, y downwards), where a second screen starts
// at its own origin, not at 0, 0: that origin is taken off first, so a target on any screen
// lands within 0 to 1.

#include "controllers/QRBPerspectiveTransform.h"

#include <optional>
#include <string>

struct QRBScreenFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The target whose picture is centred at (centreX, centreY) in desktop coordinates; none when
// the screen has no size (a window not on any screen).
std::optional<QRBPoint> QRBTargetPositionOnScreen(double centreX, double centreY, const QRBScreenFrame& screen);

// "Start Calibration" while placing, "Abort Calibration" while calibrating, "Calibration Ended"
// once aborted or finished.
std::string QRBCalibrationButtonTitle(unsigned handlerState);
// The button can be pressed only before the calibration ended.
bool QRBCalibrationButtonEnabled(unsigned handlerState);
// "bulls-eyes-not-calibrated", "bulls-eyes-calibrating", "bulls-eyes-calibrated"; any other zone
// state is a programming error.
std::string QRBCalibrationImageName(unsigned zoneState);
