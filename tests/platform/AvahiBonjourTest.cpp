// Bonjour through a real Avahi daemon. Each test that needs one starts its own D-Bus system bus and
// avahi-daemon inside new network, mount and process namespaces (PrivateAvahi.h), where the only
// interface is the loopback: nothing is announced beyond this process's namespace, and the daemon
// dies with it. Without unshare, dbus-daemon or avahi-daemon, or the right to make namespaces,
// those tests skip.

#include "platform/AvahiBonjourBackend.h"

#include "PrivateAvahi.h"
#include "core/osc/QRBServer.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using foundation::BonjourBackend;
using foundation::NetService;
using foundation::NetServiceBrowser;
using foundation::RunLoop;
using testsupport::PrivateAvahi;

namespace {

class Recorder : public foundation::NetServiceDelegate, public foundation::NetServiceBrowserDelegate {
public:
    void netServiceDidPublish(NetService& s) override { published.push_back(s.name()); }
    void netServiceDidNotPublish(NetService&, const foundation::Dictionary&) override { ++notPublished; }
    void netServiceDidResolveAddress(NetService&) override { ++resolved; }
    void netServiceDidNotResolve(NetService&, const foundation::Dictionary&) override { ++notResolved; }
    void netServiceBrowserDidNotSearch(NetServiceBrowser&, const foundation::Dictionary&) override { ++notSearched; }
    void netServiceBrowserDidFindService(NetServiceBrowser&, const std::shared_ptr<NetService>& s, bool) override {
        found.push_back(s);
    }
    void netServiceBrowserDidRemoveService(NetServiceBrowser&, const std::shared_ptr<NetService>& s, bool) override {
        lost.push_back(s);
    }

    std::vector<std::string> published;
    int notPublished = 0, resolved = 0, notResolved = 0, notSearched = 0;
    std::vector<std::shared_ptr<NetService>> found, lost;
};

std::shared_ptr<NetService> findNamed(const std::vector<std::shared_ptr<NetService>>& services,
                                      const std::string& name) {
    for (const auto& s : services)
        if (s->name() == name) return s;
    return nullptr;
}

// Far longer than handing work to another thread takes; far shorter than D-Bus's 25 s wait for a
// daemon that does not answer.
constexpr double kAtOnce = 1.0;

using Calls = std::vector<std::pair<std::string, std::function<void()>>>;

// Makes each call in turn; each must come back without waiting for the daemon.
void expectEachReturnsAtOnce(const Calls& calls) {
    for (const auto& [what, call] : calls) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, kAtOnce) << what << " waited for the stopped daemon";
    }
}

class AvahiBonjourTest : public ::testing::Test {
protected:
    void TearDown() override {
        BonjourBackend::setShared(nullptr);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    bool runUntil(const std::function<bool()>& predicate) { return RunLoop::main().runUntil(predicate, 20.0); }
};

TEST_F(AvahiBonjourTest, AServerIsPublishedFoundAndResolvedThroughTheDaemon) {
    PrivateAvahi daemon;
    if (std::string why = daemon.start(); !why.empty()) GTEST_SKIP() << why;
    BonjourBackend::setShared(std::make_shared<platform::AvahiBonjourBackend>());
    // A daemon that answers is no reason to leave searches out.
    EXPECT_EQ(BonjourBackend::shared()->unreachableReason(), std::nullopt);

    auto recorder = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create();
    browser->setDelegate(recorder);
    browser->searchForServicesOfType("_osc._tcp", "");

    // A TCP server on a port of its own publishes itself with the control-API mark.
    auto server = QRBServer::create(LO_TCP);
    long port = testsupport::freePort();
    server->setPort(port);
    ASSERT_TRUE(server->start());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string name = std::string(host) + ":" + std::to_string(port) + " (Quorbital)";

    ASSERT_TRUE(runUntil([&] { return findNamed(recorder->found, name) != nullptr; }));
    std::shared_ptr<NetService> found = findNamed(recorder->found, name);
    EXPECT_EQ(found->type(), "_osc._tcp");
    EXPECT_EQ(found->domain(), "local.");
    found->setDelegate(recorder);
    found->resolveWithTimeout(0);
    ASSERT_TRUE(runUntil([&] { return recorder->resolved + recorder->notResolved > 0; }));
    ASSERT_EQ(recorder->resolved, 1);
    EXPECT_EQ(found->port(), port);
    EXPECT_FALSE(found->hostName().empty());
    EXPECT_EQ(found->addresses(), std::vector<std::string>{"127.0.0.1"});
    // The record is set once the publication stands, so a first resolution may precede it.
    for (int attempt = 0; attempt < 40 && found->TXTRecordData().empty(); ++attempt) {
        RunLoop::main().runUntil(RunLoop::main().now() + 0.25);
        recorder->resolved = 0;
        found->resolveWithTimeout(0);
        RunLoop::main().runUntil([&] { return recorder->resolved > 0; }, 5.0);
    }
    EXPECT_EQ(found->TXTRecordData(), (foundation::TXTRecord{{"Quorbital-API-Support", {'Y', 'E', 'S'}}}));

    // A plain publication, then its end, seen by the same browser.
    auto plain = NetService::create("", "_osc._tcp", "Plain test service", 4321);
    plain->setDelegate(recorder);
    plain->publish();
    ASSERT_TRUE(runUntil(
        [&] { return findNamed(recorder->found, "Plain test service") != nullptr && !recorder->published.empty(); }));
    EXPECT_EQ(recorder->published, std::vector<std::string>{"Plain test service"});
    plain->stop();
    ASSERT_TRUE(runUntil([&] { return findNamed(recorder->lost, "Plain test service") != nullptr; }));
    EXPECT_EQ(findNamed(recorder->lost, "Plain test service"), findNamed(recorder->found, "Plain test service"));

    server->stop();
    ASSERT_TRUE(runUntil([&] { return findNamed(recorder->lost, name) != nullptr; }));
    EXPECT_EQ(recorder->notSearched, 0);
}

// A stopped daemon holds every D-Bus call made to it: none of the backend's calls waits for it,
// neither before the first connection nor once connected, and the end of the backend does not
// either. What was asked meanwhile is done once the daemon runs again.
TEST_F(AvahiBonjourTest, NoCallWaitsForAStoppedDaemonAndTheWorkIsDoneOnceItRuns) {
    PrivateAvahi daemon;
    if (std::string why = daemon.start(); !why.empty()) GTEST_SKIP() << why;
    auto backend = std::make_shared<platform::AvahiBonjourBackend>();
    BonjourBackend::setShared(backend);
    auto recorder = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create();
    browser->setDelegate(recorder);
    auto service = NetService::create("", "_osc._udp", "Stopped daemon test", 4322);
    service->setDelegate(recorder);
    const foundation::TXTRecord record{{"Quorbital-API-Support", {'Y', 'E', 'S'}}};

    // Before the backend first reached the daemon.
    ASSERT_TRUE(daemon.stopDaemon());
    expectEachReturnsAtOnce({
        {"asking whether the daemon is there", [&] { EXPECT_EQ(backend->unreachableReason(), std::nullopt); }},
        {"a search", [&] { browser->searchForServicesOfType("_osc._udp", ""); }},
        {"a publication", [&] { service->publish(); }},
    });
    ASSERT_TRUE(daemon.continueDaemon());
    ASSERT_TRUE(runUntil(
        [&] { return !recorder->published.empty() && findNamed(recorder->found, "Stopped daemon test") != nullptr; }));
    EXPECT_EQ(recorder->published, std::vector<std::string>{"Stopped daemon test"});
    EXPECT_EQ(recorder->notPublished + recorder->notSearched, 0);

    // Connected: each call that sends the daemon a request, and each end of an operation.
    std::shared_ptr<NetService> found = findNamed(recorder->found, "Stopped daemon test");
    found->setDelegate(recorder);
    auto secondBrowser = NetServiceBrowser::create();
    ASSERT_TRUE(daemon.stopDaemon());
    expectEachReturnsAtOnce({
        {"a TXT record", [&] { EXPECT_TRUE(service->setTXTRecordData(record)); }},
        {"a resolution", [&] { found->resolveWithTimeout(0); }},
        {"another search", [&] { secondBrowser->searchForServicesOfType("_osc._tcp", ""); }},
        {"the end of a search", [&] { secondBrowser->stop(); }},
    });
    ASSERT_TRUE(daemon.continueDaemon());
    ASSERT_TRUE(runUntil([&] { return recorder->resolved + recorder->notResolved > 0; }));
    ASSERT_EQ(recorder->resolved, 1);
    EXPECT_EQ(found->port(), 4322);
    // The daemon announces the new record a moment after it takes it: a first resolution may
    // still find the old one.
    for (int attempt = 0; attempt < 40 && found->TXTRecordData() != record; ++attempt) {
        RunLoop::main().runUntil(RunLoop::main().now() + 0.25);
        recorder->resolved = 0;
        found->resolveWithTimeout(0);
        RunLoop::main().runUntil([&] { return recorder->resolved > 0; }, 5.0);
    }
    EXPECT_EQ(found->TXTRecordData(), record);

    std::weak_ptr<BonjourBackend> ended = backend;
    ASSERT_TRUE(daemon.stopDaemon());
    expectEachReturnsAtOnce({
        {"the end of a publication", [&] { service->stop(); }},
        {"the end of the backend",
         [&] {
             BonjourBackend::setShared(nullptr);
             service.reset();
             found.reset();
             browser.reset();
             secondBrowser.reset();
             recorder->found.clear();
             backend.reset();
         }},
    });
    EXPECT_TRUE(ended.expired()) << "something still holds the backend: its end was not measured";
}

// The daemon (and its bus) may start after the program, or end and start again (an update, a
// service manager): the backend takes it when it comes, publishes what it was asked to publish and
// searches again. Another client of the daemon, made after it came, finds the publication, and
// the search finds a service published after it came.
TEST_F(AvahiBonjourTest, ADaemonThatComesLateOrComesBackIsTaken) {
    struct Case {
        const char* when;
        // Before the backend's first operations.
        std::function<std::string(PrivateAvahi&)> before;
        // After they were asked for (and, with a daemon, done): the daemon comes or comes back.
        std::function<bool(PrivateAvahi&)> after;
        // The daemon runs before: the operations are done once first.
        bool runsBefore;
    };
    const Case cases[] = {
        {"the bus and the daemon start later", [](PrivateAvahi&) { return std::string(); },
         [](PrivateAvahi& daemon) { return daemon.start().empty(); }, false},
        {"the daemon starts after the bus", [](PrivateAvahi& daemon) { return daemon.start(false); },
         [](PrivateAvahi& daemon) {
             daemon.startDaemon();
             return true;
         },
         false},
        {"the daemon restarts", [](PrivateAvahi& daemon) { return daemon.start(); },
         [](PrivateAvahi& daemon) { return daemon.restartDaemon(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        PrivateAvahi daemon;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateAvahi::busAddress().c_str(), 1);
        if (std::string why = c.before(daemon); !why.empty()) GTEST_SKIP() << why;
        foundation::LogCapture log;
        auto backend = std::make_shared<platform::AvahiBonjourBackend>();
        BonjourBackend::setShared(backend);
        auto recorder = std::make_shared<Recorder>();
        auto browser = NetServiceBrowser::create();
        browser->setDelegate(recorder);
        browser->searchForServicesOfType("_osc._udp", "");
        auto service = NetService::create("", "_osc._udp", "Late daemon test", 4323);
        service->setDelegate(recorder);
        service->publish();
        if (c.runsBefore)
            ASSERT_TRUE(runUntil([&] {
                return findNamed(recorder->found, "Late daemon test") != nullptr && !recorder->published.empty();
            }));
        else
            RunLoop::main().runUntil(RunLoop::main().now() + 0.5);
        recorder->published.clear();

        if (!c.after(daemon)) GTEST_SKIP() << "the daemons could not start";
        // A client of its own, made once the daemon answers.
        platform::AvahiBonjourBackend other;
        ASSERT_TRUE(other.connect(20.0));
        std::vector<std::string> othersFinds;
        auto othersSearch = other.browse(
            "_osc._udp", "",
            {[&](const foundation::ServiceIdentity& s) { othersFinds.push_back(s.name); }, nullptr, nullptr});
        bool othersPublished = false;
        auto othersService = other.publish({"Published after the daemon came", "_osc._udp", ""}, 4324, {},
                                           {[&](const std::string&) { othersPublished = true; }, nullptr});
        ASSERT_TRUE(runUntil([&] {
            return othersPublished && !recorder->published.empty() &&
                   findNamed(recorder->found, "Published after the daemon came") &&
                   std::count(othersFinds.begin(), othersFinds.end(), "Late daemon test") > 0;
        })) << "published again: "
            << recorder->published.size() << ", found by the other client: " << othersFinds.size();
        EXPECT_EQ(recorder->published, std::vector<std::string>{"Late daemon test"});
        EXPECT_TRUE(service->isPublished());
        EXPECT_EQ(recorder->notPublished + recorder->notSearched, 0);
        // The service found before the daemon went stays found: it never went.
        EXPECT_TRUE(recorder->lost.empty());

        othersService.reset();
        othersSearch.reset();
        browser.reset();
        service.reset();
        BonjourBackend::setShared(nullptr);
        backend.reset();
        RunLoop::main().runUntil(RunLoop::main().now() + 0.1);
    }
}

TEST_F(AvahiBonjourTest, WithoutADaemonOperationsWaitAndTheServerRunsOn) {
    testsupport::TempDir dir;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
    BonjourBackend::setShared(std::make_shared<platform::AvahiBonjourBackend>());
    foundation::LogCapture log;

    auto recorder = std::make_shared<Recorder>();
    auto browser = NetServiceBrowser::create();
    browser->setDelegate(recorder);
    browser->searchForServicesOfType("_osc._udp", "");
    auto server = QRBServer::create(LO_UDP);
    server->setPort(testsupport::freePort());
    ASSERT_TRUE(server->start());
    auto service = NetService::create("", "_osc._udp", "Unpublished", 1);
    service->setDelegate(recorder);
    service->publish();
    ASSERT_TRUE(runUntil([&] { return BonjourBackend::shared()->unreachableReason().has_value(); }));
    // Past a second attempt at the bus.
    RunLoop::main().runUntil(RunLoop::main().now() + 2.5);
    // Neither gives up: both wait for a daemon that may come.
    EXPECT_EQ(recorder->notSearched + recorder->notPublished, 0);
    EXPECT_TRUE(browser->isSearching());
    EXPECT_TRUE(server->isRunning());
    EXPECT_FALSE(server->service()->isPublished());
    // Said once, not for every operation nor every attempt.
    size_t mentions = 0;
    for (const std::string& line : log.lines())
        if (line.find("the Avahi daemon cannot be reached") != std::string::npos) ++mentions;
    EXPECT_EQ(mentions, 1u);
    EXPECT_NE(BonjourBackend::shared()->unreachableReason().value_or("").find("The Avahi daemon cannot be reached ("),
              std::string::npos);
}

}  // namespace
