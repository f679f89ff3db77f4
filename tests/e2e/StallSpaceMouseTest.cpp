// The 3D mouse daemon never holds routing: a headless run that looks for its daemon every two
// seconds meets a daemon that never answers (its queue of connections has one place left and it
// takes no connection), for six seconds, while the probe routes a thousand messages a second.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "document/QuorbitalCore.h"
#include "foundation/Format.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;
// Longer than the run's look for the daemon (every 2 s), long enough that a wait on the daemon
// shows; the longest wait allowed is generous so that a loaded machine cannot fail it.
constexpr unsigned kSilentMicroseconds = 6000000;
constexpr double kGenerousWait = 1.0;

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

    EXPECT_LT(figures.longestWait, kGenerousWait) << figures.describe() << "\n" << program.output();
    EXPECT_EQ(figures.lost, 0u) << figures.describe() << "\n" << program.output();
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kExitTimeout), 0) << program.output();
}

}  // namespace
