#include "platform/joystick/SocketJoystickDriver.h"

#include "drivers/joystick/JoystickRegistryProtocol.h"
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
        return true;
    }
    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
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
    : socketPath_(std::move(socketPath)),
      serviceProgram_(std::move(serviceProgram)),
      connection_(std::make_shared<Connection>(socketPath_)) {}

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
