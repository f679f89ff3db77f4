#pragma once
// A document's tablet-daemon launcher: runs "quorbl-penmond" as a child process aimed at the
// document's loopback input, so that tablet events come back as ordinary OSC input under
// "/wacom/". Each routing document runs its own daemon. Never archived.
//
// The daemon is launched through the process's tablet daemon launcher (devices::DeviceLayers).
//
// Main thread only.

#include "controllers/devices/TabletDaemonLauncher.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class Timer;
}

class QRBWacomManager;
using QRBWacomManagerPtr = std::shared_ptr<QRBWacomManager>;

class QRBWacomManager {
public:
    static constexpr const char* kDaemonName = "quorbl-penmond";

    explicit QRBWacomManager(std::optional<std::string> targetURL = std::nullopt) : targetURL_(std::move(targetURL)) {}
    virtual ~QRBWacomManager();

    // Launches the daemon, unless one is held, no target URL is set or the preference
    // "WacomMouseLockMode" is -1. A launch that fails is logged and tried again at the next start.
    // A daemon stopped before is waited for first (at most kExitWait seconds): a daemon grabs
    // its tablets' devices for itself, so two must never run side by side. The routing thread
    // does not wait for it: it is looked at every kExitPoll seconds, and the launch comes once it
    // ended.
    virtual void start();
    // Terminates the daemon when it runs, and drops it.
    virtual void stop();

    static constexpr double kExitWait = 3.0;
    static constexpr double kExitPoll = 0.01;
    static constexpr const char* kNotEndedMessage =
        "The previous wacom daemon has not ended yet; starting the new one anyway.";
    // A daemon that ends by itself while its document routes (it crashed, the X server refused
    // it) is started again, at most once per kRestartInterval seconds, so that tablet input comes
    // back without the user restarting routing; it is looked at every kWatchInterval seconds.
    // One that ends again within kRestartInterval of its start waits twice as long as the last
    // before the next (at most kLongestRestartInterval): a daemon that can never run costs a
    // start and a log line a minute, not every five seconds for ever.
    static constexpr double kRestartInterval = 5.0;
    static constexpr double kLongestRestartInterval = 60.0;
    static constexpr double kWatchInterval = 1.0;
    static constexpr const char* kRestartMessage =
        "The wacom daemon ended while its document routes; starting it again.";
    // A daemon that ended this many times in a row soon after its start is not started again
    // until it is asked for (a start of routing, a mode change, another document): it would only
    // fill the log. Said once.
    static constexpr int kQuickEndsBeforeGivingUp = 7;
    static constexpr const char* kGivenUpFormat =
        "The wacom daemon ended soon after each of its last %d starts; it is not started again until routing "
        "starts again or the tablet's mode changes.";
    // stop, then start: the new daemon comes once the old one ended.
    void restart();

    const std::optional<std::string>& targetURL() const { return targetURL_; }
    // A different URL is stored and the daemon restarted towards it.
    virtual void setTargetURL(const std::optional<std::string>& url);
    // The daemon launched, until stop; none before.
    const std::shared_ptr<devices::TabletDaemon>& task() const { return task_; }

    // The daemon's command line for a mouse-lock mode and hot key: "-TargetURL" url
    // "-MouseLockMode" mode, and unless the mode is 0 "-KeyCode" code "-ModifierFlags" flags;
    // then "-HeartbeatName" and this program's heartbeat name, which the daemon watches.
    static std::vector<std::string> daemonArguments(const std::string& targetURL, int mode, unsigned keyCode,
                                                    unsigned long long modifierFlags);

private:
    void watchDaemon();
    // start() without forgetting the daemon's quick ends: the restarts of watchDaemon.
    void launch();
    // Looks whether the daemon stopped before has ended, and launches once it has, or once
    // kExitWait passed.
    void exitWaitFired();

    std::shared_ptr<foundation::Timer> watchTimer_;
    // When the daemon was last launched (run-loop time).
    double lastLaunch_ = 0;
    double restartInterval_ = kRestartInterval;
    // The daemon was found ended (and whether that was soon after its start) since its launch.
    bool endSeen_ = false;
    bool endedEarly_ = false;
    // The daemon's ends in a row that came soon after its start.
    int quickEnds_ = 0;
    std::optional<std::string> targetURL_;
    std::shared_ptr<devices::TabletDaemon> task_;
    // Stopped, and maybe not ended yet.
    std::shared_ptr<devices::TabletDaemon> exiting_;
    // While a launch waits for exiting_ to end, until when (run-loop time).
    std::shared_ptr<foundation::Timer> exitWaitTimer_;
    double exitDeadline_ = 0;
};
