#pragma once
// One virtual joystick: four 16-bit axes, 16 buttons and four 8-bit analog buttons, described by a
// fixed report descriptor and kept as one 14-byte input report. A 12-byte command changes the
// report, and the whole report is then handed to the sink, which gives it to the kernel.
//
// Commands may come from several clients; each one is applied and sent under the device's lock,
// so two presses arriving together never lose one another's button bit.

#include "drivers/joystick/JoystickRegistryProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace joystickd {

// The result codes of a command.
inline constexpr uint32_t kIOReturnSuccess = 0;
inline constexpr uint32_t kIOReturnError = 0xE00002BC;

inline constexpr uint32_t kVendorID = 0xFEED;
inline constexpr uint32_t kProductID = 1;
inline constexpr uint32_t kLocationIDBase = 0xFEED0000;
inline constexpr const char* kManufacturer = "Quorbital";
inline constexpr int kJoystickCount = 4;

inline constexpr size_t kReportSize = 14;
inline constexpr size_t kCommandSize = 12;
using Report = std::array<uint8_t, kReportSize>;

// Four axes of 16 bits (X, Y in one physical collection, Rx, Ry in another), 16 one-bit buttons,
// then four 8-bit analog buttons; no report ID.
inline constexpr std::array<uint8_t, 81> myHIDReportDescriptor = {
    0x05, 0x01,                    // Usage Page (Generic Desktop)
    0x15, 0x00,                    // Logical Minimum 0
    0x09, 0x04,                    // Usage (Joystick)
    0xa1, 0x01,                    // Collection (Application)
    0x15, 0x00,                    //   Logical Minimum 0
    0x27, 0xff, 0xff, 0x00, 0x00,  //   Logical Maximum 65535
    0x75, 0x10,                    //   Report Size 16
    0x05, 0x01,                    //   Usage Page (Generic Desktop)
    0x09, 0x01,                    //   Usage (Pointer)
    0xa1, 0x00,                    //   Collection (Physical)
    0x09, 0x30,                    //     Usage (X)
    0x09, 0x31,                    //     Usage (Y)
    0x95, 0x02,                    //     Report Count 2
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0xc0,                          //   End Collection
    0xa1, 0x00,                    //   Collection (Physical)
    0x09, 0x33,                    //     Usage (Rx)
    0x09, 0x34,                    //     Usage (Ry)
    0x95, 0x02,                    //     Report Count 2
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0xc0,                          //   End Collection
    0x05, 0x09,                    //   Usage Page (Button)
    0x19, 0x01,                    //   Usage Minimum 1
    0x29, 0x10,                    //   Usage Maximum 16
    0x15, 0x00,                    //   Logical Minimum 0
    0x25, 0x01,                    //   Logical Maximum 1
    0x75, 0x01,                    //   Report Size 1
    0x95, 0x10,                    //   Report Count 16
    0x55, 0x00,                    //   Unit Exponent 0
    0x65, 0x00,                    //   Unit (none)
    0x81, 0x02,                    //   Input (Data, Variable, Absolute)
    0x05, 0x09,                    //   Usage Page (Button)
    0x19, 0x11,                    //   Usage Minimum 17
    0x29, 0x14,                    //   Usage Maximum 20
    0x15, 0x00,                    //   Logical Minimum 0
    0x26, 0xff, 0x00,              //   Logical Maximum 255
    0x75, 0x08,                    //   Report Size 8
    0x95, 0x04,                    //   Report Count 4
    0x81, 0x02,                    //   Input (Data, Variable, Absolute)
    0xc0,                          // End Collection
};

class vantrel_driver_QuorbitalHID {
public:
    // Hands a whole report to the kernel; answers 0, or an error number.
    using ReportSink = std::function<int(const Report&)>;
    using LogSink = std::function<void(std::string_view)>;

    // Starts centred with nothing pressed. The log goes to standard error unless a sink is given.
    explicit vantrel_driver_QuorbitalHID(uint8_t joystickID, LogSink log = {});

    uint8_t joystickID() const { return joystickID_; }
    // "Quorbital HID 1" to "Quorbital HID 4".
    std::string newProductString() const;
    uint32_t newLocationIDNumber() const { return kLocationIDBase | joystickID_; }

    void setReportSink(ReportSink sink);
    // Sends the current report (when the kernel starts the device).
    int handleReport();
    Report report() const;

    // Applies a command of at least 12 bytes (only the first 12 count) and sends the report;
    // answers kIOReturnSuccess or kIOReturnError. A refused command leaves the report as it was.
    uint32_t setProperties(const uint8_t* data, size_t size);

private:
    void log(std::string_view line) const;
    int sendLocked();

    const uint8_t joystickID_;
    LogSink log_;
    mutable std::mutex mutex_;
    Report report_{};
    ReportSink sink_;
};

}  // namespace joystickd
