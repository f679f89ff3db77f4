#pragma once
// The kernel's side of uhid for tests: one socket pair per device, whose other end the joystick
// service takes in place of /dev/uhid. The test reads what the service asks of the kernel
// (CREATE2, INPUT2, the replies) and sends the kernel's requests (START, OPEN, GET_REPORT, ...).
// Each packet is one whole event, as reads and writes of /dev/uhid are.

#include <linux/uhid.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace testsupport {

class FakeUhidKernel {
public:
    explicit FakeUhidKernel(int devices) {
        for (int i = 0; i < devices; ++i) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
                throw std::runtime_error("socketpair failed");
            kernel_.push_back(pair[0]);
            service_.push_back(pair[1]);
        }
    }
    ~FakeUhidKernel() {
        for (int fd : kernel_)
            if (fd >= 0) ::close(fd);
        for (int fd : service_)
            if (fd >= 0) ::close(fd);
    }
    FakeUhidKernel(const FakeUhidKernel&) = delete;
    FakeUhidKernel& operator=(const FakeUhidKernel&) = delete;

    // The service's ends; the caller owns them from now on.
    std::vector<int> takeServiceFds() {
        std::vector<int> fds = service_;
        for (int& fd : service_) fd = -1;
        return fds;
    }
    int kernelFd(int device) const { return kernel_.at(device); }
    // The device closes, as when the kernel goes away.
    void close(int device) {
        ::close(kernel_.at(device));
        kernel_.at(device) = -1;
    }

    // The next event the service wrote for `device`, waiting at most `timeout` seconds.
    std::optional<uhid_event> next(int device, double timeout) {
        pollfd p{kernel_.at(device), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout * 1000)) <= 0) return std::nullopt;
        uhid_event event{};
        if (::recv(p.fd, &event, sizeof event, 0) <= 0) return std::nullopt;
        return event;
    }
    // The next event of `type`, skipping others, within `timeout` seconds.
    std::optional<uhid_event> nextOfType(int device, uint32_t type, double timeout) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            auto event = next(device, left);
            if (!event) return std::nullopt;
            if (event->type == type) return event;
        }
    }

    void send(int device, const uhid_event& event) { ::send(kernel_.at(device), &event, sizeof event, MSG_NOSIGNAL); }
    void sendType(int device, uint32_t type) {
        uhid_event event{};
        event.type = type;
        send(device, event);
    }
    void getReport(int device, uint32_t id, uint8_t rtype, uint8_t rnum = 0) {
        uhid_event event{};
        event.type = UHID_GET_REPORT;
        event.u.get_report.id = id;
        event.u.get_report.rtype = rtype;
        event.u.get_report.rnum = rnum;
        send(device, event);
    }

private:
    std::vector<int> kernel_;
    std::vector<int> service_;
};

}  // namespace testsupport
