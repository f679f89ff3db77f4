#include "controllers/QRBWacomManager.h"

#include "controllers/devices/DeviceLayers.h"
#include "core/QRBPreferences.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "zz/ZZHeartbeat.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

std::vector<std::string> QRBWacomManager::daemonArguments(const std::string& targetURL, int mode, unsigned keyCode,
                                                          unsigned long long modifierFlags) {
    std::vector<std::string> arguments{"-TargetURL", targetURL, "-MouseLockMode", foundation::format("%d", mode)};
    if (mode != 0) {
        arguments.insert(arguments.end(), {"-KeyCode", foundation::format("%d", int(keyCode)), "-ModifierFlags",
                                           foundation::format("%lld", static_cast<long long>(modifierFlags))});
    }
    arguments.insert(arguments.end(), {std::string("-") + kZZHeartbeatNameKey, ZZHeartbeatProcessName()});
    return arguments;
}

QRBWacomManager::~QRBWacomManager() {
    if (watchTimer_) watchTimer_->invalidate();
}

void QRBWacomManager::watchDaemon() {
    if (!task_ || task_->isRunning()) {
        endSeen_ = false;
        return;
    }
    auto& loop = foundation::RunLoop::main();
    const double now = loop.now();
    if (!endSeen_) {
        // Seen within a watch interval of its end.
        endSeen_ = true;
        endedEarly_ = now - lastLaunch_ <= kRestartInterval + kWatchInterval;
        quickEnds_ = endedEarly_ ? quickEnds_ + 1 : 0;
        if (quickEnds_ >= kQuickEndsBeforeGivingUp) {
            foundation::logf(kGivenUpFormat, quickEnds_);
            if (watchTimer_) watchTimer_->invalidate();
            watchTimer_.reset();
            task_.reset();
            endSeen_ = false;
            return;
        }
    }
    if (now - lastLaunch_ < restartInterval_) return;
    foundation::log(kRestartMessage);
    task_.reset();
    restartInterval_ = endedEarly_ ? std::min(2 * restartInterval_, kLongestRestartInterval) : kRestartInterval;
    endSeen_ = false;
    launch();
}

void QRBWacomManager::start() {
    // Asked for: a daemon given up is tried afresh.
    quickEnds_ = 0;
    launch();
}

void QRBWacomManager::launch() {
    auto& preferences = QRBPreferences::sharedPreferences();
    const int mode = preferences.wacomMouseLockMode();
    if (task_ || mode == -1 || !targetURL_) return;
    if (exiting_) {
        if (!exiting_->waitUntilExit(kExitWait))
            foundation::log("The previous wacom daemon has not ended yet; starting the new one anyway.");
        exiting_.reset();
    }
    const detail::KeyCombo hotKey = preferences.wacomHotKey();
    try {
        task_ = devices::DeviceLayers::current().tabletDaemon->launch(
            kDaemonName, daemonArguments(*targetURL_, mode, hotKey.code, hotKey.flags));
        auto& loop = foundation::RunLoop::main();
        lastLaunch_ = loop.now();
        if (!watchTimer_)
            watchTimer_ = loop.scheduleTimer(kWatchInterval, true, foundation::RunLoopMode::Common,
                                             [this](foundation::Timer&) { watchDaemon(); });
    } catch (const std::exception& e) {
        foundation::logf("Exception occurred while launching the wacom daemon: %s", e.what());
    }
}

void QRBWacomManager::stop() {
    if (watchTimer_) watchTimer_->invalidate();
    watchTimer_.reset();
    restartInterval_ = kRestartInterval;
    endSeen_ = false;
    if (task_ && task_->isRunning()) {
        task_->terminate();
        exiting_ = task_;
    }
    task_.reset();
}

void QRBWacomManager::restart() {
    // A daemon just stopped is given a moment to let go of the tablet before the next one starts.
    // Nothing running needs none: every document's setting up passes here, on the thread that
    // routes the documents already open.
    const bool wasRunning = task_ && task_->isRunning();
    stop();
    if (wasRunning) std::this_thread::sleep_for(std::chrono::microseconds(10000));
    start();
}

void QRBWacomManager::setTargetURL(const std::optional<std::string>& url) {
    if (url == targetURL_ && targetURL_) return;
    targetURL_ = url;
    restart();
}
