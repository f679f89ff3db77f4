#pragma once
// A timer of the interface's thread that fires through a descriptor the Qt loop watches (a
// timerfd and a socket notifier) instead of through Qt's own timers. On the glib event loop a Qt
// timer that has fired waits for a pass with nothing else ready before it fires again; while
// routing keeps the run loop's descriptor readable (thousands of messages a second) such a pass
// may not come for tenths of a second, and a frame due every 0.03 s comes that late. A
// descriptor is served in every pass, in its turn with the others.
//
// Main thread only. Without a timerfd (descriptors ran out) it falls back on a Qt timer.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ui {

class FdTimer : public QObject {
public:
    explicit FdTimer(std::function<void()> fired, QObject* parent = nullptr);
    ~FdTimer() override;
    FdTimer(const FdTimer&) = delete;
    FdTimer& operator=(const FdTimer&) = delete;

    // Fires once `milliseconds` from now (0: on the loop's next pass), or every `milliseconds`
    // when `repeating` (no catch-up burst after a late firing). Replaces what was set before.
    void start(int milliseconds, bool repeating = false);
    void stop();
    bool isActive() const { return active_; }

private:
    void fire();

    std::function<void()> fired_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer fallback_;
    bool active_ = false;
    bool repeating_ = false;
};

}  // namespace ui
