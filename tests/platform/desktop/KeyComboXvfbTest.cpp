// A key combination output of a document posting through the X session's poster, against an Xvfb
// server of the test's own: the shortcut reaches the focused window with the key's code and the
// modifiers' state, down and up.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "XvfbServer.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBContext.h"
#include "core/osc/QRBArg.h"
#include "document/QRBManager.h"
#include "platform/desktop/X11Desktop.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr uint16_t kVirtualT = 17;
constexpr unsigned kXKeyT = 28;  // evdev KEY_T + 8
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

TEST(KeyComboXvfbTest, ControlShiftTArrivesWithItsKeyCodeAndState) {
    XvfbServer server;
    ASSERT_TRUE(server.display()) << "Xvfb did not start";
    auto connection = platform::X11Connection::open(*server.display());
    ASSERT_NE(connection, nullptr);
    Display* client = XOpenDisplay(server.display()->c_str());
    ASSERT_NE(client, nullptr);

    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(client, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(client, window);
    XSync(client, False);
    XSetInputFocus(client, window, RevertToParent, CurrentTime);
    XSync(client, False);

    devices::DeviceLayers layers;
    layers.events = std::make_shared<platform::XTestEventPoster>(connection);
    devices::DeviceLayers::install(layers);
    auto manager = QRBManager::create();
    auto output = std::make_shared<QRBKeyComboEventSource>();
    output->setKeyCombo({devices::kControlKeyFlag | devices::kShiftKeyFlag, kVirtualT});
    auto context = QRBContext::create("/pad", manager);
    manager->presetManager()->currentPreset()->addObject(context);
    context->setEventSource(output);
    context->fire(QRBArg::argWithFloatValue(1).get());
    context->fire(QRBArg::argWithFloatValue(0).get());

    // The T key's events, read for at most 5 s.
    std::vector<XKeyEvent> keys;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (keys.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        while (XPending(client)) {
            XEvent e;
            XNextEvent(client, &e);
            if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == kXKeyT) keys.push_back(e.xkey);
        }
        pollfd p{ConnectionNumber(client), POLLIN, 0};
        poll(&p, 1, 20);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, KeyPress);
    EXPECT_EQ(keys[1].type, KeyRelease);
    for (const auto& k : keys) {
        EXPECT_EQ(k.window, window);
        EXPECT_EQ(k.state & kModifierMask, unsigned(ControlMask | ShiftMask));
    }

    manager->close();
    devices::DeviceLayers::reset();
    XCloseDisplay(client);
}

}  // namespace
