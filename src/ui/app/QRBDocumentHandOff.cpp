#include "ui/app/QRBDocumentHandOff.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/PrivateFolder.h"
#include "foundation/UTF8.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

struct QRBDocumentHandOff::Client {
    std::string received;
    foundation::FdWatch watch;
    std::shared_ptr<foundation::Timer> timeout;
    uint64_t serial = 0;  // the order of arrival
};

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::optional<std::string> QRBDocumentHandOff::defaultFolder(std::string* error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return std::string(runtime);
    // The user's private folder under the temporary folder, the one the heartbeat uses: another
    // user who made it first (or made it open, or a link) could put a socket of theirs in it.
    return foundation::makePrivateFolder(error);
}

QRBDocumentHandOff::QRBDocumentHandOff(std::string folder, foundation::RunLoop* loop)
    : folder_(std::move(folder)), loop_(loop ? *loop : foundation::RunLoop::main()) {}

QRBDocumentHandOff::~QRBDocumentHandOff() {
    for (auto& [fd, client] : clients_) {
        if (client->timeout) client->timeout->invalidate();
        client->watch.cancel();
        ::close(fd);
    }
    listenWatch_.cancel();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        // Only the holder of the lock owns the socket's name.
        ::unlink(socketPath().c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string QRBDocumentHandOff::socketPath() const { return (std::filesystem::path(folder_) / kSocketName).string(); }

QRBDocumentHandOff::Role QRBDocumentHandOff::claim(const std::vector<std::string>& paths, double timeout) {
    const std::string lockPath = (std::filesystem::path(folder_) / kLockName).string();
    // Without waiting, and looked at once open: only a regular file of the user's is the lock, not
    // a FIFO or a file another user put there.
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (lockFd_ < 0) {
        error_ = "cannot open " + lockPath + ": " + std::strerror(errno);
        return Role::Alone;
    }
    struct stat info {};
    if (::fstat(lockFd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(lockFd_);
        lockFd_ = -1;
        error_ = "cannot use " + lockPath + ": it is not a regular file of this user's";
        return Role::Alone;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        if (!listen()) return Role::Alone;
        return Role::First;
    }
    const int reason = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    if (reason != EWOULDBLOCK) {
        error_ = "cannot lock " + lockPath + ": " + std::strerror(reason);
        return Role::Alone;
    }
    // A document named by mistake is said here, where the person who typed it reads: the running
    // program would only find it missing in an alert of its own.
    std::vector<std::string> openable;
    for (const std::string& path : paths) {
        if (auto why = whyNotOpenable(path))
            notHanded_.push_back({path, *why});
        else
            openable.push_back(path);
    }
    // Nothing left to hand over: an empty request would bring the running program forward.
    if (openable.empty() && !paths.empty()) return Role::Handed;
    return handOff(encode(openable), timeout) ? Role::Handed : Role::Alone;
}

std::optional<std::string> QRBDocumentHandOff::whyNotOpenable(const std::string& path) {
    // Opened as the document's reader opens it, without waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) return std::string("it is not a regular file");
    return std::nullopt;
}

bool QRBDocumentHandOff::listen() {
    const std::string path = socketPath();
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        error_ = "the socket path " + path + " is too long";
        return false;
    }
    // Holding the lock, any socket there is a dead process's.
    ::unlink(path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error_ = "cannot listen on " + path + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    ::chmod(path.c_str(), 0600);
    listenWatch_ = loop_.watchFd(listenFd_, foundation::FdEvent::Readable, [this](uint32_t) { acceptClients(); });
    return true;
}

void QRBDocumentHandOff::acceptClients() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        const bool sameUser =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
        if (!sameUser) {
            ::close(fd);
            continue;
        }
        // A flood of connections may not exhaust the descriptors, nor may clients that never
        // finish keep a later start out: when every slot is taken, the client waiting longest
        // gives its slot to the new one.
        if (clients_.size() >= kMaxClients) {
            auto oldest = std::min_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
                return a.second->serial < b.second->serial;
            });
            foundation::logf(kRefusedFormat, "too many requests at once; the oldest was dropped");
            finishClient(oldest->first, false);
        }
        auto client = std::make_unique<Client>();
        client->serial = ++clientSerial_;
        client->watch = loop_.watchFd(fd, foundation::FdEvent::Readable, [this, fd](uint32_t) { readClient(fd); });
        // A client that never finishes its message is dropped, not waited for: also while a modal
        // alert runs the loop, or it would hold its slot for as long as the alert is up.
        client->timeout =
            loop_.scheduleTimer(kClientTimeout, false, foundation::RunLoopMode::Common, [this, fd](foundation::Timer&) {
                foundation::logf(kRefusedFormat, "the message was not complete in time");
                finishClient(fd, false);
            });
        clients_[fd] = std::move(client);
    }
}

void QRBDocumentHandOff::readClient(int fd) {
    auto found = clients_.find(fd);
    if (found == clients_.end()) return;
    Client& client = *found->second;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (client.received.size() + size_t(n) > kMaxMessage) {
                foundation::logf(kRefusedFormat, "the message is too long");
                finishClient(fd, false);
                return;
            }
            client.received.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;  // the end of the message (or a broken connection, which then gets no paths)
    }
    std::string why;
    const std::optional<std::vector<std::string>> paths = decode(client.received, &why);
    if (!paths) foundation::logf(kRefusedFormat, why.c_str());
    finishClient(fd, paths.has_value());
    if (paths && handler_) handler_(*paths);
}

void QRBDocumentHandOff::finishClient(int fd, bool accepted) {
    auto found = clients_.find(fd);
    if (found == clients_.end()) return;
    if (found->second->timeout) found->second->timeout->invalidate();
    found->second->watch.cancel();
    const char* answer = accepted ? kAccepted : kRefused;
    // One short answer into an empty socket buffer: it does not block.
    [[maybe_unused]] const ssize_t sent = ::send(fd, answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    clients_.erase(found);
}

bool QRBDocumentHandOff::handOff(const std::string& message, double timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(0, left));
    };
    sockaddr_un address;
    if (!fillAddress(socketPath(), address)) {
        error_ = "the socket path " + socketPath() + " is too long";
        return false;
    }
    int fd = -1;
    // The running process may hold the lock before it listens: try again until the deadline.
    for (;;) {
        // Without blocking: a running program whose queue of connections is full would hold a
        // blocking connect past the deadline (for ever, were it hung); it is tried again instead.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error_ = std::string("no socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        const int reason = errno;
        ::close(fd);
        fd = -1;
        if (remainingMs() == 0) {
            error_ = "the running Quorbital does not answer on " + socketPath() + ": " + std::strerror(reason);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    size_t sent = 0;
    while (sent < message.size()) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, remainingMs()) <= 0) break;
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        sent += size_t(n);
    }
    if (sent < message.size()) {
        ::close(fd);
        error_ = "the running Quorbital did not take the request";
        return false;
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    while (answer.size() < 8) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, remainingMs()) <= 0) break;
        char buffer[8];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    ::close(fd);
    if (answer == kAccepted) return true;
    error_ = answer == kRefused ? "the running Quorbital refused the request"
                                : "the running Quorbital did not answer the request";
    return false;
}

std::string QRBDocumentHandOff::encode(const std::vector<std::string>& paths) {
    std::string message = kMagic;
    message.push_back('\0');
    for (const std::string& path : paths) {
        message += path;
        message.push_back('\0');
    }
    return message;
}

std::optional<std::vector<std::string>> QRBDocumentHandOff::decode(const std::string& message, std::string* why) {
    auto refuse = [why](const std::string& reason) -> std::optional<std::vector<std::string>> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const std::string magic = std::string(kMagic) + '\0';
    if (message.size() > kMaxMessage) return refuse("the message is too long");
    if (message.compare(0, magic.size(), magic) != 0) return refuse("it is not a request of Quorbital");
    if (message.back() != '\0') return refuse("the message is cut short");
    std::vector<std::string> paths;
    size_t at = magic.size();
    while (at < message.size()) {
        const size_t end = message.find('\0', at);
        std::string path = message.substr(at, end - at);
        at = end + 1;
        if (paths.size() == kMaxPaths) return refuse("it names more than " + std::to_string(kMaxPaths) + " documents");
        if (path.empty() || path.front() != '/') return refuse("a document path is not absolute");
        if (path.size() > kMaxPathLength) return refuse("a document path is too long");
        if (!foundation::isValidUTF8(path)) return refuse("a document path is not UTF-8");
        for (unsigned char c : path)
            if (c < 0x20 || c == 0x7F) return refuse("a document path holds a control character");
        paths.push_back(std::move(path));
    }
    return paths;
}

std::string QRBDocumentHandOff::handedLine(size_t count) {
    if (count == 0) return "Quorbital is already running: it was asked to bring its window forward.";
    if (count == 1) return "Quorbital is already running: the document was handed to it.";
    return foundation::format("Quorbital is already running: %zu documents were handed to it.", count);
}

std::string QRBDocumentHandOff::notHandedLine(const NotHanded& document) {
    return foundation::format("Quorbital is already running: %s was not handed to it (%s).",
                              foundation::logEscaped(document.path).c_str(), document.reason.c_str());
}

std::vector<std::string> QRBDocumentHandOff::absolutePaths(const std::vector<std::string>& paths,
                                                           const std::string& directory) {
    std::vector<std::string> absolute;
    for (const std::string& path : paths) {
        std::filesystem::path p(path);
        if (p.is_relative()) p = std::filesystem::path(directory) / p;
        absolute.push_back(p.lexically_normal().string());
    }
    return absolute;
}
