// The 3D mouse: each device state becomes one bundle of four messages under /sp/<slot>/, sent to
// the URL of the document that connected it, through the in-process driver.
#include "controllers/QRBSpaceNavigator.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/support/ManagerTestSupport.h"
#include "core/support/TargetServer.h"
#include "document/QRBDocument.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "platform/spacemouse/FakeSpaceMouseDriver.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using managertest::Received;
using platform::FakeSpaceMouseDriver;

class SpaceNavigatorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        devices::DeviceLayers layers;
        layers.spaceMouse = driver;
        devices::DeviceLayers::install(layers);
        driver->setDeviceID(1);
        ASSERT_TRUE(target.isValid());
    }
    void TearDown() override {
        navigator.stop();
        devices::DeviceLayers::reset();
    }
    std::string targetURL() const { return "osc.udp://127.0.0.1:" + std::to_string(target.port()); }
    // Sends a state and answers what the target received of it (one bundle: four messages).
    std::vector<Received> deliver(devices::SpaceMouseState state, size_t expected = 4) {
        target.messages.clear();
        driver->sendState(state);
        auto& loop = foundation::RunLoop::main();
        loop.runUntil(
            [&] {
                target.poll();
                return expected && target.messages.size() >= expected;
            },
            expected ? managertest::kWait : 0.2);
        return target.messages;
    }

    std::shared_ptr<FakeSpaceMouseDriver> driver = std::make_shared<FakeSpaceMouseDriver>();
    managertest::TargetServer target{LO_UDP};
    QRBSpaceNavigator navigator;
};

devices::SpaceMouseState state(uint16_t address, std::array<int16_t, 6> axis, uint32_t buttons) {
    devices::SpaceMouseState s;
    s.address = address;
    s.axis = axis;
    s.buttons = buttons;
    return s;
}

TEST_F(SpaceNavigatorFixture, AStateIsOneBundleOfScaledAxesAndTwoButtonsUnderTheDevicesSlot) {
    navigator.setTargetURL(targetURL());
    navigator.start();
    ASSERT_NE(navigator.clientID(), 0);
    ASSERT_TRUE(driver->hasHandler());

    // Slots are the process's: the first address seen by any test of this program is slot 1.
    struct Case {
        const char* what;
        devices::SpaceMouseState state;
        std::vector<Received> sent;
    };
    const Case cases[] = {
        {"at rest",
         state(0x51, {0, 0, 0, 0, 0, 0}, 0),
         {{"/sp/1/trans/xyz", "fff", {"0.5", "0.5", "0.5"}},
          {"/sp/1/rot/xyz", "fff", {"0.5", "0.5", "0.5"}},
          {"/sp/1/button/1", "f", {"0"}},
          {"/sp/1/button/2", "f", {"0"}}}},
        {"full deflection, unclamped beyond, button 2 alone",
         state(0x51, {-250, 250, 125, -500, 0, 750}, 2),
         {{"/sp/1/trans/xyz", "fff", {"0", "1", "0.75"}},
          {"/sp/1/rot/xyz", "fff", {"-0.5", "0.5", "2"}},
          {"/sp/1/button/1", "f", {"0"}},
          {"/sp/1/button/2", "f", {"1"}}}},
        {"a second device takes slot 2",
         state(0x52, {0, 0, 0, 0, 0, 0}, 1),
         {{"/sp/2/trans/xyz", "fff", {"0.5", "0.5", "0.5"}},
          {"/sp/2/rot/xyz", "fff", {"0.5", "0.5", "0.5"}},
          {"/sp/2/button/1", "f", {"1"}},
          {"/sp/2/button/2", "f", {"0"}}}},
        {"the first keeps slot 1",
         state(0x51, {0, 0, 0, 0, 0, 0}, 3),
         {{"/sp/1/trans/xyz", "fff", {"0.5", "0.5", "0.5"}},
          {"/sp/1/rot/xyz", "fff", {"0.5", "0.5", "0.5"}},
          {"/sp/1/button/1", "f", {"1"}},
          {"/sp/1/button/2", "f", {"1"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(deliver(c.state), c.sent) << c.what;

    // A state meant for another client of the driver is not ours.
    auto other = state(0x51, {}, 1);
    other.client = static_cast<uint16_t>(navigator.clientID() + 1);
    EXPECT_TRUE(deliver(other, 0).empty());

    // Stopped: the handler is gone and nothing more is sent.
    navigator.stop();
    EXPECT_FALSE(driver->hasHandler());
    EXPECT_FALSE(navigator.targetURL());
    EXPECT_TRUE(deliver(state(0x51, {}, 1), 0).empty());
}

// Without the 3D mouse daemon there is no shared object, and the log says why, once.
TEST_F(SpaceNavigatorFixture, WithoutTheDaemonTheLogSaysTheDriversAreNotAvailableOnce) {
    foundation::LogCapture log;
    driver->setAvailable(false);
    EXPECT_EQ(QRBSpaceNavigator::sharedInstance(), nullptr);
    EXPECT_EQ(QRBSpaceNavigator::sharedInstance(), nullptr);
    driver->setAvailable(true);
    EXPECT_NE(QRBSpaceNavigator::sharedInstance(), nullptr);
    driver->setAvailable(false);
    EXPECT_EQ(QRBSpaceNavigator::sharedInstance(), nullptr);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "No 3D mouse: its daemon (spacenavd) is not running."), 2);
}

TEST(SpaceMouseSlots, DevicesKeepTheirPlaceAndASeventeenthGetsSlotZero) {
    QRBSpaceMouseSlots slots;
    for (uint16_t address = 1; address <= 16; ++address) EXPECT_EQ(slots.slotForAddress(address), address);
    EXPECT_EQ(slots.slotForAddress(17), 0);
    EXPECT_EQ(slots.slotForAddress(3), 3);
}

TEST_F(SpaceNavigatorFixture, WithoutAURLOrAnswerNothingStaysRegisteredOrLooksConnected) {
    navigator.start();
    EXPECT_FALSE(driver->hasHandler()) << "no target URL: no handlers";
    EXPECT_EQ(driver->client(), 0);

    struct Case {
        const char* what;
        bool refuses;
        int32_t device;
        bool logsNoDevice;
    };
    const Case cases[] = {
        {"registration refused", true, 1, false},
        {"no device", false, 0, true},
    };
    for (const auto& c : cases) {
        driver->setRefusesClients(c.refuses);
        driver->setDeviceID(c.device);
        foundation::LogCapture log;
        navigator.setTargetURL(targetURL());
        navigator.start();
        EXPECT_EQ(driver->client(), 0) << c.what;
        EXPECT_FALSE(driver->hasHandler()) << c.what;
        // The document is not left connected with no way to disconnect.
        EXPECT_FALSE(navigator.isConnectedToURL(targetURL())) << c.what;
        EXPECT_EQ(log.contains("No Space Navigator device found"), c.logsNoDevice) << c.what;
    }
}

// In documents: the connected one receives the device as input; connecting another lets the
// first go; connecting the same one again disconnects it.
class SpaceNavigatorDocumentFixture : public managertest::ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        devices::DeviceLayers layers = devices::DeviceLayers::current();
        layers.spaceMouse = driver;
        devices::DeviceLayers::install(layers);
        driver->setDeviceID(1);
    }
    void TearDown() override {
        if (auto* navigator = QRBSpaceNavigator::sharedInstance()) navigator->stop();
        ManagerFixture::TearDown();
    }
    std::shared_ptr<FakeSpaceMouseDriver> driver = std::make_shared<FakeSpaceMouseDriver>();
};

TEST_F(SpaceNavigatorDocumentFixture, TheConnectedDocumentReceivesTheDeviceAsInput) {
    ASSERT_TRUE(manager->start());
    QRBSpaceNavigator* navigator = QRBSpaceNavigator::sharedInstance();
    ASSERT_NE(navigator, nullptr);
    navigator->setTargetURL(manager->loopbackURL());
    navigator->start();
    const uint16_t first = driver->client();
    ASSERT_NE(first, 0);

    driver->sendState(state(0x61, {250, 0, 0, 0, 0, 0}, 0));
    ASSERT_TRUE(runUntil([&] {
        for (const auto& line : monitoredMessages())
            if (line.rfind("/sp/", 0) == 0 && line.find("/button/2") != std::string::npos) return true;
        return false;
    }));
    bool sawTranslation = false;
    for (const auto& line : monitoredMessages())
        sawTranslation = sawTranslation || (line.find("/trans/xyz ,fff 1") != std::string::npos);
    EXPECT_TRUE(sawTranslation);

    navigator->stop();
}

TEST_F(SpaceNavigatorFixture, ConnectingAnotherDocumentLetsTheFirstGoAndConnectingAgainDisconnects) {
    QRBDocument first, second;
    long port = 50001;  // nothing is sent: the ports only tell the documents' URLs apart
    for (QRBDocument* document : {&first, &second}) {
        document->readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
        document->makeWindowControllers();
        document->oscManager()->setServerPort(port++);
    }
    first.connectToSpaceNavigator();
    ASSERT_TRUE(first.isConnectedToSpaceNavigator());
    second.connectToSpaceNavigator();
    EXPECT_TRUE(second.isConnectedToSpaceNavigator());
    EXPECT_FALSE(first.isConnectedToSpaceNavigator());
    EXPECT_EQ(driver->registeredClients(), 1u) << "the first document's registration is let go";
    second.connectToSpaceNavigator();
    EXPECT_FALSE(second.isConnectedToSpaceNavigator());
    EXPECT_EQ(driver->registeredClients(), 0u);
    first.close();
    second.close();
}

}  // namespace
