#pragma once
// A thread of its own for the Avahi client library. Every avahi-client call may be a D-Bus call
// that waits for the daemon's answer, up to D-Bus's 25 s when the daemon is stopped or hung (and
// avahi_threaded_poll's lock would not help: a call made under it from another thread still waits
// in D-Bus). So no other thread calls Avahi: they hand the calls to this one with perform(), which
// queues them and wakes the thread's poll through an eventfd, and never waits for anything but the
// queue's lock. The thread runs an AvahiSimplePoll that watches Avahi's descriptors and timeouts;
// the calls and Avahi's callbacks all run on it, one after the other.
//
// Its end is bounded: the destructor queues `finish` (which frees Avahi's objects, more calls that
// may wait on the daemon), waits for the thread at most kEndDeadline, and leaves it to end on its
// own after that. What the thread uses lives as long as the thread, however long that is.

#include <functional>
#include <memory>
#include <thread>

struct AvahiPoll;

namespace platform {

class AvahiPollThread {
public:
    // How long the destructor waits for the thread, at most.
    static constexpr double kEndDeadline = 0.5;

    // Starts the thread; `finish` runs on it last, when the object is destroyed.
    explicit AvahiPollThread(std::function<void()> finish = {});
    ~AvahiPollThread();
    AvahiPollThread(const AvahiPollThread&) = delete;
    AvahiPollThread& operator=(const AvahiPollThread&) = delete;

    // Runs `fn` on the thread, after what was handed to it before. From any thread; never waits.
    void perform(std::function<void()> fn);
    // perform() as a function that may outlive this object: once the thread has ended, what it
    // is handed is dropped.
    std::function<void(std::function<void()>)> performer() const;

    // The poll that Avahi's objects made on the thread use: the thread's own.
    const AvahiPoll* poll() const;
    // Whether the calling thread is this one.
    bool isCurrent() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace platform
