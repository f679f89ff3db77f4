// A key combination output of a document posting through the X session's poster, against an Xvfb
// server of the test's own: the shortcut reaches the focused window with the key's code and the
// modifiers' state, down and up; a held one is not repeated by the server.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "XvfbServer.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBContext.h"
#include "core/osc/QRBArg.h"
#include "document/QRBManager.h"
#include "platform/desktop/X11Desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kVirtualT = 17;
constexpr unsigned kXKeyT = 28;  // evdev KEY_T + 8
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class KeyComboXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.display()) << "Xvfb did not start";
        connection = platform::X11Connection::open(*server.display());
        ASSERT_NE(connection, nullptr);
        client = XOpenDisplay(server.display()->c_str());
        ASSERT_NE(client, nullptr);
        window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(client, window, KeyPressMask | KeyReleaseMask);
        XMapWindow(client, window);
        XSync(client, False);
        XSetInputFocus(client, window, RevertToParent, CurrentTime);
        XSync(client, False);

        poster = std::make_shared<platform::XTestEventPoster>(connection);
        devices::DeviceLayers layers;
        layers.events = poster;
        devices::DeviceLayers::install(layers);
        manager = QRBManager::create();
        output = std::make_shared<QRBKeyComboEventSource>();
        output->setKeyCombo({devices::kControlKeyFlag | devices::kShiftKeyFlag, kVirtualT});
        context = QRBContext::create("/pad", manager);
        manager->presetManager()->currentPreset()->addObject(context);
        context->setEventSource(output);
    }
    void TearDown() override {
        if (manager) manager->close();
        devices::DeviceLayers::reset();
        if (client) XCloseDisplay(client);
    }

    // The T key's events that arrive within `seconds`, or until `enough` of them came.
    std::vector<XKeyEvent> keysT(double seconds, size_t enough = SIZE_MAX) {
        std::vector<XKeyEvent> keys;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (keys.size() < enough && std::chrono::steady_clock::now() < deadline) {
            while (XPending(client)) {
                XEvent e;
                XNextEvent(client, &e);
                if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == kXKeyT) keys.push_back(e.xkey);
            }
            pollfd p{ConnectionNumber(client), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return keys;
    }

    void fire(float value) { context->fire(QRBArg::argWithFloatValue(value).get()); }

    XvfbServer server;
    std::shared_ptr<platform::X11Connection> connection;
    Display* client = nullptr;
    Window window = 0;
    std::shared_ptr<platform::XTestEventPoster> poster;
    QRBManagerPtr manager;
    std::shared_ptr<QRBKeyComboEventSource> output;
    QRBContextPtr context;
};

TEST_F(KeyComboXvfbTest, ControlShiftTArrivesWithItsKeyCodeAndState) {
    fire(1);
    fire(0);
    const auto keys = keysT(5, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, KeyPress);
    EXPECT_EQ(keys[1].type, KeyRelease);
    for (const auto& k : keys) {
        EXPECT_EQ(k.window, window);
        EXPECT_EQ(k.state & kModifierMask, unsigned(ControlMask | ShiftMask));
    }
}

// Whether the server repeats held keys of the slave keyboard whose name ends in `suffix`; none
// when there is no such keyboard.
std::optional<bool> repeatsKeys(Display* display, const std::string& suffix) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    std::optional<bool> repeats;
    for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name;
        if (devices[i].use != XISlaveKeyboard || name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        XkbDescPtr controls = XkbAllocKeyboard();
        controls->device_spec = static_cast<unsigned short>(devices[i].deviceid);
        if (XkbGetControls(display, XkbControlsEnabledMask, controls) == Success)
            repeats = (controls->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
        XkbFreeKeyboard(controls, XkbAllComponentsMask, True);
    }
    XIFreeDeviceInfo(devices);
    return repeats;
}

// Held past the server's repeat delay (the run loop does not turn, so the output's own repeat
// does not come either): one press, no "ttt" from the server. Only the XTest keyboard stops
// repeating, and only while the poster lives.
TEST_F(KeyComboXvfbTest, AHeldCombinationIsNotRepeatedByTheServer) {
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), false);
    EXPECT_EQ(repeatsKeys(client, "Xvfb keyboard"), true) << "the user's keyboard keeps its repeat";
    unsigned delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(client, XkbUseCoreKbd, &delay, &interval));
    fire(1);
    // The press first (a loaded machine may deliver it late), then a window as long as the
    // server's repeat would need to repeat it ten times.
    auto keys = keysT(5, 1);
    ASSERT_EQ(keys.size(), 1u) << "the press never arrived";
    auto held = keysT(delay / 1000.0 + 10 * interval / 1000.0);
    keys.insert(keys.end(), held.begin(), held.end());
    fire(0);
    auto release = keysT(5, 1);
    keys.insert(keys.end(), release.begin(), release.end());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, KeyPress);
    EXPECT_EQ(keys[1].type, KeyRelease);

    std::weak_ptr<platform::XTestEventPoster> gone = poster;
    manager->close();
    manager.reset();
    context.reset();
    devices::DeviceLayers::reset();
    poster.reset();
    ASSERT_TRUE(gone.expired());
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), true);
}

}  // namespace
