#include "platform/desktop/DisplayProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The sockets a display name stands for, in the order Xlib tries them; none known without a
// blocking look-up.
struct DisplaySocket {
    int family = AF_UNIX;
    sockaddr_storage address{};
    socklen_t length = 0;
};
std::optional<std::vector<DisplaySocket>> displaySockets(const std::string& name) {
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = name.substr(0, colon);
    const std::string rest = name.substr(colon + 1);
    const size_t dot = rest.find('.');
    const std::string number = rest.substr(0, dot);
    if (number.empty() || number.size() > 5 || !std::all_of(number.begin(), number.end(), ::isdigit))
        return std::nullopt;
    const int display = std::stoi(number);
    if (host.rfind("unix/", 0) == 0) host = host.substr(5);
    std::vector<DisplaySocket> sockets;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        for (bool abstract : {true, false}) {
            DisplaySocket s;
            auto* un = reinterpret_cast<sockaddr_un*>(&s.address);
            un->sun_family = AF_UNIX;
            const size_t offset = abstract ? 1 : 0;
            std::memcpy(un->sun_path + offset, path.data(), path.size());
            s.length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
            sockets.push_back(s);
        }
        return sockets;
    }
    if (host.rfind("tcp/", 0) == 0) host = host.substr(4);
    if (host == "localhost") host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(6000 + display).c_str(), &hints, &found) != 0) return std::nullopt;
    for (addrinfo* a = found; a; a = a->ai_next) {
        DisplaySocket s;
        s.family = a->ai_family;
        std::memcpy(&s.address, a->ai_addr, a->ai_addrlen);
        s.length = a->ai_addrlen;
        sockets.push_back(s);
    }
    freeaddrinfo(found);
    return sockets;
}

// Waits for `events` on the descriptor until the deadline; whether they came.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// The start of the X handshake: little-endian, protocol 11.0, no authorisation. A server that
// wants one still answers (with a refusal), which is all this asks.
constexpr uint8_t kSetupRequest[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

DisplayAnswer probeSocket(const DisplaySocket& s, std::chrono::steady_clock::time_point deadline) {
    const int fd = socket(s.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return DisplayAnswer::Absent;
    DisplayAnswer answer = DisplayAnswer::Silent;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&s.address), s.length) != 0) {
        const int failure = errno;
        int error = 0;
        socklen_t length = sizeof error;
        // A full backlog (EAGAIN on a local socket) is a listener that does not take connections.
        const DisplayAnswer early = failure == EAGAIN                                            ? DisplayAnswer::Silent
                                    : failure != EINPROGRESS                                     ? DisplayAnswer::Absent
                                    : !waitFor(fd, POLLOUT, deadline)                            ? DisplayAnswer::Silent
                                    : getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ? DisplayAnswer::Absent
                                    : error != 0                                                 ? DisplayAnswer::Absent
                                                 : DisplayAnswer::Unknown;
        if (early != DisplayAnswer::Unknown) {
            close(fd);
            return early;
        }
    }
    if (send(fd, kSetupRequest, sizeof kSetupRequest, MSG_NOSIGNAL) == ssize_t(sizeof kSetupRequest) &&
        waitFor(fd, POLLIN, deadline)) {
        // Any byte, or the end of the connection: something that speaks and does not hang.
        answer = DisplayAnswer::Answers;
    }
    close(fd);
    return answer;
}

}  // namespace

DisplayAnswer probeDisplay(const std::string& name, double seconds) {
    const auto sockets = displaySockets(name);
    if (!sockets) return DisplayAnswer::Unknown;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // As Xlib goes: the first socket that takes the connection is the one it talks to.
    for (const auto& s : *sockets) {
        const DisplayAnswer answer = probeSocket(s, deadline);
        if (answer != DisplayAnswer::Absent) return answer;
    }
    return DisplayAnswer::Absent;
}

}  // namespace platform
