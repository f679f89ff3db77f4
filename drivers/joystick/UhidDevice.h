#pragma once
// One joystick as a kernel HID device through the uhid interface: the descriptor it was opened
// with creates the device (UHID_CREATE2), the joystick's reports go to the kernel (UHID_INPUT2),
// and the kernel's requests are answered: the device sends its report once started, and a read of
// the input report gets the current one. The descriptor is /dev/uhid in the service and one end of
// a socket pair in tests, where the test plays the kernel.

#include "drivers/joystick/vantrel_driver_QuorbitalHID.h"

#include <linux/uhid.h>

#include <string>

namespace joystickd {

// The joystick's identity as the kernel shows it: the location in phys, the identifier in uniq.
std::string uhidPhys(const vantrel_driver_QuorbitalHID& device);
std::string uhidUniq(const vantrel_driver_QuorbitalHID& device);

class UhidDevice {
public:
    // Takes `fd` (closed with the device) and makes it the joystick's report sink.
    UhidDevice(int fd, vantrel_driver_QuorbitalHID& joystick);
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    int fd() const { return fd_; }
    // Asks the kernel for the device; false (with errno set) when the request could not be written.
    bool create();
    // Reads one request of the kernel and answers it. False when the descriptor failed or closed.
    bool handleEvent();
    bool started() const { return started_; }
    bool opened() const { return opened_; }

private:
    bool write(const uhid_event& event);
    int sendInput(const Report& report);

    int fd_;
    vantrel_driver_QuorbitalHID& joystick_;
    bool created_ = false;
    bool started_ = false;
    bool opened_ = false;
};

}  // namespace joystickd
