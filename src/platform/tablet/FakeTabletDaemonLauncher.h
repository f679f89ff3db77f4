#pragma once
// A tablet daemon launcher for tests that starts no process: it records each launch, can refuse
// one, and lets the test end a daemon as if it had quit by itself. Main thread only.

#include "controllers/devices/TabletDaemonLauncher.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class FakeTabletDaemon final : public devices::TabletDaemon {
public:
    FakeTabletDaemon(std::string name, std::vector<std::string> arguments)
        : name(std::move(name)), arguments(std::move(arguments)) {}

    // The daemon ends by itself.
    void exit() { running_ = false; }
    bool wasTerminated() const { return terminated_; }

    // A terminated daemon that lingers runs on until it exits, as one that does not answer the
    // signal (stopped, or busy) does.
    void linger() { lingers_ = true; }

    bool isRunning() const override { return running_; }
    // A terminated daemon ends, unless it lingers.
    void terminate() override {
        terminated_ = terminated_ || running_;
        if (!lingers_) running_ = false;
    }
    bool waitUntilExit(double) override { return !running_; }

    const std::string name;
    const std::vector<std::string> arguments;
    // How many daemons of the same launcher still ran when this one was launched.
    size_t othersRunningAtLaunch = 0;

private:
    bool running_ = true;
    bool terminated_ = false;
    bool lingers_ = false;
};

class FakeTabletDaemonLauncher final : public devices::TabletDaemonLauncher {
public:
    // While set, launching throws as a missing program would.
    void setRefusesLaunch(bool refuses) { refusesLaunch_ = refuses; }
    // Every daemon launched, oldest first.
    const std::vector<std::shared_ptr<FakeTabletDaemon>>& launched() const { return launched_; }

    std::shared_ptr<devices::TabletDaemon> launch(const std::string& name,
                                                  const std::vector<std::string>& arguments) override;

private:
    bool refusesLaunch_ = false;
    std::vector<std::shared_ptr<FakeTabletDaemon>> launched_;
};

}  // namespace platform
