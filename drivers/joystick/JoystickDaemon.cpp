#include "drivers/joystick/JoystickDaemon.h"

#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/PrivateFolder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace joystickd {

namespace {

std::string status(uint32_t code) { return std::string(reinterpret_cast<const char*>(&code), sizeof code); }

}  // namespace

JoystickDaemon::JoystickDaemon(std::vector<int> uhidFds, vantrel_driver_QuorbitalHID::LogSink log)
    : log_(std::move(log)) {
    for (size_t i = 0; i < uhidFds.size(); ++i) {
        if (i >= static_cast<size_t>(kJoystickCount)) {
            ::close(uhidFds[i]);
            continue;
        }
        joysticks_.push_back(std::make_unique<vantrel_driver_QuorbitalHID>(
            static_cast<uint8_t>(i), [this](std::string_view line) { this->log(std::string(line)); }));
        uhids_.push_back(std::make_unique<UhidDevice>(uhidFds[i], *joysticks_.back()));
    }
}

JoystickDaemon::~JoystickDaemon() {
    for (const auto& client : clients_) ::close(client.fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
}

void JoystickDaemon::log(const std::string& line) const {
    if (log_)
        log_(line);
    else
        // A client can have a command refused thousands of times a second.
        foundation::logOfKind("joystickd." + line.substr(0, 48), line);
}

bool JoystickDaemon::start(const std::string& socketPath, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "the socket path " + socketPath + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    // Another user must not be able to take the name first, nor replace the socket: the folder is
    // the user's and no one else may write in it.
    const std::string folder = std::filesystem::path(socketPath).parent_path().string();
    if (folder == foundation::privateFolderPath() && !foundation::makePrivateFolder(&error)) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 022) != 0) {
        error = "the folder " + folder + " of the socket is not private to this user (others could replace it)";
        return false;
    }

    // A service that answers there already owns the joysticks; a socket nobody answers on is
    // what a service that died left behind. Asked without blocking: a service whose queue of
    // connections is full (hung) would hold a blocking connect for ever, and is alive all the same.
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe >= 0) {
        const bool answered = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int reason = errno;
        ::close(probe);
        if (answered || reason == EAGAIN) {
            error = "another joystick service is already running on " + socketPath +
                    (answered ? "" : " (it takes no more connections)");
            return false;
        }
        if (reason == ECONNREFUSED) ::unlink(socketPath.c_str());
    }

    for (size_t i = 0; i < uhids_.size(); ++i)
        if (!uhids_[i]->create()) {
            error = "cannot create the device \"" + joysticks_[i]->newProductString() + "\": " + std::strerror(errno);
            return false;
        }

    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // Only the user's own programs drive the joysticks, also where the socket is not in the
    // user's private runtime folder.
    ::chmod(socketPath.c_str(), 0600);
    socketPath_ = socketPath;
    return true;
}

std::string JoystickDaemon::answer(const uint8_t* request, size_t size, uint64_t client) {
    if (size < 1) return status(kIOReturnBadArgument);
    switch (request[0]) {
    case kMatch: {
        const std::string className(reinterpret_cast<const char*>(request + 1), size - 1);
        std::string reply = status(kIOReturnSuccess);
        if (className == kDeviceClassName)
            for (size_t i = 0; i < joysticks_.size(); ++i) reply.push_back(static_cast<char>(i));
        return reply;
    }
    case kGetProperty: {
        if (size < 2) return status(kIOReturnBadArgument);
        if (request[1] >= joysticks_.size()) return status(kIOReturnNoDevice);
        const std::string key(reinterpret_cast<const char*>(request + 2), size - 2);
        if (key != kJoystickIDKey) return status(kIOReturnNotFound);
        const int64_t value = joysticks_[request[1]]->joystickID();
        return status(kIOReturnSuccess) + std::string(reinterpret_cast<const char*>(&value), sizeof value);
    }
    case kSetProperties: {
        if (size < 2) return status(kIOReturnBadArgument);
        if (request[1] >= joysticks_.size()) return status(kIOReturnNoDevice);
        const uint32_t result = joysticks_[request[1]]->setProperties(request + 2, size - 2);
        if (result == kIOReturnSuccess && client != 0 && size >= 2 + kCommandSize) {
            uint32_t word;
            int32_t index;
            std::memcpy(&word, request + 2, 4);
            std::memcpy(&index, request + 6, 4);
            if (word <= 2) holders_[{request[1], word, word == 2 ? 0 : index}] = client;
        }
        return status(result);
    }
    case kGetVersion:
        if (size != 1) return status(kIOReturnBadArgument);
        return status(kIOReturnSuccess) + QUORBITAL_BUILD_VERSION;
    default: return status(kIOReturnBadArgument);
    }
}

void JoystickDaemon::acceptClients() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            log(foundation::format(kForeignPeerFormat, unsigned(peer.uid), int(peer.pid), unsigned(::getuid())));
            ::close(fd);
            continue;
        }
        if (clients_.size() >= kMaxClients) {
            // Full: the connection silent longest makes room. Idle connections of a runaway client
            // cannot lock out the program, whose requests reconnect when theirs was closed.
            auto idlest = std::min_element(clients_.begin(), clients_.end(), [](const Client& a, const Client& b) {
                return a.lastActive < b.lastActive;
            });
            log("All " + std::to_string(kMaxClients) +
                " connections are in use: the one silent longest is closed for a new one");
            dropClient(*idlest);
            clients_.erase(idlest);
        }
        clients_.push_back({fd, ++round_, ++lastClientID_, {}});
    }
}

bool JoystickDaemon::sendWaitingAnswers(Client& client) {
    while (!client.waitingAnswers.empty()) {
        const std::string& reply = client.waitingAnswers.front();
        if (::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
        }
        client.waitingAnswers.pop_front();
    }
    return true;
}

bool JoystickDaemon::serveClient(Client& client) {
    if (!sendWaitingAnswers(client)) return false;
    // A client that does not read its answers is not read either, until they have gone.
    while (client.waitingAnswers.size() < kMaxWaitingAnswers) {
        uint8_t packet[kMaxPacket];
        iovec part{packet, sizeof packet};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(client.fd, &message, MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) return false;
        std::string reply = (message.msg_flags & MSG_TRUNC) ? status(kIOReturnBadArgument)
                                                            : answer(packet, static_cast<size_t>(n), client.id);
        // Answers go in the order of the requests: behind those that wait, if any.
        client.waitingAnswers.push_back(std::move(reply));
        if (!sendWaitingAnswers(client)) return false;
    }
    return true;
}

void JoystickDaemon::dropClient(const Client& client) {
    ::close(client.fd);
    for (auto held = holders_.begin(); held != holders_.end();) {
        if (held->second != client.id) {
            ++held;
            continue;
        }
        const auto [joystick, word, index] = held->first;
        uint8_t rest[kCommandSize] = {};
        std::memcpy(rest, &word, 4);
        if (word == 2)
            for (size_t axis = 0; axis < 4; ++axis) {
                rest[4 + 2 * axis] = 0xFF;
                rest[5 + 2 * axis] = 0x7F;
            }
        else
            std::memcpy(rest + 4, &index, 4);
        if (joystick < joysticks_.size()) joysticks_[joystick]->setProperties(rest, sizeof rest);
        held = holders_.erase(held);
    }
}

bool JoystickDaemon::runOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    for (const auto& uhid : uhids_) fds.push_back({uhid->fd(), POLLIN, 0});
    const size_t firstSocket = fds.size();
    if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
    for (const auto& client : clients_)
        fds.push_back({client.fd,
                       short((client.waitingAnswers.size() < kMaxWaitingAnswers ? POLLIN : 0) |
                             (client.waitingAnswers.empty() ? 0 : POLLOUT)),
                       0});
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return true;
    for (size_t i = 0; i < uhids_.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (!uhids_[i]->handleEvent()) {
            log("The kernel closed the device \"" + joysticks_[i]->newProductString() + "\".");
            return false;
        }
    }
    std::vector<int> gone;
    for (size_t i = firstSocket; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == listenFd_) {
            acceptClients();
            continue;
        }
        auto client =
            std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fds[i].fd; });
        // Closed by an accept of this round to make room.
        if (client == clients_.end()) continue;
        client->lastActive = ++round_;
        // Hung up: what it asked and did not read the answer of is for no one now; and served
        // after a newer connection of its program, it would undo what that one set.
        if ((fds[i].revents & (POLLHUP | POLLERR)) != 0 || !serveClient(*client)) gone.push_back(fds[i].fd);
    }
    for (int fd : gone) {
        const auto client =
            std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; });
        if (client == clients_.end()) continue;
        dropClient(*client);
        clients_.erase(client);
    }
    // Summaries of the lines the bounded log only counted.
    foundation::flushLogSummaries();
    return true;
}

int JoystickDaemon::run(int stopFd) {
    for (;;) {
        pollfd stop{stopFd, POLLIN, 0};
        if (stopFd >= 0 && ::poll(&stop, 1, 0) > 0) return 0;
        // The stop descriptor is looked at between rounds, each at most this long.
        if (!runOnce(100)) return 1;
    }
}

}  // namespace joystickd
