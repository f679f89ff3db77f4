#include "platform/joystick/SocketJoystickDriver.h"

#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "foundation/RunLoop.h"

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// A connect, send or receive that failed this way met a service that holds its socket but does not
// take or answer in time (stopped, or swapped out): it is late, not gone.
bool silentFailure(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }

// A connected socket to the service on `path`, or -1 with errno telling why (EPERM: another user's
// socket). Whoever answers must be the user's own service: a socket another user made would
// otherwise receive every command.
int connectToService(const std::string& path, int flags) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) return -1;
    if (!(flags & SOCK_NONBLOCK)) {
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(SocketJoystickDriver::kAnswerTimeout);
        timeout.tv_usec =
            static_cast<suseconds_t>((SocketJoystickDriver::kAnswerTimeout - double(timeout.tv_sec)) * 1e6);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    // A service whose queue of connections is full refuses at once rather than hold a
    // non-blocking caller.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        foundation::logOfKind("joystick.foreign-peer",
                              foundation::format(SocketJoystickDriver::kForeignServiceFormat, path.c_str(),
                                                 unsigned(peer.uid), int(peer.pid)));
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t statusOf(const std::string& reply) {
    uint32_t code = joystickd::kIOReturnBadArgument;
    if (reply.size() >= sizeof code) std::memcpy(&code, reply.data(), sizeof code);
    return code;
}

}  // namespace

// One connection to the service for lookups and questions, shared by the joysticks of a lookup;
// reopened when it broke. A lookup off the main thread and the main thread's questions take turns
// on it.
class SocketJoystickDriver::Connection {
public:
    explicit Connection(std::string path) : path_(std::move(path)) {}
    ~Connection() { disconnect(); }

    void disconnect() {
        std::lock_guard lock(mutex_);
        disconnectLocked();
    }

    // The process at the other end, when it runs as this user (anyone else's is none of ours).
    std::optional<pid_t> peer() {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0 ||
            credentials.uid != ::getuid())
            return std::nullopt;
        return credentials.pid;
    }

    // The answer to one request; none when the service cannot be reached or does not answer in
    // time, and then `silent` tells whether a service holds the socket but did not take or answer
    // the request in time. A connection that broke (the service restarted) is reopened once.
    std::optional<std::string> ask(const std::string& request, bool* silent = nullptr) {
        std::lock_guard lock(mutex_);
        if (silent) *silent = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connect()) {
                if (silent) *silent = silentFailure(errno);
                return std::nullopt;
            }
            if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                const int error = errno;
                disconnectLocked();
                if (silentFailure(error)) {
                    if (silent) *silent = true;
                    return std::nullopt;
                }
                continue;
            }
            char reply[joystickd::kMaxPacket];
            ssize_t n;
            do n = ::recv(fd_, reply, sizeof reply, 0);
            while (n < 0 && errno == EINTR);
            if (n > 0) return std::string(reply, static_cast<size_t>(n));
            const int error = errno;
            // A late answer would be taken for the next request's: start afresh.
            disconnectLocked();
            // The request may have been applied before the service went: only a connection that
            // was closed before it got there is worth a second try.
            if (n < 0) {
                if (silent) *silent = silentFailure(error);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    bool connect() {
        if (fd_ >= 0) return true;
        fd_ = connectToService(path_, 0);
        return fd_ >= 0;
    }
    void disconnectLocked() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
};

// The commands of every joystick of the service, on a non-blocking connection of their own whose
// answers the run loop reads as they come: the routing that sends a command never waits for the
// service. Answers come in the order of the commands, so the oldest unanswered command is the one
// an answer belongs to, and a connection never has more answers than commands.
//
// The channel keeps the latest state of each control. A command left unanswered for
// kAnswerTimeout is counted lost, with everything sent after it on that connection: the
// connection is closed (the service puts what it set back to rest) and a new one sends the latest
// state of every control again, one command at a time until the service answers; this repeats
// every kAnswerTimeout while it is silent. A connection that answers what it was not asked is
// closed the same way, and the next one is made kAnswerTimeout later. Main thread only.
class SocketJoystickDriver::CommandChannel {
public:
    explicit CommandChannel(std::string path) : path_(std::move(path)) {}
    ~CommandChannel() {
        if (timer_) timer_->invalidate();
        disconnect();
    }
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    void setRefusalHandler(uint8_t handle, devices::JoystickService::RefusalHandler handler) {
        refusalHandlers_[handle] = std::move(handler);
    }

    // Answers 0 once the command is sent or waits its turn; kJoystickNotResponding when no
    // service can be reached (the command is dropped, but stays the control's latest state).
    int send(uint8_t handle, const devices::JoystickCommand& command) {
        const uint64_t key = keyOf(handle, command);
        state_[key] = {handle, command};
        queue({key, handle, command, 0.0});
        noticeLoss();
        if (pump(false) != Reach::Gone) {
            armTimer();
            return 0;
        }
        // Nothing can be sent: the service is gone. This command is the caller's to report, the
        // others that waited are told to their joysticks.
        dropPending(key);
        return devices::kJoystickNotResponding;
    }

    // At quit: everything that waits is handed to the service at once, whatever it has left
    // unanswered, and its answers are awaited until the deadline.
    void flush(double timeout) {
        const double deadline = monotonicSeconds() + timeout;
        for (;;) {
            if (pump(true) == Reach::Gone) return dropPending(std::nullopt);
            if (pending_.empty() && unanswered_.empty()) return;
            const double left = deadline - monotonicSeconds();
            if (left <= 0) return;
            const int milliseconds = std::max(1, std::min(static_cast<int>(left * 1000), 50));
            if (fd_ < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                continue;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, milliseconds) > 0) readAnswers();
        }
    }

private:
    struct Entry {
        uint64_t key;
        uint8_t handle;
        devices::JoystickCommand command;
        double sentAt;
    };
    struct Control {
        uint8_t handle;
        devices::JoystickCommand command;
    };
    // Whether the service can be reached: a service that holds its socket but does not take a
    // connection is silent, one whose socket is gone (or another user's) is gone.
    enum class Reach { Reached, Later, Gone };

    // A control of a joystick: the axes together, each button and each analog button apart.
    static uint64_t keyOf(uint8_t handle, const devices::JoystickCommand& command) {
        uint32_t word = 0, index = 0;
        std::memcpy(&word, command.data(), 4);
        if (word != 2) std::memcpy(&index, command.data() + 4, 4);
        return (uint64_t(handle) << 56) | (uint64_t(word & 0xFFFFFF) << 32) | index;
    }

    // The later state of a control replaces the one not yet sent, in its place.
    void queue(const Entry& entry) {
        auto waiting =
            std::find_if(pending_.begin(), pending_.end(), [&entry](const Entry& e) { return e.key == entry.key; });
        if (waiting != pending_.end())
            waiting->command = entry.command;
        else
            pending_.push_back(entry);
    }

    void refuse(const Entry& entry, int error) {
        const auto handler = refusalHandlers_.find(entry.handle);
        if (handler != refusalHandlers_.end() && handler->second) handler->second(entry.command, error);
    }

    void dropPending(std::optional<uint64_t> callers) {
        std::deque<Entry> dropped;
        dropped.swap(pending_);
        for (const Entry& entry : dropped)
            if (entry.key != callers) refuse(entry, devices::kJoystickNotResponding);
    }

    // A command unanswered for the answer time-out is lost: said once until the service answers
    // again, and the latest state goes again on a new connection.
    void noticeLoss() {
        if (unanswered_.empty() || monotonicSeconds() - unanswered_.front().sentAt < kAnswerTimeout) return;
        // Once per silence; a service that falls silent again and again is summarised.
        if (!silent_)
            foundation::logOfKind("joystick.silent",
                                  foundation::format(kSilentServiceFormat, path_.c_str(), kAnswerTimeout));
        silent_ = true;
        disconnect();
    }

    Reach connect() {
        fd_ = connectToService(path_, SOCK_NONBLOCK);
        if (fd_ < 0) {
            const bool silent = silentFailure(errno);
            gone_ = !silent;
            // A service too busy to take the connection is asked again after the answer time-out.
            if (silent) reconnectAfter_ = monotonicSeconds() + kAnswerTimeout;
            return silent ? Reach::Later : Reach::Gone;
        }
        gone_ = false;
        watch_ = foundation::RunLoop::main().watchFd(fd_, foundation::FdEvent::Readable,
                                                     [this](uint32_t) { answersArrived(); });
        if (restore_)
            for (const auto& [key, control] : state_) queue({key, control.handle, control.command, 0.0});
        restore_ = false;
        return Reach::Reached;
    }

    // What was sent on a connection that is gone has no answer to wait for; and the service puts
    // back to rest what a closed connection set (or it is a service started afresh), so the next
    // connection sends the latest state of every control again.
    void disconnect() {
        watch_.cancel();
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        unanswered_.clear();
        restore_ = true;
    }

    // Sends what waits, oldest first, while few answers are due (one while the service is
    // silent; any number with `whole`). Gone when the service cannot be reached.
    Reach pump(bool whole) {
        bool reconnected = false;
        for (;;) {
            if (fd_ < 0) {
                if (pending_.empty() && !restore_) return Reach::Reached;
                if (!whole && monotonicSeconds() < reconnectAfter_) return Reach::Later;
                if (const Reach reach = connect(); reach != Reach::Reached) return reach;
            }
            if (pending_.empty() || (!whole && unanswered_.size() >= (silent_ ? 1 : kMaxUnanswered)))
                return Reach::Reached;
            Entry& entry = pending_.front();
            char request[2 + sizeof(devices::JoystickCommand)] = {char(joystickd::kSetProperties), char(entry.handle)};
            std::memcpy(request + 2, entry.command.data(), entry.command.size());
            const ssize_t sent = ::send(fd_, request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(sizeof request)) {
                entry.sentAt = monotonicSeconds();
                unanswered_.push_back(entry);
                pending_.pop_front();
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // The socket's buffer is full: the rest goes when answers make room.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return Reach::Reached;
            // The service went (or restarted): one new connection is worth a try.
            disconnect();
            if (reconnected) return Reach::Gone;
            reconnected = true;
        }
    }

    // At most kMaxAnswersPerTurn, so that a service answering without end cannot hold the loop.
    void readAnswers() {
        for (size_t read = 0; read < kMaxAnswersPerTurn && fd_ >= 0; ++read) {
            char reply[joystickd::kMaxPacket];
            const ssize_t n = ::recv(fd_, reply, sizeof reply, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return disconnect();
            if (unanswered_.empty()) {
                // Not our service's answer: whatever it sends is not to be trusted, nor read on.
                foundation::logOfKind("joystick.unasked-answer",
                                      foundation::format(kUnaskedAnswerFormat, path_.c_str()));
                disconnect();
                reconnectAfter_ = monotonicSeconds() + kAnswerTimeout;
                return;
            }
            if (silent_) {
                silent_ = false;
                foundation::logOfKind("joystick.answers-again",
                                      foundation::format(kServiceAnswersAgainFormat, path_.c_str()));
            }
            const Entry entry = unanswered_.front();
            unanswered_.pop_front();
            if (const uint32_t status = statusOf(std::string(reply, static_cast<size_t>(n))); status != 0) {
                // A refused command is not the joystick's state: it is not sent again.
                const auto kept = state_.find(entry.key);
                if (kept != state_.end() && kept->second.command == entry.command) state_.erase(kept);
                refuse(entry, static_cast<int>(status));
            }
        }
    }

    void answersArrived() {
        readAnswers();
        if (pump(false) == Reach::Gone) dropPending(std::nullopt);
        armTimer();
    }

    // Wakes the channel when the oldest command's answer is due, or when a connection may be
    // tried again for what waits.
    void armTimer() {
        const double now = monotonicSeconds();
        double due;
        if (!unanswered_.empty())
            due = unanswered_.front().sentAt + kAnswerTimeout;
        else if (fd_ < 0 && !gone_ && (!pending_.empty() || restore_))
            due = std::max(reconnectAfter_, now + kAnswerTimeout / 10);
        else
            return;
        if (timer_ && timer_->isValid() && timerDue_ <= due) return;
        if (timer_) timer_->invalidate();
        timerDue_ = due;
        timer_ = foundation::RunLoop::main().scheduleTimer(std::max(due - now, 0.001), false,
                                                           foundation::RunLoopMode::Common,
                                                           [this](foundation::Timer&) { timerFired(); });
    }

    void timerFired() {
        timer_.reset();
        noticeLoss();
        if (pump(false) == Reach::Gone) dropPending(std::nullopt);
        armTimer();
    }

    std::string path_;
    int fd_ = -1;
    foundation::FdWatch watch_;
    bool silent_ = false;
    // The service was not there at the last try: it is tried again at the next command.
    bool gone_ = false;
    // The connection closed: the next one sends the latest state of every control again.
    bool restore_ = false;
    double reconnectAfter_ = 0;
    std::shared_ptr<foundation::Timer> timer_;
    double timerDue_ = 0;
    std::deque<Entry> pending_;
    std::deque<Entry> unanswered_;
    std::map<uint64_t, Control> state_;
    std::map<uint8_t, devices::JoystickService::RefusalHandler> refusalHandlers_;
};

namespace {

class SocketJoystick final : public devices::JoystickService {
public:
    SocketJoystick(std::shared_ptr<SocketJoystickDriver::Connection> connection,
                   std::shared_ptr<SocketJoystickDriver::CommandChannel> commands, uint8_t handle)
        : connection_(std::move(connection)), commands_(std::move(commands)), handle_(handle) {}

    std::optional<uint8_t> joystickID() const override {
        std::string request{char(joystickd::kGetProperty), char(handle_)};
        request += joystickd::kJoystickIDKey;
        const auto reply = connection_->ask(request);
        if (!reply || reply->size() != 12 || statusOf(*reply) != 0) return std::nullopt;
        int64_t value;
        std::memcpy(&value, reply->data() + 4, sizeof value);
        if (value < 0 || value > 255) return std::nullopt;
        return static_cast<uint8_t>(value);
    }

    int send(const devices::JoystickCommand& command) override { return commands_->send(handle_, command); }
    void setRefusalHandler(RefusalHandler handler) override {
        commands_->setRefusalHandler(handle_, std::move(handler));
    }

private:
    std::shared_ptr<SocketJoystickDriver::Connection> connection_;
    std::shared_ptr<SocketJoystickDriver::CommandChannel> commands_;
    uint8_t handle_;
};

}  // namespace

SocketJoystickDriver::SocketJoystickDriver()
    : SocketJoystickDriver(joystickd::registrySocketPath(),
                           foundation::Resources::pathForHelper(joystickd::kServiceProgram)) {}

SocketJoystickDriver::SocketJoystickDriver(std::string socketPath, std::string serviceProgram)
    : SocketJoystickDriver(std::move(socketPath), std::move(serviceProgram), systemRuleFolders(), shippedRulePath()) {}

SocketJoystickDriver::SocketJoystickDriver(std::string socketPath, std::string serviceProgram,
                                           std::vector<std::string> ruleFolders, std::string shippedRule)
    : socketPath_(std::move(socketPath)),
      serviceProgram_(std::move(serviceProgram)),
      ruleFolders_(std::move(ruleFolders)),
      shippedRule_(std::move(shippedRule)),
      connection_(std::make_shared<Connection>(socketPath_)),
      commands_(std::make_shared<CommandChannel>(socketPath_)) {}

std::vector<std::string> SocketJoystickDriver::systemRuleFolders() {
    // Where udev reads rules: the administrator's, the runtime's and the packages' folders.
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

std::string SocketJoystickDriver::shippedRulePath() {
    const std::filesystem::path program = foundation::Resources::executableDirectory();
    // Beside the program in the build tree, in share/quorbital/ where an install puts it.
    for (const std::filesystem::path& candidate :
         {program / joystickd::kUdevRuleName, program / ".." / "share" / "quorbital" / joystickd::kUdevRuleName}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
            return std::filesystem::weakly_canonical(candidate, ec).string();
    }
    return joystickd::kUdevRuleName;
}

namespace {

// A path as one word of a shell command.
std::string shellWord(const std::string& text) {
    if (!text.empty() &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
            std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

constexpr const char* kReloadRules = "sudo udevadm control --reload && sudo udevadm trigger --sysname-match=uhid";

}  // namespace

devices::JoystickDriver::Installation SocketJoystickDriver::installation() const {
    Installation installation;
    installation.programPath = serviceProgram_;
    installation.programInstalled = ::access(serviceProgram_.c_str(), X_OK) == 0;
    std::string installedRule;
    for (const std::string& folder : ruleFolders_) {
        std::error_code ec;
        const std::filesystem::path rule = std::filesystem::path(folder) / joystickd::kUdevRuleName;
        if (std::filesystem::is_regular_file(rule, ec)) {
            installedRule = rule.string();
            break;
        }
    }
    installation.permissionInstalled = !installedRule.empty();
    const std::string target = ruleFolders_.empty() ? std::string("/etc/udev/rules.d") : ruleFolders_.front();
    installation.grantCommands = "sudo modprobe uhid\nsudo install -m 644 " + shellWord(shippedRule_) + " " +
                                 shellWord(target + "/") + "\n" + kReloadRules;
    if (!installedRule.empty())
        installation.revokeCommands = "sudo rm " + shellWord(installedRule) + "\n" + kReloadRules;
    return installation;
}

std::optional<std::string> SocketJoystickDriver::runningVersion() {
    reapService();
    const auto reply = connection_->ask(std::string(1, char(joystickd::kGetVersion)));
    if (!reply) return std::nullopt;
    // A service of a release that did not answer this, or an answer that is no version.
    if (statusOf(*reply) != 0 || reply->size() <= 4 || reply->size() > 4 + 64) return std::string("0");
    std::string version = reply->substr(4);
    for (char c : version)
        if (c < 0x21 || c > 0x7E) return std::string("0");
    return version;
}

std::string SocketJoystickDriver::ownVersion() const { return foundation::Resources::runningVersion(); }

std::string SocketJoystickDriver::stopDriver(double timeout) {
    reapService();
    const std::optional<pid_t> pid = connection_->peer();
    if (!pid) return {};
    connection_->disconnect();
    // A service inside this very process (tests run one so) is not a program to end.
    if (*pid == ::getpid()) return std::string(joystickd::kServiceProgram) + " runs inside this program";
    if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH)
        return "cannot stop " + std::string(joystickd::kServiceProgram) + " (process " + std::to_string(*pid) +
               "): " + std::strerror(errno);
    // Gone once nothing answers on its socket any more (it removes the socket as it ends).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        if (servicePid_ == *pid) reapService();
        const std::optional<pid_t> still = connection_->peer();
        connection_->disconnect();
        if (!still || *still != *pid) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string(joystickd::kServiceProgram) + " (process " + std::to_string(*pid) + ") did not stop within " +
           std::to_string(int(timeout * 1000)) + " ms";
}

SocketJoystickDriver::~SocketJoystickDriver() { reapService(); }

void SocketJoystickDriver::flush(double timeout) { commands_->flush(timeout); }

void SocketJoystickDriver::reapService() {
    pid_t pid = servicePid_;
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0) servicePid_.compare_exchange_strong(pid, -1);
}

devices::JoystickDriver::Lookup SocketJoystickDriver::findJoysticks() {
    reapService();
    bool silent = false;
    const auto reply = connection_->ask(std::string(1, char(joystickd::kMatch)) + joystickd::kDeviceClassName, &silent);
    if (!reply) {
        Lookup none;
        none.silent = silent;
        return none;
    }
    if (const uint32_t status = statusOf(*reply); status != 0) return {static_cast<int>(status), {}};
    Lookup lookup;
    for (size_t i = 4; i < reply->size(); ++i)
        lookup.services.push_back(
            std::make_shared<SocketJoystick>(connection_, commands_, static_cast<uint8_t>((*reply)[i])));
    return lookup;
}

std::string SocketJoystickDriver::startDriver(double timeout) {
    const Lookup running = findJoysticks();
    if (!running.services.empty()) return {};
    // Another service cannot take the socket of one that holds it: it would end at once.
    if (running.silent) return foundation::format(kServiceDoesNotAnswerFormat, socketPath_.c_str(), kAnswerTimeout);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the service stays when this program's terminal or group is signalled.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    std::vector<std::string> arguments = {serviceProgram_, "--socket", socketPath_};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, serviceProgram_.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return "cannot start " + serviceProgram_ + ": " + std::strerror(spawned);
    servicePid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno == ECHILD)) {
            servicePid_ = -1;
            // Another service may have won the race for the socket: its joysticks are as good.
            if (!findJoysticks().services.empty()) return {};
            if (ended == pid && WIFEXITED(status))
                return serviceProgram_ + " ended with status " + std::to_string(WEXITSTATUS(status)) +
                       " (its message is in the log above)";
            return serviceProgram_ + " ended before publishing its joysticks";
        }
        if (!findJoysticks().services.empty()) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A service that cannot come up in time is not left half started.
    ::kill(pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
        ended = ::waitpid(pid, nullptr, WNOHANG) != 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    servicePid_ = -1;
    return serviceProgram_ + " did not publish its joysticks within " + std::to_string(int(timeout * 1000)) + " ms";
}

}  // namespace platform
