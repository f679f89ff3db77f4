#pragma once
// A D-Bus daemon of the test's own, configured as a system bus, listening on a socket in a folder
// of the test; a program is pointed at it with DBUS_SYSTEM_BUS_ADDRESS. And a stand-in service on
// it: a client that owns a name (org.bluez, org.freedesktop.login1), records the calls it gets
// and answers them as the test says, or never.

#include "SystemBusConfig.h"
#include "support/TestSupport.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PrivateSystemBus {
public:
    PrivateSystemBus() { std::ofstream(dir_.file("bus.conf")) << systemBusConfig(dir_.file("bus")); }
    ~PrivateSystemBus() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    // Ends the daemon, as a service manager ends it (SIGTERM); start() starts another on the
    // same socket.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        ::unlink(dir_.file("bus").c_str());
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the daemon takes clients (within 15 s); otherwise why not.
    std::string start() {
        end();
        const char* program = "/usr/bin/dbus-daemon";
        if (access(program, X_OK) != 0) return "needs dbus-daemon";
        const std::string config = "--config-file=" + dir_.file("bus.conf");
        const std::string log = dir_.file("daemon.log");
        pid_ = fork();
        if (pid_ == 0) {
            // Should the test die, its daemon dies with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            execl(program, program, config.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) return "fork failed";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "the daemon ended: " + readFile(log);
            }
            DBusError error;
            dbus_error_init(&error);
            if (DBusConnection* probe = dbus_connection_open_private(address().c_str(), &error)) {
                const bool answered = dbus_bus_register(probe, &error);
                dbus_connection_close(probe);
                dbus_connection_unref(probe);
                dbus_error_free(&error);
                if (answered) return {};
            }
            dbus_error_free(&error);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "the daemon did not answer: " + readFile(log);
    }

    std::string address() const { return "unix:path=" + dir_.file("bus"); }
    // The daemon stops answering anyone, and answers again.
    void stop() const { kill(pid_, SIGSTOP); }
    void resume() const { kill(pid_, SIGCONT); }

private:
    static std::string readFile(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir_;
    pid_t pid_ = -1;
};

// A service on the bus, on a thread of its own. `answer` gets each method call and gives its reply,
// or null for a call it never answers.
class BusStandIn {
public:
    using Answer = std::function<DBusMessage*(DBusMessage* call)>;

    BusStandIn(const std::string& address, const std::string& name, Answer answer) : answer_(std::move(answer)) {
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && dbus_bus_register(connection_, &error) &&
            dbus_bus_request_name(connection_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            thread_ = std::thread([this] { run(); });
        dbus_error_free(&error);
    }
    ~BusStandIn() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    BusStandIn(const BusStandIn&) = delete;
    BusStandIn& operator=(const BusStandIn&) = delete;

    bool ready() const { return thread_.joinable(); }

    // Sends `message` (a signal) from the stand-in's name; takes it over.
    void emit(DBusMessage* message) {
        std::lock_guard lock(mutex_);
        outgoing_.push_back(message);
    }

    // "<member> <path>" of every call so far.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool received(const std::string& call) const {
        for (const auto& c : calls())
            if (c == call) return true;
        return false;
    }

private:
    void run() {
        while (running_) {
            std::deque<DBusMessage*> out;
            {
                std::lock_guard lock(mutex_);
                out.swap(outgoing_);
            }
            for (DBusMessage* message : out) {
                dbus_connection_send(connection_, message, nullptr);
                dbus_message_unref(message);
            }
            dbus_connection_read_write(connection_, 20);
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    {
                        std::lock_guard lock(mutex_);
                        calls_.push_back(std::string(dbus_message_get_member(message)) + " " +
                                         dbus_message_get_path(message));
                    }
                    if (DBusMessage* reply = answer_ ? answer_(message) : nullptr) {
                        dbus_connection_send(connection_, reply, nullptr);
                        dbus_message_unref(reply);
                    }
                }
                dbus_message_unref(message);
            }
            dbus_connection_flush(connection_);
        }
    }

    Answer answer_;
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::deque<DBusMessage*> outgoing_;
    std::vector<std::string> calls_;
    std::thread thread_;
};

}  // namespace testsupport
