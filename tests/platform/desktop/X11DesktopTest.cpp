// The X session's key poster and keyboard against an Xvfb server each test starts: keys posted
// system-wide arrive from the XTEST device with their modifiers, in order and spaced by the pauses
// handed over with them, keys for a named application reach
// only its windows, a shortcut another client holds reads as taken, and the texts, keys down and
// key-repeat timings come from the server.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "Eventually.h"
#include "SilentDisplay.h"
#include "XvfbServer.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "foundation/Log.h"
#include "platform/desktop/X11Desktop.h"
#include "support/TestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::X11Connection;
using platform::X11Keyboard;
using platform::XTestEventPoster;

constexpr uint16_t kVirtualA = 0;
constexpr unsigned kXKeyA = 38;  // evdev KEY_A + 8

// A client of the test's server: makes windows and reads what reaches them.
class TestClient {
public:
    explicit TestClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~TestClient() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    Window window(const char* resName = nullptr, const char* resClass = nullptr) {
        const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        if (resName) {
            XClassHint hint{const_cast<char*>(resName), const_cast<char*>(resClass)};
            XSetClassHint(display_, w, &hint);
        }
        XSelectInput(display_, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display_, w);
        waitFor([&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == w; });
        return w;
    }
    void setUtf8(Window w, const char* name, const std::string& value) {
        XChangeProperty(display_, w, XInternAtom(display_, name, False), XInternAtom(display_, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
        XSync(display_, False);
    }
    void setPid(Window w, long pid) {
        XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(display_, False);
    }

    // Reads events until one matches, for at most 5 s.
    std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& match, double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (match(e)) return e;
            }
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return std::nullopt;
    }
    // The key events that arrived within `seconds`.
    std::vector<XKeyEvent> keyEvents(double seconds) {
        std::vector<XKeyEvent> keys;
        waitFor(
            [&](const XEvent& e) {
                if (e.type == KeyPress || e.type == KeyRelease) keys.push_back(e.xkey);
                return false;
            },
            seconds);
        return keys;
    }

private:
    Display* display_;
};

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.display()) << "Xvfb did not start";
        connection = X11Connection::open(*server.display());
        ASSERT_NE(connection, nullptr);
        client = std::make_unique<TestClient>(*server.display());
        ASSERT_NE(client->display(), nullptr);
    }

    XvfbServer server;
    std::shared_ptr<X11Connection> connection;
    std::unique_ptr<TestClient> client;
};

TEST_F(X11DesktopTest, ShiftAArrivesFromTheXTestDevice) {
    const Window w = client->window();
    XSetInputFocus(client->display(), w, RevertToParent, CurrentTime);
    XSync(client->display(), False);

    XTestEventPoster poster(connection);
    poster.postKey({kVirtualA, devices::kShiftKeyFlag, true});
    poster.postKey({kVirtualA, devices::kShiftKeyFlag, false});

    std::vector<XKeyEvent> keys;
    client->waitFor([&](const XEvent& e) {
        if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == kXKeyA) keys.push_back(e.xkey);
        return keys.size() == 2;
    });
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, KeyPress);
    EXPECT_EQ(keys[1].type, KeyRelease);
    for (const auto& k : keys) {
        EXPECT_EQ(k.window, w);
        EXPECT_EQ(k.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), unsigned(ShiftMask));
        EXPECT_FALSE(k.send_event) << "a device's event, not one sent by a client";
    }

    // Another client hears a key through XInput 2, which names the device it came from.
    TestClient xi(*server.display());
    int opcode = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(xi.display(), "XInputExtension", &opcode, &event, &error));
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(xi.display(), &major, &minor), Success);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(xi.display(), w, &mask, 1);
    XSync(xi.display(), False);

    poster.postKey({kVirtualA, 0, true});
    poster.postKey({kVirtualA, 0, false});
    std::string source;
    xi.waitFor([&](const XEvent& e) {
        XGenericEventCookie cookie = e.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != opcode) return false;
        if (!XGetEventData(xi.display(), &cookie)) return false;
        const auto* device = static_cast<const XIDeviceEvent*>(cookie.data);
        if (cookie.evtype == XI_KeyPress && unsigned(device->detail) == kXKeyA) {
            int count = 0;
            if (XIDeviceInfo* info = XIQueryDevice(xi.display(), device->sourceid, &count)) {
                source = info->name;
                XIFreeDeviceInfo(info);
            }
        }
        XFreeEventData(xi.display(), &cookie);
        return !source.empty();
    });
    EXPECT_EQ(source, "Virtual core XTEST keyboard");
}

// Taps handed over at once, each event with the pause that must follow it: the poster's thread
// keeps the pauses, so another client sees the keys in the order handed and the server stamps
// them spread over the pauses. The server stamps an event when it takes it, and one that took the
// first event late would narrow the span by as much: half of it is asked for.
TEST_F(X11DesktopTest, KeysArriveInOrderSpacedByThePausesHandedWithThem) {
    const Window w = client->window();
    XSetInputFocus(client->display(), w, RevertToParent, CurrentTime);
    XSync(client->display(), False);

    XTestEventPoster poster(connection);
    constexpr auto kPause = std::chrono::milliseconds(10);
    const uint16_t taps[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // A S D F H G Z X C V
    std::vector<std::pair<int, unsigned>> handed;
    for (uint16_t code : taps) {
        for (bool down : {true, false}) {
            poster.postKey({.keyCode = code, .down = down, .pauseAfter = kPause});
            handed.emplace_back(down ? KeyPress : KeyRelease, QRBXKeyCodeForVirtualKeyCode(code));
        }
    }

    std::vector<XKeyEvent> keys;
    client->waitFor([&](const XEvent& e) {
        if (e.type == KeyPress || e.type == KeyRelease) keys.push_back(e.xkey);
        return keys.size() == handed.size();
    });
    std::vector<std::pair<int, unsigned>> seen;
    for (const auto& k : keys) seen.emplace_back(k.type, k.keycode);
    EXPECT_EQ(seen, handed);
    ASSERT_FALSE(keys.empty());
    const auto span = std::chrono::milliseconds(keys.back().time - keys.front().time);
    const auto pauses = kPause * int(handed.size() - 1);
    EXPECT_GE(span * 2, pauses) << "the server took " << handed.size() << " events within " << span.count()
                                << " ms: the pauses between them were not kept";
}

TEST_F(X11DesktopTest, KeysForANamedApplicationReachOnlyItsWindows) {
    const Window synth = client->window("synth", "Synth");
    const Window other = client->window("other", "Other");
    const Window titled = client->window("titled", "Titled");
    client->setUtf8(titled, "_NET_WM_NAME", "Lights Desk");
    const Window byProcess = client->window("proc", "Proc");
    client->setPid(byProcess, getpid());
    char comm[64] = {};
    {
        FILE* f = fopen(("/proc/" + std::to_string(getpid()) + "/comm").c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_NE(fgets(comm, sizeof comm, f), nullptr);
        fclose(f);
        comm[strcspn(comm, "\n")] = 0;
    }

    XTestEventPoster poster(connection);
    const struct {
        std::string name;
        Window expected;
    } cases[] = {{"Synth", synth}, {"synth", synth}, {"Lights Desk", titled}, {comm, byProcess}};
    for (const auto& c : cases) {
        ASSERT_TRUE(poster.postKeyToApplication({kVirtualA, devices::kCommandKeyFlag, true}, c.name)) << c.name;
        const auto keys = client->keyEvents(0.3);
        ASSERT_EQ(keys.size(), 1u) << c.name;
        EXPECT_EQ(keys[0].window, c.expected) << c.name;
        EXPECT_EQ(keys[0].type, KeyPress);
        EXPECT_EQ(keys[0].keycode, kXKeyA);
        EXPECT_EQ(keys[0].state, unsigned(Mod4Mask)) << "Command is Super";
    }
    (void)other;
    // Nothing runs under that name: nothing is sent, and the caller hears so from the next key on
    // (the poster's thread looks for it after the call).
    poster.postKeyToApplication({kVirtualA, 0, true}, "Absent");
    ASSERT_TRUE(poster.waitUntilPosted(5));
    EXPECT_FALSE(poster.postKeyToApplication({kVirtualA, 0, false}, "Absent"));
    EXPECT_TRUE(client->keyEvents(0.2).empty());
}

TEST_F(X11DesktopTest, TheRunningApplicationsAreTheClassNamesOfTheApplicationsWindows) {
    client->window("synth", "Synth");
    client->window("synth", "Synth");
    client->window("other", "Other Tool");
    Display* d = client->display();
    // What a desktop holds besides: a window manager's pop-up (override-redirect), a toolkit's
    // hidden leader window, a panel, and an identifier-like class on an ordinary window.
    XSetWindowAttributes popupAttributes{};
    popupAttributes.override_redirect = True;
    const Window popup = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &popupAttributes);
    XClassHint popupHint{const_cast<char*>("openbox"), const_cast<char*>("Openbox Popup")};
    XSetClassHint(d, popup, &popupHint);
    XMapWindow(d, popup);
    const Window leader = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XClassHint leaderHint{const_cast<char*>("hidden"), const_cast<char*>("Hidden Leader")};
    XSetClassHint(d, leader, &leaderHint);
    const Window dock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XClassHint dockHint{const_cast<char*>("panel"), const_cast<char*>("Panel")};
    XSetClassHint(d, dock, &dockHint);
    const Atom dockType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dockType), 1);
    XMapWindow(d, dock);
    client->window("openbox", "OPENBOX_FOCUS_CYCLE_POPUP");
    XSync(d, False);

    XTestEventPoster poster(connection);
    const std::vector<std::string> names = poster.runningApplicationNames();
    EXPECT_EQ(names, (std::vector<std::string>{"Other Tool", "Synth"})) << "applications only, each once";
}

TEST_F(X11DesktopTest, AShortcutHeldByAnotherClientIsTaken) {
    X11Keyboard keyboard(connection);
    Display* d = client->display();
    const unsigned t = QRBXKeyCodeForVirtualKeyCode(17);  // T
    const uint64_t controlOption = devices::kControlKeyFlag | devices::kOptionKeyFlag;
    // Each probe waits a moment for the poster's thread: a loaded machine may need a second ask.
    auto probes = [&](uint64_t flags, devices::HotKeyProbe answer) {
        return eventually([&] { return keyboard.probeHotKey(t, flags) == answer; });
    };
    EXPECT_TRUE(probes(controlOption, devices::HotKeyProbe::Free));
    // The probe let go of its own grab: another client can take the combination.
    XGrabKey(d, int(t), ControlMask | Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    EXPECT_TRUE(probes(controlOption, devices::HotKeyProbe::Taken));
    EXPECT_TRUE(probes(devices::kControlKeyFlag, devices::HotKeyProbe::Free));
    XUngrabKey(d, int(t), ControlMask | Mod1Mask, DefaultRootWindow(d));
    XSync(d, False);
    EXPECT_TRUE(probes(controlOption, devices::HotKeyProbe::Free));
}

// The key texts, the keys down and a shortcut's probe are asked on the thread that routes: while
// another client holds the server (a grab, or a server that hangs), they answer at once from what
// the poster's thread learned, and learn again once the server takes requests.
TEST_F(X11DesktopTest, TheKeyboardAnswersAtOnceWhileAnotherClientGrabsTheServer) {
    X11Keyboard keyboard(connection);
    const unsigned t = QRBXKeyCodeForVirtualKeyCode(17);  // T
    const uint64_t control = devices::kControlKeyFlag;
    ASSERT_TRUE(eventually([&] { return keyboard.probeHotKey(t, control) == devices::HotKeyProbe::Free; }));

    Display* d = client->display();
    XGrabServer(d);
    XSync(d, False);
    // Let go of by a thread of the test's own in any case, so that a keyboard that waits on the
    // server is measured, not hung.
    std::thread release([d] {
        usleep(4000000);
        XUngrabServer(d);
        XSync(d, False);
    });
    // Past the second after which a keymap read on the caller's thread would be read again.
    usleep(1100000);
    const auto start = std::chrono::steady_clock::now();
    const auto text = keyboard.keyText(kXKeyA, false);
    keyboard.keysDown();
    const auto learned = keyboard.probeHotKey(t, control);
    const auto unknown = keyboard.probeHotKey(t, control | devices::kShiftKeyFlag);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    release.join();
    EXPECT_LT(waited, 1.0) << "the keyboard waited on the grabbed server";
    EXPECT_EQ(text, "A");
    EXPECT_EQ(learned, devices::HotKeyProbe::Free) << "what was learned before the grab";
    EXPECT_EQ(unknown, devices::HotKeyProbe::Unknown) << "not probed yet: the server could not be asked";
    EXPECT_TRUE(eventually([&] {
        return keyboard.probeHotKey(t, control | devices::kShiftKeyFlag) == devices::HotKeyProbe::Free;
    })) << "probed once the server takes requests again";
}

TEST_F(X11DesktopTest, TextsKeysDownAndRepeatFromTheServer) {
    X11Keyboard keyboard(connection);
    EXPECT_EQ(keyboard.keyText(kXKeyA, false), "A");
    EXPECT_EQ(keyboard.keyText(QRBXKeyCodeForVirtualKeyCode(82), true), "0");

    Display* d = client->display();
    auto aDown = [&] { return ((keyboard.keysDown()[kXKeyA / 8] >> (kXKeyA % 8)) & 1) != 0; };
    XTestFakeKeyEvent(d, kXKeyA, True, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return aDown(); }));
    XTestFakeKeyEvent(d, kXKeyA, False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return !aDown(); }));

    XTestEventPoster poster(connection);
    ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 300, 40));
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return poster.keyRepeatThreshold() == 0.3; }));
    EXPECT_DOUBLE_EQ(poster.keyRepeatInterval(), 0.04);
    ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 500, 25));
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return poster.keyRepeatThreshold() == 0.5; })) << "learned again";
}

TEST_F(X11DesktopTest, AnXErrorIsLoggedNotFatal) {
    foundation::LogCapture log;
    // A window that has gone, as one that closes between being found and being sent a key.
    const Window w = client->window("synth", "Synth");
    XDestroyWindow(client->display(), w);
    XSync(client->display(), False);
    XMapWindow(connection->display(), w);
    XSync(connection->display(), False);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines()[0].find("X error ignored"), std::string::npos) << log.lines()[0];
    // The connection still serves.
    XTestEventPoster poster(connection);
    poster.postKeyToApplication({kVirtualA, 0, true}, "Synth");
    ASSERT_TRUE(poster.waitUntilPosted(5));
    EXPECT_FALSE(poster.postKeyToApplication({kVirtualA, 0, false}, "Synth"));
}

TEST(NoDisplay, PostsNothingAndTellsTheLogOnce) {
    foundation::LogCapture log;
    // No display named: nothing to look for.
    const char* named = getenv("DISPLAY");
    const std::optional<std::string> saved = named ? std::optional<std::string>(named) : std::nullopt;
    unsetenv("DISPLAY");
    auto desktop = platform::openX11Desktop();
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
    EXPECT_EQ(desktop.keyboard, nullptr);
    ASSERT_NE(desktop.events, nullptr);
    desktop.events->postKey({kVirtualA, 0, true});
    EXPECT_FALSE(desktop.events->postKeyToApplication({kVirtualA, 0, true}, "Synth"));
    desktop.events->postScrollSteps(1, 0);
    EXPECT_TRUE(desktop.events->activeDisplays().empty());
    EXPECT_EQ(desktop.events->keyRepeatInterval(), 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

// The number of a display no server is on: one Xvfb took it a moment ago, and ended.
std::optional<int> freeRareNumber() {
    auto server = xvfbOnARareNumber();
    return server ? server->number() : std::nullopt;
}

// A display named before its server is there (a router started before the desktop) is a server
// lost at the start: the poster and the keyboard answer as without a display, the log says so once,
// and once a server is there it says so once and keys reach it.
TEST(ServerLate, TheDisplayIsTakenWhenItsServerComes) {
    testsupport::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::optional<int> number = freeRareNumber();
    ASSERT_TRUE(number) << "Xvfb did not start";
    foundation::LogCapture log;
    auto desktop = platform::openX11Desktop(":" + std::to_string(*number));
    ASSERT_NE(desktop.keyboard, nullptr);
    auto& poster = dynamic_cast<XTestEventPoster&>(*desktop.events);
    poster.postKey({kVirtualA, 0, true});
    poster.postKey({kVirtualA, 0, false});
    EXPECT_TRUE(poster.activeDisplays().empty());
    EXPECT_EQ(desktop.keyboard->probeHotKey(kXKeyA, 0), devices::HotKeyProbe::Unknown);
    EXPECT_EQ(desktop.keyboard->keyText(kXKeyA, false), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No X display: key, mouse and scroll outputs post nothing"});

    XvfbServer server(*number);
    ASSERT_TRUE(server.display()) << "Xvfb did not start";
    ASSERT_TRUE(eventually([&] { return !poster.activeDisplays().empty(); }, 10));
    EXPECT_EQ(desktop.keyboard->keyText(kXKeyA, false), "A");
    TestClient client(*server.display());
    ASSERT_NE(client.display(), nullptr);
    const Window w = client.window();
    XSetInputFocus(client.display(), w, RevertToParent, CurrentTime);
    XSync(client.display(), False);
    poster.postKey({kVirtualA, 0, true});
    poster.postKey({kVirtualA, 0, false});
    EXPECT_TRUE(client.waitFor([](const XEvent& e) { return e.type == KeyPress && e.xkey.keycode == kXKeyA; }));
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "is there: key, mouse and scroll outputs post"), 1u);
    poster.restoreDesktop();
}

// A display whose server is there but slow to answer at the start (a loaded machine) is not
// called missing: the log says it is not answering yet, and once it answers that it is there.
TEST(ServerSlow, ADisplaySlowToAnswerAtTheStartIsNotCalledMissing) {
    testsupport::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::optional<int> number = freeRareNumber();
    ASSERT_TRUE(number) << "Xvfb did not start";
    const std::string name = ":" + std::to_string(*number);
    foundation::LogCapture log;
    platform::X11Desktop desktop;
    {
        // Takes the connection and says nothing for longer than the first look waits.
        SilentDisplay slow(*number);
        ASSERT_TRUE(slow.listening());
        desktop = platform::openX11Desktop(name);
    }
    ASSERT_NE(desktop.keyboard, nullptr);
    auto& poster = dynamic_cast<XTestEventPoster&>(*desktop.events);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"X display " + name +
                                                    " is not answering yet: key, mouse and scroll outputs post "
                                                    "nothing until it does (asked again every second)"});

    XvfbServer server(*number);
    ASSERT_TRUE(server.display()) << "Xvfb did not start";
    ASSERT_TRUE(eventually([&] { return !poster.activeDisplays().empty(); }, 10));
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "is there: key, mouse and scroll outputs post"), 1u);
    EXPECT_FALSE(log.contains("No X display"));
    poster.restoreDesktop();
}

// The server goes away under a poster and a keyboard that used it: every call after that returns
// at once with what a desktop without a display gives, the log says so once, and the next server
// on the same display is taken up.
TEST(ServerGone, EveryCallAnswersAsWithoutADisplayUntilTheServerIsBack) {
    testsupport::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // Another test's server picking the lowest free number could take this one while it is down.
    auto server = xvfbOnARareNumber();
    ASSERT_TRUE(server) << "Xvfb did not start";
    const int number = *server->number();
    auto desktop = platform::openX11Desktop(*server->display());
    ASSERT_NE(desktop.keyboard, nullptr);
    auto& poster = *desktop.events;
    poster.setDisplaysChangedHandler([] {});
    poster.postKey({kVirtualA, devices::kShiftKeyFlag, true});
    poster.postMouse({devices::MouseEventType::LeftDown, std::nullopt});
    ASSERT_FALSE(poster.activeDisplays().empty());

    foundation::LogCapture log;
    server->stop(SIGKILL);
    server.reset();
    poster.postKey({kVirtualA, devices::kShiftKeyFlag, false});
    poster.postMouse({devices::MouseEventType::LeftUp, std::nullopt});
    poster.postScrollSteps(1, 0);
    poster.postScrollPixels(0, 90);
    // The poster's thread finds the server gone at the latest when it posts them.
    ASSERT_TRUE(dynamic_cast<XTestEventPoster&>(poster).waitUntilPosted(5));
    EXPECT_FALSE(poster.postKeyToApplication({kVirtualA, 0, true}, "Synth"));
    EXPECT_TRUE(poster.runningApplicationNames().empty());
    EXPECT_EQ(poster.keyRepeatThreshold(), 0);
    EXPECT_EQ(poster.keyRepeatInterval(), 0);
    EXPECT_TRUE(poster.activeDisplays().empty());
    poster.pointerLocation();
    poster.doubleClickInterval();
    EXPECT_EQ(desktop.keyboard->keysDown(), devices::XKeymapState{});
    desktop.keyboard->keyText(kXKeyA, false);
    EXPECT_EQ(desktop.keyboard->probeHotKey(kXKeyA, 0), devices::HotKeyProbe::Unknown);
    poster.restoreDesktop();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No X display: key, mouse and scroll outputs post nothing"});

    XvfbServer again(number);
    ASSERT_TRUE(again.display()) << "Xvfb did not start again";
    // Tried again at most once a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (poster.activeDisplays().empty() && std::chrono::steady_clock::now() < deadline) usleep(50000);
    EXPECT_FALSE(poster.activeDisplays().empty());
    EXPECT_TRUE(log.contains("is back")) << log.lines().back();
}

// Each server that comes back is met with connections of their own: those to the servers gone
// give their descriptors back, and the first absolute move after the change, placed by the screen
// the outputs measured before it, lands at the same place of the new server's screen.
class ServerBack : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    // Stops the server and starts another on its number.
    void replace(std::unique_ptr<XvfbServer>& server, const std::string& screen = "640x480x24") {
        const int number = *server->number();
        server->stop(SIGKILL);
        server.reset();
        server = std::make_unique<XvfbServer>(number, screen);
        ASSERT_TRUE(server->display()) << "Xvfb did not start again";
    }
    testsupport::TempDir runtime;
};

TEST_F(ServerBack, TheGoneServersConnectionsGiveTheirDescriptorsBack) {
    auto server = xvfbOnARareNumber();
    ASSERT_TRUE(server) << "Xvfb did not start";
    auto desktop = platform::openX11Desktop(*server->display());
    ASSERT_NE(desktop.keyboard, nullptr);
    auto& poster = dynamic_cast<XTestEventPoster&>(*desktop.events);
    auto descriptors = [] {
        const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
    };
    const auto before = descriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int number = *server->number();
        server->stop(SIGKILL);
        server.reset();
        ASSERT_TRUE(eventually([&] { return poster.activeDisplays().empty(); }));
        desktop.keyboard->keysDown();  // the keyboard finds its server gone too
        server = std::make_unique<XvfbServer>(number);
        ASSERT_TRUE(server->display()) << "Xvfb did not start again";
        ASSERT_TRUE(eventually([&] { return !poster.activeDisplays().empty(); }, 10));
        ASSERT_TRUE(
            eventually([&] { return desktop.keyboard->probeHotKey(kXKeyA, 0) != devices::HotKeyProbe::Unknown; }, 10));
    }
    EXPECT_EQ(descriptors(), before);
}

TEST_F(ServerBack, TheFirstAbsoluteMoveIsPlacedOnTheNewServersScreen) {
    auto server = xvfbOnARareNumber("640x480x24");
    ASSERT_TRUE(server) << "Xvfb did not start";
    auto desktop = platform::openX11Desktop(*server->display());
    auto& poster = dynamic_cast<XTestEventPoster&>(*desktop.events);
    ASSERT_EQ(poster.activeDisplays().at(0).pixelWidth, 640) << "the outputs measure the screen";
    replace(server, "1000x800x24");
    // Connected again: the poster knows the new server's key repeat.
    ASSERT_TRUE(eventually([&] { return poster.keyRepeatThreshold() > 0; }, 10));

    // A quarter of the way across and down, as the old screen's size placed it.
    poster.postMouse({devices::MouseEventType::Moved, devices::DesktopPoint{160, 120}});
    ASSERT_TRUE(poster.waitUntilPosted(5));
    TestClient client(*server->display());
    ASSERT_NE(client.display(), nullptr);
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(client.display(), DefaultRootWindow(client.display()), &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(250, 200));
}

}  // namespace
