// A key combination output of a document posting through the X session's poster, against an Xvfb
// server of the test's own: the shortcut reaches the focused window with the key's code and the
// modifiers' state, down and up; a held one holds its modifiers while its key repeats and is not
// repeated by the server; the server's key repeat is back whenever the poster is done, also
// after a run that died.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "XvfbServer.h"
#include "support/TestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBContext.h"
#include "core/osc/QRBArg.h"
#include "document/QRBManager.h"
#include "platform/desktop/KeyRepeatMarker.h"
#include "platform/desktop/X11Desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// After the project's headers: X11 defines macros (Bool, None) that they use as names.
#include "KeyboardRepeatReader.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kVirtualT = 17;
constexpr unsigned kXKeyT = 28;  // evdev KEY_T + 8
constexpr uint16_t kVirtualX = 7;
constexpr unsigned kXKeyX = 53;
constexpr unsigned kXKeyTab = 23;
constexpr unsigned kXKeyShift = 50, kXKeyControl = 37, kXKeySuper = 133;
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class KeyComboXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runs that hold the key repeat off are noted in a folder of the test's own.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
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

    struct Key {
        int type;
        unsigned keycode;
        unsigned state;
        bool operator==(const Key&) const = default;
        friend void PrintTo(const Key& k, std::ostream* os) {
            *os << (k.type == KeyPress ? "press " : "release ") << k.keycode << " state " << k.state;
        }
    };
    // Every key event the window receives, until `enough` of them came or `seconds` passed.
    std::vector<Key> keys(size_t enough, double seconds = 5) {
        std::vector<Key> found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (found.size() < enough && std::chrono::steady_clock::now() < deadline) {
            while (XPending(client)) {
                XEvent e;
                XNextEvent(client, &e);
                if (e.type == KeyPress || e.type == KeyRelease)
                    found.push_back({e.type, e.xkey.keycode, e.xkey.state & kModifierMask});
            }
            pollfd p{ConnectionNumber(client), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return found;
    }
    // A combination mapped on a context of its own.
    QRBContextPtr combination(const std::string& address, uint64_t flags, uint16_t code) {
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        combo->setKeyCombo({flags, code});
        auto c = QRBContext::create(address, manager);
        manager->presetManager()->currentPreset()->addObject(c);
        c->setEventSource(combo);
        return c;
    }
    static void fire(const QRBContextPtr& c, float value) { c->fire(QRBArg::argWithFloatValue(value).get()); }
    // A repeat as the trigger's timer makes it: the output takes the held action again.
    static void repeat(const QRBContextPtr& c) { c->eventSource()->acceptAction(*c); }
    // Whether the server has the key down, as any client asks it.
    bool isDown(unsigned keycode) {
        char map[32] = {};
        XQueryKeymap(client, map);
        return (map[keycode / 8] >> (keycode % 8)) & 1;
    }

    testsupport::TempDir runtime;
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

// Control+Shift+T held through two repeats: the modifiers go down once before the first T and up
// once after the last, and the repeats are the T alone, each with both modifiers in its state.
TEST_F(KeyComboXvfbTest, AHeldCombinationHoldsItsModifiersWhileItsKeyRepeats) {
    fire(1);
    repeat(context);
    repeat(context);
    fire(0);
    const auto seen = keys(10);
    const unsigned both = ControlMask | ShiftMask;
    const std::vector<Key> expected = {
        {KeyPress, kXKeyShift, 0},      {KeyPress, kXKeyControl, ShiftMask},
        {KeyPress, kXKeyT, both},       {KeyRelease, kXKeyT, both},
        {KeyPress, kXKeyT, both},       {KeyRelease, kXKeyT, both},
        {KeyPress, kXKeyT, both},       {KeyRelease, kXKeyT, both},
        {KeyRelease, kXKeyShift, both}, {KeyRelease, kXKeyControl, ControlMask},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(keys(1, 0.3).empty()) << "nothing after the release";
}

// Super+Tab held and repeated keeps Super down, so a window switcher steps on instead of
// committing; its release, and the separate release of the Command key after it, leave Super up.
// That separate release ends Super for every combination holding it: Super+T held meanwhile does
// not keep a Super the server no longer has, and a Super+X pressed next brings Super down again.
TEST_F(KeyComboXvfbTest, SuperTabHoldsSuperAndTheCommandKeyReleaseEndsIt) {
    auto superTab = combination("/tab", devices::kCommandKeyFlag, QRBKeyComboEventSource::kTabKeyCode);
    auto superT = combination("/t", devices::kCommandKeyFlag, kVirtualT);
    auto superX = combination("/x", devices::kCommandKeyFlag, kVirtualX);
    fire(superTab, 1);
    repeat(superTab);
    const auto held = keys(4);
    const std::vector<Key> whileHeld = {{KeyPress, kXKeySuper, 0},
                                        {KeyPress, kXKeyTab, Mod4Mask},
                                        {KeyRelease, kXKeyTab, Mod4Mask},
                                        {KeyPress, kXKeyTab, Mod4Mask}};
    EXPECT_EQ(held, whileHeld);
    EXPECT_TRUE(isDown(kXKeySuper));

    fire(superT, 1);
    fire(superTab, 0);
    auto released = keys(3);
    ASSERT_FALSE(released.empty());
    EXPECT_EQ(released.back(), (Key{KeyRelease, kXKeySuper, Mod4Mask}));
    EXPECT_FALSE(isDown(kXKeySuper)) << "the Command key's release ends the held Super";
    fire(superT, 0);
    fire(superX, 1);
    const auto next = keys(3);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next.back(), (Key{KeyPress, kXKeyX, Mod4Mask})) << "Super comes down again for the next combination";
    fire(superX, 0);
    keys(2);
    EXPECT_FALSE(isDown(kXKeySuper));
}

// Held past the server's repeat delay (the run loop does not turn, so the output's own repeat
// does not come either): one press, no "ttt" from the server. Only the XTest keyboard stops
// repeating, and only from the first key on, while the poster lives.
TEST_F(KeyComboXvfbTest, AHeldCombinationIsNotRepeatedByTheServer) {
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), true) << "no key posted yet";
    unsigned delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(client, XkbUseCoreKbd, &delay, &interval));
    fire(1);
    ASSERT_TRUE(poster->waitUntilPosted(5));
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), false);
    EXPECT_EQ(repeatsKeys(client, "Xvfb keyboard"), true) << "the user's keyboard keeps its repeat";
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

// Every way out puts the repeat back: restoreDesktop (what the program's quit and a headless run
// ending on a signal call before _Exit) as the poster's end does, and a posting run that died
// without either (killed) is found out by the next run, which turns the repeat on again. A run
// still posting keeps it off for itself when another ends.
TEST_F(KeyComboXvfbTest, TheKeyRepeatComesBackOnEveryWayOut) {
    fire(1);
    fire(0);
    ASSERT_TRUE(poster->waitUntilPosted(5));
    ASSERT_EQ(repeatsKeys(client, "XTEST keyboard"), false);
    poster->restoreDesktop();
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), true) << "restored on the way out";

    // Two other runs post keys: one is killed, the other still runs when this one's poster ends.
    auto startRun = [&](int& ready, int& hold) -> pid_t {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            // A connection of the child's own: the parent's is not to be shared across fork.
            platform::XTestEventPoster run(platform::X11Connection::open(*server.display()));
            run.postKey({kVirtualT, 0, true});
            run.postKey({kVirtualT, 0, false});
            run.waitUntilPosted(5);
            char c = 1;
            [[maybe_unused]] auto w = write(up[1], &c, 1);
            [[maybe_unused]] auto r = read(down[0], &c, 1);
            _exit(0);  // past every destructor, as a killed run
        }
        close(up[1]);
        close(down[0]);
        ready = up[0];
        hold = down[1];
        return pid;
    };
    auto waitReady = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        char c;
        return poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1;
    };
    int readyA = -1, holdA = -1, readyB = -1, holdB = -1;
    const pid_t a = startRun(readyA, holdA);
    ASSERT_GT(a, 0);
    ASSERT_TRUE(waitReady(readyA));
    const pid_t b = startRun(readyB, holdB);
    ASSERT_GT(b, 0);
    ASSERT_TRUE(waitReady(readyB));
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), false);
    kill(a, SIGKILL);
    waitpid(a, nullptr, 0);
    fire(1);
    fire(0);
    poster->restoreDesktop();
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), false) << "the live run still posts";
    close(holdB);
    waitpid(b, nullptr, 0);
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), false) << "both runs died with the repeat off";

    const auto revived = std::make_shared<platform::XTestEventPoster>(connection);
    EXPECT_EQ(repeatsKeys(client, "XTEST keyboard"), true) << "the next run finds them dead and puts it back";
    for (int fd : {readyA, holdA, readyB}) close(fd);
}

// The server repeats a held key by the controls of the master keyboard, which takes those of a
// keyboard whenever that one types after another: the XTest keyboard's own repeat decides only
// when it types after another keyboard. Whichever typed last before the poster's first key (the
// user's keyboard on a fresh server, or another XTest user such as a remote desktop), a
// combination held while the poster posts is pressed once, and once the poster is done a key
// held by another XTest user repeats again, as the desktop's setting says.
class ServerKeyRepeatTest : public KeyComboXvfbTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServerKeyRepeatTest, AHeldKeyRepeatsOnlyWhenThePosterIsDone) {
    const bool xtestTypedLast = GetParam();
    // A short delay and interval, for windows in which many repeats would come.
    ASSERT_TRUE(XkbSetAutoRepeatRate(client, XkbUseCoreKbd, 200, 20));
    XSync(client, False);
    // Long enough for dozens of repeats, and for some on a loaded machine.
    const double repeatsWindow = 0.2 + 40 * 0.02;
    if (xtestTypedLast) {
        XTestFakeKeyEvent(client, kXKeyX, True, CurrentTime);
        XTestFakeKeyEvent(client, kXKeyX, False, CurrentTime);
        XSync(client, False);
        ASSERT_EQ(keys(2).size(), 2u);
    }

    fire(1);
    auto held = keysT(5, 1);
    ASSERT_EQ(held.size(), 1u) << "the press never arrived";
    const auto more = keysT(repeatsWindow);
    EXPECT_TRUE(more.empty()) << more.size() << " events from the server's repeat while the poster posts";
    fire(0);
    keys(3);
    poster->restoreDesktop();

    XKeyboardState state{};
    XGetKeyboardControl(client, &state);
    EXPECT_EQ(state.global_auto_repeat, AutoRepeatModeOn) << "the desktop's auto-repeat is off after the run";
    XTestFakeKeyEvent(client, kXKeyT, True, CurrentTime);
    XSync(client, False);
    size_t presses = 0;
    for (const auto& k : keysT(repeatsWindow))
        if (k.type == KeyPress) ++presses;
    XTestFakeKeyEvent(client, kXKeyT, False, CurrentTime);
    XSync(client, False);
    EXPECT_GT(presses, 1u) << "a key held by another XTest user no longer repeats";
}

INSTANTIATE_TEST_SUITE_P(LastKeyboard, ServerKeyRepeatTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XTestTypedLast" : "FreshServer"; });

}  // namespace
