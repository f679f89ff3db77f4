#include "zz/ZZHeartbeat.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PrivateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr char kAsk = 'b';
constexpr char kAnswer = 'Y';
// How long one check waits for the answer before leaving it to the next check.
constexpr int kAnswerWaitMs = 250;
// What the server reads of one client before it lets the loop go on: a client that floods it
// must not hold the program's routing.
constexpr size_t kMaxServedPerTurn = 4096;

bool makeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// How long a connection to a socket whose listener's queue is full is tried again: a live server
// that is merely busy takes it within this; one that is hung must not hold the start.
constexpr int kConnectDeadlineMs = 250;

// Refused: nobody listens there (or no socket is there at all); Failed: the question could not be
// asked (no descriptor left, say), which tells nothing of the listener.
enum class Answer { Connected, Busy, Refused, Failed };

// Connects without blocking: a listener whose queue of connections is full (a hung run, one in
// another process namespace) refuses a blocking connect for ever, and a non-blocking one at once
// (EAGAIN), which is tried again until the deadline. `answer` tells such a listener from none. The
// descriptor answered blocks again, as the beats expect.
int connectTo(const std::string& path, Answer* answer = nullptr, int deadlineMs = kConnectDeadlineMs) {
    if (answer) *answer = Answer::Failed;
    sockaddr_un addr;
    if (!makeAddress(path, addr)) return -1;
    for (int waited = 0;; waited += 10) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (answer) *answer = Answer::Connected;
            return fd;
        }
        const int reason = errno;
        ::close(fd);
        if (reason != EAGAIN && reason != EINPROGRESS) {
            if (answer && (reason == ECONNREFUSED || reason == ENOENT)) *answer = Answer::Refused;
            return -1;
        }
        if (answer) *answer = Answer::Busy;
        if (waited >= deadlineMs) return -1;
        ::usleep(10000);
    }
}

// A run killed before it could remove its socket leaves the file behind. Those of runs whose
// process has ended and that nobody answers go; a file whose process runs may be a run that is
// merely busy, and one that is answered belongs to a live run (in another process namespace,
// say), so both stay.
void removeSocketsOfEndedRuns(const std::string& folder) {
    const std::string prefix = std::string(kZZHeartbeatConnectionName) + ".";
    const std::string suffix = ".sock";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        const std::string path = entry.path().string();
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) continue;
        // A full queue is a listener alive but busy: never removed, and not waited for.
        Answer answer;
        if (const int other = connectTo(path, &answer, 0); other >= 0) ::close(other);
        if (answer == Answer::Refused) ::unlink(path.c_str());
    }
}

}  // namespace

std::string ZZHeartbeatProcessName() {
    return std::string(kZZHeartbeatConnectionName) + "." + std::to_string(::getpid());
}

std::string ZZHeartbeatSocketPath(const std::string& name) {
    std::string safe = name;
    for (char& c : safe)
        if (c == '/') c = '_';
    return (fs::path(foundation::privateFolderPath()) / (safe + ".sock")).string();
}

// ---- server ----

std::unique_ptr<ZZHeartbeatServer> ZZHeartbeatServer::newHeartbeatServerWithName(const std::string& name) {
    std::unique_ptr<ZZHeartbeatServer> server(new ZZHeartbeatServer());
    server->path_ = ZZHeartbeatSocketPath(name);
    // One line per failure, saying what is missing: the heartbeat only tells the tablet daemon
    // that this program still runs, and nothing else depends on it.
    auto fail = [&](const std::string& reason) {
        foundation::logf("No heartbeat for the tablet daemon: %s.", reason.c_str());
        return nullptr;
    };
    if (name.empty()) return fail("no name was given");

    // Another user must not take the name or answer in its place.
    std::string error;
    if (!foundation::makePrivateFolder(&error)) return fail("no private folder, " + error);

    removeSocketsOfEndedRuns(foundation::privateFolderPath());

    // A name answered by a live server is taken; a socket file nobody answers is left over from
    // a program that ended without cleaning up.
    Answer answer;
    if (int other = connectTo(server->path_, &answer); other >= 0) ::close(other);
    if (answer == Answer::Connected || answer == Answer::Busy) return fail("another program serves " + server->path_);
    ::unlink(server->path_.c_str());

    // The socket is bound and listening under a private name first and then renamed into place,
    // so a client that sees the name never finds it refusing (bound but not yet listening).
    const std::string staging = server->path_ + "." + std::to_string(::getpid());
    sockaddr_un addr;
    if (!makeAddress(staging, addr)) return fail("the path " + staging + " is too long for a socket");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("no socket, ") + std::strerror(errno));
    ::unlink(staging.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::rename(staging.c_str(), server->path_.c_str()) != 0) {
        const std::string reason = "cannot listen at " + server->path_ + ", " + std::strerror(errno);
        ::close(fd);
        ::unlink(staging.c_str());
        return fail(reason);
    }
    server->listenFd_ = fd;
    ZZHeartbeatServer* raw = server.get();
    server->listenWatch_ = foundation::RunLoop::current().watchFd(fd, EPOLLIN, [raw](uint32_t) { raw->accept(); });
    return server;
}

ZZHeartbeatServer::~ZZHeartbeatServer() {
    listenWatch_.cancel();
    for (auto& p : peers_) {
        p->watch.cancel();
        ::close(p->fd);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

void ZZHeartbeatServer::accept() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->watch = foundation::RunLoop::current().watchFd(fd, EPOLLIN, [this, fd](uint32_t) { serve(fd); });
        peers_.push_back(std::move(peer));
    }
}

void ZZHeartbeatServer::serve(int fd) {
    char buf[64];
    // The descriptor is watched level-triggered: what is left is served at the next turn.
    for (size_t served = 0; served < kMaxServedPerTurn; served += sizeof buf) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == kAsk) {
                    char answer = kAnswer;
                    if (::send(fd, &answer, 1, MSG_NOSIGNAL) != 1) {
                        close(fd);
                        return;
                    }
                }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        close(fd);  // the client went away
        return;
    }
}

void ZZHeartbeatServer::close(int fd) {
    for (auto it = peers_.begin(); it != peers_.end(); ++it)
        if ((*it)->fd == fd) {
            (*it)->watch.cancel();
            ::close(fd);
            peers_.erase(it);
            return;
        }
}

// ---- client ----

std::unique_ptr<ZZHeartbeatClient> ZZHeartbeatClient::initWithName(const std::string& name) {
    if (name.empty()) {
        foundation::log("ERROR: Can't initialize heartbeat client with a nil proxy name.");
        return nullptr;
    }
    const std::string path = ZZHeartbeatSocketPath(name);
    if (!foundation::isPrivateFolder(fs::path(path).parent_path().string())) {
        foundation::logf("The heartbeat's folder %s is not private to this user: not connecting",
                         fs::path(path).parent_path().c_str());
        return nullptr;
    }
    int fd = connectTo(path);
    if (fd < 0) {
        foundation::log("Failed to get root proxy, bailing out.");
        return nullptr;
    }
    std::unique_ptr<ZZHeartbeatClient> client(new ZZHeartbeatClient());
    client->fd_ = fd;
    return client;
}

ZZHeartbeatClient::~ZZHeartbeatClient() {
    stop();
    if (fd_ >= 0) ::close(fd_);
}

void ZZHeartbeatClient::start() {
    updateLastCheck();
    if (timer_) timer_->invalidate();
    timer_ = foundation::RunLoop::current().scheduleTimer(kPollInterval, true, foundation::RunLoopMode::Default,
                                                          [this](foundation::Timer&) { checkHeartbeat(); });
}

void ZZHeartbeatClient::stop() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void ZZHeartbeatClient::updateLastCheck() { lastCheck_ = foundation::RunLoop::current().now(); }

bool ZZHeartbeatClient::beat() {
    char ask = kAsk;
    if (::send(fd_, &ask, 1, MSG_NOSIGNAL) != 1)
        throw foundation::Exception("NSPortTimeoutException", "connection failed");
    bool answered = false;
    pollfd p{fd_, POLLIN, 0};
    int wait = kAnswerWaitMs;
    size_t read = 0;
    while (read<kMaxReadPerBeat&& ::poll(&p, 1, wait)> 0) {
        char buf[16];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) throw foundation::Exception("NSPortTimeoutException", "connection closed");
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            throw foundation::Exception("NSPortTimeoutException", std::strerror(errno));
        }
        read += size_t(n);
        for (ssize_t i = 0; i < n; ++i) answered = answered || buf[i] == kAnswer;
        wait = 0;  // take what else is waiting, up to the bound, then stop
    }
    return answered;
}

void ZZHeartbeatClient::checkHeartbeat() {
    try {
        if (beat()) updateLastCheck();
        if (std::fabs(foundation::RunLoop::current().now() - lastCheck_) > kTimeout)
            throw foundation::Exception("NSGenericException", "Heartbeat check timeout, bailing out.");
    } catch (const foundation::Exception&) {
        stop();
        terminateProcess();
    }
}

void ZZHeartbeatClient::setTerminationSelector(std::function<void()> terminate) {
    if (!terminate) FND_INTERNAL_ERROR("target can't be nil");
    terminate_ = std::move(terminate);
}

void ZZHeartbeatClient::terminateProcess() {
    if (terminate_) terminate_();
}
