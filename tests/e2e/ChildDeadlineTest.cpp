// The helpers that run the tests' children stop waiting at their deadline: a child that is stuck,
// or one that ended but left a process behind that holds its output open, fails its test at once
// with a message instead of hanging it until CTest's time-out.
#include "ChildProcess.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Whether process `pid` is gone (or a zombie waiting for whoever adopted it), within five seconds.
bool goneSoon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        if (!(stat >> pidText >> name >> state) || state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildDeadline, ACommandThatDoesNotEndIsKilledWithWhatItStartedAndSaysSo) {
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"stuck", "echo $$; sleep 600"},
        {"ended, its background child holding the output", "sleep 600 & echo $!"},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const testsupport::CommandResult result = testsupport::runCommand(c.command, 1.0);
        EXPECT_LT(secondsSince(start), 30.0) << c.what;
        EXPECT_EQ(result.exitCode, -1) << c.what;
        EXPECT_NE(result.output.find("did not finish within 1 s"), std::string::npos)
            << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.command), std::string::npos) << c.what << ": the message names the command";
        const pid_t left = static_cast<pid_t>(std::stol(result.output));
        EXPECT_TRUE(goneSoon(left)) << c.what << ": process " << left << " lives on";
    }
    // A command that ends in time gives its status and output untouched.
    const testsupport::CommandResult quick = testsupport::runCommand("echo out; echo err >&2; exit 3", 30.0);
    EXPECT_EQ(quick.exitCode, 3);
    EXPECT_EQ(quick.output, "out\nerr\n");
}

TEST(ChildDeadline, AChildThatLeftAProcessHoldingItsOutputIsWaitedForOnlyBriefly) {
    e2e::ChildProcess child("/bin/sh", {"-c", "sleep 600 & echo $!"});
    const auto start = Clock::now();
    EXPECT_EQ(child.waitForExit(30.0), 0) << child.output();
    EXPECT_LT(secondsSince(start), 30.0);
    const pid_t left = static_cast<pid_t>(std::stol(child.output()));
    ::kill(left, SIGKILL);
}

}  // namespace
