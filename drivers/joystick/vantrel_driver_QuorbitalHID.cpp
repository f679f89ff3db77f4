#include "drivers/joystick/vantrel_driver_QuorbitalHID.h"

#include <cstdio>
#include <cstring>

namespace joystickd {

namespace {

constexpr uint32_t kCommandButton = 0;
constexpr uint32_t kCommandAnalogButton = 1;
constexpr uint32_t kCommandAxes = 2;
constexpr uint16_t kCentre = 0x7FFF;
constexpr size_t kButtonsOffset = 8;
constexpr size_t kAnalogOffset = 10;

}  // namespace

vantrel_driver_QuorbitalHID::vantrel_driver_QuorbitalHID(uint8_t joystickID, LogSink log)
    : joystickID_(joystickID), log_(std::move(log)) {
    for (size_t axis = 0; axis < 4; ++axis) {
        report_[2 * axis] = kCentre & 0xFF;
        report_[2 * axis + 1] = kCentre >> 8;
    }
}

std::string vantrel_driver_QuorbitalHID::newProductString() const {
    // The numbers run from 1 to 4.
    return "Quorbital HID " + std::to_string(joystickID_ + 1);
}

void vantrel_driver_QuorbitalHID::setReportSink(ReportSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

Report vantrel_driver_QuorbitalHID::report() const {
    std::lock_guard lock(mutex_);
    return report_;
}

int vantrel_driver_QuorbitalHID::handleReport() {
    std::lock_guard lock(mutex_);
    return sendLocked();
}

int vantrel_driver_QuorbitalHID::sendLocked() { return sink_ ? sink_(report_) : 0; }

void vantrel_driver_QuorbitalHID::log(std::string_view line) const {
    if (log_)
        log_(line);
    else
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

uint32_t vantrel_driver_QuorbitalHID::setProperties(const uint8_t* data, size_t size) {
    if (data == nullptr) {
        log("vantrel_driver_QuorbitalHID::setProperties: NULL argument!");
        return kIOReturnError;
    }
    if (size < kCommandSize) {
        log("vantrel_driver_QuorbitalHID::setProperties: Driver report is NULL.");
        return kIOReturnError;
    }
    uint32_t command;
    int32_t index;
    std::memcpy(&command, data, 4);
    std::memcpy(&index, data + 4, 4);

    std::lock_guard lock(mutex_);
    switch (command) {
    case kCommandAxes: std::memcpy(report_.data(), data + 4, 8); break;
    case kCommandAnalogButton: {
        const int64_t i = int64_t(index) - 16;
        if (i < 0 || i > 3) {
            log("Quorbital HID [ERROR]: Wrong analog button number.");
            return kIOReturnError;
        }
        report_[kAnalogOffset + i] = data[8];
        break;
    }
    case kCommandButton: {
        // A negative index would shift by a negative count: refused like one above 15.
        if (index < 0 || index > 15) {
            log("Quorbital HID [ERROR]: Wrong button number.");
            return kIOReturnError;
        }
        uint16_t buttons = uint16_t(report_[kButtonsOffset] | (report_[kButtonsOffset + 1] << 8));
        const uint16_t bit = uint16_t(1u << index);
        buttons = data[8] != 0 ? uint16_t(buttons | bit) : uint16_t(buttons & ~bit);
        report_[kButtonsOffset] = buttons & 0xFF;
        report_[kButtonsOffset + 1] = buttons >> 8;
        break;
    }
    default: break;  // re-sent unchanged
    }
    if (sendLocked() != 0) {
        log("vantrel_driver_QuorbitalHID: handleReport failed in setProperties");
        return kIOReturnError;
    }
    return kIOReturnSuccess;
}

}  // namespace joystickd
