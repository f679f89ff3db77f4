#include "platform/SystemBus.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

}  // namespace

struct SystemBus::State {
    struct Subscription {
        std::string rule;
        std::string interface;
        std::string member;
        std::string what;
        SignalHandler handler;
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
        if (!letGo) foundation::RunLoop::main().post(std::move(fn));
    }

    // ---- the bus thread's own
    void run();
    void connect();
    void disconnect();
    void addMatch(uint64_t id, const Subscription& subscription);
    void readSignals();

    std::mutex mutex;
    std::condition_variable endedChanged;
    std::deque<Task> tasks;
    std::map<uint64_t, Subscription> subscriptions;
    uint64_t nextId = 1;
    bool letGo = false;
    bool ended = false;
    // A task waiting in `tasks` needs the bus.
    bool connectFirst = false;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Read from the environment on the main thread, where it may be changed.
    std::string address;

    DBusConnection* connection = nullptr;
    // The subscriptions whose match the connection holds.
    std::set<uint64_t> matched;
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
        toMain([] {
            if (!reported.exchange(true)) foundation::log(kNoSystemBusText);
        });
        return;
    }
    matched.clear();
    std::vector<std::pair<uint64_t, Subscription>> current;
    {
        std::lock_guard lock(mutex);
        current.assign(subscriptions.begin(), subscriptions.end());
    }
    for (const auto& [id, subscription] : current) addMatch(id, subscription);
}

void SystemBus::State::disconnect() {
    if (!connection) return;
    // Closing sends nothing and waits for nothing.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
    matched.clear();
}

void SystemBus::State::addMatch(uint64_t id, const Subscription& subscription) {
    if (!connection || matched.count(id)) return;
    DBusMessage* call =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch");
    if (!call) return;
    const char* rule = subscription.rule.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kDaemonTimeoutMs, &error);
    dbus_message_unref(call);
    if (reply) {
        dbus_message_unref(reply);
        matched.insert(id);
    } else {
        std::string line = subscription.what + ": " + (error.message ? error.message : "no reply");
        toMain([line] { foundation::log(line); });
    }
    dbus_error_free(&error);
}

void SystemBus::State::readSignals() {
    if (!connection) return;
    dbus_connection_read_write(connection, 0);
    Calls calls(*this);
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
            std::vector<SignalHandler> handlers;
            {
                std::lock_guard lock(mutex);
                for (const auto& [id, subscription] : subscriptions)
                    if (dbus_message_is_signal(message, subscription.interface.c_str(), subscription.member.c_str()))
                        handlers.push_back(subscription.handler);
            }
            for (const auto& handler : handlers) handler(message, calls);
        }
        dbus_message_unref(message);
    }
    // A daemon that went away: the next job connects again.
    if (!dbus_connection_get_is_connected(connection)) disconnect();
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
        if (needsBus && !connection && !leaving) connect();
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
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) continue;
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

uint64_t SystemBus::subscribe(std::string rule, std::string interface, std::string member, std::string what,
                              SignalHandler handler) {
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->subscriptions[id] = State::Subscription{std::move(rule), std::move(interface), std::move(member),
                                                        std::move(what), std::move(handler)};
    }
    state_->push([id](State& state) {
        State::Subscription subscription;
        {
            std::lock_guard lock(state.mutex);
            auto it = state.subscriptions.find(id);
            if (it == state.subscriptions.end()) return;
            subscription = it->second;
        }
        state.addMatch(id, subscription);
    });
    return id;
}

void SystemBus::unsubscribe(uint64_t id) {
    std::string rule;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->subscriptions.find(id);
        if (it == state_->subscriptions.end()) return;
        rule = it->second.rule;
        state_->subscriptions.erase(it);
    }
    state_->push(
        [id, rule](State& state) {
            if (!state.connection || !state.matched.erase(id)) return;
            DBusMessage* call =
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RemoveMatch");
            if (!call) return;
            const char* text = rule.c_str();
            dbus_message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            // Its answer changes nothing: the signals it stops no longer have a handler.
            dbus_connection_send(state.connection, call, nullptr);
            dbus_message_unref(call);
        },
        false);
}

}  // namespace platform
