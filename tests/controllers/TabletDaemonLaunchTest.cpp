// A document's tablet daemon: launched with the command line of the mouse-lock mode and this
// program's heartbeat name, one at a time, restarted once per new target, never beside a previous
// daemon that has not ended, and started again (at most once every few seconds) when it ends by
// itself while its document routes.
#include "controllers/QRBWacomManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/support/FiringTestSupport.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/tablet/FakeTabletDaemonLauncher.h"
#include "support/TestSupport.h"
#include "zz/ZZHeartbeat.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using devices::DeviceLayers;

class TabletDaemonLaunchTest : public ::testing::Test {
protected:
    void useFakeLauncher() {
        DeviceLayers layers;
        layers.tabletDaemon = launcher;
        DeviceLayers::install(layers);
    }
    void TearDown() override {
        DeviceLayers::reset();
        foundation::UserDefaults::standard().setArguments(std::vector<std::string>{});
        ::unsetenv("QUORBL_PENMOND_STUB_RECORD");
    }
    static void preferences(std::vector<std::string> arguments) {
        foundation::UserDefaults::standard().setArguments(arguments);
    }

    std::shared_ptr<platform::FakeTabletDaemonLauncher> launcher =
        std::make_shared<platform::FakeTabletDaemonLauncher>();
    const std::string url = "osc.udp://127.0.0.1:8000";
};

TEST_F(TabletDaemonLaunchTest, EachModeGetsItsCommandLine) {
    useFakeLauncher();
    struct Case {
        const char* mode;
        std::optional<std::vector<std::string>> arguments;
    };
    // Every run of the program serves a heartbeat of its own, which its daemons watch.
    const std::string heartbeat = "quorbl_heartbeat." + std::to_string(::getpid());
    const Case cases[] = {
        {"-1", std::nullopt},
        {"0", std::vector<std::string>{"-TargetURL", url, "-MouseLockMode", "0", "-HeartbeatName", heartbeat}},
        {"2", std::vector<std::string>{"-TargetURL", url, "-MouseLockMode", "2", "-KeyCode", "49", "-ModifierFlags",
                                       "1048576", "-HeartbeatName", heartbeat}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        preferences({"-WacomMouseLockMode", c.mode, "-WacomKeyCode", "49", "-WacomModifiers", "1048576"});
        const size_t before = launcher->launched().size();
        QRBWacomManager tablet(url);
        tablet.start();
        ASSERT_EQ(launcher->launched().size(), before + (c.arguments ? 1 : 0));
        if (c.arguments) {
            EXPECT_EQ(launcher->launched().back()->arguments, *c.arguments);
        }
        tablet.stop();
    }
}

TEST_F(TabletDaemonLaunchTest, ANewTargetRestartsOnceAfterThePreviousDaemonEnded) {
    useFakeLauncher();
    preferences({"-WacomMouseLockMode", "0"});
    QRBWacomManager tablet;
    tablet.setTargetURL(url);
    tablet.setTargetURL(url);
    tablet.start();
    ASSERT_EQ(launcher->launched().size(), 1u) << "the same URL again, or a start while one runs, starts none";

    tablet.setTargetURL(std::string("osc.udp://127.0.0.1:9000"));
    ASSERT_EQ(launcher->launched().size(), 2u);
    EXPECT_TRUE(launcher->launched()[0]->wasTerminated());
    EXPECT_FALSE(launcher->launched()[0]->isRunning());
    EXPECT_EQ(launcher->launched()[1]->othersRunningAtLaunch, 0u) << "the new daemon never runs beside the old one";
}

// A daemon that does not end when told to (stopped, swapped out) holds no routing: the next one
// is launched once it ended, or after kExitWait whatever it does, and said.
TEST_F(TabletDaemonLaunchTest, ADaemonSlowToEndHoldsNoRoutingAndTheNextComesWhenItEnded) {
    useFakeLauncher();
    preferences({"-WacomMouseLockMode", "0"});
    foundation::LogCapture log;
    QRBWacomManager tablet(url);
    tablet.start();
    const auto& launched = launcher->launched();
    ASSERT_EQ(launched.size(), 1u);
    launched[0]->linger();
    tablet.setTargetURL(std::string("osc.udp://127.0.0.1:9000"));
    ASSERT_EQ(launched.size(), 1u) << "the routing thread waited for the old daemon";
    EXPECT_TRUE(launched[0]->wasTerminated());
    launched[0]->exit();
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return launched.size() == 2; }, 10));
    EXPECT_EQ(launched[1]->othersRunningAtLaunch, 0u);
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "has not ended yet"), 0u);

    // One that never ends is given kExitWait, then the next starts anyway.
    launched[1]->linger();
    tablet.setTargetURL(url);
    EXPECT_EQ(launched.size(), 2u);
    ASSERT_TRUE(
        foundation::RunLoop::main().runUntil([&] { return launched.size() == 3; }, QRBWacomManager::kExitWait + 10));
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "has not ended yet"), 1u);
    EXPECT_EQ(launched[2]->arguments.at(1), url);
    tablet.stop();
}

// A daemon that dies while routing goes on (an X error, a crash) comes back, logged, but never
// more often than once per restart interval; one stopped with its document stays stopped.
TEST_F(TabletDaemonLaunchTest, ADaemonThatEndsWhileItsDocumentRoutesIsStartedAgain) {
    firing::VirtualMainLoop loop;
    foundation::LogCapture log;
    useFakeLauncher();
    preferences({"-WacomMouseLockMode", "0"});
    QRBWacomManager tablet(url);
    tablet.start();
    ASSERT_EQ(launcher->launched().size(), 1u);

    loop.advanceInSteps(QRBWacomManager::kRestartInterval + 1, 0.5);
    EXPECT_EQ(launcher->launched().size(), 1u) << "a running daemon is left alone";
    launcher->launched().back()->exit();
    loop.advanceInSteps(QRBWacomManager::kWatchInterval + 0.5, 0.5);
    ASSERT_EQ(launcher->launched().size(), 2u);
    EXPECT_EQ(launcher->launched().back()->arguments, launcher->launched().front()->arguments);
    EXPECT_TRUE(log.contains(QRBWacomManager::kRestartMessage));

    // Dying again at once: the next start waits for the interval, and each further daemon that
    // dies at once waits twice as long as the last, up to the longest interval; a daemon that
    // runs for a while brings the wait back to the interval.
    // Seconds until the next launch, in the loop's half-second steps (at most 200).
    auto untilLaunch = [&] {
        const size_t before = launcher->launched().size();
        double waited = 0;
        while (launcher->launched().size() == before && waited < 200) {
            loop.advanceInSteps(0.5, 0.5);
            waited += 0.5;
        }
        return waited;
    };
    const double kI = QRBWacomManager::kRestartInterval, kLongest = QRBWacomManager::kLongestRestartInterval;
    // How long each daemon runs, and how long after its launch the next one comes.
    const std::pair<double, double> runs[] = {{0, kI},       {0, 2 * kI},   {0, 4 * kI},        {0, 8 * kI},
                                              {0, kLongest}, {0, kLongest}, {3 * kI, kLongest}, {0, kI}};
    for (const auto& [life, wait] : runs) {
        SCOPED_TRACE(testing::Message() << "life " << life << ", wait " << wait);
        // A launch came less than half a second ago.
        if (life > 0) loop.advanceInSteps(life, 0.5);
        launcher->launched().back()->exit();
        const double waited = untilLaunch();
        // The daemon is looked at once a second.
        EXPECT_GE(waited, wait - life - 1);
        EXPECT_LE(waited, wait - life + 1.5);
    }

    tablet.stop();
    const size_t launched = launcher->launched().size();
    launcher->launched().back()->exit();
    loop.advanceInSteps(2 * QRBWacomManager::kRestartInterval, 0.5);
    EXPECT_EQ(launcher->launched().size(), launched) << "routing stopped: the daemon is not wanted";
}

// The launcher of child processes, with a stub daemon beside the test program.
TEST_F(TabletDaemonLaunchTest, TheDaemonProcessGetsItsArgumentsAndIsReaped) {
    testsupport::TempDir dir;
    const std::string record = dir.file("arguments");
    ::setenv("QUORBL_PENMOND_STUB_RECORD", record.c_str(), 1);
    preferences({"-WacomMouseLockMode", "2", "-WacomKeyCode", "12", "-WacomModifiers", "131072"});

    auto readRecord = [&] {
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::filesystem::remove(record);
        return lines;
    };

    QRBWacomManager tablet(url);
    tablet.start();
    ASSERT_TRUE(tablet.task());
    EXPECT_EQ(readRecord(),
              (std::vector<std::string>{"-TargetURL", url, "-MouseLockMode", "2", "-KeyCode", "12", "-ModifierFlags",
                                        "131072", "-HeartbeatName", ZZHeartbeatProcessName()}));

    const auto first = tablet.task();
    tablet.setTargetURL(std::string("osc.udp://127.0.0.1:9000"));
    // The next one comes through the loop, once the first has ended.
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return tablet.task() != nullptr; }, 10));
    EXPECT_FALSE(first->isRunning()) << "ended and reaped before the next one started";
    EXPECT_EQ(readRecord().at(1), "osc.udp://127.0.0.1:9000");

    const auto second = tablet.task();
    tablet.stop();
    EXPECT_TRUE(second->waitUntilExit(10.0));
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child left to reap";
    EXPECT_EQ(errno, ECHILD);
}

// A daemon that can never run (here the stub, which ends at once when no test asked for it) is
// started again a few times, then given up, said once; asking for it again starts it again.
TEST_F(TabletDaemonLaunchTest, ADaemonThatEndsAtOnceEveryTimeIsGivenUpUntilAskedForAgain) {
    firing::VirtualMainLoop loop;
    foundation::LogCapture log;
    preferences({"-WacomMouseLockMode", "0"});
    QRBWacomManager tablet(url);
    tablet.start();
    size_t launches = 0;
    std::shared_ptr<devices::TabletDaemon> seen;
    // Far longer than the waits between starts add up to.
    for (double waited = 0; waited < 20 * QRBWacomManager::kLongestRestartInterval; waited += 0.5) {
        if (tablet.task() && tablet.task() != seen) {
            seen = tablet.task();
            ++launches;
            ASSERT_TRUE(seen->waitUntilExit(10.0));
        }
        loop.advanceInSteps(0.5, 0.5);
    }
    EXPECT_EQ(launches, size_t(QRBWacomManager::kQuickEndsBeforeGivingUp));
    size_t told = 0;
    for (const auto& line : log.lines()) told += line.find("is not started again") != std::string::npos;
    EXPECT_EQ(told, 1u) << "given up, and said so once";

    // A start of routing, a mode change or a new document asks for it again.
    tablet.restart();
    ASSERT_TRUE(tablet.task());
    EXPECT_NE(tablet.task(), seen);
    tablet.task()->waitUntilExit(10.0);
    tablet.stop();
}

}  // namespace
