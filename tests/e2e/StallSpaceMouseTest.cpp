// The 3D mouse daemon never holds routing, while the probe routes a thousand messages a second: a
// headless run that looks for its daemon every two seconds meets a daemon that never answers (its
// queue of connections has one place left and it takes no connection) for six seconds, and a
// daemon that sends motion as fast as its socket takes it for as long.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "document/QuorbitalCore.h"
#include "foundation/Format.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;
// Longer than the run's look for the daemon (every 2 s), long enough that a wait on the daemon
// shows; the longest wait allowed is generous so that a loaded machine cannot fail it.
constexpr unsigned kSilentMicroseconds = 6000000;
constexpr double kGenerousWait = 1.0;
// A flood may hold routing for a share of its events a turn; the rest of the bound is a loaded
// machine's preemption.
constexpr double kShareWait = 0.5;

TEST(StallSpaceMouse, ADaemonThatNeverAnswersHoldsNoRouting) {
    e2e::ProgramFolder dir;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = probe.writeDocument(dir, port);
    const std::string socketPath = dir.file("spnav.sock");

    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path, "-SpaceNavigatorConnectAtStartup", "YES"},
                              dir.environment({{"SPNAV_SOCKET", socketPath}}));
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    const std::string looking =
        foundation::format(QuorbitalCore::kSpaceMouseRetryFormat, QuorbitalCore::kSpaceMouseRetryInterval);
    ASSERT_TRUE(program.waitForOutput(looking, 10)) << program.output();
    ASSERT_TRUE(probe.waitUntilRouting(port, 10)) << program.output();

    probe.start(port);
    // A queue of no more than one waiting connection, which the run's look takes; the library's
    // connection after it would wait for a place.
    const int daemon = testsupport::listenUnix(socketPath, SOCK_STREAM, 0);
    ASSERT_GE(daemon, 0);
    usleep(kSilentMicroseconds);
    // The daemon goes: whatever waited on it is let go.
    ::close(daemon);
    ::unlink(socketPath.c_str());
    const auto figures = probe.stop();

    EXPECT_TRUE(figures.heldLessThan(kGenerousWait)) << program.output();
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kExitTimeout), 0) << program.output();
}

TEST(StallSpaceMouse, ADaemonThatFloodsHoldsNoRouting) {
    e2e::ProgramFolder dir;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = probe.writeDocument(dir, port);
    const std::string socketPath = dir.file("spnav.sock");
    const int daemon = testsupport::listenUnix(socketPath, SOCK_STREAM | SOCK_NONBLOCK, 4);
    ASSERT_GE(daemon, 0);

    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path, "-SpaceNavigatorConnectAtStartup", "YES"},
                              dir.environment({{"SPNAV_SOCKET", socketPath}}));
    ASSERT_TRUE(probe.programRoutes(program, port, kStartTimeout, 10));

    // The daemon's thread: motion goes in blocks, as fast as they are taken, to every connection
    // that stays (the program's; those that only asked whether the daemon is there are closed).
    std::atomic<bool> flooding{true};
    std::atomic<size_t> sentBytes{0};
    std::thread flood([&] {
        const std::vector<std::array<int32_t, 8>> block(4096, std::array<int32_t, 8>{0, 250, 0, 0, 0, 0, 0, 16});
        std::vector<int> clients;
        while (flooding) {
            for (int fd; (fd = ::accept4(daemon, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
                clients.push_back(fd);
            for (auto it = clients.begin(); it != clients.end();) {
                const ssize_t sent = ::send(*it, block.data(), block.size() * sizeof block[0], MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    ::close(*it);
                    it = clients.erase(it);
                    continue;
                }
                if (sent > 0) sentBytes += size_t(sent);
                ++it;
            }
            if (clients.empty()) usleep(1000);
        }
        for (const int fd : clients) ::close(fd);
    });

    probe.start(port);
    usleep(kSilentMicroseconds);
    const auto figures = probe.stop();
    flooding = false;
    flood.join();
    ::close(daemon);

    EXPECT_GT(sentBytes.load(), size_t(1) << 20) << "the program never took the daemon's events";
    EXPECT_TRUE(figures.heldLessThan(kShareWait)) << program.output();
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kExitTimeout), 0) << program.output();
}

}  // namespace
