#pragma once
// The fake joystick driver's questions held back, as a service slow to answer (or stopped) holds
// them, until letGo() or for at most a few seconds: a question asked on the routing thread then
// shows as a late return, not a hang.

#include "platform/joystick/FakeJoystickDriver.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

class HeldJoystickLookups {
public:
    explicit HeldJoystickLookups(platform::FakeJoystickDriver& driver) {
        driver.holdLookups(release_.get_future().share());
        guard_ = std::thread([this, go = go_.get_future()] {
            go.wait_for(std::chrono::seconds(3));
            released_ = true;
            release_.set_value();
        });
    }
    ~HeldJoystickLookups() {
        letGo();
        guard_.join();
    }
    HeldJoystickLookups(const HeldJoystickLookups&) = delete;
    HeldJoystickLookups& operator=(const HeldJoystickLookups&) = delete;

    void letGo() {
        if (!let_) go_.set_value();
        let_ = true;
    }
    // Whether the guard let them go: someone waited for them.
    bool released() const { return released_; }

private:
    std::promise<void> go_, release_;
    std::atomic<bool> released_{false};
    bool let_ = false;
    std::thread guard_;
};
