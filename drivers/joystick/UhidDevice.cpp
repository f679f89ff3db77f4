#include "drivers/joystick/UhidDevice.h"

#include <linux/input.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace joystickd {

namespace {

void copyText(__u8* to, size_t capacity, const std::string& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

}  // namespace

std::string uhidPhys(const vantrel_driver_QuorbitalHID& device) {
    char text[32];
    std::snprintf(text, sizeof text, "quorbital-joystickd/0x%08x", device.newLocationIDNumber());
    return text;
}

std::string uhidUniq(const vantrel_driver_QuorbitalHID& device) {
    return std::string(kJoystickIDKey) + "=" + std::to_string(device.joystickID());
}

UhidDevice::UhidDevice(int fd, vantrel_driver_QuorbitalHID& joystick) : fd_(fd), joystick_(joystick) {
    joystick_.setReportSink([this](const Report& report) { return sendInput(report); });
}

UhidDevice::~UhidDevice() {
    joystick_.setReportSink({});
    if (created_) {
        uhid_event event{};
        event.type = UHID_DESTROY;
        write(event);
    }
    if (fd_ >= 0) ::close(fd_);
}

bool UhidDevice::write(const uhid_event& event) {
    // The kernel takes or refuses a request whole.
    for (;;) {
        const ssize_t n = ::write(fd_, &event, sizeof event);
        if (n == static_cast<ssize_t>(sizeof event)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0) errno = EIO;
        return false;
    }
}

bool UhidDevice::create() {
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& request = event.u.create2;
    copyText(request.name, sizeof request.name, joystick_.newProductString());
    copyText(request.phys, sizeof request.phys, uhidPhys(joystick_));
    copyText(request.uniq, sizeof request.uniq, uhidUniq(joystick_));
    request.rd_size = myHIDReportDescriptor.size();
    request.bus = BUS_VIRTUAL;
    request.vendor = kVendorID;
    request.product = kProductID;
    request.version = 0;
    request.country = 0;
    std::memcpy(request.rd_data, myHIDReportDescriptor.data(), myHIDReportDescriptor.size());
    created_ = write(event);
    return created_;
}

int UhidDevice::sendInput(const Report& report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = report.size();
    std::memcpy(event.u.input2.data, report.data(), report.size());
    return write(event) ? 0 : (errno != 0 ? errno : EIO);
}

bool UhidDevice::handleEvent() {
    uhid_event event{};
    ssize_t n;
    do n = ::read(fd_, &event, sizeof event);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    // Only the type is needed to know what came; a short request leaves the rest zero.
    if (n < static_cast<ssize_t>(sizeof event.type)) return true;
    switch (event.type) {
    case UHID_START:
        started_ = true;
        // The kernel drops reports of a device it has not started: the first one goes now, so
        // that every reader finds the joystick centred with nothing pressed.
        joystick_.handleReport();
        break;
    case UHID_STOP: started_ = false; break;
    case UHID_OPEN: opened_ = true; break;
    case UHID_CLOSE: opened_ = false; break;
    case UHID_GET_REPORT: {
        const uint32_t id = event.u.get_report.id;
        const bool input = event.u.get_report.rtype == UHID_INPUT_REPORT && event.u.get_report.rnum == 0;
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = id;
        if (input) {
            const Report report = joystick_.report();
            reply.u.get_report_reply.size = report.size();
            std::memcpy(reply.u.get_report_reply.data, report.data(), report.size());
        } else {
            // The joystick has no feature or output reports.
            reply.u.get_report_reply.err = EIO;
        }
        write(reply);
        break;
    }
    case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        write(reply);
        break;
    }
    default: break;  // output reports and anything newer: nothing to do
    }
    return true;
}

}  // namespace joystickd
