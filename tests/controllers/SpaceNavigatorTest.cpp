// The 3D mouse's states turned into OSC bundles for the connected document, received by a liblo
// server on the loopback: slots per device, axis scaling, buttons, and registrations that leave
// nothing behind.
#include "controllers/QRBSpaceNavigator.h"
#include "controllers/devices/DeviceLayers.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "platform/spacemouse/FakeSpaceMouseDriver.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>

namespace {

using devices::DeviceLayers;
using devices::SpaceMouseState;

struct Received {
    std::string path;
    std::vector<float> values;
    bool operator==(const Received&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Received& r) {
    out << r.path;
    for (float v : r.values) out << " " << v;
    return out;
}

std::vector<Received> bundle(int slot, std::array<float, 6> axes, float button1, float button2) {
    const std::string prefix = "/sp/" + std::to_string(slot);
    return {{prefix + "/trans/xyz", {axes[0], axes[1], axes[2]}},
            {prefix + "/rot/xyz", {axes[3], axes[4], axes[5]}},
            {prefix + "/button/1", {button1}},
            {prefix + "/button/2", {button2}}};
}

class SpaceNavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceLayers layers;
        layers.spaceMouse = driver;
        DeviceLayers::install(layers);
        driver->setDeviceID(1);
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, [](int, const char*, const char*) {});
        ASSERT_TRUE(server_);
        lo_server_add_method(
            server_, nullptr, nullptr,
            [](const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) -> int {
                Received r{path, {}};
                for (int i = 0; i < argc; ++i) {
                    float f = NAN;
                    // liblo's arguments are not always aligned for its union: read the bytes.
                    if (types[i] == 'f') std::memcpy(&f, static_cast<const void*>(argv[i]), sizeof f);
                    r.values.push_back(f);
                }
                static_cast<std::vector<Received>*>(data)->push_back(r);
                return 0;
            },
            &received_);
        url = "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(server_));
    }
    void TearDown() override {
        DeviceLayers::reset();
        if (server_) lo_server_free(server_);
    }

    // Delivers the state through the run loop, as the driver does.
    void send(SpaceMouseState state) {
        driver->sendState(state);
        foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
    }
    std::vector<Received> receive(size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (received_.size() < count && std::chrono::steady_clock::now() < end) lo_server_recv_noblock(server_, 20);
        std::vector<Received> taken(received_.begin(), received_.begin() + std::min(count, received_.size()));
        received_.erase(received_.begin(), received_.begin() + taken.size());
        return taken;
    }

    std::shared_ptr<platform::FakeSpaceMouseDriver> driver = std::make_shared<platform::FakeSpaceMouseDriver>();
    std::string url;

private:
    lo_server server_ = nullptr;
    std::vector<Received> received_;
};

TEST_F(SpaceNavigatorTest, EachDeviceKeepsItsSlotAndItsStateIsScaled) {
    QRBSpaceNavigator navigator;
    navigator.setTargetURL(url);
    navigator.start();
    ASSERT_NE(navigator.clientID(), 0);

    send({.address = 7});
    EXPECT_EQ(receive(4), bundle(1, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 0.0f, 0.0f)) << "a device at rest";
    send({.axis = {-250, 0, 250, 500, -500, 125}, .address = 9, .buttons = 2});
    EXPECT_EQ(receive(4), bundle(2, {0.0f, 0.5f, 1.0f, 1.5f, -0.5f, 0.75f}, 0.0f, 1.0f)) << "unclamped";
    send({.address = 7, .buttons = 3});
    EXPECT_EQ(receive(4), bundle(1, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 1.0f, 1.0f));
}

TEST_F(SpaceNavigatorTest, SixteenDevicesGetSlotsAndTheSeventeenthNone) {
    QRBSpaceNavigator navigator;
    for (uint16_t address = 1; address <= 16; ++address) EXPECT_EQ(navigator.slotForDevice(address), address);
    EXPECT_EQ(navigator.slotForDevice(17), 0);
    EXPECT_EQ(navigator.slotForDevice(5), 5);
}

TEST_F(SpaceNavigatorTest, StatesMeantForAnotherClientOrWithoutAURLSendNothing) {
    QRBSpaceNavigator navigator;
    navigator.start();
    EXPECT_FALSE(driver->hasHandler()) << "no URL: nothing is installed";
    EXPECT_EQ(driver->liveClients(), 0u);

    navigator.setTargetURL(url);
    navigator.start();
    send({.client = static_cast<uint16_t>(navigator.clientID() + 1), .address = 3, .buttons = 1});
    send({.address = 4});
    EXPECT_EQ(receive(4), bundle(1, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 0.0f, 0.0f))
        << "the other client's state sent nothing and took no slot";
}

TEST_F(SpaceNavigatorTest, ARefusedRegistrationLeavesTheDocumentDisconnected) {
    QRBSpaceNavigator navigator;
    driver->setRefusesClients(true);
    navigator.setTargetURL(url);
    navigator.start();
    EXPECT_FALSE(navigator.isConnectedToURL(url));
    EXPECT_FALSE(navigator.targetURL());
    EXPECT_FALSE(driver->hasHandler());
}

TEST_F(SpaceNavigatorTest, SwitchingDocumentsEndsTheFirstRegistrationBeforeTheNext) {
    QRBSpaceNavigator navigator;
    navigator.setTargetURL(std::string("osc.udp://127.0.0.1:9"));
    navigator.start();
    const uint16_t first = navigator.clientID();
    ASSERT_NE(first, 0);
    navigator.setTargetURL(url);
    navigator.start();
    EXPECT_NE(navigator.clientID(), first);
    EXPECT_EQ(driver->liveClients(), 1u) << "the first registration ended";
    send({.address = 1});
    EXPECT_EQ(receive(4).size(), 4u) << "the new document receives";
    navigator.stop();
    EXPECT_EQ(driver->liveClients(), 0u);
    EXPECT_FALSE(driver->hasHandler());
}

}  // namespace
