// The tablet daemon as a process: it lives as long as the application's heartbeat, removes its
// driver contexts however it ends, and gives up when it can reach neither the heartbeat nor a
// usable driver. Each test serves the heartbeat from a process of its own in a runtime folder of
// its own, so that no other program's heartbeat is involved.
#include "e2e/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& fragment) {
    size_t n = 0;
    for (const auto& line : lines) n += line.find(fragment) != std::string::npos;
    return n;
}

class PenmondProcessTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) {
        extra["XDG_RUNTIME_DIR"] = dir.path();
        extra["XDG_CONFIG_HOME"] = dir.path();
        extra["PENMOND_FAKE_RECORD"] = record();
        return extra;
    }
    std::string record() const { return dir.file("events.txt"); }

    std::unique_ptr<e2e::ChildProcess> startHeartbeat(const std::string& name = "quorbl_heartbeat") {
        auto server = std::make_unique<e2e::ChildProcess>(HEARTBEAT_SERVER_PROGRAM, std::vector<std::string>{name},
                                                          environment());
        EXPECT_TRUE(server->waitForOutput("ready", 10.0));
        return server;
    }

    std::unique_ptr<e2e::ChildProcess> startDaemon(const std::vector<std::string>& arguments,
                                                   std::map<std::string, std::string> extra = {}) {
        return std::make_unique<e2e::ChildProcess>(PENMOND_FAKE_PROGRAM, arguments, environment(std::move(extra)));
    }

    // Waits until the record holds `count` lines containing `fragment`, at most `timeout` seconds.
    bool waitForRecord(const std::string& fragment, size_t count, double timeout) {
        const auto end = Clock::now() + std::chrono::duration<double>(timeout);
        while (Clock::now() < end) {
            if (countContaining(linesOf(record()), fragment) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    testsupport::TempDir dir;
};

TEST_F(PenmondProcessTest, ALostHeartbeatEndsTheDaemonWithinSixSecondsAndItsContextsAreRemoved) {
    auto heartbeat = startHeartbeat();
    auto daemon = startDaemon({});
    ASSERT_TRUE(daemon->waitForOutput("+++ Using Tablet Driver Version: 6.2.5 +++", 10.0)) << daemon->output();
    ASSERT_TRUE(waitForRecord("core/crel", 2, 10.0));

    heartbeat->sendSignal(SIGKILL);
    const auto killed = Clock::now();
    const auto status = daemon->tryWait(6.0);
    ASSERT_TRUE(status.has_value()) << "still running 6 s after the heartbeat went";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - killed).count(), 6.0);
    const auto events = linesOf(record());
    EXPECT_EQ(countContaining(events, "core/delo ----=CTxt(id 101)"), 1u);
    EXPECT_EQ(countContaining(events, "core/delo ----=CTxt(id 102)"), 1u);
}

// Two runs of the program, each serving its own heartbeat: the daemon watches the one it was
// named and ends with it, while the other run's beat goes on.
TEST_F(PenmondProcessTest, TheDaemonEndsWithTheHeartbeatItIsNamedNotAnotherRunsOne) {
    auto first = startHeartbeat("quorbl_heartbeat.1001");
    auto second = startHeartbeat("quorbl_heartbeat.1002");
    auto daemon = startDaemon({"-HeartbeatName", "quorbl_heartbeat.1002"});
    ASSERT_TRUE(waitForRecord("core/crel", 2, 10.0)) << daemon->output();

    second->sendSignal(SIGKILL);
    const auto status = daemon->tryWait(6.0);
    ASSERT_TRUE(status.has_value()) << "still running 6 s after its own program went";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(first->isRunning());
}

TEST_F(PenmondProcessTest, SIGTERMEndsTheDaemonTheOrderlyWay) {
    auto heartbeat = startHeartbeat();
    auto daemon = startDaemon({"-TargetURL", "osc.udp://127.0.0.1:9/", "-MouseLockMode", "0"});
    ASSERT_TRUE(waitForRecord("core/crel", 2, 10.0)) << daemon->output();
    daemon->sendSignal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(10.0), 0);
    const auto events = linesOf(record());
    EXPECT_EQ(countContaining(events, "core/delo"), 2u);
    EXPECT_EQ(events.back().rfind("core/delo", 0), 0u) << "nothing is sent after the last removal";
}

TEST_F(PenmondProcessTest, AHeartbeatThatCannotBeMadeTwiceEndsWithStatus255) {
    const auto started = Clock::now();
    auto daemon = startDaemon({});
    EXPECT_EQ(daemon->waitForExit(10.0), 255);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - started).count(), 0.9) << "it waited before the retry";
    const std::string output = daemon->output();
    EXPECT_NE(output.find("Error: Heartbeat client cannot be initialized, wait and try again."), std::string::npos);
    EXPECT_NE(output.find("Error: Heartbeat client cannot be initialized, bailing out."), std::string::npos);
    EXPECT_TRUE(linesOf(record()).empty()) << "the driver is never asked";
}

TEST_F(PenmondProcessTest, ADriverOlderThanFiveEndsTheDaemonRightAfterStart) {
    auto heartbeat = startHeartbeat();
    auto daemon = startDaemon({}, {{"PENMOND_FAKE_MAJOR", "4"}});
    EXPECT_EQ(daemon->waitForExit(10.0), 0);
    EXPECT_NE(daemon->output().find("No tablet drivers present"), std::string::npos);
    EXPECT_EQ(countContaining(linesOf(record()), "core/crel"), 0u);
}

TEST_F(PenmondProcessTest, TheLinuxDaemonRunsWithoutATabletUntilTerminated) {
    auto heartbeat = startHeartbeat();
    e2e::ChildProcess daemon(PENMOND_PROGRAM, {"-MouseLockMode", "1"}, environment());
    ASSERT_TRUE(daemon.waitForOutput("+++ Using Tablet Driver Version: 6.0.0 +++", 10.0)) << daemon.output();
    EXPECT_FALSE(daemon.tryWait(0.3).has_value()) << daemon.output();
    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(10.0), 0);
}

}  // namespace
