#include "platform/desktop/X11Desktop.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "foundation/Log.h"
#include "foundation/PrivateFolder.h"
#include "platform/desktop/XkbKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>

namespace platform {

namespace {

// The modifier keys pressed around a key, with the state bit each one sets.
struct ModifierKey {
    uint64_t flag;
    unsigned xKeyCode;
    unsigned stateMask;
};
constexpr ModifierKey kModifierKeys[] = {
    {devices::kShiftKeyFlag, KEY_LEFTSHIFT + 8, ShiftMask},
    {devices::kControlKeyFlag, KEY_LEFTCTRL + 8, ControlMask},
    {devices::kOptionKeyFlag, KEY_LEFTALT + 8, Mod1Mask},
    {devices::kCommandKeyFlag, KEY_LEFTMETA + 8, Mod4Mask},
};

unsigned stateMaskForFlags(uint64_t flags) {
    unsigned mask = 0;
    for (const auto& m : kModifierKeys)
        if (flags & m.flag) mask |= m.stateMask;
    return mask;
}

// A window tree walk stops this deep below the root: top-level windows are its children, or
// their children under a window manager's frames.
constexpr int kWindowSearchDepth = 3;

// Scrolling a step at a time: a value from the network could ask for billions.
constexpr int32_t kMaxScrollStepsPerPost = 1000;
// More than any settings manager writes; a larger property is read in part and its tail ignored.
constexpr long kMaxXSettingsLength = 1 << 16;

// A desktop coordinate as X takes it: rounded, within X's 16-bit range; none for a NaN.
std::optional<int> pixelCoordinate(double v) {
    if (std::isnan(v)) return std::nullopt;
    return int(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

std::optional<std::string> utf8Property(Display* display, Window window, const char* name) {
    const Atom property = XInternAtom(display, name, True);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
    if (property == None || utf8 == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count, &after, &data) !=
            Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (type == utf8 && format == 8) value = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return value;
}

std::optional<long> windowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<long> pid;
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

std::optional<std::string> processName(long pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name)) return std::nullopt;
    return name;
}

// Whether the window belongs to the application: its class hint, its title, its process.
// A window without a class hint is no application's top-level window.
bool isTopLevelOf(Display* display, Window window, const std::string& application, bool& isClient) {
    XClassHint hint{};
    isClient = XGetClassHint(display, window, &hint) != 0;
    if (!isClient) return false;
    const bool classMatches =
        (hint.res_name && application == hint.res_name) || (hint.res_class && application == hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (classMatches) return true;
    if (utf8Property(display, window, "_NET_WM_NAME") == application) return true;
    if (auto pid = windowPid(display, window)) return processName(*pid) == application;
    return false;
}

void collectWindows(Display* display, Window window, const std::string& application, int depth,
                    std::vector<unsigned long>& found) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        bool isClient = false;
        if (isTopLevelOf(display, children[i], application, isClient))
            found.push_back(children[i]);
        else if (!isClient && depth + 1 < kWindowSearchDepth)
            collectWindows(display, children[i], application, depth + 1, found);
    }
    if (children) XFree(children);
}

// Whether a client window is one of an application's own windows, as a user sees them: shown
// (or minimised by the window manager), not one the window manager or a toolkit keeps for itself
// (override-redirect pop-ups and menus, hidden leader windows, docks, desktops, tool tips).
bool isApplicationWindow(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.override_redirect) return false;
    if (attributes.map_state != IsViewable) {
        // Minimised: the window manager says so in WM_STATE (IconicState is 3).
        const Atom wmState = XInternAtom(display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool iconic = false;
        if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &items, &after, &data) ==
                Success &&
            data && format == 32 && items >= 1)
            iconic = reinterpret_cast<const long*>(data)[0] == 3;
        if (data) XFree(data);
        if (!iconic) return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool shown = true;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM,
                           &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        static const char* const kNotApplications[] = {
            "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_SPLASH",
            "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
            "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",
            "_NET_WM_WINDOW_TYPE_DND"};
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < items && shown; ++k)
            for (const char* name : kNotApplications)
                if (atoms[k] == XInternAtom(display, name, False)) shown = false;
    }
    if (data) XFree(data);
    return shown;
}

// A class name a user would recognise as an application's: not an internal identifier such as a
// window manager's "SOME_POPUP" (capitals and underscores only).
bool isRecognisableClass(const std::string& name) {
    if (name.empty()) return false;
    const bool identifier = std::all_of(
        name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    return !(identifier && name.find('_') != std::string::npos);
}

// The class names of the application windows under `window` (a client's own children are not
// looked into), as far down as the window managers' frames go.
void collectApplicationNames(Display* display, Window window, int depth, std::set<std::string>& names) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint) != 0) {
            if (hint.res_class && isRecognisableClass(hint.res_class) && isApplicationWindow(display, children[i]))
                names.insert(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        } else if (depth + 1 < kWindowSearchDepth) {
            collectApplicationNames(display, children[i], depth + 1, names);
        }
    }
    if (children) XFree(children);
}

// Grabs report failure asynchronously; the handler catches them while a probe waits for the
// server's answer.
int grabErrorCode = 0;
int recordGrabError(Display*, XErrorEvent* error) {
    grabErrorCode = error->error_code;
    return 0;
}

// Xlib's own handler ends the process on any error. A window can close between the moment we
// find it and the moment we send it a key, so an error here is the ordinary course of things: it
// is logged (in the bounded form, a key repeat can meet it many times a second) and posting goes
// on.
int logXError(Display* display, XErrorEvent* error) {
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    foundation::logOfKind(
        "x11.error." + std::to_string(error->error_code),
        "X error ignored: " + std::string(text) + " (request " + std::to_string(error->request_code) + ")");
    return 0;
}

constexpr const char* kNoDisplayText = "No X display: key, mouse and scroll outputs post nothing";

class NoDisplayEventPoster final : public devices::EventPoster {
public:
    void postKey(const devices::KeyEvent&) override { tell(); }
    bool postKeyToApplication(const devices::KeyEvent&, const std::string&) override {
        tell();
        return false;
    }
    double keyRepeatThreshold() const override { return 0; }
    double keyRepeatInterval() const override { return 0; }
    devices::DesktopPoint pointerLocation() const override { return {}; }
    void postMouse(const devices::MouseEvent&) override { tell(); }
    void postScrollSteps(int32_t, int32_t) override { tell(); }
    void postScrollPixels(int32_t, int32_t) override { tell(); }
    double doubleClickInterval() const override { return 0; }
    // No display: nothing to divide a size by.
    std::vector<devices::DisplayInfo> activeDisplays() const override { return {}; }
    void setDisplaysChangedHandler(std::function<void()>) override {}

private:
    void tell() {
        if (told_) return;
        told_ = true;
        foundation::log(kNoDisplayText);
    }
    bool told_ = false;
};

// The XTest keyboard: the slave keyboard the XTest extension posts from (its name ends in "XTEST
// keyboard"), and the master keyboard it is attached to; -1 without XInput 2 or without such a
// device.
struct XTestKeyboard {
    int slave = -1;
    int master = -1;
};
XTestKeyboard xtestKeyboardDevice(Display* display) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return {};
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) return {};
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices) return {};
    XTestKeyboard found;
    const std::string suffix = "XTEST keyboard";
    for (int i = 0; i < count && found.slave < 0; ++i) {
        const std::string name = devices[i].name ? devices[i].name : "";
        if (devices[i].use == XISlaveKeyboard && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found = {devices[i].deviceid, devices[i].attachment};
    }
    XIFreeDeviceInfo(devices);
    return found;
}

bool repeatOn(Display* display, int device) {
    XkbDescPtr controls = XkbAllocKeyboard();
    if (!controls) return false;
    bool on = false;
    controls->device_spec = static_cast<unsigned short>(device);
    if (XkbGetControls(display, XkbControlsEnabledMask, controls) == Success && controls->ctrls)
        on = (controls->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    XkbFreeKeyboard(controls, XkbAllComponentsMask, True);
    return on;
}

void setRepeat(Display* display, int device, bool on) {
    XkbChangeEnabledControls(display, static_cast<unsigned>(device), XkbRepeatKeysMask, on ? XkbRepeatKeysMask : 0);
}

// The keyboard whose controls the master types with now: the last of its keyboards that typed.
int keySource(Display* display, int master) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, master, &count);
    if (!devices) return -1;
    int source = -1;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < devices[i].num_classes; ++k)
            if (devices[i].classes[k]->type == XIKeyClass) source = devices[i].classes[k]->sourceid;
    XIFreeDeviceInfo(devices);
    return source;
}

// The server gives a master's controls to every keyboard attached to it as well: the others'
// own repeat (a user's keyboard with its repeat off stays so) is put back after it, all but
// `except`'s.
void setMasterRepeat(Display* display, int master, int except, bool on) {
    std::vector<std::pair<int, bool>> others;
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XISlaveKeyboard && devices[i].attachment == master && devices[i].deviceid != except)
                others.emplace_back(devices[i].deviceid, false);
        XIFreeDeviceInfo(devices);
    }
    for (auto& [device, state] : others) state = repeatOn(display, device);
    setRepeat(display, master, on);
    for (const auto& [device, state] : others) setRepeat(display, device, state);
}

// Our connections: a lost one is marked so and lives on, the others meet Xlib's own handling
// (a message and the end of the process) as before.
std::mutex connectionsMutex;
std::set<Display*>& ourConnections() {
    static auto* displays = new std::set<Display*>;
    return *displays;
}
// Connections given up after their server went away: no Xlib call may touch them again, not
// even the one that would free them. Never freed, so they stay reachable for the leak checker.
std::vector<Display*>& abandonedConnections() {
    static auto* displays = new std::vector<Display*>;
    return *displays;
}
XIOErrorHandler previousIOErrorHandler = nullptr;
// Xlib calls it when it finds the connection broken; for ours it returns, and the exit handler
// that Xlib calls next marks the connection lost instead of ending the process.
int ioErrorOfOurs(Display* display) {
    {
        std::lock_guard lock(connectionsMutex);
        if (ourConnections().count(display)) return 0;
    }
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

}  // namespace

// ---- X11Connection

std::shared_ptr<X11Connection> X11Connection::open(const std::optional<std::string>& name) {
    Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
    if (!display) return nullptr;
    // One handler serves the process; the probe of a shortcut sets its own for a moment.
    XSetErrorHandler(logXError);
    static std::once_flag ioHandler;
    std::call_once(ioHandler, [] { previousIOErrorHandler = XSetIOErrorHandler(ioErrorOfOurs); });
    return std::make_shared<X11Connection>(display);
}

X11Connection::X11Connection(Display* display) : display_(display), name_(DisplayString(display)) { adopt(display); }

void X11Connection::adopt(Display* display) {
    {
        std::lock_guard lock(connectionsMutex);
        ourConnections().insert(display);
    }
    XSetIOErrorExitHandler(display, connectionLost, this);
}

void X11Connection::connectionLost(Display*, void* connection) {
    // Inside Xlib: only the mark, no call back into it.
    static_cast<X11Connection*>(connection)->lost_ = true;
}

Display* X11Connection::reconnect() {
    if (!lost_) return display_;
    const auto now = std::chrono::steady_clock::now();
    if (lastTry_ && now - *lastTry_ < std::chrono::duration<double>(kReconnectInterval)) return nullptr;
    lastTry_ = now;
    Display* fresh = XOpenDisplay(name_.c_str());
    if (!fresh) return nullptr;
    {
        std::lock_guard lock(connectionsMutex);
        abandonedConnections().push_back(display_);
    }
    display_ = fresh;
    lost_ = false;
    lastTry_.reset();
    ++generation_;
    adopt(fresh);
    return display_;
}

X11Connection::~X11Connection() {
    if (lost_) {
        std::lock_guard lock(connectionsMutex);
        abandonedConnections().push_back(display_);
        return;
    }
    // Still ours while it closes: a server found gone only now is a loss like any other, which
    // Xlib's close survives. The lock is not held meanwhile, since that loss takes it.
    XCloseDisplay(display_);
    std::lock_guard lock(connectionsMutex);
    ourConnections().erase(display_);
}

// ---- XTestEventPoster

XTestEventPoster::XTestEventPoster(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)), marker_(foundation::makePrivateFolder(), connection_->name()) {
    live();
}

XTestEventPoster::~XTestEventPoster() {
    watch_.cancel();
    restoreDesktop();
    // After the releases above, which ask for a note of their own.
    foundation::RunLoop::main().cancelPerforms(this);
}

Display* XTestEventPoster::connect() {
    Display* display = connection_->display();
    if (!display) {
        forgetServer();
        display = connection_->reconnect();
        if (!display) return nullptr;
    }
    if (generation_ != connection_->generation()) meetServer(display);
    return display;
}

void XTestEventPoster::flush(Display* display) {
    XFlush(display);
    if (connection_->lost()) forgetServer();
}

void XTestEventPoster::forgetServer() {
    if (serverLost_) return;
    serverLost_ = true;
    foundation::log(kNoDisplayText);
    // Keys and buttons held, the repeat turned off: all of it was the gone server's.
    std::fill(std::begin(modifierHolds_), std::end(modifierHolds_), 0);
    keysDown_.clear();
    buttonsDown_.clear();
    noteHeld();
    pendingVertical_ = pendingHorizontal_ = 0;
    if (repeatTaken_) {
        repeatTaken_ = false;
        marker_.remove();
    }
    xtestKeyboard_ = masterKeyboard_ = -1;
    watch_.cancel();
    if (watcher_) watcher_->abandon();
    watcher_.reset();
}

void XTestEventPoster::meetServer(Display* display) {
    const bool again = generation_ != 0;
    // The keyboard may have found the new server before this poster noticed the old one gone.
    if (again) forgetServer();
    generation_ = connection_->generation();
    if (serverLost_) {
        serverLost_ = false;
        foundation::log("X display " + connection_->name() + " is back: key, mouse and scroll outputs post again");
    }
    const auto keyboard = xtestKeyboardDevice(display);
    xtestKeyboard_ = keyboard.slave;
    masterKeyboard_ = keyboard.master;
    // A run that ended without putting back what it changed (killed, crashed) left the repeat
    // off for every XTest user of the desktop until the session ends, and what it held down
    // held for every application.
    const auto dead = marker_.dropDeadRuns();
    if (dead.repeatLeftOff && xtestKeyboard_ >= 0 && !repeatOn(display, xtestKeyboard_)) {
        putKeyRepeatBack(display);
        foundation::log(
            "The key repeat of the XTest keyboard was left off by a run that did not end cleanly: it is "
            "on again");
    }
    letGoOf(display, dead.held);
    if (again && displaysChanged_) {
        // The new server's screens may not be the old one's; told from the loop, not from inside
        // the call of whoever asked for the connection.
        watchDisplays();
        foundation::RunLoop::main().performAfter(0.0, this, [this] {
            if (auto handler = displaysChanged_) handler();
        });
    }
}

void XTestEventPoster::takeKeyRepeat(Display* display) {
    if (repeatTaken_ || xtestKeyboard_ < 0) return;
    // Off already with no run of ours holding it: the user's own choice, which stays.
    const bool othersHoldIt = marker_.add();
    if (!othersHoldIt && !repeatOn(display, xtestKeyboard_)) {
        marker_.remove();
        xtestKeyboard_ = -1;
        return;
    }
    repeatTaken_ = true;
    // Typing after another keyboard, the XTest keyboard gives its controls to the master; when it
    // typed last already, the master keeps the ones it had and must be told itself.
    const bool masterFollows = masterKeyboard_ >= 0 && keySource(display, masterKeyboard_) == xtestKeyboard_;
    setRepeat(display, xtestKeyboard_, false);
    if (masterFollows) setMasterRepeat(display, masterKeyboard_, xtestKeyboard_, false);
    // Applied before the next key is posted, and seen at once by every other client.
    XSync(display, False);
}

void XTestEventPoster::putKeyRepeatBack(Display* display) {
    setRepeat(display, xtestKeyboard_, true);
    // The master that types with the XTest keyboard's controls keeps them until another keyboard
    // types: the next XTest user would find no repeat.
    if (masterKeyboard_ >= 0 && keySource(display, masterKeyboard_) == xtestKeyboard_)
        setMasterRepeat(display, masterKeyboard_, xtestKeyboard_, true);
    // Seen at once by every other client; the connection may also outlive the poster.
    XSync(display, False);
}

void XTestEventPoster::letGoOf(Display* display, const KeyRepeatMarker::Held& held) {
    if (held.empty()) return;
    char map[32] = {};
    XQueryKeymap(display, map);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    std::string keys, buttons;
    for (unsigned key : held.keys) {
        // Let go since, by the user's own keyboard or another run's release.
        if (key > 255 || !((map[key / 8] >> (key % 8)) & 1)) continue;
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        keys += " " + std::to_string(key);
    }
    for (unsigned button : held.buttons) {
        // The pointer's state tells of buttons 1 to 5 only; a release of a button that is up
        // posts nothing.
        if (button >= 1 && button <= 5 && !(mask & (Button1Mask << (button - 1)))) continue;
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        buttons += " " + std::to_string(button);
    }
    flush(display);
    if (keys.empty() && buttons.empty()) return;
    std::string what;
    if (!keys.empty()) what += "X key codes" + keys;
    if (!buttons.empty()) what += (what.empty() ? "" : ", ") + std::string("buttons") + buttons;
    foundation::log("Keys and buttons held down by a run that did not end cleanly are let go: " + what);
}

void XTestEventPoster::fakeKey(Display* display, unsigned key, bool down) {
    if (down) {
        keysDown_.insert(key);
        if (!std::binary_search(noted_.keys.begin(), noted_.keys.end(), key)) noteHeld();
        XTestFakeKeyEvent(display, key, True, CurrentTime);
    } else {
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        if (keysDown_.erase(key)) noteReleasesSoon();
    }
}

void XTestEventPoster::fakeButton(Display* display, unsigned button, bool down) {
    if (down) {
        buttonsDown_.insert(button);
        if (!std::binary_search(noted_.buttons.begin(), noted_.buttons.end(), button)) noteHeld();
        XTestFakeButtonEvent(display, button, True, CurrentTime);
    } else {
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        if (buttonsDown_.erase(button)) noteReleasesSoon();
    }
}

KeyRepeatMarker::Held XTestEventPoster::heldNow() const {
    return {{keysDown_.begin(), keysDown_.end()}, {buttonsDown_.begin(), buttonsDown_.end()}};
}

void XTestEventPoster::noteHeld() {
    auto now = heldNow();
    if (now == noted_) return;
    noted_ = std::move(now);
    marker_.noteHeld(noted_);
}

void XTestEventPoster::noteReleasesSoon() {
    if (releasesDue_) return;
    releasesDue_ = true;
    foundation::RunLoop::main().performAfter(0.0, this, [this] {
        releasesDue_ = false;
        noteHeld();
    });
}

void XTestEventPoster::restoreDesktop() {
    Display* display = live();
    if (!display) return;
    bool posted = false;
    for (size_t i = 0; i < std::size(kModifierKeys); ++i) {
        if (modifierHolds_[i] == 0) continue;
        modifierHolds_[i] = 0;
        fakeKey(display, kModifierKeys[i].xKeyCode, false);
        posted = true;
    }
    // Keys and buttons no output let go of.
    for (unsigned key : std::set<unsigned>(keysDown_)) fakeKey(display, key, false);
    for (unsigned button : std::set<unsigned>(buttonsDown_)) fakeButton(display, button, false);
    posted = posted || !noted_.empty();
    noteHeld();
    if (posted) flush(display);
    if (!repeatTaken_ || connection_->lost()) return;
    repeatTaken_ = false;
    // The last run out puts it back; another still posting keeps it off.
    if (marker_.remove()) putKeyRepeatBack(display);
}

void XTestEventPoster::postKey(const devices::KeyEvent& event) {
    Display* display = live();
    if (!display) return;
    const uint32_t key = QRBXKeyCodeForVirtualKeyCode(event.keyCode);
    if (key == 0) return;
    takeKeyRepeat(display);
    if (connection_->lost()) return forgetServer();
    if (event.down && !event.repeat) {
        for (size_t i = 0; i < std::size(kModifierKeys); ++i)
            if ((event.flags & kModifierKeys[i].flag) && modifierHolds_[i]++ == 0)
                fakeKey(display, kModifierKeys[i].xKeyCode, true);
    }
    fakeKey(display, key, event.down);
    if (!event.down) {
        for (size_t i = 0; i < std::size(kModifierKeys); ++i) {
            if (key == kModifierKeys[i].xKeyCode) {
                // The modifier key itself went up: no combination holds it any more.
                modifierHolds_[i] = 0;
            } else if (!event.repeat && (event.flags & kModifierKeys[i].flag) && modifierHolds_[i] > 0 &&
                       --modifierHolds_[i] == 0) {
                fakeKey(display, kModifierKeys[i].xKeyCode, false);
            }
        }
    }
    flush(display);
}

std::vector<unsigned long> XTestEventPoster::windowsOfApplication(const std::string& application) const {
    std::vector<unsigned long> found;
    Display* display = live();
    if (!display) return found;
    collectWindows(display, DefaultRootWindow(display), application, 0, found);
    return found;
}

std::vector<std::string> XTestEventPoster::runningApplicationNames() const {
    std::set<std::string> names;
    Display* display = live();
    if (!display) return {};
    collectApplicationNames(display, DefaultRootWindow(display), 0, names);
    return {names.begin(), names.end()};
}

bool XTestEventPoster::postKeyToApplication(const devices::KeyEvent& event, const std::string& application) {
    Display* display = live();
    if (!display) return false;
    const uint32_t key = QRBXKeyCodeForVirtualKeyCode(event.keyCode);
    const auto windows = windowsOfApplication(application);
    if (windows.empty()) return false;
    if (key == 0) return true;
    for (unsigned long window : windows) {
        XKeyEvent e{};
        e.type = event.down ? KeyPress : KeyRelease;
        e.display = display;
        e.window = window;
        e.root = DefaultRootWindow(display);
        e.subwindow = None;
        e.time = CurrentTime;
        e.x = e.y = e.x_root = e.y_root = 1;
        e.state = stateMaskForFlags(event.flags);
        e.keycode = key;
        e.same_screen = True;
        XSendEvent(display, window, True, event.down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    }
    flush(display);
    return true;
}

double XTestEventPoster::keyRepeatThreshold() const {
    unsigned int delay = 0, interval = 0;
    Display* display = live();
    if (!display || !XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval)) return 0;
    return delay / 1000.0;
}

double XTestEventPoster::keyRepeatInterval() const {
    unsigned int delay = 0, interval = 0;
    Display* display = live();
    if (!display || !XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval)) return 0;
    return interval / 1000.0;
}

devices::DesktopPoint XTestEventPoster::pointerLocation() const {
    Display* display = live();
    if (!display) return {};
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return {};
    return {double(rootX), double(rootY)};
}

void XTestEventPoster::postMouse(const devices::MouseEvent& event) {
    Display* display = live();
    if (!display) return;
    if (event.location) {
        const auto x = pixelCoordinate(event.location->x), y = pixelCoordinate(event.location->y);
        if (x && y) XTestFakeMotionEvent(display, -1, *x, *y, CurrentTime);
    } else if (event.deltaX != 0 || event.deltaY != 0) {
        const auto dx = pixelCoordinate(event.deltaX), dy = pixelCoordinate(event.deltaY);
        if (dx && dy) XTestFakeRelativeMotionEvent(display, *dx, *dy, CurrentTime);
    }
    // Left, right, centre, then the further buttons after X's four scroll buttons.
    const unsigned button = event.button == 0 ? 1 : event.button == 1 ? 3 : event.button == 2 ? 2 : event.button + 5;
    switch (event.type) {
    case devices::MouseEventType::LeftDown: fakeButton(display, 1, true); break;
    case devices::MouseEventType::LeftUp: fakeButton(display, 1, false); break;
    case devices::MouseEventType::RightDown: fakeButton(display, 3, true); break;
    case devices::MouseEventType::RightUp: fakeButton(display, 3, false); break;
    case devices::MouseEventType::OtherDown: fakeButton(display, button, true); break;
    case devices::MouseEventType::OtherUp: fakeButton(display, button, false); break;
    default: break;
    }
    flush(display);
}

void XTestEventPoster::postScrollSteps(int32_t axis1, int32_t axis2) {
    Display* display = live();
    if (!display) return;
    auto click = [display](unsigned button, int32_t steps) {
        for (int32_t i = 0; i < std::min(steps, kMaxScrollStepsPerPost); ++i) {
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        }
    };
    // Positive scrolls up and left; buttons 4 and 5 are up and down, 6 and 7 left and right.
    const int64_t vertical = axis1, horizontal = axis2;
    click(vertical > 0 ? 4 : 5, int32_t(std::min<int64_t>(std::abs(vertical), kMaxScrollStepsPerPost)));
    click(horizontal > 0 ? 6 : 7, int32_t(std::min<int64_t>(std::abs(horizontal), kMaxScrollStepsPerPost)));
    flush(display);
}

void XTestEventPoster::postScrollPixels(int32_t wheel1, int32_t wheel2) {
    // Slow continuous scrolling must still scroll, a click now and then, and must not become a
    // click every tick; what is left over waits for the next post, until the direction turns.
    auto clicks = [](int32_t& pending, int32_t pixels) -> int32_t {
        if (pixels == 0) return 0;
        if ((pending > 0 && pixels < 0) || (pending < 0 && pixels > 0)) pending = 0;
        const int64_t total = int64_t(pending) + pixels;
        const int64_t n = total / kPixelsPerWheelClick;
        pending = int32_t(total - n * kPixelsPerWheelClick);
        return int32_t(std::clamp<int64_t>(n, -kMaxScrollStepsPerPost, kMaxScrollStepsPerPost));
    };
    const int32_t vertical = clicks(pendingVertical_, wheel1);
    const int32_t horizontal = clicks(pendingHorizontal_, wheel2);
    if (vertical != 0 || horizontal != 0) postScrollSteps(vertical, horizontal);
}

double XTestEventPoster::doubleClickInterval() const {
    Display* display = live();
    if (!display) return kDefaultDoubleClickInterval;
    const std::string selectionName = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, selectionName.c_str(), True);
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", True);
    if (selection == None || property == None) return kDefaultDoubleClickInterval;
    const Window owner = XGetSelectionOwner(display, selection);
    if (owner == None) return kDefaultDoubleClickInterval;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The manager can quit between the two requests: its window is then gone and the read fails.
    if (XGetWindowProperty(display, owner, property, 0, kMaxXSettingsLength / 4, False, property, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
        return kDefaultDoubleClickInterval;
    }
    std::vector<uint8_t> bytes;
    if (type == property && format == 8) bytes.assign(data, data + count);
    XFree(data);
    const auto milliseconds = xsettingsInteger(bytes, "Net/DoubleClickTime");
    if (!milliseconds || *milliseconds <= 0) return kDefaultDoubleClickInterval;
    return *milliseconds / 1000.0;
}

std::vector<devices::DisplayInfo> XTestEventPoster::activeDisplays() const {
    std::vector<devices::DisplayInfo> displays;
    Display* display = live();
    // No server: nothing to divide a size by, as without a display.
    if (!display) return displays;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const auto& m = monitors[i];
            if (m.width <= 0 || m.height <= 0) continue;
            devices::DisplayInfo info;
            info.bounds = {double(m.x), double(m.y), double(m.width), double(m.height)};
            info.pixelWidth = m.width;
            info.pixelHeight = m.height;
            info.main = m.primary != 0;
            displays.push_back(info);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (displays.empty()) {
        // No RandR, or no monitor lit: the screen stands for one display.
        const int screen = DefaultScreen(display);
        const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
        if (width <= 0 || height <= 0) return {};
        devices::DisplayInfo info;
        info.bounds = {0, 0, double(width), double(height)};
        info.pixelWidth = width;
        info.pixelHeight = height;
        displays.push_back(info);
    }
    // Without a primary monitor the first one is the main display.
    if (std::none_of(displays.begin(), displays.end(), [](const auto& d) { return d.main; }))
        displays.front().main = true;
    return displays;
}

void XTestEventPoster::setDisplaysChangedHandler(std::function<void()> handler) {
    displaysChanged_ = std::move(handler);
    if (!displaysChanged_) {
        watch_.cancel();
        watcher_.reset();
        return;
    }
    // Without a server now, the watch starts with the next one.
    if (live()) watchDisplays();
}

void XTestEventPoster::watchDisplays() {
    if (watcher_) return;
    watcher_ = X11Connection::open(connection_->name());
    if (!watcher_) {
        foundation::log("X display changes cannot be followed: a second connection to the server failed");
        return;
    }
    Display* display = watcher_->display();
    int errorBase = 0;
    if (!XRRQueryExtension(display, &randrEventBase_, &errorBase)) {
        watcher_.reset();
        return;
    }
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XFlush(display);
    watch_ = foundation::RunLoop::main().watchFd(
        ConnectionNumber(display), foundation::FdEvent::Readable, [this](uint32_t events) {
            // A server that went away: nothing more to read, and nothing to say to it.
            if (events & (foundation::FdEvent::Error | foundation::FdEvent::HangUp)) {
                watch_.cancel();
                if (watcher_) watcher_->abandon();
                return;
            }
            readDisplayNotices();
        });
}

void XTestEventPoster::readDisplayNotices() {
    if (!watcher_ || watcher_->lost()) return;
    Display* display = watcher_->display();
    bool changed = false;
    while (!watcher_->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify) {
            XRRUpdateConfiguration(&event);
            changed = true;
        }
    }
    if (watcher_->lost()) watch_.cancel();
    // One notice for a burst: a monitor change comes as several events.
    if (changed && displaysChanged_) {
        auto handler = displaysChanged_;
        handler();
    }
}

std::optional<int32_t> xsettingsInteger(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.size() < 12 || bytes[0] > 1) return std::nullopt;
    const bool msbFirst = bytes[0] == 1;
    auto card16 = [&](size_t at) -> uint32_t {
        return msbFirst ? (uint32_t(bytes[at]) << 8 | bytes[at + 1]) : (uint32_t(bytes[at + 1]) << 8 | bytes[at]);
    };
    auto card32 = [&](size_t at) -> uint32_t {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | bytes[at + (msbFirst ? k : 3 - k)];
        return v;
    };
    auto padded = [](uint64_t n) { return (n + 3) & ~uint64_t(3); };
    const uint64_t size = bytes.size();
    const uint32_t settings = card32(8);
    uint64_t at = 12;
    for (uint32_t i = 0; i < settings; ++i) {
        if (at + 4 > size) return std::nullopt;
        const uint8_t type = bytes[at];
        const uint32_t nameLength = card16(at + 2);
        at += 4;
        if (at + padded(nameLength) + 4 > size) return std::nullopt;
        const std::string settingName(reinterpret_cast<const char*>(bytes.data() + at), nameLength);
        at += padded(nameLength) + 4;  // the name, then the serial of its last change
        switch (type) {
        case 0:  // an integer
            if (at + 4 > size) return std::nullopt;
            if (settingName == name) return static_cast<int32_t>(card32(at));
            at += 4;
            break;
        case 1:  // a string
            if (at + 4 > size) return std::nullopt;
            at += 4 + padded(card32(at));
            break;
        case 2:  // a colour: four 16-bit channels
            at += 8;
            break;
        default: return std::nullopt;
        }
        if (at > size) return std::nullopt;
    }
    return std::nullopt;
}

// ---- X11Keyboard

X11Keyboard::X11Keyboard(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

X11Keyboard::~X11Keyboard() = default;

Display* X11Keyboard::live() const {
    Display* display = connection_->display();
    return display ? display : connection_->reconnect();
}

std::optional<std::string> X11Keyboard::keyText(uint32_t xKeyCode, bool numLock) const {
    Display* display = live();
    if (!display) return keymap_ ? keymap_->keyText(xKeyCode, numLock) : std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (!keymap_ || now - keymapRead_ > std::chrono::seconds(1) || keymapGeneration_ != connection_->generation()) {
        keymapRead_ = now;
        keymapGeneration_ = connection_->generation();
        xcb_connection_t* xcb = XGetXCBConnection(display);
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap = nullptr;
        if (context &&
            xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            const int32_t device = xkb_x11_get_core_keyboard_device_id(xcb);
            if (device != -1)
                keymap = xkb_x11_keymap_new_from_device(context, xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        if (context) xkb_context_unref(context);
        // A keymap that cannot be read keeps the last one.
        if (keymap) keymap_ = std::make_unique<XkbKeymap>(keymap);
    }
    return keymap_ ? keymap_->keyText(xKeyCode, numLock) : std::nullopt;
}

devices::XKeymapState X11Keyboard::keysDown() const {
    char keys[32] = {};
    if (Display* display = live()) XQueryKeymap(display, keys);
    devices::XKeymapState state{};
    std::copy(std::begin(keys), std::end(keys), state.begin());
    return state;
}

devices::HotKeyProbe X11Keyboard::probeHotKey(uint32_t xKeyCode, uint64_t flags) {
    Display* display = live();
    if (!display) return devices::HotKeyProbe::Unknown;
    if (xKeyCode < 8 || xKeyCode > 255) return devices::HotKeyProbe::Free;
    const Window root = DefaultRootWindow(display);
    const unsigned mask = stateMaskForFlags(flags);
    XSync(display, False);
    grabErrorCode = 0;
    auto previous = XSetErrorHandler(recordGrabError);
    XGrabKey(display, int(xKeyCode), mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const int error = grabErrorCode;
    if (error == 0) XUngrabKey(display, int(xKeyCode), mask, root);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (error == BadAccess) return devices::HotKeyProbe::Taken;
    return error == 0 ? devices::HotKeyProbe::Free : devices::HotKeyProbe::Unknown;
}

// ----

X11Desktop openX11Desktop(const std::optional<std::string>& name) {
    auto connection = X11Connection::open(name);
    if (!connection) return {noDisplayEventPoster(), nullptr};
    return {std::make_shared<XTestEventPoster>(connection), std::make_shared<X11Keyboard>(connection)};
}

std::shared_ptr<devices::EventPoster> noDisplayEventPoster() { return std::make_shared<NoDisplayEventPoster>(); }

}  // namespace platform
