// Tablet reports turned into OSC, received by a liblo server on the loopback: pointers, buttons,
// rings, strips and keys, and the engagement that lets them through.
#include "WacomContext.h"
#include "platform/FakeDesktopKeys.h"
#include "platform/FakeTabletDriver.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <chrono>
#include <cmath>
#include <cstring>

using namespace penmond;

namespace {

struct Received {
    std::string path;
    std::string types;
    std::vector<float> values;
    bool operator==(const Received&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Received& r) {
    out << r.path << " ," << r.types;
    for (float v : r.values) out << " " << v;
    return out;
}

Received message(std::string path, std::vector<float> values) {
    return {std::move(path), std::string(values.size(), 'f'), std::move(values)};
}

class TabletEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, [](int, const char*, const char*) {});
        ASSERT_TRUE(server_);
        lo_server_add_method(
            server_, nullptr, nullptr,
            [](const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) -> int {
                Received r{path, types, {}};
                // liblo's arguments are not always aligned for its union: read the bytes.
                for (int i = 0; i < argc; ++i) {
                    float f = NAN;
                    if (types[i] == 'f') std::memcpy(&f, static_cast<const void*>(argv[i]), sizeof f);
                    r.values.push_back(f);
                }
                static_cast<std::vector<Received>*>(data)->push_back(r);
                return 0;
            },
            &received_);
    }
    void TearDown() override {
        context.reset();
        foundation::RunLoop::main().setClock(foundation::SystemClock::shared());
        if (server_) lo_server_free(server_);
    }

    void start(const std::vector<std::string>& arguments = {}, FakeTabletScript script = {.tablets = {{}}}) {
        driver = std::make_shared<FakeTabletDriver>(std::move(script));
        std::vector<std::string> all = {"-TargetURL",
                                        "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(server_))};
        all.insert(all.end(), arguments.begin(), arguments.end());
        defaults.setArguments(all);
        context = WacomContext::initWithOSCURL(defaults.stringForKey(kTargetURLKey), driver, defaults, keys);
        ASSERT_TRUE(context);
    }

    // The next `count` messages, waiting at most two seconds for them.
    std::vector<Received> receive(size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (received_.size() < count && std::chrono::steady_clock::now() < end) lo_server_recv_noblock(server_, 20);
        std::vector<Received> taken(received_.begin(), received_.begin() + std::min(count, received_.size()));
        received_.erase(received_.begin(), received_.begin() + taken.size());
        return taken;
    }

    void proximity(uint16_t device, uint8_t type, bool enter, uint16_t tablet = 1, uint64_t unique = 77) {
        driver->feedProximity({.deviceID = device,
                               .systemTabletID = tablet,
                               .uniqueID = unique,
                               .pointerType = type,
                               .enterProximity = uint8_t(enter ? 1 : 0)});
    }
    // A marker: a proximity of device 99 that is sent whenever messages flow, so that what came
    // before it is all that was sent.
    Received marker() {
        proximity(99, kPointerPen, false);
        return message("/wacom/1/pen/99/proximity", {0.0f});
    }

    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("penmond.plist")};
    std::shared_ptr<FakeTabletDriver> driver;
    std::shared_ptr<FakeDesktopKeys> keys = std::make_shared<FakeDesktopKeys>();
    std::unique_ptr<WacomContext> context;

private:
    lo_server server_ = nullptr;
    std::vector<Received> received_;
};

TEST_F(TabletEventsTest, APenInProximityThenAPointSendsItsPositionTiltAndPressure) {
    start();
    proximity(2, kPointerPen, true);
    EXPECT_EQ(receive(1), std::vector<Received>{message("/wacom/1/pen/2/proximity", {1.0f})});

    struct PointCase {
        TabletPointRec point;
        std::vector<float> sent;
    };
    // Tilt is (tilt + 32767) / 65535, as pressure is over 65535: an upright pen is just below
    // 0.5 and the far end just below 1.
    const float upright = float(32767 / 65535.0), farEnd = float(65534 / 65535.0);
    const PointCase cases[] = {
        {{.absX = 50000, .absY = 25000, .pressure = 32768, .deviceID = 2},
         {0.5f, 0.75f, upright, upright, float(32768 / 65535.0)}},
        {{.absX = 0, .absY = 0, .pressure = 0, .tiltX = -32767, .tiltY = -32767, .deviceID = 2},
         {0.0f, 1.0f, 0.0f, 0.0f, 0.0f}},
        {{.absX = 100000, .absY = 100000, .pressure = 65535, .tiltX = 32767, .tiltY = 32767, .deviceID = 2},
         {1.0f, 0.0f, farEnd, farEnd, 1.0f}},
        {{.absX = 0, .absY = 0, .pressure = 0, .tiltX = 1, .tiltY = -1, .deviceID = 2},
         {0.0f, 1.0f, float(32768 / 65535.0), float(32766 / 65535.0), 0.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver->feedPoint(c.point), kEventNoErr);
        EXPECT_EQ(receive(1), std::vector<Received>{message("/wacom/1/pen/2", c.sent)});
    }
    proximity(2, kPointerPen, false);
    EXPECT_EQ(receive(1), std::vector<Received>{message("/wacom/1/pen/2/proximity", {0.0f})});
}

TEST_F(TabletEventsTest, AHeldButtonIsSentOnceWhenPressedAndOnceWhenReleased) {
    start();
    proximity(2, kPointerPen, true);
    receive(1);
    const TabletPointRec at{.absX = 0, .absY = 100000, .deviceID = 2};
    const std::vector<float> position = {0.0f, 0.0f, float(32767 / 65535.0), float(32767 / 65535.0), 0.0f};
    auto with = [&](uint16_t buttons) {
        TabletPointRec point = at;
        point.buttons = buttons;
        driver->feedPoint(point);
    };
    with(0x0002);
    EXPECT_EQ(receive(2),
              (std::vector<Received>{message("/wacom/1/pen/2", position), message("/wacom/1/pen/2/button/2", {1.0f})}));
    with(0x0002);
    with(0x0002);
    EXPECT_EQ(receive(2),
              (std::vector<Received>{message("/wacom/1/pen/2", position), message("/wacom/1/pen/2", position)}));
    // Button 8 pressed, 9 to 12 with it, 2 released; a 13th bit is never reported.
    with(0x1F80 | 0x1000 << 1);
    std::vector<Received> expected = {message("/wacom/1/pen/2", position), message("/wacom/1/pen/2/button/2", {0.0f})};
    for (int button = 8; button <= 12; ++button)
        expected.push_back(message("/wacom/1/pen/2/button/" + std::to_string(button), {1.0f}));
    const Received end = marker();
    expected.push_back(end);
    EXPECT_EQ(receive(expected.size()), expected);
}

TEST_F(TabletEventsTest, PucksEraserAndUnknownPointersAreNamedAndUnknownDevicesDropped) {
    start();
    EXPECT_EQ(driver->feedPoint({.absX = 1, .deviceID = 9}), kEventParameterNotFoundErr) << "never in proximity";
    proximity(9, kPointerPen, true, 1, 0);  // no unique identifier: ignored
    EXPECT_EQ(driver->feedPoint({.absX = 1, .deviceID = 9}), kEventParameterNotFoundErr);

    proximity(3, kPointerPuck, true, 2);
    driver->feedPoint({.absX = 25000, .absY = 50000, .buttons = 1, .pressure = 65535, .tiltX = 5, .deviceID = 3});
    proximity(4, kPointerEraser, true);
    proximity(5, kPointerUnknown, true);
    driver->feedPoint({.absX = 25000, .absY = 50000, .buttons = 4, .deviceID = 5});
    EXPECT_EQ(receive(6), (std::vector<Received>{
                              message("/wacom/2/puck/3/proximity", {1.0f}),
                              message("/wacom/2/puck/3", {0.25f, 0.5f}),
                              message("/wacom/2/puck/3/button/1", {1.0f}),
                              message("/wacom/1/eraser/4/proximity", {1.0f}),
                              message("/wacom/1/unknown/5/proximity", {1.0f}),
                              message("/wacom/1/unknown/5/button/3", {1.0f}),
                          }));
}

TEST_F(TabletEventsTest, RingsKeysAndStripsAreSentAsTheirControlsReport) {
    auto clock = std::make_shared<foundation::ManualClock>(100.0);
    foundation::RunLoop::main().setClock(clock);
    start();
    driver->feedControl(kControlTouchRing, 1, 2, 67);
    driver->feedControl(kControlTouchRing, 1, 1, 0);
    driver->feedControl(kControlExpressKey, 1, 3, 5);
    driver->feedControl(kControlExpressKey, 1, 3, 0);
    driver->feedControl(3, 1, 1, 5);  // no such control type
    EXPECT_EQ(receive(4), (std::vector<Received>{
                              message("/wacom/1/ring/2", {1.0f}),
                              message("/wacom/1/ring/1", {0.0f}),
                              message("/wacom/1/key/3", {1.0f}),
                              message("/wacom/1/key/3", {0.0f}),
                          }));

    driver->feedControl(kControlTouchStrip, 1, 1, 1);
    driver->feedControl(kControlTouchStrip, 1, 2, 13);
    driver->feedControl(kControlTouchStrip, 1, 2, 7);
    // Each strip lifts at its own position.
    driver->feedControl(kControlTouchStrip, 1, 1, 0);
    driver->feedControl(kControlTouchStrip, 1, 2, 0);
    EXPECT_EQ(receive(5), (std::vector<Received>{
                              message("/wacom/1/strip/1", {1.0f, 1.0f}),
                              message("/wacom/1/strip/2", {0.0f, 1.0f}),
                              message("/wacom/1/strip/2", {0.5f, 1.0f}),
                              message("/wacom/1/strip/1", {1.0f, 0.0f}),
                              message("/wacom/1/strip/2", {0.5f, 0.0f}),
                          }));

    // A click without a touch: pressed now, released 0.2 s later at the same position.
    driver->feedControl(kControlTouchStrip, 1, 2, 0);
    EXPECT_EQ(receive(1), std::vector<Received>{message("/wacom/1/strip/2", {0.5f, 1.0f})});
    clock->advance(0.19);
    foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
    const Received end = marker();
    EXPECT_EQ(receive(1), std::vector<Received>{end}) << "not released before 0.2 s";
    clock->advance(0.02);
    foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
    EXPECT_EQ(receive(1), std::vector<Received>{message("/wacom/1/strip/2", {0.5f, 0.0f})});
}

TEST_F(TabletEventsTest, CapsLockAloneEngagesModeOneAndReleasingEveryModifierDisengages) {
    start({"-MouseLockMode", "1"});
    ASSERT_TRUE(keys->watchesModifiers());
    EXPECT_FALSE(context->shouldSendOSC());
    proximity(2, kPointerPen, true);  // not sent: disengaged

    keys->setModifiers(0x200);  // Shift alone
    EXPECT_FALSE(context->isDriverEngaged());
    keys->setModifiers(0x400);
    EXPECT_TRUE(context->isDriverEngaged());
    EXPECT_EQ(context->contextsByTabletID().size(), 1u);
    EXPECT_FALSE(context->movesMousePointer());
    const Received sent = marker();
    EXPECT_EQ(receive(1), std::vector<Received>{sent}) << "nothing was sent before";

    EXPECT_EQ(context->processKeyboardModifiers(0x600), kEventNotHandledErr) << "Shift with Caps Lock changes nothing";
    EXPECT_TRUE(context->isDriverEngaged());
    keys->setModifiers(0);
    EXPECT_FALSE(context->isDriverEngaged());
    EXPECT_TRUE(context->contextsByTabletID().empty());
    EXPECT_TRUE(context->movesMousePointer());
    marker();
    keys->setModifiers(0x400);
    const Received again = marker();
    EXPECT_EQ(receive(1), std::vector<Received>{again});
}

TEST_F(TabletEventsTest, TheHotKeyOfModeTwoTogglesEngagement) {
    start({"-MouseLockMode", "2", "-KeyCode", "49", "-ModifierFlags", "1048576"});
    ASSERT_TRUE(keys->hotKey);
    EXPECT_EQ(*keys->hotKey, (FakeDesktopKeys::HotKey{49, 0x100, 1}));
    proximity(2, kPointerPen, true);
    EXPECT_FALSE(context->shouldSendOSC());

    keys->pressHotKey(1);
    EXPECT_TRUE(context->shouldSendOSC());
    const Received sent = marker();
    EXPECT_EQ(receive(1), std::vector<Received>{sent}) << "nothing was sent before the hot key";
    foundation::LogCapture log;
    keys->pressHotKey(7);
    EXPECT_TRUE(log.contains("Unknown hotkey received: id=7"));
    EXPECT_TRUE(context->isDriverEngaged());
    keys->pressHotKey(1);
    EXPECT_FALSE(context->isDriverEngaged());
    EXPECT_TRUE(context->contextsByTabletID().empty());
}

TEST_F(TabletEventsTest, AHotKeyThatCannotBeRegisteredLeavesTheDriverAlone) {
    keys->refuseHotKeyWith = -9878;
    foundation::LogCapture log;
    start({"-MouseLockMode", "2", "-KeyCode", "49", "-ModifierFlags", "0"});
    EXPECT_TRUE(log.contains("Unable to install gloabl hotkey err=-9878, bailing out ..."));
    EXPECT_FALSE(keys->hotKey);
    EXPECT_FALSE(context->isDriverEngaged());
    EXPECT_TRUE(driver->liveContexts().empty());
}

TEST_F(TabletEventsTest, AFrontApplicationSwitchRemakesTheContextsWhileEngaged) {
    start();
    driver->clearEvents();
    keys->switchFrontApplication();
    EXPECT_EQ(driver->eventsContaining("core/delo").size(), 1u);
    EXPECT_EQ(driver->eventsContaining("core/crel").size(), 1u);
    EXPECT_EQ(context->contextsByTabletID(), (std::map<uint16_t, uint32_t>{{1, 102}}));
}

TEST(CarbonModifiers, FromCocoaFlags) {
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0x100000, 0x100}, {0x20000, 0x200},     {0x80000, 0x800},
        {0x40000, 0x1000}, {0x800000, 0x800000}, {0x1E0000 | 0x10000 | 0x1, 0x1B00},
    };
    for (const auto& [flags, modifiers] : cases) EXPECT_EQ(CarbonModifiersFromCocoaFlags(flags), modifiers) << flags;
}

}  // namespace
