#include "controllers/QRBHIDElement.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kCommandButton = 0;
constexpr uint32_t kCommandAnalogButton = 1;
constexpr uint32_t kCommandAxes = 2;

devices::JoystickCommand indexCommand(uint32_t word, int32_t index, uint8_t value) {
    devices::JoystickCommand command{};
    std::memcpy(command.data(), &word, 4);
    std::memcpy(command.data() + 4, &index, 4);
    command[8] = value;
    return command;
}

}  // namespace

std::shared_ptr<QRBHIDElement> QRBHIDElement::initWithIOService(devices::JoystickServicePtr service) {
    const std::optional<uint8_t> id = service ? service->joystickID() : std::nullopt;
    return initWithIOService(std::move(service), id);
}

std::shared_ptr<QRBHIDElement> QRBHIDElement::initWithIOService(devices::JoystickServicePtr service,
                                                                std::optional<uint8_t> id) {
    if (!service || !id) {
        foundation::logf("Error: Can't get the joystick ID from our driver. (joyID addr=%p)", nullptr);
        return nullptr;
    }
    return std::make_shared<QRBHIDElement>(std::move(service), *id);
}

QRBHIDElement::QRBHIDElement(devices::JoystickServicePtr service, uint8_t joystickID)
    : service_(std::move(service)), joystickID_(joystickID) {
    if (service_) service_->setRefusalHandler(&QRBHIDElement::logRefusal);
}

unsigned QRBHIDElement::clipTo01(double x, unsigned scale, bool invert) {
    if (invert) x = 1.0 - x;
    if (!(x > 0.0)) return 0;
    if (x >= 1.0) return scale;
    // The −0.5 rounding of the scale stays, but a value so small that it rounds below 0 is 0, not
    // the far end of the unsigned range.
    const double scaled = std::floor(x * scale - 0.5);
    return scaled <= 0.0 ? 0u : static_cast<unsigned>(scaled);
}

int QRBHIDElement::sendReport(const devices::JoystickCommand& command) {
    return service_ ? service_->send(command) : devices::kJoystickNoDevice;
}

// A joystick that refuses every report would otherwise write a line for every value a fast
// controller sends: the lines are summarised per kind of command, whatever the code (a service
// answering a different code each time must not write a line each).
void QRBHIDElement::logRefusal(const devices::JoystickCommand& command, int error) {
    uint32_t word = 0;
    std::memcpy(&word, command.data(), 4);
    switch (word) {
    case kCommandButton: {
        foundation::LogKind kind("QRBHIDElement.setButton");
        foundation::logf("An Error occurred while sending report for the buttons.");
        break;
    }
    case kCommandAnalogButton: {
        foundation::LogKind kind("QRBHIDElement.setAnalogButton");
        foundation::logf("Error occurred while sending report for the buttons.");
        break;
    }
    default: {
        foundation::LogKind kind("QRBHIDElement.setJoystick");
        foundation::logf("Error [%i] occurred while sending report for the joysticks: %s", error,
                         devices::joystickErrorText(error).c_str());
    }
    }
}

void QRBHIDElement::setButton(int32_t index, bool pressed) {
    const devices::JoystickCommand command = indexCommand(kCommandButton, index, pressed ? 1 : 0);
    if (const int error = sendReport(command); error != 0) logRefusal(command, error);
}

void QRBHIDElement::setAnalogButton(int32_t index, double pression) {
    const auto value = static_cast<uint8_t>(clipTo01(pression, 255, false));
    const devices::JoystickCommand command = indexCommand(kCommandAnalogButton, index, value);
    if (const int error = sendReport(command); error != 0) logRefusal(command, error);
}

void QRBHIDElement::setJoystick(int32_t type, double value) {
    const int slot = type - 100;
    if (slot < 0 || slot > 3) return;
    const auto n = static_cast<uint16_t>(clipTo01(value, 65535, (type % 2) != 0));
    if (joysticks_[slot] == n) return;
    joysticks_[slot] = n;
    devices::JoystickCommand command{};
    const uint32_t word = kCommandAxes;
    std::memcpy(command.data(), &word, 4);
    std::memcpy(command.data() + 4, joysticks_.data(), 8);
    // A refused report is lost; the element keeps the new value.
    if (const int error = sendReport(command); error != 0) logRefusal(command, error);
}
