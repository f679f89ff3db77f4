// The stall detector on a loop of the test's own: a callback that holds the loop past the bound is
// reported, named after the function it was written in, with how long it held and how little of
// that its thread ran while it slept; fast callbacks are not reported, nor a callback whose nested
// run waits; many fast callbacks back to back are reported as one run; every hold is reported, in
// at most one line an interval for each callback; a callback that does not come back is reported
// before it ends, and with its whole length when it does; the watchdog stops at once.

#include "foundation/RunLoop.h"
#include "foundation/StallDetector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using foundation::RunLoop;
using foundation::RunLoopMode;
using foundation::StallDetector;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBound = 0.1;

void hold(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

class StallDetectorTest : public ::testing::Test {
protected:
    std::vector<StallDetector::Report> reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return reported;
    }
    // Waits until `count` reports came, at most `timeout` seconds.
    std::vector<StallDetector::Report> waitForReports(size_t count, double timeout) {
        const auto end = Clock::now() + std::chrono::duration<double>(timeout);
        while (reports().size() < count && Clock::now() < end) hold(0.01);
        return reports();
    }
    // Runs the loop until what was posted and performed so far has run.
    void runAll() {
        bool done = false;
        loop->performAfter(0, &done, [&done] { done = true; });
        loop->runUntil([&done] { return done; }, 10.0);
    }

    std::shared_ptr<RunLoop> loop = RunLoop::create();
    std::mutex mutex;
    std::vector<StallDetector::Report> reported;
    std::unique_ptr<StallDetector> makeDetector(double reportInterval = StallDetector::kReportInterval) {
        return std::make_unique<StallDetector>(
            *loop, kBound,
            [this](const StallDetector::Report& report) {
                std::lock_guard<std::mutex> lock(mutex);
                reported.push_back(report);
            },
            reportInterval);
    }
    std::unique_ptr<StallDetector> detector = makeDetector();
};

}  // namespace

TEST_F(StallDetectorTest, ASlowCallbackIsReportedOnceWithTheFunctionItWasWrittenIn) {
    loop->post([] { hold(0.4); });
    runAll();
    const auto found = waitForReports(1, 5.0);
    ASSERT_EQ(found.size(), 1u);
    const StallDetector::Report& report = found[0];
    EXPECT_EQ(report.kind, "posted function");
    EXPECT_NE(report.callback.find("ASlowCallbackIsReportedOnceWithTheFunctionItWasWrittenIn"), std::string::npos)
        << report.callback;
    EXPECT_GE(report.seconds, 0.3);
    EXPECT_LT(report.cpuSeconds, report.seconds / 2) << "a sleeping thread runs little";
    EXPECT_FALSE(report.stillRunning);
    EXPECT_NE(report.line().find("a posted function held the run loop for"), std::string::npos) << report.line();
}

// After a second and more with nothing to do the watchdog sleeps until a turn begins: a slow
// callback then is still reported, as long as it held and not with the idle time before it.
TEST_F(StallDetectorTest, ASlowCallbackAfterALongIdleIsReportedAsLongAsItHeld) {
    hold(1.5);
    loop->post([] { hold(0.4); });
    runAll();
    const auto found = waitForReports(1, 5.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].seconds, 0.3);
    EXPECT_LT(found[0].seconds, 1.0) << "the idle time before the turn was counted";
}

TEST_F(StallDetectorTest, FastCallbacksAreNotReported) {
    // Between its firings the loop waits: waiting is no turn, and ends a run.
    for (const double every : {1.5 * kBound, 0.01}) {
        auto fast = loop->scheduleTimer(every, true, RunLoopMode::Common, [](foundation::Timer&) { hold(0.001); });
        loop->runUntil(loop->now() + 6 * kBound);
        fast->invalidate();
    }
    runAll();
    hold(4 * kBound);
    EXPECT_TRUE(reports().empty()) << reports()[0].line();
}

// A flood of short turns with no wait between holds routing as one long turn does.
TEST_F(StallDetectorTest, FastCallbacksBackToBackAreReportedAsOneRun) {
    for (int i = 0; i < 200; ++i) loop->post([] { hold(0.001); });
    runAll();
    const auto found = waitForReports(1, 5.0);
    hold(4 * kBound);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(found[0].kind, StallDetector::kRunKind);
    EXPECT_GE(found[0].seconds, 0.15);
    EXPECT_GE(found[0].turns, 100u) << found[0].line();
    EXPECT_NE(found[0].callback.find("FastCallbacksBackToBackAreReportedAsOneRun"), std::string::npos)
        << found[0].callback;
    EXPECT_NE(found[0].line().find("turns back to back, with no wait between, held the run loop for"),
              std::string::npos)
        << found[0].line();
}

// Every hold is counted: one line an interval for each callback, the next saying how many were not
// written; another callback has lines of its own.
TEST_F(StallDetectorTest, EveryHoldIsReportedInAtMostOneLineAnIntervalForEachCallback) {
    constexpr double kInterval = 1.0;
    detector = makeDetector(kInterval);
    auto first = [] { hold(0.25); };
    auto second = [] { hold(0.25); };
    for (int i = 0; i < 3; ++i) loop->post(first);
    // A delayed perform is named after the function performed, not the timer that carries it.
    loop->performAfter(0, this, second);
    runAll();
    runAll();  // the perform's timer may fire in the pass after the posts'
    waitForReports(2, 5.0);
    hold(kInterval);
    loop->post(first);
    runAll();
    const auto found = waitForReports(3, 5.0);
    hold(4 * kBound);
    ASSERT_EQ(reports().size(), 3u);
    EXPECT_EQ(found[0].kind, "posted function");
    EXPECT_EQ(found[0].unwritten, 0u);
    EXPECT_EQ(found[1].kind, "delayed perform");
    EXPECT_NE(found[0].callback, found[1].callback);
    EXPECT_EQ(found[2].callback, found[0].callback);
    EXPECT_EQ(found[2].unwritten, 2u) << "the holds between the lines were not counted";
    EXPECT_NE(found[2].line().find("(and 2 more like it since the last line)"), std::string::npos) << found[2].line();
    for (const auto& report : found)
        EXPECT_NE(report.callback.find("EveryHoldIsReportedInAtMostOneLineAnIntervalForEachCallback"),
                  std::string::npos)
            << report.callback;
}

TEST_F(StallDetectorTest, ACallbackThatRunsTheLoopAgainHoldsNothingWhileTheLoopWaits) {
    // A modal wait: the nested run routes what comes, and waits in between.
    loop->post([this] { loop->runUntil(loop->now() + 6 * kBound); });
    runAll();
    hold(4 * kBound);
    EXPECT_TRUE(reports().empty()) << reports()[0].line();
}

TEST_F(StallDetectorTest, ACallbackThatDoesNotComeBackIsReportedWhileItHolds) {
    std::vector<StallDetector::Report> seenDuring;
    // It holds on a moment after its "so far" was said.
    loop->post([&] {
        seenDuring = waitForReports(1, StallDetector::kStillHeld + 5.0);
        hold(2 * kBound);
    });
    runAll();
    ASSERT_EQ(seenDuring.size(), 1u);
    EXPECT_TRUE(seenDuring[0].stillRunning);
    EXPECT_GE(seenDuring[0].seconds, StallDetector::kStillHeld);
    EXPECT_NE(seenDuring[0].line().find("so far"), std::string::npos) << seenDuring[0].line();
    // When it ends, its whole length.
    const auto found = waitForReports(2, 5.0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[1].stillRunning);
    EXPECT_EQ(found[1].callback, found[0].callback);
    EXPECT_GT(found[1].seconds, found[0].seconds);
}

TEST_F(StallDetectorTest, TheWatchdogStopsAtOnce) {
    // Looking, and asleep after a long idle.
    for (const double idle : {0.0, 1.5}) {
        detector = std::make_unique<StallDetector>(*loop, kBound);
        hold(idle);
        auto stopping = std::async(std::launch::async, [this] { detector.reset(); });
        EXPECT_EQ(stopping.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "after " << idle << " s";
    }
}
