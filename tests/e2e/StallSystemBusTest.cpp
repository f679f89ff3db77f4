// A system bus daemon that has stopped answering holds no routing: the headless program starts
// while the daemon of its system bus is stopped (its Wii remotes' pairing and the sleep notices
// greet it and wait), routes the probe's messages for several seconds meanwhile without making
// one wait, and quits within a deadline, the daemon still stopped. Nor does a flood of sleep and
// wake signals, from logind's name and from a stranger, hold routing.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"
#include "platform/PrivateSystemBus.h"

#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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
    ASSERT_TRUE(probe.programRoutes(child, port, kStartTimeout, kRoutingTimeout));

    probe.start(port);
    std::this_thread::sleep_for(kStopped);
    const e2e::RoutingProbe::Figures figures = probe.stop();
    EXPECT_TRUE(figures.heldLessThan(1.0)) << child.output();

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kQuitTimeout), 0) << child.output();
    bus.resume();
}

// A connection of the test's own that sends logind's sleep and wake signals in turn, as fast as the
// bus takes them, from its own thread until it is destroyed; with `owner`, from logind's name.
class SleepFlood {
public:
    SleepFlood(const std::string& address, bool owner) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && !dbus_bus_register(connection_, &error)) connection_ = nullptr;
        if (connection_ && owner)
            owns_ = dbus_bus_request_name(connection_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                    DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free(&error);
        if (connection_) thread_ = std::thread([this] { run(); });
    }
    ~SleepFlood() {
        flooding_ = false;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool ready(bool owner) const { return connection_ && owns_ == owner; }
    size_t sent() const { return sent_; }

private:
    void run() {
        for (bool sleeping = true; flooding_; sleeping = !sleeping) {
            DBusMessage* signal =
                dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
            const dbus_bool_t value = sleeping;
            dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
            dbus_connection_send(connection_, signal, nullptr);
            dbus_message_unref(signal);
            if (++sent_ % 256 == 0) dbus_connection_flush(connection_);
        }
        dbus_connection_flush(connection_);
    }

    DBusConnection* connection_ = nullptr;
    bool owns_ = false;
    std::atomic<bool> flooding_{true};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

TEST(StallSystemBus, AFloodOfSleepAndWakeSignalsHoldsNoRouting) {
    testsupport::PrivateSystemBus bus;
    if (std::string why = bus.start(); !why.empty()) GTEST_SKIP() << why;
    e2e::ProgramFolder dir;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = probe.writeDocument(dir, port);
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", path},
                            dir.environment({{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}));
    ASSERT_TRUE(probe.programRoutes(child, port, kStartTimeout, kRoutingTimeout));

    probe.start(port);
    size_t sent = 0;
    {
        SleepFlood logind(bus.address(), true), stranger(bus.address(), false);
        ASSERT_TRUE(logind.ready(true) && stranger.ready(false)) << "the flood's connections did not come up";
        std::this_thread::sleep_for(kStopped);
        sent = logind.sent() + stranger.sent();
    }
    const e2e::RoutingProbe::Figures figures = probe.stop();
    std::printf("%zu sleep and wake signals: %s\n", sent, figures.describe().c_str());
    EXPECT_GT(sent, 1000u);
    EXPECT_TRUE(figures.heldLessThan(0.5)) << child.output();

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kQuitTimeout), 0) << child.output();
}

}  // namespace
