#pragma once
// Something on a display's abstract socket once its server is gone (a program of another user can
// bind the name): it takes every connection and never says a word. The connections it took end
// when the object goes.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class SilentDisplay {
public:
    explicit SilentDisplay(int number) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0;
        if (!listening_) return;
        thread_ = std::thread([this] {
            while (!done_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) accepted_.push_back(accepted);
            }
        });
    }
    ~SilentDisplay() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : accepted_) close(fd);
        if (fd_ >= 0) close(fd_);
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> done_ = false;
    std::vector<int> accepted_;
    std::thread thread_;
};
