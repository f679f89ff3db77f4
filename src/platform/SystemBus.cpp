#include "platform/SystemBus.h"

#include "foundation/Log.h"
#include "foundation/PartyQueue.h"
#include "foundation/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Where libdbus looks when the environment names no system bus.
constexpr const char* kDefaultSystemBusAddress = "unix:path=/var/run/dbus/system_bus_socket";

std::string matchRule(const SystemBus::Match& match) {
    std::string rule =
        "type='signal',sender='" + match.owner + "',interface='" + match.interface + "',member='" + match.member + "'";
    if (!match.arguments.empty()) rule += "," + match.arguments;
    return rule;
}

// The daemon's word that `name` changed hands.
std::string ownerChangesRule(const std::string& name) {
    return "type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
           "',member='NameOwnerChanged',arg0='" +
           name + "'";
}

}  // namespace

struct SystemBus::State {
    struct Subscription {
        Match match;
        std::string rule;  // empty for one that only follows the owner
        std::string what;
        SignalHandler handler;
        OwnerHandler ownerHandler;
    };
    using Task = std::function<void(State&)>;

    ~State() {
        if (wake >= 0) ::close(wake);
    }

    // A task that needs the bus connects first; one that only lets go of something does not.
    void push(Task task, bool needsBus = true) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
            connectFirst = connectFirst || needsBus;
        }
        signal();
    }
    void signal() const {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake, &one, sizeof one);
    }
    void toMain(std::function<void()> fn) {
        // Under the lock: once the thread has been let go, nothing more reaches the main loop,
        // which may be gone with the process's statics by then.
        std::lock_guard lock(mutex);
        if (!letGo) toMainQueue.push(std::move(fn));
    }

    // ---- the bus thread's own
    void run();
    void connect();
    void disconnect(bool lost = false);
    bool wanted();
    void subscribed(uint64_t id);
    void tellOwner(const std::string& name, const std::string& owner, uint64_t only = 0);
    DBusMessage* daemonCall(const char* method, const std::string& argument, DBusError* error);
    void follow(const std::string& name, const std::string& what);
    void addMatch(uint64_t id, const Subscription& subscription);
    void ownerChanged(DBusMessage* message);
    bool fromOwner(DBusMessage* message, const std::string& name) const;
    void readSignals();

    std::mutex mutex;
    std::condition_variable endedChanged;
    std::deque<Task> tasks;
    std::map<uint64_t, Subscription> subscriptions;
    uint64_t nextId = 1;
    bool letGo = false;
    bool ended = false;
    // What the bus thread learned, for the main thread: a share a turn.
    foundation::PartyCalls toMainQueue{foundation::RunLoop::main(), "The system bus"};
    // A task waiting in `tasks` needs the bus.
    bool connectFirst = false;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Read from the environment on the main thread, where it may be changed.
    std::string address;

    DBusConnection* connection = nullptr;
    // When a subscription waiting for the bus tries to connect next.
    std::chrono::steady_clock::time_point retryAt{};
    // The log said the bus is not there (or went): it says so when a connection is made.
    bool saidAbsent = false;
    // The subscriptions whose match the connection holds.
    std::set<uint64_t> matched;
    // The names the subscriptions say their signals come from, each with the unique name of the
    // connection that owns it now (empty while nobody does). The daemon's match rules name the
    // sender too, but a signal addressed to our connection comes whatever the rules say: each
    // signal's sender is checked against this, which the daemon's NameOwnerChanged keeps current.
    std::map<std::string, std::string> owners;
};

void SystemBus::State::connect() {
    // Said once a process: the library's reason (a socket path, an errno text) tells a user
    // nothing to do, what goes without the bus does.
    static std::atomic<bool> reported{false};
    DBusError error;
    dbus_error_init(&error);
    // Opened and greeted here rather than by dbus_bus_get_private, which holds the library's
    // lock of every bus connection of the process while it waits for the daemon's greeting.
    DBusConnection* opened = dbus_connection_open_private(address.c_str(), &error);
    if (opened) {
        dbus_connection_set_exit_on_disconnect(opened, false);
        // The library's own wait for the daemon's side of the authentication has no time-out (a
        // stopped daemon would hold this thread until it runs again): it is waited for here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDaemonTimeoutMs);
        while (!dbus_connection_get_is_authenticated(opened) && dbus_connection_get_is_connected(opened)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            dbus_connection_read_write(opened, static_cast<int>(left.count()) + 1);
        }
        if (!dbus_connection_get_is_authenticated(opened)) {
            dbus_connection_close(opened);
            dbus_connection_unref(opened);
            opened = nullptr;
        }
    }
    if (opened) {
        DBusMessage* hello =
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
        DBusMessage* reply =
            hello ? dbus_connection_send_with_reply_and_block(opened, hello, kDaemonTimeoutMs, &error) : nullptr;
        if (hello) dbus_message_unref(hello);
        if (reply) {
            dbus_message_unref(reply);
            connection = opened;
        } else {
            dbus_connection_close(opened);
            dbus_connection_unref(opened);
        }
    }
    dbus_error_free(&error);
    if (!connection) {
        retryAt = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(kRetrySeconds));
        if (!saidAbsent) {
            saidAbsent = true;
            toMain([] {
                if (!reported.exchange(true)) foundation::log(kNoSystemBusText);
            });
        }
        return;
    }
    if (std::exchange(saidAbsent, false)) toMain([] { foundation::log(kSystemBusBackText); });
    matched.clear();
    owners.clear();
    std::vector<std::pair<uint64_t, Subscription>> current;
    {
        std::lock_guard lock(mutex);
        current.assign(subscriptions.begin(), subscriptions.end());
    }
    for (const auto& [id, subscription] : current) {
        follow(subscription.match.owner, subscription.what);
        if (!subscription.rule.empty()) addMatch(id, subscription);
    }
}

void SystemBus::State::disconnect(bool lost) {
    if (!connection) return;
    // Closing sends nothing and waits for nothing.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
    matched.clear();
    std::map<std::string, std::string> owned = std::exchange(owners, {});
    if (!lost) return;
    // Looked for again at once, and every kRetrySeconds after that.
    retryAt = std::chrono::steady_clock::now();
    if (!saidAbsent) {
        saidAbsent = true;
        toMain([] { foundation::log(kSystemBusLostText); });
    }
    // Nobody owns anything on a bus that is not there.
    for (const auto& [name, owner] : owned)
        if (!owner.empty()) tellOwner(name, "");
}

bool SystemBus::State::wanted() {
    std::lock_guard lock(mutex);
    return !subscriptions.empty();
}

void SystemBus::State::tellOwner(const std::string& name, const std::string& owner, uint64_t only) {
    std::vector<OwnerHandler> handlers;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, subscription] : subscriptions)
            if (subscription.ownerHandler && subscription.match.owner == name && (only == 0 || id == only))
                handlers.push_back(subscription.ownerHandler);
    }
    Calls calls(*this);
    for (const auto& handler : handlers) handler(owner, calls);
}

// A new subscription's first task: the name followed, the signals asked for, and the owner told
// to one that follows it, also where another subscription follows the name already.
void SystemBus::State::subscribed(uint64_t id) {
    Subscription subscription;
    {
        std::lock_guard lock(mutex);
        auto it = subscriptions.find(id);
        if (it == subscriptions.end()) return;
        subscription = it->second;
    }
    const bool known = owners.count(subscription.match.owner) > 0;
    follow(subscription.match.owner, subscription.what);
    if (!subscription.rule.empty()) addMatch(id, subscription);
    if (known && subscription.ownerHandler) tellOwner(subscription.match.owner, owners[subscription.match.owner], id);
}

DBusMessage* SystemBus::State::daemonCall(const char* method, const std::string& argument, DBusError* error) {
    DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
    if (!call) return nullptr;
    const char* text = argument.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kDaemonTimeoutMs, error);
    dbus_message_unref(call);
    return reply;
}

void SystemBus::State::follow(const std::string& name, const std::string& what) {
    if (!connection || owners.count(name)) return;
    DBusError error;
    dbus_error_init(&error);
    // The changes are asked for before the owner: a change that comes while the owner is asked
    // for is read after the answer, and names the owner after it.
    if (DBusMessage* reply = daemonCall("AddMatch", ownerChangesRule(name), &error)) {
        dbus_message_unref(reply);
        std::string owner;
        if (DBusMessage* answer = daemonCall("GetNameOwner", name, &error)) {
            const char* unique = nullptr;
            if (dbus_message_get_args(answer, nullptr, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID)) owner = unique;
            dbus_message_unref(answer);
        }
        // Nobody owns it (the service is not running) until the daemon says otherwise.
        owners[name] = owner;
        tellOwner(name, owner);
    } else {
        // Without the changes, no signal is taken from the name: a connection found to own it
        // now could have let it go by the time it sends.
        std::string line = what + ": " + (error.message ? error.message : "no reply");
        toMain([line] { foundation::log(line); });
    }
    dbus_error_free(&error);
}

void SystemBus::State::addMatch(uint64_t id, const Subscription& subscription) {
    if (!connection || matched.count(id)) return;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = daemonCall("AddMatch", subscription.rule, &error);
    if (reply) {
        dbus_message_unref(reply);
        matched.insert(id);
    } else {
        std::string line = subscription.what + ": " + (error.message ? error.message : "no reply");
        toMain([line] { foundation::log(line); });
    }
    dbus_error_free(&error);
}

void SystemBus::State::ownerChanged(DBusMessage* message) {
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING,
                               &to, DBUS_TYPE_INVALID))
        return;
    auto it = owners.find(name);
    if (it == owners.end()) return;
    it->second = to;
    tellOwner(name, to);
}

bool SystemBus::State::fromOwner(DBusMessage* message, const std::string& name) const {
    // The sender is the daemon's to set: a connection cannot send under another's unique name.
    const char* sender = dbus_message_get_sender(message);
    auto it = owners.find(name);
    return sender && it != owners.end() && !it->second.empty() && it->second == sender;
}

void SystemBus::State::readSignals() {
    if (!connection) return;
    dbus_connection_read_write(connection, 0);
    Calls calls(*this);
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
            // Messages come in the order the daemon sent them: a signal is weighed against the
            // owner its name had when the daemon passed it on.
            const char* sender = dbus_message_get_sender(message);
            if (sender && std::strcmp(sender, DBUS_SERVICE_DBUS) == 0 &&
                dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
                ownerChanged(message);
            std::vector<SignalHandler> handlers;
            {
                std::lock_guard lock(mutex);
                for (const auto& [id, subscription] : subscriptions)
                    if (subscription.handler &&
                        dbus_message_is_signal(message, subscription.match.interface.c_str(),
                                               subscription.match.member.c_str()) &&
                        fromOwner(message, subscription.match.owner))
                        handlers.push_back(subscription.handler);
            }
            for (const auto& handler : handlers) handler(message, calls);
        }
        dbus_message_unref(message);
    }
    // A daemon that went away: looked for again.
    if (!dbus_connection_get_is_connected(connection)) disconnect(true);
}

void SystemBus::State::run() {
    for (;;) {
        std::deque<Task> batch;
        bool leaving = false, needsBus = false;
        {
            std::lock_guard lock(mutex);
            batch.swap(tasks);
            leaving = letGo;
            needsBus = connectFirst;
            connectFirst = false;
        }
        // What was asked for before the thread was let go still goes out (a pairing's stop), but
        // a thread on its way out does not connect for it.
        const bool retryDue = !connection && wanted() && std::chrono::steady_clock::now() >= retryAt;
        if ((needsBus || retryDue) && !connection && !leaving) connect();
        for (auto& task : batch) task(*this);
        readSignals();
        if (leaving) {
            std::lock_guard lock(mutex);
            if (tasks.empty()) break;
            continue;
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
        int fd = -1;
        if (connection && dbus_connection_get_unix_fd(connection, &fd)) {
            fds[1].fd = fd;
            fds[1].events =
                static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(connection) ? POLLOUT : 0));
        }
        // Without a bus, a subscription waits for the next attempt.
        int timeoutMs = -1;
        if (!connection && wanted()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - std::chrono::steady_clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, left.count()) + 1);
        }
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs) < 0) continue;
        uint64_t count = 0;
        [[maybe_unused]] ssize_t drained = ::read(wake, &count, sizeof count);
    }
    disconnect();
    std::lock_guard lock(mutex);
    ended = true;
    endedChanged.notify_all();
}

// ---- Calls ----------------------------------------------------------------------------------------

DBusConnection* SystemBus::Calls::connection() const { return state_.connection; }

DBusMessage* SystemBus::Calls::call(DBusMessage* call, int timeoutMs, DBusError* error) const {
    if (!state_.connection) {
        if (error) dbus_set_error_const(error, DBUS_ERROR_DISCONNECTED, "no system bus");
        return nullptr;
    }
    return dbus_connection_send_with_reply_and_block(state_.connection, call, timeoutMs, error);
}

void SystemBus::Calls::send(DBusMessage* message) const {
    if (state_.connection) dbus_connection_send(state_.connection, message, nullptr);
}

void SystemBus::Calls::toMain(std::function<void()> fn) const { state_.toMain(std::move(fn)); }

void SystemBus::Calls::log(std::string line) const {
    state_.toMain([line = std::move(line)] { foundation::log(line); });
}

// ---- SystemBus ------------------------------------------------------------------------------------

std::shared_ptr<SystemBus> SystemBus::shared() {
    static std::weak_ptr<SystemBus> current;
    if (auto bus = current.lock()) return bus;
    auto bus = std::make_shared<SystemBus>();
    current = bus;
    return bus;
}

SystemBus::SystemBus() : state_(std::make_shared<State>()) {
    // Connections are used from this thread and the bus thread's jobs are made here.
    dbus_threads_init_default();
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    state_->address = address && *address ? address : kDefaultSystemBusAddress;
    thread_ = std::thread([state = state_] { state->run(); });
}

SystemBus::~SystemBus() {
    {
        std::lock_guard lock(state_->mutex);
        state_->letGo = true;
    }
    state_->signal();
    std::unique_lock lock(state_->mutex);
    const bool ended = state_->endedChanged.wait_for(lock, std::chrono::duration<double>(kQuitDeadline),
                                                     [this] { return state_->ended; });
    lock.unlock();
    // A thread still in a call holds its own share of the state and ends when the call does.
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

void SystemBus::perform(Job job) {
    state_->push([job = std::move(job)](State& state) {
        Calls calls(state);
        job(calls);
    });
}

uint64_t SystemBus::subscribe(Match match, std::string what, SignalHandler handler) {
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        std::string rule = matchRule(match);
        state_->subscriptions[id] =
            State::Subscription{std::move(match), std::move(rule), std::move(what), std::move(handler), {}};
    }
    state_->push([id](State& state) { state.subscribed(id); });
    return id;
}

uint64_t SystemBus::followOwner(std::string name, std::string what, OwnerHandler handler) {
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        State::Subscription subscription;
        subscription.match.owner = std::move(name);
        subscription.what = std::move(what);
        subscription.ownerHandler = std::move(handler);
        state_->subscriptions[id] = std::move(subscription);
    }
    state_->push([id](State& state) { state.subscribed(id); });
    return id;
}

void SystemBus::unsubscribe(uint64_t id) {
    std::string rule, owner;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->subscriptions.find(id);
        if (it == state_->subscriptions.end()) return;
        rule = it->second.rule;
        owner = it->second.match.owner;
        state_->subscriptions.erase(it);
    }
    state_->push(
        [id, rule, owner](State& state) {
            if (!state.connection) return;
            // Their answers change nothing: the signals they stop no longer have a handler.
            auto removeMatch = [&state](const std::string& text) {
                DBusMessage* call =
                    dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RemoveMatch");
                if (!call) return;
                const char* argument = text.c_str();
                dbus_message_append_args(call, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
                dbus_connection_send(state.connection, call, nullptr);
                dbus_message_unref(call);
            };
            if (state.matched.erase(id)) removeMatch(rule);
            bool named = false;
            {
                std::lock_guard lock(state.mutex);
                for (const auto& [other, subscription] : state.subscriptions)
                    named = named || subscription.match.owner == owner;
            }
            // A subscription made since follows the name again, in its own task after this one.
            if (!named && state.owners.erase(owner)) removeMatch(ownerChangesRule(owner));
        },
        false);
}

}  // namespace platform
