// A system bus daemon that has stopped answering holds no routing: the headless program starts
// while the daemon of its system bus is stopped (its Wii remotes' pairing and the sleep notices
// greet it and wait), routes the probe's messages for several seconds meanwhile without making
// one wait, and quits within a deadline, the daemon still stopped.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"
#include "platform/PrivateSystemBus.h"

#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kRoutingTimeout = 10.0;
constexpr double kQuitTimeout = 10.0;
constexpr auto kStopped = std::chrono::seconds(6);

TEST(StallSystemBus, AStoppedBusDaemonHoldsNoRoutingAndNoQuit) {
    testsupport::PrivateSystemBus bus;
    if (std::string why = bus.start(); !why.empty()) GTEST_SKIP() << why;
    e2e::ProgramFolder dir;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = probe.writeDocument(dir, port);

    bus.stop();
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", path},
                            dir.environment({{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}));
    ASSERT_TRUE(child.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << child.output();
    ASSERT_TRUE(probe.waitUntilRouting(port, kRoutingTimeout)) << child.output();

    probe.start(port);
    std::this_thread::sleep_for(kStopped);
    const e2e::RoutingProbe::Figures figures = probe.stop();
    EXPECT_LT(figures.longestWait, 1.0) << figures.describe() << "\n" << child.output();
    EXPECT_EQ(figures.lost, 0u) << figures.describe() << "\n" << child.output();

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kQuitTimeout), 0) << child.output();
    bus.resume();
}

}  // namespace
