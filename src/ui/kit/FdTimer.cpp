#include "ui/kit/FdTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace ui {

FdTimer::FdTimer(std::function<void()> fired, QObject* parent) : QObject(parent), fired_(std::move(fired)) {
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            uint64_t expirations = 0;
            while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {}
            // A timer stopped or set again after this expiry was read by the kernel is not due.
            if (expirations > 0) fire();
        });
    } else {
        fallback_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&fallback_, &QTimer::timeout, this, [this] { fire(); });
    }
}

FdTimer::~FdTimer() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void FdTimer::start(int milliseconds, bool repeating) {
    milliseconds = std::max(0, milliseconds);
    active_ = true;
    repeating_ = repeating && milliseconds > 0;
    if (fd_ < 0) {
        fallback_.setSingleShot(!repeating);
        fallback_.start(milliseconds);
        return;
    }
    // A zero value would disarm the timer: "now" is the smallest delay instead.
    const long nanoseconds = milliseconds > 0 ? long(milliseconds % 1000) * 1000000L : 1L;
    itimerspec spec{};
    spec.it_value.tv_sec = milliseconds / 1000;
    spec.it_value.tv_nsec = nanoseconds;
    if (repeating_) {
        spec.it_interval.tv_sec = milliseconds / 1000;
        spec.it_interval.tv_nsec = long(milliseconds % 1000) * 1000000L;
    }
    timerfd_settime(fd_, 0, &spec, nullptr);
}

void FdTimer::stop() {
    active_ = false;
    if (fd_ < 0) {
        fallback_.stop();
        return;
    }
    itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
    // An expiry already counted is dropped with it.
    uint64_t expirations = 0;
    while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {}
}

void FdTimer::fire() {
    if (!active_) return;
    if (!repeating_) active_ = false;
    if (fired_) fired_();
}

}  // namespace ui
