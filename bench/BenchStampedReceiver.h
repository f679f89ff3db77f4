#pragma once
// A UDP receiver on the loopback that takes each datagram's arrival time from the kernel
// (SO_TIMESTAMPNS): the time the datagram reached the socket, which on the loopback is the moment
// the measured program's send returned. A receiving thread that a busy machine keeps waiting
// then adds nothing to the latency measured, and the measured program alone is timed.

#include "BenchSockets.h"

#include <lo/lo.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

class StampedReceiver {
public:
    // `arrivedNs` is on CLOCK_MONOTONIC (std::chrono::steady_clock's clock), in nanoseconds.
    using Handler = std::function<void(const char* path, lo_message message, uint64_t arrivedNs)>;

    StampedReceiver(Handler handler, int bufferBytes) : handler_(std::move(handler)) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        realMinusMonotonic_ = realMinusMonotonic();
        thread_ = std::thread([this] { run(); });
    }
    StampedReceiver(const StampedReceiver&) = delete;
    StampedReceiver& operator=(const StampedReceiver&) = delete;
    ~StampedReceiver() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    long port() const { return port_; }

private:
    static int64_t nanoseconds(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // The kernel stamps with the real-time clock: its offset from the monotonic one, read where
    // the two readings lie closest together.
    static int64_t realMinusMonotonic() {
        int64_t best = 0, narrowest = INT64_MAX;
        for (int i = 0; i < 16; ++i) {
            const int64_t before = nanoseconds(CLOCK_MONOTONIC);
            const int64_t real = nanoseconds(CLOCK_REALTIME);
            const int64_t after = nanoseconds(CLOCK_MONOTONIC);
            if (after - before < narrowest) {
                narrowest = after - before;
                best = real - (before + (after - before) / 2);
            }
        }
        return best;
    }

    void run() {
        std::vector<uint8_t> buffer(65536);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        while (!stop_.load()) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            iovec part{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t size = recvmsg(fd_, &header, MSG_DONTWAIT);
            if (size <= 0) continue;
            int64_t arrived = nanoseconds(CLOCK_MONOTONIC);
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp{};
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    arrived = int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec - realMinusMonotonic_;
                }
            int result = 0;
            lo_message message = lo_message_deserialise(buffer.data(), size_t(size), &result);
            if (!message) continue;
            handler_(reinterpret_cast<const char*>(buffer.data()), message, uint64_t(arrived));
            lo_message_free(message);
        }
    }

    Handler handler_;
    int fd_ = -1;
    long port_ = 0;
    int64_t realMinusMonotonic_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
