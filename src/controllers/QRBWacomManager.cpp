#include "controllers/QRBWacomManager.h"

#include "controllers/devices/DeviceLayers.h"
#include "core/QRBPreferences.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "zz/ZZHeartbeat.h"

#include <algorithm>
#include <exception>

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
    if (exitWaitTimer_) exitWaitTimer_->invalidate();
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
    if (exiting_ && exiting_->isRunning()) {
        // A daemon that does not end at once (stopped, swapped out) holds no routing meanwhile.
        if (!exitWaitTimer_) {
            auto& loop = foundation::RunLoop::main();
            exitDeadline_ = loop.now() + kExitWait;
            exitWaitTimer_ = loop.scheduleTimer(kExitPoll, true, foundation::RunLoopMode::Common,
                                                [this](foundation::Timer&) { exitWaitFired(); });
        }
        return;
    }
    exiting_.reset();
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

void QRBWacomManager::exitWaitFired() {
    if (exiting_ && exiting_->isRunning() && foundation::RunLoop::main().now() < exitDeadline_) return;
    if (exitWaitTimer_) exitWaitTimer_->invalidate();
    exitWaitTimer_.reset();
    if (exiting_ && exiting_->isRunning()) foundation::log(kNotEndedMessage);
    exiting_.reset();
    launch();
}

void QRBWacomManager::stop() {
    // A launch that waited for the previous daemon to end is not wanted any more.
    if (exitWaitTimer_) exitWaitTimer_->invalidate();
    exitWaitTimer_.reset();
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
    // A daemon just stopped lets go of the tablet as it ends: the next one is launched once it
    // ended (see launch), without holding the thread that routes the documents already open.
    stop();
    start();
}

void QRBWacomManager::setTargetURL(const std::optional<std::string>& url) {
    if (url == targetURL_ && targetURL_) return;
    targetURL_ = url;
    restart();
}
