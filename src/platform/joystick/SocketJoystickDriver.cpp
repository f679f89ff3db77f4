#include "platform/joystick/SocketJoystickDriver.h"

#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

// One connection to the service, shared by the joysticks of a lookup; reopened when it broke.
class SocketJoystickDriver::Connection {
public:
    explicit Connection(std::string path) : path_(std::move(path)) {}
    ~Connection() { disconnect(); }

    bool connect() {
        if (fd_ >= 0) return true;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(kAnswerTimeout);
        timeout.tv_usec = static_cast<suseconds_t>((kAnswerTimeout - double(timeout.tv_sec)) * 1e6);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            disconnect();
            return false;
        }
        // Whoever answers must be the user's own service: a socket another user made would
        // otherwise receive every command.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            foundation::logOfKind("joystick.foreign-peer", foundation::format(kForeignServiceFormat, path_.c_str(),
                                                                              unsigned(peer.uid), int(peer.pid)));
            disconnect();
            return false;
        }
        return true;
    }
    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The process at the other end, when it runs as this user (anyone else's is none of ours).
    std::optional<pid_t> peer() {
        if (!connect()) return std::nullopt;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0 ||
            credentials.uid != ::getuid())
            return std::nullopt;
        return credentials.pid;
    }

    // The answer to one request; none when the service cannot be reached or does not answer in
    // time. A connection that broke (the service restarted) is reopened once.
    std::optional<std::string> ask(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connect()) return std::nullopt;
            if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                disconnect();
                continue;
            }
            char reply[joystickd::kMaxPacket];
            ssize_t n;
            do n = ::recv(fd_, reply, sizeof reply, 0);
            while (n < 0 && errno == EINTR);
            if (n > 0) return std::string(reply, static_cast<size_t>(n));
            // A late answer would be taken for the next request's: start afresh.
            disconnect();
            // The request may have been applied before the service went: only a connection that
            // was closed before it got there is worth a second try.
            if (n < 0) return std::nullopt;
        }
        return std::nullopt;
    }

private:
    std::string path_;
    int fd_ = -1;
};

namespace {

uint32_t statusOf(const std::string& reply) {
    uint32_t code = joystickd::kIOReturnBadArgument;
    if (reply.size() >= sizeof code) std::memcpy(&code, reply.data(), sizeof code);
    return code;
}

class SocketJoystick final : public devices::JoystickService {
public:
    SocketJoystick(std::shared_ptr<SocketJoystickDriver::Connection> connection, uint8_t handle)
        : connection_(std::move(connection)), handle_(handle) {}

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

    int send(const devices::JoystickCommand& command) override {
        std::string request{char(joystickd::kSetProperties), char(handle_)};
        request.append(reinterpret_cast<const char*>(command.data()), command.size());
        const auto reply = connection_->ask(request);
        if (!reply) return devices::kJoystickNotResponding;
        return static_cast<int>(statusOf(*reply));
    }

private:
    std::shared_ptr<SocketJoystickDriver::Connection> connection_;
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
      connection_(std::make_shared<Connection>(socketPath_)) {}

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
        if (servicePid_ == *pid && ::waitpid(servicePid_, nullptr, WNOHANG) != 0) servicePid_ = -1;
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

void SocketJoystickDriver::reapService() {
    if (servicePid_ > 0 && ::waitpid(servicePid_, nullptr, WNOHANG) != 0) servicePid_ = -1;
}

devices::JoystickDriver::Lookup SocketJoystickDriver::findJoysticks() {
    reapService();
    const auto reply = connection_->ask(std::string(1, char(joystickd::kMatch)) + joystickd::kDeviceClassName);
    if (!reply) return {};
    if (const uint32_t status = statusOf(*reply); status != 0) return {static_cast<int>(status), {}};
    Lookup lookup;
    for (size_t i = 4; i < reply->size(); ++i)
        lookup.services.push_back(std::make_shared<SocketJoystick>(connection_, static_cast<uint8_t>((*reply)[i])));
    return lookup;
}

std::string SocketJoystickDriver::startDriver(double timeout) {
    if (!findJoysticks().services.empty()) return {};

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
