// The program's Bonjour never holds its routing nor its quit. The headless program publishes its
// document's servers and searches for OSC services through a private avahi-daemon on a private
// system bus (DBUS_SYSTEM_BUS_ADDRESS); the daemon is stopped (SIGSTOP: D-Bus holds every call
// to it for up to 25 s) before the program starts and while it routes for more than 5 s. The
// program routes at once, no message waits more than a generous second, the servers are published
// once the daemon runs again, and a quit while it is stopped again ends within a deadline.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"
#include "platform/AvahiBonjourBackend.h"
#include "platform/PrivateAvahi.h"

#include "document/QuorbitalCore.h"
#include "foundation/NetService.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
// From the line that says routing starts to the first message routed: far less than one of
// D-Bus's waits for the stopped daemon.
constexpr double kRoutingTimeout = 10.0;
constexpr double kStopped = 5.5;
constexpr double kGenerousWait = 1.0;
constexpr double kPublishTimeout = 20.0;
constexpr double kQuitTimeout = 10.0;

class Finder : public foundation::NetServiceBrowserDelegate {
public:
    void netServiceBrowserDidFindService(foundation::NetServiceBrowser&,
                                         const std::shared_ptr<foundation::NetService>& service, bool) override {
        names.insert(service->name());
    }
    std::set<std::string> names;
};

TEST(StallBonjour, AStoppedDaemonHoldsNeitherTheRoutingNorTheQuit) {
    testsupport::PrivateAvahi daemon;
    if (std::string why = daemon.start(); !why.empty()) GTEST_SKIP() << why;
    e2e::RoutingProbe probe;
    e2e::ProgramFolder folder;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = probe.writeDocument(folder, port);

    ASSERT_TRUE(daemon.stopDaemon());
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", path},
                            folder.environment({{"DBUS_SYSTEM_BUS_ADDRESS", daemon.busAddress()}}));
    ASSERT_TRUE(child.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << child.output();
    ASSERT_TRUE(probe.waitUntilRouting(port, kRoutingTimeout)) << "the start waited for the stopped daemon\n"
                                                               << child.output();
    probe.start(port);
    std::this_thread::sleep_for(std::chrono::duration<double>(kStopped));
    const e2e::RoutingProbe::Figures figures = probe.stop();
    EXPECT_TRUE(figures.heldLessThan(kGenerousWait)) << child.output();
    std::printf("While the daemon was stopped: %s\n", figures.describe().c_str());

    // Once the daemon runs again, the servers asked for meanwhile are published.
    ASSERT_TRUE(daemon.continueDaemon());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string name = std::string(host) + ":" + std::to_string(port) + " (Quorbital)";
    {
        foundation::BonjourBackend::setShared(std::make_shared<platform::AvahiBonjourBackend>());
        auto finder = std::make_shared<Finder>();
        auto browser = foundation::NetServiceBrowser::create();
        browser->setDelegate(finder);
        browser->searchForServicesOfType("_osc._udp", "");
        EXPECT_TRUE(
            foundation::RunLoop::main().runUntil([&] { return finder->names.count(name) > 0; }, kPublishTimeout))
            << child.output();
        browser->stop();
        foundation::BonjourBackend::setShared(nullptr);
    }

    // Quitting ends the publications and the searches: requests the stopped daemon holds.
    ASSERT_TRUE(daemon.stopDaemon());
    const auto quit = std::chrono::steady_clock::now();
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kQuitTimeout), 0) << "the quit waited for the stopped daemon\n" << child.output();
    std::printf("The quit took %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count());
}

}  // namespace
