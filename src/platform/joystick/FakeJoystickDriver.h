#pragma once
// Virtual joysticks for tests: the test publishes joysticks (with an identifier, or one that
// cannot be read), makes the lookup or a joystick's commands fail, reads back every command a
// joystick accepted, and says what starting the driver does. Main thread only, but for a question
// the test holds back, which runs off the main thread as one to a slow service does.

#include "controllers/devices/JoystickDriver.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class FakeJoystick final : public devices::JoystickService {
public:
    explicit FakeJoystick(std::optional<uint8_t> id) : id_(id) {}

    // While not 0, commands are refused with this code.
    void setSendError(int error) { sendError_ = error; }
    // The commands accepted, oldest first.
    const std::vector<devices::JoystickCommand>& commands() const { return commands_; }

    std::optional<uint8_t> joystickID() const override { return id_; }
    int send(const devices::JoystickCommand& command) override {
        if (sendError_ != 0) return sendError_;
        commands_.push_back(command);
        return 0;
    }

private:
    std::optional<uint8_t> id_;
    int sendError_ = 0;
    std::vector<devices::JoystickCommand> commands_;
};

class FakeJoystickDriver final : public devices::JoystickDriver {
public:
    // A joystick is published after the others. Answers it.
    std::shared_ptr<FakeJoystick> publish(std::optional<uint8_t> id) {
        joysticks_.push_back(std::make_shared<FakeJoystick>(id));
        return joysticks_.back();
    }
    // Lookups, the start, the running version and the stop wait until `release` is ready, off the
    // main thread.
    void holdLookups(std::shared_future<void> release) { held_ = std::move(release); }
    bool waitsForAnotherProcess() const override { return held_.valid(); }
    // While not 0, lookups fail with this code and find nothing.
    void setLookupError(int error) { lookupError_ = error; }
    // While set, lookups find nothing and say the driver did not answer in time. Any thread.
    void setLookupSilent(bool silent) { lookupSilent_ = silent; }
    int lookupCount() const { return lookupCount_; }
    // What starting the driver does (it may publish joysticks) and answers; without one, starting
    // fails.
    void setStartHandler(std::function<std::string(double timeout)> handler) { startHandler_ = std::move(handler); }
    int startCount() const { return startCount_; }
    // What the installation check finds.
    void setInstallation(Installation installation) { installation_ = std::move(installation); }
    // The running driver's version (none: none runs) and this program's.
    void setRunningVersion(std::optional<std::string> version) { runningVersion_ = std::move(version); }
    void setOwnVersion(std::string version) { ownVersion_ = std::move(version); }
    // What stopping answers; stopping that succeeds leaves no driver running.
    void setStopError(std::string error) { stopError_ = std::move(error); }
    int stopCount() const { return stopCount_; }

    Installation installation() const override { return installation_; }
    std::optional<std::string> runningVersion() override {
        if (held_.valid()) held_.wait();
        return runningVersion_;
    }
    std::string ownVersion() const override { return ownVersion_; }
    std::string stopDriver(double) override {
        if (held_.valid()) held_.wait();
        ++stopCount_;
        if (stopError_.empty()) runningVersion_.reset();
        return stopError_;
    }

    Lookup findJoysticks() override {
        ++lookupCount_;
        if (held_.valid()) held_.wait();
        if (lookupSilent_) return {0, {}, true};
        if (lookupError_ != 0) return {lookupError_, {}};
        return {0, std::vector<devices::JoystickServicePtr>(joysticks_.begin(), joysticks_.end())};
    }
    std::string startDriver(double timeout) override {
        ++startCount_;
        return startHandler_ ? startHandler_(timeout) : "the fake joystick driver does not start";
    }

private:
    std::vector<std::shared_ptr<FakeJoystick>> joysticks_;
    int lookupError_ = 0;
    std::atomic<bool> lookupSilent_{false};
    std::atomic<int> lookupCount_{0};
    std::function<std::string(double)> startHandler_;
    int startCount_ = 0;
    Installation installation_;
    std::optional<std::string> runningVersion_;
    std::string ownVersion_;
    std::string stopError_;
    int stopCount_ = 0;
    std::shared_future<void> held_;
};

}  // namespace platform
