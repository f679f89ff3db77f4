#pragma once
// One virtual joystick as the output sees it: its service, its identifier, and the four axis
// values it last sent, so that an axis change can send all four at once and an unchanged value
// sends nothing. Main thread only.

#include "controllers/devices/JoystickDriver.h"

#include <array>
#include <cstdint>
#include <memory>

class QRBHIDElement {
public:
    // The axis value of a centred stick, which is where the joystick starts.
    static constexpr uint16_t kCentre = 0x7FFF;

    // Reads the joystick's identifier; none (logged) when it cannot be read.
    static std::shared_ptr<QRBHIDElement> initWithIOService(devices::JoystickServicePtr service);
    // With the identifier already read (none: it could not be, logged as above).
    static std::shared_ptr<QRBHIDElement> initWithIOService(devices::JoystickServicePtr service,
                                                            std::optional<uint8_t> joystickID);
    explicit QRBHIDElement(devices::JoystickServicePtr service, uint8_t joystickID);

    // Index 0 to 15.
    void setButton(int32_t index, bool pressed);
    // Index 16 to 19, pression 0 to 1.
    void setAnalogButton(int32_t index, double pression);
    // Type 100 to 103, value 0 to 1; the Y axes are inverted.
    void setJoystick(int32_t type, double value);

    // x within [0, 1] (after 1 − x when inverted) scaled to 0 … scale; anything not above 0,
    // NaN included, gives 0.
    static unsigned clipTo01(double x, unsigned scale, bool invert);
    // Answers 0, or the joystick's error code.
    int sendReport(const devices::JoystickCommand& command);
    // Logs a command the joystick refused, with the line of its kind; also for refusals that come
    // after sendReport answered (the joystick service answers later).
    static void logRefusal(const devices::JoystickCommand& command, int error);

    const devices::JoystickServicePtr& service() const { return service_; }
    uint8_t joystickID() const { return joystickID_; }
    void setJoystickID(uint8_t joystickID) { joystickID_ = joystickID; }
    const std::array<uint16_t, 4>& joysticks() const { return joysticks_; }

private:
    devices::JoystickServicePtr service_;
    uint8_t joystickID_;
    // X, Y, Rx, Ry as the joystick holds them: centred from the start, so that the first move of
    // one axis does not send the others to an end.
    std::array<uint16_t, 4> joysticks_{kCentre, kCentre, kCentre, kCentre};
};
