// Engaging the tablet daemon from the keyboard of an X server the test starts (Xvfb): Caps Lock in
// mode 1, the hot key in mode 2, both pressed through XTest; an active window that is gone costs a
// log line, not the daemon.
// GoogleTest before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "WacomContext.h"
#include "platform/FakeTabletDriver.h"
#include "platform/X11DesktopKeys.h"
#include "platform/desktop/SilentDisplay.h"
#include "platform/desktop/XvfbServer.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace penmond;

namespace {

class X11DesktopKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.display()) << "Xvfb did not start";
        presser = XOpenDisplay(xvfb.display()->c_str());
        ASSERT_TRUE(presser);
        keys = X11DesktopKeys::open(*xvfb.display());
        ASSERT_TRUE(keys);
    }
    void TearDown() override {
        context.reset();
        keys.reset();
        if (presser) XCloseDisplay(presser);
    }

    void start(const std::vector<std::string>& arguments) {
        driver = std::make_shared<FakeTabletDriver>(FakeTabletScript{.tablets = {{}}});
        defaults.setArguments(arguments);
        context = WacomContext::initWithOSCURL(std::nullopt, driver, defaults, keys);
        ASSERT_TRUE(context);
    }

    void tap(KeySym symbol, bool down, bool up = true) {
        const KeyCode code = XKeysymToKeycode(presser, symbol);
        if (down) XTestFakeKeyEvent(presser, code, True, CurrentTime);
        if (up) XTestFakeKeyEvent(presser, code, False, CurrentTime);
        XSync(presser, False);
    }
    bool runUntil(const std::function<bool()>& done) { return foundation::RunLoop::main().runUntil(done, 5.0); }
    // Lets what the server sent in the meantime arrive and be handled.
    void settle() {
        XSync(presser, False);
        foundation::RunLoop::main().runUntil([] { return false; }, 0.2);
    }

    XvfbServer xvfb;
    Display* presser = nullptr;
    std::shared_ptr<X11DesktopKeys> keys;
    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("penmond.plist")};
    std::shared_ptr<FakeTabletDriver> driver;
    std::unique_ptr<WacomContext> context;
};

TEST_F(X11DesktopKeysTest, CapsLockAloneEngagesModeOneAndShiftDoesNot) {
    start({"-MouseLockMode", "1"});
    tap(XK_Shift_L, true, false);  // Shift held alone
    settle();
    EXPECT_FALSE(context->isDriverEngaged());
    tap(XK_Shift_L, false, true);
    settle();

    tap(XK_Caps_Lock, true);  // Caps Lock locked: the only modifier on
    ASSERT_TRUE(runUntil([&] { return context->isDriverEngaged(); }));
    EXPECT_TRUE(context->shouldSendOSC());
    EXPECT_EQ(driver->liveContexts().size(), 1u);

    tap(XK_Shift_L, true, false);  // Shift with Caps Lock changes nothing
    settle();
    EXPECT_TRUE(context->isDriverEngaged());
    tap(XK_Shift_L, false, true);
    settle();
    EXPECT_TRUE(context->isDriverEngaged());
    EXPECT_EQ(driver->eventsContaining("core/crel").size(), 1u) << "made once";

    tap(XK_Caps_Lock, true);  // unlocked: no modifier left
    ASSERT_TRUE(runUntil([&] { return !context->isDriverEngaged(); }));
    EXPECT_TRUE(driver->liveContexts().empty());
}

TEST_F(X11DesktopKeysTest, TheHotKeyTogglesModeTwoAndNothingIsEngagedBeforeIt) {
    // The space bar (virtual key 49) with Control.
    start({"-MouseLockMode", "2", "-KeyCode", "49", "-ModifierFlags", "262144"});
    tap(XK_space, true);  // without Control: not the hot key
    settle();
    EXPECT_FALSE(context->shouldSendOSC());
    EXPECT_TRUE(driver->eventsContaining("core/crel").empty());

    auto hotKey = [&] {
        tap(XK_Control_L, true, false);
        tap(XK_space, true);
        tap(XK_Control_L, false, true);
    };
    hotKey();
    ASSERT_TRUE(runUntil([&] { return context->isDriverEngaged(); }));
    EXPECT_TRUE(context->shouldSendOSC());
    hotKey();
    ASSERT_TRUE(runUntil([&] { return !context->isDriverEngaged(); }));
    EXPECT_TRUE(driver->liveContexts().empty());
}

TEST_F(X11DesktopKeysTest, AHotKeyAnotherClientHoldsIsRefused) {
    const KeyCode space = XKeysymToKeycode(presser, XK_space);
    XGrabKey(presser, space, ControlMask, DefaultRootWindow(presser), True, GrabModeAsync, GrabModeAsync);
    XSync(presser, False);
    EXPECT_EQ(keys->registerHotKey(49, 0x1000, 1, [](uint32_t) {}), kHotKeyExistsErr);
    EXPECT_EQ(keys->registerHotKey(1024, 0x1000, 1, [](uint32_t) {}), kHotKeyInvalidErr) << "no key";
    EXPECT_EQ(keys->registerHotKey(49, 0x200, 1, [](uint32_t) {}), 0) << "Shift-space is free";
}

TEST_F(X11DesktopKeysTest, AnotherApplicationInFrontRemakesTheContexts) {
    start({});
    ASSERT_EQ(driver->liveContexts().size(), 1u);
    const Window root = DefaultRootWindow(presser);
    auto window = [&](long pid) {
        const Window w = XCreateSimpleWindow(presser, root, 0, 0, 10, 10, 0, 0, 0);
        XChangeProperty(presser, w, XInternAtom(presser, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        return w;
    };
    auto activate = [&](Window w) {
        XChangeProperty(presser, root, XInternAtom(presser, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
        XSync(presser, False);
    };
    const Window first = window(100), sameApplication = window(100), other = window(200);
    activate(first);
    ASSERT_TRUE(runUntil([&] { return driver->eventsContaining("core/delo").size() == 1; }));
    driver->clearEvents();
    activate(sameApplication);
    settle();
    EXPECT_TRUE(driver->eventsContaining("core/delo").empty()) << "another window of the same application";
    activate(other);
    ASSERT_TRUE(runUntil([&] { return driver->eventsContaining("core/crel").size() == 1; }));
    EXPECT_EQ(driver->eventsContaining("core/delo").size(), 1u);
    EXPECT_EQ(driver->liveContexts().size(), 1u);
}

// A window manager that leaves _NET_ACTIVE_WINDOW naming a window that has gone, at start and
// while the daemon runs: reading it is a BadWindow error, which is logged; the daemon goes on and
// still follows the next switch.
TEST_F(X11DesktopKeysTest, AnActiveWindowThatIsGoneIsLoggedNotFatal) {
    const Window root = DefaultRootWindow(presser);
    auto activate = [&](Window w) {
        XChangeProperty(presser, root, XInternAtom(presser, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
        XSync(presser, False);
    };
    auto goneWindow = [&] {
        const Window w = XCreateSimpleWindow(presser, root, 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(presser, w);
        XSync(presser, False);
        return w;
    };
    foundation::LogCapture log;
    activate(goneWindow());
    start({});
    activate(goneWindow());
    settle();
    EXPECT_TRUE(log.contains("X error")) << "the refused requests are logged";
    driver->clearEvents();
    long pid = 300;
    const Window alive = XCreateSimpleWindow(presser, root, 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(presser, alive, XInternAtom(presser, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    activate(alive);
    EXPECT_TRUE(runUntil([&] { return driver->eventsContaining("core/crel").size() == 1; }))
        << "still following the front application";
}

// A daemon started while the X server is away (a session that starts it before its server, a
// crash), or that sees the server go while it runs, takes the display once a server answers on it
// again: Caps Lock (mode 1) and the hot key (mode 2) engage the tablet from that server's keyboard.
// Caps Lock locked on a server that went is not locked on the next one; the hot key's toggle is
// the daemon's own and stays.
TEST(X11DesktopKeysReconnection, AServerThatComesLaterOrComesBackEngagesTheTablet) {
    const struct {
        const char* mode;
        std::vector<std::string> arguments;
        std::vector<KeySym> engage;  // pressed in turn, then released in the reverse order
        bool engagedOnTheNextServer;
    } cases[] = {
        {"Caps Lock", {"-MouseLockMode", "1"}, {XK_Caps_Lock}, false},
        {"hot key",
         {"-MouseLockMode", "2", "-KeyCode", "49", "-ModifierFlags", "262144"},
         {XK_Control_L, XK_space},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::optional<int> number;
        {
            auto first = xvfbOnARareNumber();
            ASSERT_TRUE(first) << "Xvfb did not start";
            number = first->number();
        }
        const std::string display = ":" + std::to_string(*number);
        foundation::LogCapture log;
        auto keys = X11DesktopKeys::open(display);
        ASSERT_TRUE(keys) << "no keyboard for a server that is away";
        EXPECT_FALSE(keys->isConnected());
        testsupport::TempDir dir;
        foundation::UserDefaults defaults{dir.file("penmond.plist")};
        defaults.setArguments(c.arguments);
        auto driver = std::make_shared<FakeTabletDriver>(FakeTabletScript{.tablets = {{}}});
        auto context = WacomContext::initWithOSCURL(std::nullopt, driver, defaults, keys);
        ASSERT_TRUE(context) << "the hot key is taken once a server answers";
        auto& loop = foundation::RunLoop::main();

        // Comes later: engaged from its keyboard, then it goes. Comes back: the state the next
        // server's keyboard gives, and its keyboard toggles it.
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "comes back" : "comes later");
            XvfbServer server(*number);
            ASSERT_TRUE(server.display()) << "Xvfb did not start again on " << display;
            ASSERT_TRUE(loop.runUntil([&] { return keys->isConnected(); }, 10.0)) << "the display was not taken";
            const bool engaged = again && c.engagedOnTheNextServer;
            EXPECT_TRUE(loop.runUntil([&] { return context->isDriverEngaged() == engaged; }, 5.0));
            Display* presser = XOpenDisplay(display.c_str());
            ASSERT_TRUE(presser);
            for (KeySym key : c.engage) XTestFakeKeyEvent(presser, XKeysymToKeycode(presser, key), True, CurrentTime);
            for (auto key = c.engage.rbegin(); key != c.engage.rend(); ++key)
                XTestFakeKeyEvent(presser, XKeysymToKeycode(presser, *key), False, CurrentTime);
            XSync(presser, False);
            EXPECT_TRUE(loop.runUntil([&] { return context->isDriverEngaged() != engaged; }, 5.0));
            XCloseDisplay(presser);
            server.stop();
            ASSERT_TRUE(loop.runUntil([&] { return !keys->isConnected(); }, 5.0)) << "the loss went unseen";
        }
        EXPECT_EQ(testsupport::reportedLines(log.lines(), X11DesktopKeys::kNoDisplayMessage), 3u)
            << "said once at the start and once at each loss";
        context.reset();
        keys.reset();
    }
}

// Something that takes the display's connections and never says a word (bound to the name of a
// server that is gone) does not hold the daemon's start: it starts without the display, as with
// no server, and waits for one that answers.
TEST(X11DesktopKeysReconnection, ASilentSocketOnTheDisplayDoesNotHoldTheStart) {
    std::optional<int> number;
    {
        auto first = xvfbOnARareNumber();
        ASSERT_TRUE(first) << "Xvfb did not start";
        number = first->number();
    }
    SilentDisplay silent(*number);
    ASSERT_TRUE(silent.listening());
    // In a child, so that a start that waits for ever fails the test instead of hanging it.
    const std::optional<int> status = testsupport::exitStatusWithin(10, [&] {
        auto keys = X11DesktopKeys::open(":" + std::to_string(*number));
        return keys && !keys->isConnected() ? 0 : 1;
    });
    ASSERT_TRUE(status) << "the start waited on the silent display";
    EXPECT_EQ(*status, 0) << "no keyboard waiting for the display";
}

}  // namespace
