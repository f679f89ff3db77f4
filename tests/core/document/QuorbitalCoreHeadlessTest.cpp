// A headless run of a document on disk, in this process: its input lock follows the file's lock,
// as it does for a document opened in the window, so a locked file learns no new addresses while
// its known ones go on routing.

#include "core/support/ManagerTestSupport.h"

#include "controllers/QRBSpaceNavigator.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBDocument.h"
#include "document/QuorbitalCore.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

using firing::Float;
using managertest::packet;
using managertest::Sender;

namespace {

// A document on `port` with the one context "/known".
void writeDocument(const std::string& path, long port) {
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(port);
    manager->presetManager()->currentPreset()->addObject(QRBContext::create(std::string("/known"), manager));
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
    document.close();
}

template <class Base> class HeadlessFixture : public Base {
protected:
    void SetUp() override {
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        savedRuntime_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        // The run's heartbeat server goes here, apart from any other run's.
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    void TearDown() override {
        QRBManager::setTerminateApplicationHandler(nullptr);
        foundation::UserDefaults::standard().setArguments(std::vector<std::string>{"quorbital"});
        if (savedRuntime_)
            setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    testsupport::TempDir dir;

private:
    std::optional<std::string> savedRuntime_;
};
using HeadlessRunTest = HeadlessFixture<::testing::TestWithParam<bool>>;
class HeadlessSpaceMouseTest : public HeadlessFixture<::testing::Test> {};

TEST_P(HeadlessRunTest, ALockedFileLearnsNoNewAddressesAndItsKnownOnesRoute) {
    const bool locked = GetParam();
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = dir.file("show.qrb3");
    writeDocument(path, port);
    if (locked) {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }

    // While the run goes on: a new address, then the known one; once the known one has arrived,
    // the new one has been handled, and the run ends.
    QuorbitalCore core;
    Sender sender(LO_UDP, port);
    bool sent = false;
    bool arrived = false;
    QRBOSCMessagePtr decoded;  // what the known context held before
    auto& loop = foundation::RunLoop::main();
    const double deadline = loop.now() + managertest::kWait;
    auto timer = loop.scheduleTimer(0.02, true, foundation::RunLoopMode::Default, [&](foundation::Timer&) {
        const QRBManagerPtr& manager = core.headlessManager();
        if (!manager || !manager->isRunning()) return;
        auto known = manager->contextWithName("/known");
        if (!known) return;
        if (!sent) {
            decoded = known->lastReceivedMessage();
            sender.send(packet("/new", {Float(0.5f)}));
            sender.send(packet("/known", {Float(0.5f)}));
            sent = true;
        }
        arrived = known->lastReceivedMessage() != decoded;
        if (arrived || loop.now() > deadline) loop.stop();
    });
    const char* argv[] = {"quorbital", "-headless", path.c_str()};
    EXPECT_EQ(core.startApplication(3, argv), 0);
    timer->invalidate();

    const QRBManagerPtr& manager = core.headlessManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(arrived) << "the known address was not routed";

    EXPECT_EQ(manager->isInputLocked(), locked);
    EXPECT_EQ(manager->contextWithName("/new") == nullptr, locked);
    EXPECT_EQ(manager->presetManager()->currentPreset()->countOfObjects(), locked ? 1u : 2u);
    manager->close();
    core.stopApplication();
}

INSTANTIATE_TEST_SUITE_P(FileLock, HeadlessRunTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Locked" : "Unlocked"; });

// A 3D mouse driver with one device present (once its daemon is there), that tells which clients
// registered.
class PresentSpaceMouse final : public devices::SpaceMouseDriver {
public:
    bool available() const override { return daemonThere; }
    void setStateHandler(std::function<void(const devices::SpaceMouseState&)>) override {}
    void removeStateHandler() override {}
    uint16_t registerClient(const std::string&) override { return client = 7; }
    void unregisterClient(uint16_t) override { client = 0; }
    int32_t deviceID(uint16_t c) override { return c == client && client != 0 ? 42 : 0; }
    uint16_t client = 0;
    bool daemonThere = true;
};

TEST_F(HeadlessSpaceMouseTest, StartingRoutingConnectsThe3DMouseWhenThePreferenceSaysSo) {
    const devices::DeviceLayers saved = devices::DeviceLayers::current();
    for (const char* preference : {"YES", "NO"}) {
        const bool connects = std::string(preference) == "YES";
        auto driver = std::make_shared<PresentSpaceMouse>();
        devices::DeviceLayers layers = saved;
        layers.spaceMouse = driver;
        devices::DeviceLayers::install(layers);
        const long port = testsupport::freePort();
        ASSERT_NE(port, 0);
        const std::string path = dir.file(std::string("mouse-") + preference + ".qrb3");
        writeDocument(path, port);

        QuorbitalCore core;
        auto& loop = foundation::RunLoop::main();
        auto timer = loop.scheduleTimer(0.02, true, foundation::RunLoopMode::Default, [&](foundation::Timer&) {
            if (core.headlessManager() && core.headlessManager()->isRunning()) loop.stop();
        });
        const char* argv[] = {"quorbital", "-headless", path.c_str(), "-SpaceNavigatorConnectAtStartup", preference};
        EXPECT_EQ(core.startApplication(5, argv), 0);
        timer->invalidate();
        const QRBManagerPtr& manager = core.headlessManager();
        ASSERT_NE(manager, nullptr);
        QRBSpaceNavigator* navigator = QRBSpaceNavigator::sharedInstance();
        ASSERT_NE(navigator, nullptr);
        EXPECT_EQ(navigator->isConnectedToURL(manager->loopbackURL()), connects) << preference;
        EXPECT_EQ(driver->client != 0, connects) << preference;
        navigator->stop();
        manager->close();
        core.stopApplication();
    }
    devices::DeviceLayers::install(saved);
}

// Headless there is no menu to connect a 3D mouse by: a daemon that starts after the run is
// connected when it comes, and the run said once that it waits for it.
TEST_F(HeadlessSpaceMouseTest, ADaemonStartedAfterTheRunIsConnectedWhenItComes) {
    const devices::DeviceLayers saved = devices::DeviceLayers::current();
    auto driver = std::make_shared<PresentSpaceMouse>();
    driver->daemonThere = false;
    devices::DeviceLayers layers = saved;
    layers.spaceMouse = driver;
    devices::DeviceLayers::install(layers);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = dir.file("late-daemon.qrb3");
    writeDocument(path, port);

    foundation::LogCapture log;
    QuorbitalCore core;
    auto& loop = foundation::RunLoop::main();
    // Once routing runs, the daemon comes; the run ends once the mouse is connected, or after 10 s.
    double comes = 0;
    auto timer = loop.scheduleTimer(0.02, true, foundation::RunLoopMode::Default, [&](foundation::Timer&) {
        if (!core.headlessManager() || !core.headlessManager()->isRunning()) return;
        if (comes == 0) comes = loop.now();
        driver->daemonThere = loop.now() - comes > 0.5;
        if (driver->client != 0 || loop.now() - comes > 10.0) loop.stop();
    });
    const char* argv[] = {"quorbital", "-headless", path.c_str(), "-SpaceNavigatorConnectAtStartup", "YES"};
    EXPECT_EQ(core.startApplication(5, argv), 0);
    timer->invalidate();
    const QRBManagerPtr& manager = core.headlessManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(driver->client, 0) << "the daemon that came later was never connected";
    QRBSpaceNavigator* navigator = QRBSpaceNavigator::sharedInstance();
    ASSERT_NE(navigator, nullptr);
    EXPECT_TRUE(navigator->isConnectedToURL(manager->loopbackURL()));
    const std::string said =
        foundation::format(QuorbitalCore::kSpaceMouseRetryFormat, QuorbitalCore::kSpaceMouseRetryInterval);
    EXPECT_EQ(testsupport::reportedLines(log.lines(), said), 1u) << testing::PrintToString(log.lines());
    navigator->stop();
    manager->close();
    core.stopApplication();
    devices::DeviceLayers::install(saved);
}

}  // namespace
