#include "zz/ZZHeartbeat.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PrivateFolder.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

std::string uniqueName(const char* what) { return std::string("test_") + what + "_" + std::to_string(::getpid()); }

// Runs a heartbeat server in a separate process and waits until it answers.
struct ServerProcess {
    pid_t pid = -1;
    explicit ServerProcess(const std::string& name) {
        pid = ::fork();
        if (pid == 0) {
            execl(HEARTBEAT_SERVER_PROGRAM, HEARTBEAT_SERVER_PROGRAM, name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {  // at most 5 s
            if (std::filesystem::exists(ZZHeartbeatSocketPath(name))) break;
            ::usleep(10000);
        }
    }
    void signal(int sig) { ::kill(pid, sig); }
    ~ServerProcess() {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        int status;
        ::waitpid(pid, &status, 0);
    }
};

// Runs the main loop in real time until `done` or the limit; returns the seconds it ran.
double runUntil(const std::function<bool()>& done, double limit) {
    auto& loop = foundation::RunLoop::main();
    double start = loop.now();
    loop.runUntil(done, limit);
    return loop.now() - start;
}

}  // namespace

TEST(ZZHeartbeat, ClientForAnUnregisteredNameIsNil) {
    foundation::LogCapture log;
    EXPECT_EQ(ZZHeartbeatClient::initWithName(uniqueName("nobody")), nullptr);
    EXPECT_TRUE(log.contains("Failed to get root proxy, bailing out."));
    EXPECT_EQ(ZZHeartbeatClient::initWithName(""), nullptr);
    EXPECT_TRUE(log.contains("ERROR: Can't initialize heartbeat client with a nil proxy name."));
}

TEST(ZZHeartbeat, ANameServedByALiveServerCannotBeTakenTwice) {
    std::string name = uniqueName("twice");
    auto first = ZZHeartbeatServer::newHeartbeatServerWithName(name);
    ASSERT_TRUE(first);
    foundation::LogCapture log;
    EXPECT_EQ(ZZHeartbeatServer::newHeartbeatServerWithName(name), nullptr);
    // One line, with the reason.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No heartbeat for the tablet daemon: another program serves " +
                                                    ZZHeartbeatSocketPath(name) + "."});
    first.reset();
    EXPECT_TRUE(ZZHeartbeatServer::newHeartbeatServerWithName(name)) << "the name is free again once released";
}

TEST(ZZHeartbeat, BeatsKeepTheClientAliveAndAKilledServerEndsItAtTheNextCheck) {
    std::string name = uniqueName("killed");
    ServerProcess server(name);
    auto client = ZZHeartbeatClient::initWithName(name);
    ASSERT_TRUE(client);
    EXPECT_THROW(client->setTerminationSelector(nullptr), foundation::Exception);
    int terminated = 0;
    client->setTerminationSelector([&] { ++terminated; });
    client->start();
    double before = client->lastCheck();
    runUntil([&] { return client->lastCheck() > before; }, 3.0);
    EXPECT_GT(client->lastCheck(), before) << "a beat was answered";
    EXPECT_EQ(terminated, 0);

    server.signal(SIGKILL);
    double took = runUntil([&] { return terminated > 0; }, 8.0);
    EXPECT_EQ(terminated, 1);
    EXPECT_LE(took, 2.6) << "the first check after the connection failed ends it";
    runUntil([] { return false; }, 2.5);
    EXPECT_EQ(terminated, 1) << "only once";
}

TEST(ZZHeartbeat, ServerThatStopsAnsweringEndsTheClientBetweenTwoAndSixSeconds) {
    std::string name = uniqueName("stopped");
    ServerProcess server(name);
    auto client = ZZHeartbeatClient::initWithName(name);
    ASSERT_TRUE(client);
    int terminated = 0;
    client->setTerminationSelector([&] { ++terminated; });
    client->start();
    server.signal(SIGSTOP);
    double took = runUntil([&] { return terminated > 0; }, 9.0);
    EXPECT_EQ(terminated, 1);
    EXPECT_GE(took, 2.0);
    EXPECT_LE(took, 6.5);
}

// A server that keeps sending must not hold the daemon's loop: one check reads a bounded amount,
// takes the answer and returns; the rest waits for the next beat. What the check left unread is
// what the server's side of the socket still holds.
TEST(ZZHeartbeat, ACheckReadsABoundedAmountOfAServerThatKeepsSending) {
    std::string error;
    ASSERT_TRUE(foundation::makePrivateFolder(&error)) << error;
    const std::string name = uniqueName("flood");
    const std::string path = ZZHeartbeatSocketPath(name);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    auto client = ZZHeartbeatClient::initWithName(name);
    ASSERT_NE(client, nullptr);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    const std::string answers(65536, 'Y');
    ASSERT_EQ(::send(server, answers.data(), answers.size(), MSG_DONTWAIT), ssize_t(answers.size()));

    bool ended = false;
    client->setTerminationSelector([&] { ended = true; });
    client->checkHeartbeat();
    EXPECT_FALSE(ended) << "the answer was taken";
    int unread = 0;
    ASSERT_EQ(::ioctl(server, SIOCOUTQ, &unread), 0);
    EXPECT_GE(unread, int(answers.size() - ZZHeartbeatClient::kMaxReadPerBeat)) << "read on past the bound";
    client.reset();
    ::close(server);
    ::close(listener);
    ::unlink(path.c_str());
}

// The private folder: one the user owns but others may enter is made 0700; one another user
// owns is refused by the server and the client alike, and logged.
TEST(ZZHeartbeat, TheFolderIsMadePrivateOrRefused) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    testsupport::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string folder = dir.file("quorbital");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    {
        auto server = ZZHeartbeatServer::newHeartbeatServerWithName(uniqueName("private"));
        EXPECT_NE(server, nullptr);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    if (::getuid() == 0) {
        foundation::LogCapture log;
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(ZZHeartbeatServer::newHeartbeatServerWithName(uniqueName("foreign")), nullptr);
        // One line, with the reason.
        ASSERT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("No heartbeat for the tablet daemon: no private folder, ")) << log.lines()[0];
        EXPECT_TRUE(log.contains("belongs to user 65534")) << log.lines()[0];
        EXPECT_EQ(ZZHeartbeatClient::initWithName(uniqueName("foreign")), nullptr);
        EXPECT_TRUE(log.contains("is not private to this user"));
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// A run that was killed leaves its socket file behind. The next server's start removes those of
// runs whose process no longer runs and that nobody answers; anything else stays.
TEST(ZZHeartbeat, AStartRemovesTheSocketsOfRunsThatNoLongerRun) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    testsupport::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ASSERT_TRUE(foundation::makePrivateFolder());

    // A process that has ended, and one that runs.
    const pid_t ended = ::fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        _exit(0);
    }
    const std::string endedName = std::string(kZZHeartbeatConnectionName) + "." + std::to_string(ended);
    const std::string runningName = std::string(kZZHeartbeatConnectionName) + "." + std::to_string(running);
    // A socket file bound and closed is what a killed run leaves; a listening one is answered.
    auto socketFile = [](const std::string& path, bool listening) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        if (listening) {
            EXPECT_EQ(::listen(fd, 1), 0);
            return fd;
        }
        ::close(fd);
        return -1;
    };
    const struct {
        std::string path;
        bool listening;
        bool removed;
    } cases[] = {
        {ZZHeartbeatSocketPath(endedName), false, true},
        // Its process runs: it may be a run that merely does not answer now.
        {ZZHeartbeatSocketPath(runningName), false, false},
        // Answered (a run in another process namespace would look ended here).
        {ZZHeartbeatSocketPath(endedName + "0"), true, false},
        // Not a heartbeat of a run.
        {ZZHeartbeatSocketPath(uniqueName("named")), false, false},
        {dir.file("quorbital/" + endedName + ".sock.txt"), false, false},
    };
    std::vector<int> listeners;
    for (const auto& c : cases)
        if (const int fd = socketFile(c.path, c.listening); fd >= 0) listeners.push_back(fd);

    auto server = ZZHeartbeatServer::newHeartbeatServerWithName(uniqueName("start"));
    ASSERT_TRUE(server);
    for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(c.path), c.removed) << c.path;
    EXPECT_TRUE(std::filesystem::exists(server->path()));

    server.reset();
    for (int fd : listeners) ::close(fd);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// A listener whose queue of connections is full (a hung run, or one in another process namespace
// whose process looks ended from here) is alive: a start neither waits on it for ever nor removes
// its socket, and a name it holds is taken.
TEST(ZZHeartbeat, AListenerWithAFullQueueHoldsNoStartAndKeepsItsSocket) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    testsupport::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ASSERT_TRUE(foundation::makePrivateFolder());
    const pid_t ended = ::fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

    const struct {
        const char* what;
        std::string busyName;  // the name the full listener holds
        std::string startName;
        bool starts;
    } cases[] = {
        {"an ended run's socket", std::string(kZZHeartbeatConnectionName) + "." + std::to_string(ended),
         uniqueName("beside"), true},
        {"the name asked for", uniqueName("busy"), uniqueName("busy"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ZZHeartbeatSocketPath(c.busyName);
        const int listener = testsupport::listenUnix(path, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        const auto queued = testsupport::fillListenQueue(path, SOCK_STREAM);
        ASSERT_TRUE(queued) << "the queue never filled";

        const std::optional<int> status = testsupport::exitStatusWithin(
            10, [&] { return ZZHeartbeatServer::newHeartbeatServerWithName(c.startName) ? 0 : 1; });
        EXPECT_TRUE(status) << "the start waited on the full listener";
        if (status) {
            EXPECT_EQ(*status == 0, c.starts);
        }
        EXPECT_TRUE(std::filesystem::exists(path)) << "a live listener's socket was removed";
        for (int fd : *queued) ::close(fd);
        ::close(listener);
        ::unlink(path.c_str());
        ::unlink(ZZHeartbeatSocketPath(c.startName).c_str());
    }
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
