#pragma once
// The D-Bus system bus, which two parts of the program use: following the machine's sleep and
// wake (logind) and pairing Wii remotes (BlueZ). Where there is no system bus (a container, a
// minimal session) both go without it; the log says so in one line, not once for each.
//
// A thread of its own talks to the bus: it connects, makes every call with its time-out and reads
// the signals, so that a bus daemon or a service that stops answering never holds the routing
// thread, on connect, on a call or on close. Callers hand it jobs; what the jobs and the signals
// bring back runs on the main run loop.
//
// A bus daemon that starts after the program, or goes away and comes back, is taken when it
// comes: while anyone subscribes, the thread tries to connect again every kRetrySeconds, asks
// for the subscriptions' signals again once connected, and says once in the log that the bus went
// and once that it answers again.

#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// Said once when there is no system bus.
inline constexpr const char* kNoSystemBusText =
    "No system bus on this machine: Wii remotes cannot be paired from Quorbital, and are not let go "
    "before the machine sleeps.";
// Said when a connection to the bus ended, and when one is made after that or after the line above.
inline constexpr const char* kSystemBusLostText =
    "The system bus went away: Wii remotes cannot be paired from Quorbital, and are not let go "
    "before the machine sleeps, until it is back.";
inline constexpr const char* kSystemBusBackText =
    "The system bus answers: Wii remotes can be paired from Quorbital, and are let go before the "
    "machine sleeps.";

class SystemBus {
public:
    // What the bus daemon itself is waited for (the authentication, its greeting, a signal's
    // match): a daemon that has not answered by then is taken for one that is not there, until a
    // later job tries it again.
    static constexpr int kDaemonTimeoutMs = 5000;
    // How long letting the thread go waits for its calls under way to end; a thread still in a
    // call then is left to end by itself (or with the process), and posts nothing more.
    static constexpr double kQuitDeadline = 2.0;
    // Between attempts at connecting while a subscription waits for a bus that is not there.
    static constexpr double kRetrySeconds = 2.0;

    struct State;

    // What a job or a signal's handler reaches on the bus thread.
    class Calls {
    public:
        explicit Calls(State& state) : state_(state) {}
        // The connection; null when there is no system bus.
        DBusConnection* connection() const;
        // Sends `call` and waits at most `timeoutMs` for its reply: null without a bus or a reply,
        // and then `error` (when given) says why.
        DBusMessage* call(DBusMessage* call, int timeoutMs, DBusError* error) const;
        // Sends without waiting for any reply.
        void send(DBusMessage* message) const;
        // `fn` runs on the main run loop, unless the thread was let go meanwhile.
        void toMain(std::function<void()> fn) const;
        // A line for the log, written from the main run loop.
        void log(std::string line) const;

    private:
        State& state_;
    };
    using Job = std::function<void(Calls&)>;
    using SignalHandler = std::function<void(DBusMessage*, Calls&)>;
    // The unique name of the connection that owns a well-known name now, empty while none does
    // (or there is no bus).
    using OwnerHandler = std::function<void(const std::string& owner, Calls&)>;

    // The process's bus thread, started on first use; it ends when its last user lets it go, which
    // waits at most kQuitDeadline. Main thread only.
    static std::shared_ptr<SystemBus> shared();

    SystemBus();
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // Runs `job` on the bus thread after the jobs handed over before it; connects first when not
    // connected. Never waits.
    void perform(Job job);

    // Which signals a subscription takes. Any connection on the system bus may send any signal,
    // to all or addressed to ours: a signal counts only when it comes from the connection that owns
    // `owner` (a well-known name such as "org.bluez") at the time.
    struct Match {
        std::string owner;
        std::string interface;
        std::string member;
        // More of the daemon's match rule, as "arg0='org.bluez.Adapter1'"; may be empty.
        std::string arguments;
    };

    // The signals of `match` go to `handler` on the bus thread, until unsubscribe(). A match the
    // daemon refuses is logged under `what`. Never waits.
    uint64_t subscribe(Match match, std::string what, SignalHandler handler);
    // Who owns `name` goes to `handler` on the bus thread: once the daemon said it (on each
    // connection, a bus that came back included) and at each change, until unsubscribe(); and ""
    // when the connection is lost. Never waits.
    uint64_t followOwner(std::string name, std::string what, OwnerHandler handler);
    void unsubscribe(uint64_t id);

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace platform
