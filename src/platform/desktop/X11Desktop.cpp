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

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

// Xlib's own handler ends the process on any error. A window can close between the moment we
// find it and the moment we send it a key, so an error here is the ordinary course of things: it
// is logged (in the bounded form, a key repeat can meet it many times a second) and posting goes
// on. Grabs report failure asynchronously: while a probe of a shortcut waits for the server's
// answer, the errors of its connection are its answer. Xlib's handler is one for the process,
// whose connections live on several posters' threads: it stays this one, which tells them apart.
// Xlib calls it on the thread whose request met the error, so each thread notes its own probe.
thread_local Display* grabProbeDisplay = nullptr;
thread_local int grabErrorCode = 0;
// While a thread walks the windows for their names, a window that closes under the walk is the
// ordinary course of things, not worth a line.
thread_local Display* windowWalkDisplay = nullptr;
int handleXError(Display* display, XErrorEvent* error) {
    if (display == grabProbeDisplay) {
        grabErrorCode = error->error_code;
        return 0;
    }
    if (display == windowWalkDisplay && error->error_code == BadWindow) return 0;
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

// Connections given up once known dead: no Xlib call may touch them again, but their socket is
// only a descriptor, which goes back at once.
void bury(Display* display) {
    close(ConnectionNumber(display));
    std::lock_guard lock(connectionsMutex);
    ourConnections().erase(display);
    abandonedConnections().push_back(display);
}

// Tells once, until the display answers again, that it does not.
std::mutex silentMutex;
std::set<std::string>& silentDisplays() {
    static auto* names = new std::set<std::string>;
    return *names;
}
void noteAnswer(const std::string& name, DisplayAnswer answer) {
    bool tell = false;
    {
        std::lock_guard lock(silentMutex);
        if (answer == DisplayAnswer::Silent)
            tell = silentDisplays().insert(name).second;
        else if (answer == DisplayAnswer::Answers)
            silentDisplays().erase(name);
    }
    // A server slow to answer (a loaded machine) is no missing one: this says only that it has not
    // answered in time, and it is asked again.
    if (tell)
        foundation::log("X display " + name +
                        " is not answering yet: key, mouse and scroll outputs post nothing until it does "
                        "(asked again every second)");
}
bool isSilent(const std::string& name) {
    std::lock_guard lock(silentMutex);
    return silentDisplays().count(name) > 0;
}

}  // namespace

// ---- X11Connection

std::shared_ptr<X11Connection> X11Connection::open(const std::optional<std::string>& name) {
    const char* named = name ? name->c_str() : getenv("DISPLAY");
    if (!named) return nullptr;
    const DisplayAnswer answer = probeDisplay(named, kAnswerDeadline);
    noteAnswer(named, answer);
    if (answer == DisplayAnswer::Absent || answer == DisplayAnswer::Silent) return nullptr;
    Display* display = XOpenDisplay(named);
    if (!display) return nullptr;
    XSetErrorHandler(handleXError);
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
    const DisplayAnswer answer = probeDisplay(name_, kAnswerDeadline);
    noteAnswer(name_, answer);
    if (answer == DisplayAnswer::Absent || answer == DisplayAnswer::Silent) return nullptr;
    Display* fresh = XOpenDisplay(name_.c_str());
    if (!fresh) return nullptr;
    bury(display_);
    display_ = fresh;
    lost_ = false;
    lastTry_.reset();
    ++generation_;
    adopt(fresh);
    return display_;
}

X11Connection::~X11Connection() {
    if (lost_) {
        bury(display_);
        return;
    }
    // Still ours while it closes: a server found gone only now is a loss like any other, which
    // Xlib's close survives. The lock is not held meanwhile, since that loss takes it.
    XCloseDisplay(display_);
    std::lock_guard lock(connectionsMutex);
    ourConnections().erase(display_);
}

// ---- XTestEventPoster: the poster's thread

namespace {

// The displays as RandR's monitors (the screen when RandR is missing or lights none), in
// root-window coordinates.
std::vector<devices::DisplayInfo> monitors(Display* display) {
    std::vector<devices::DisplayInfo> displays;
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

// The XSETTINGS "Net/DoubleClickTime" of a settings manager, else the default.
double settingsDoubleClickInterval(Display* display) {
    const std::string selectionName = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, selectionName.c_str(), True);
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", True);
    if (selection == None || property == None) return XTestEventPoster::kDefaultDoubleClickInterval;
    const Window owner = XGetSelectionOwner(display, selection);
    if (owner == None) return XTestEventPoster::kDefaultDoubleClickInterval;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The manager can quit between the two requests: its window is then gone and the read fails.
    if (XGetWindowProperty(display, owner, property, 0, kMaxXSettingsLength / 4, False, property, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
        return XTestEventPoster::kDefaultDoubleClickInterval;
    }
    std::vector<uint8_t> bytes;
    if (type == property && format == 8) bytes.assign(data, data + count);
    XFree(data);
    const auto milliseconds = xsettingsInteger(bytes, "Net/DoubleClickTime");
    if (!milliseconds || *milliseconds <= 0) return XTestEventPoster::kDefaultDoubleClickInterval;
    return *milliseconds / 1000.0;
}

}  // namespace

struct XTestEventPoster::Command {
    enum class Kind {
        Key,
        KeyToApplication,
        Mouse,
        ScrollSteps,
        ScrollPixels,
        Applications,
        Restore,
        // What the keyboard asks: the keys down, and a shortcut's probe (key code, state mask).
        KeysDown,
        ProbeHotKey,
    };
    Kind kind = Kind::Key;
    devices::KeyEvent key;
    std::string application;
    devices::MouseEvent mouse;
    int32_t first = 0;
    int32_t second = 0;
    // The displays' version the move was placed by.
    unsigned displays = 0;

    // What lets go of something: it waits even in a full queue.
    bool releases() const {
        using T = devices::MouseEventType;
        switch (kind) {
        case Kind::Key:
        case Kind::KeyToApplication: return !key.down;
        case Kind::Mouse: return mouse.type == T::LeftUp || mouse.type == T::RightUp || mouse.type == T::OtherUp;
        case Kind::Restore: return true;
        default: return false;
        }
    }
};

// Everything that talks to the server: it runs on a thread of its own, which owns the connection,
// the keys and buttons held, and the marker. The poster reads what it learned under the mutex,
// which the thread never holds across an X call.
class XTestEventPoster::Thread : public std::enable_shared_from_this<Thread> {
public:
    // How often what the server has no notice for is asked again: the pointer, which a person
    // moves; the key-repeat timings and the double-click interval, which a person changes seldom.
    static constexpr auto kPointerInterval = std::chrono::milliseconds(50);
    static constexpr auto kSettingsInterval = std::chrono::milliseconds(500);

    // What the poster answers from.
    struct Learned {
        bool connected = false;
        double repeatThreshold = 0;
        double repeatInterval = 0;
        double doubleClick = kDefaultDoubleClickInterval;
        std::vector<devices::DisplayInfo> displays;
        unsigned displaysVersion = 0;
        devices::DesktopPoint pointer;
        // The events handled when the pointer was read, or handed when the poster placed it.
        uint64_t pointerAt = 0;
        std::vector<std::string> applications;
        std::map<std::string, bool> running;
        // The server's keymap for the key texts: the last one read, kept while the server is gone.
        std::shared_ptr<const XkbKeymap> keymap;
        devices::XKeymapState keysDown{};
        // The last answer of each shortcut probed: X key code and state mask.
        std::map<std::pair<uint32_t, unsigned>, devices::HotKeyProbe> hotKeys;
    };

    explicit Thread(const std::string& name)
        : name_(name), marker_(foundation::makePrivateFolder(), name), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // At start-up, before routing, as the program opened its desktop: the outputs made first
        // find the timings and displays there.
        // A display without a server yet is one lost at the start: the thread looks for it again
        // as after a loss. One that is there but did not answer in time has said so, and is not
        // called missing.
        connection_ = X11Connection::open(name_);
        lastTry_ = std::chrono::steady_clock::now();
        if (connection_)
            meetServer(connection_->display());
        else if (isSilent(name_))
            serverLost_ = true;
        else
            forgetServer();
    }
    ~Thread() {
        if (wake_ >= 0) close(wake_);
    }

    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    // Hands the command over; false when the queue is full and it is dropped.
    bool hand(XTestEventPoster::Command command, uint64_t& handed) {
        {
            std::lock_guard lock(mutex_);
            const size_t limit = command.releases() ? 2 * kQueueCapacity : kQueueCapacity;
            if (queue_.size() >= limit) return false;
            queue_.push_back(std::move(command));
            handed = ++handed_;
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        return true;
    }

    bool waitUntilHandled(uint64_t count, double seconds) {
        std::unique_lock lock(mutex_);
        return handledCondition_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return handled_ >= count || finished_;
        }) && handled_ >= count;
    }
    uint64_t handed() {
        std::lock_guard lock(mutex_);
        return handed_;
    }

    template <typename Read> auto read(Read r) {
        std::lock_guard lock(mutex_);
        return r(learned_);
    }
    // The poster placed the pointer by the event it handed as `at`.
    void placePointer(devices::DesktopPoint point, uint64_t at) {
        std::lock_guard lock(mutex_);
        learned_.pointer = point;
        learned_.pointerAt = at;
    }

    void setDisplaysChangedHandler(std::function<void()> handler) {
        std::lock_guard lock(mutex_);
        displaysChanged_ = std::move(handler);
    }

    // Ends the thread once it has handled what it was given, waiting at most `seconds`; a thread
    // that does not end by then (the server hangs) is left to end on its own.
    void stop(double seconds) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        std::unique_lock lock(mutex_);
        const bool ended =
            handledCondition_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished_; });
        lock.unlock();
        if (!thread_.joinable()) return;
        if (ended)
            thread_.join();
        else
            thread_.detach();
    }

private:
    void run() {
        auto nextPointer = std::chrono::steady_clock::now();
        auto nextSettings = nextPointer;
        for (;;) {
            std::deque<Command> batch;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                batch.swap(queue_);
                stopping = stopping_;
            }
            Display* display = live();
            for (const auto& command : batch) {
                if (display && !connection_->lost()) {
                    perform(display, command);
                    keepPause(command);
                }
                display = live();
            }
            const auto now = std::chrono::steady_clock::now();
            if (display) {
                if (releasesDue_) {
                    releasesDue_ = false;
                    noteHeld();
                }
                readNotices(display);
            }
            // A burst of keymap notices (a layout set by a tool comes as several) is read once, and
            // a keyboard switching keymaps as it types is read at most once a second.
            if (keymapDue_ && (display = live()) && now - keymapRead_ >= kKeymapInterval) learnKeymap(display);
            if ((display = live()) && now >= nextSettings) {
                nextSettings = now + kSettingsInterval;
                learnSettings(display);
                if (!connection_->lost()) learnDisplays(display, true);
            }
            // The pointer after what was posted: the outputs place the next moves from it.
            std::optional<devices::DesktopPoint> pointer;
            if ((display = live()) && (now >= nextPointer || !batch.empty())) {
                nextPointer = now + kPointerInterval;
                pointer = queryPointer(display);
            }
            {
                std::lock_guard lock(mutex_);
                handled_ += batch.size();
                // Not over a place the poster gave to an event still on its way.
                if (pointer && connection_ && !connection_->lost() && handled_ >= learned_.pointerAt) {
                    learned_.pointer = *pointer;
                    learned_.pointerAt = handled_;
                }
                if (stopping && queue_.empty()) finished_ = true;
            }
            handledCondition_.notify_all();
            if (stopping && batch.empty()) break;
            if (!batch.empty()) continue;
            wait(display);
        }
        // Closed on this thread, which is the only one that talks to it.
        connection_.reset();
        std::lock_guard lock(mutex_);
        finished_ = true;
        handledCondition_.notify_all();
    }

    void wait(Display* display) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {display ? ConnectionNumber(display) : -1, POLLIN, 0}};
        const int timeout =
            display ? int(kPointerInterval.count()) : int(std::lround(X11Connection::kReconnectInterval * 1000));
        poll(fds, display ? 2 : 1, timeout);
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
    }

    // The connection when there is a server, after finding again what is kept of it when the
    // connection is new; null (told once) while there is none, tried again once a second.
    Display* live() {
        if (connection_ && !connection_->lost()) return connection_->display();
        if (connection_) {
            forgetServer();
            connection_.reset();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTry_ < std::chrono::duration<double>(X11Connection::kReconnectInterval)) return nullptr;
        lastTry_ = now;
        connection_ = X11Connection::open(name_);
        if (!connection_) return nullptr;
        meetServer(connection_->display());
        return connection_ && !connection_->lost() ? connection_->display() : nullptr;
    }

    void perform(Display* display, const Command& command) {
        using Kind = Command::Kind;
        switch (command.kind) {
        case Kind::Key: postKey(display, command.key); break;
        case Kind::KeyToApplication: {
            const bool running = postKeyToApplication(display, command.key, command.application);
            std::lock_guard lock(mutex_);
            learned_.running[command.application] = running;
            break;
        }
        case Kind::Mouse: postMouse(display, command.mouse, command.displays); break;
        case Kind::ScrollSteps: postScrollSteps(display, command.first, command.second); break;
        case Kind::ScrollPixels: postScrollPixels(display, command.first, command.second); break;
        case Kind::Applications: learnApplications(display); break;
        case Kind::Restore: restoreDesktop(display); break;
        case Kind::KeysDown: learnKeysDown(display); break;
        case Kind::ProbeHotKey: probeHotKey(display, uint32_t(command.first), unsigned(command.second)); break;
        }
    }

    // The pause a key event asks for after it, here rather than where it was fired: the event is
    // flushed, and the next one waits on this thread while routing goes on.
    static void keepPause(const Command& command) {
        if (command.kind != Command::Kind::Key && command.kind != Command::Kind::KeyToApplication) return;
        if (command.key.pauseAfter.count() > 0) std::this_thread::sleep_for(command.key.pauseAfter);
    }

    // Sends what is buffered; a server found gone there is forgotten at once.
    void flush(Display* display) {
        XFlush(display);
        if (connection_->lost()) forgetServer();
    }

    void forgetServer() {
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
        std::lock_guard lock(mutex_);
        learned_.connected = false;
        learned_.running.clear();
        learned_.keysDown = {};
        learned_.hotKeys.clear();
    }

    // A server, the first or a new one: the XTest keyboard, what dead runs left behind, and what
    // the outputs ask of it.
    void meetServer(Display* display) {
        const bool again = met_;
        met_ = true;
        if (serverLost_) {
            serverLost_ = false;
            foundation::log(again ? "X display " + name_ + " is back: key, mouse and scroll outputs post again"
                                  : "X display " + name_ + " is there: key, mouse and scroll outputs post");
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
        int errorBase = 0;
        randrEventBase_ = -1;
        if (XRRQueryExtension(display, &randrEventBase_, &errorBase))
            XRRSelectInput(display, DefaultRootWindow(display),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        int opcode = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) {
            constexpr unsigned kKeymapNotices = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display, XkbUseCoreKbd, kKeymapNotices, kKeymapNotices);
        } else {
            xkbEventBase_ = -1;
        }
        learnKeymap(display);
        learnSettings(display);
        learnApplications(display);
        const auto pointer = queryPointer(display);
        if (connection_->lost()) return;
        {
            std::lock_guard lock(mutex_);
            learned_.connected = true;
            if (pointer) {
                learned_.pointer = *pointer;
                learned_.pointerAt = handled_;
            }
        }
        // The new server's screens may not be the old one's.
        learnDisplays(display, again);
    }

    void readNotices(Display* display) {
        bool changed = false;
        while (!connection_->lost() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (randrEventBase_ >= 0 &&
                (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
                XRRUpdateConfiguration(&event);
                changed = true;
            } else if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
                const int kind = reinterpret_cast<const XkbAnyEvent*>(&event)->xkb_type;
                if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) keymapDue_ = true;
            }
        }
        if (connection_->lost()) return forgetServer();
        // One notice for a burst: a monitor change comes as several events.
        if (changed) learnDisplays(display, true);
    }

    void learnSettings(Display* display) {
        unsigned int delay = 0, interval = 0;
        const bool repeat = XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval);
        const double doubleClick = settingsDoubleClickInterval(display);
        if (connection_->lost()) return;
        std::lock_guard lock(mutex_);
        learned_.repeatThreshold = repeat ? delay / 1000.0 : 0;
        learned_.repeatInterval = repeat ? interval / 1000.0 : 0;
        learned_.doubleClick = doubleClick;
    }

    // The keymap through xkbcommon, on this thread's connection; one that cannot be read keeps the
    // last one. The server's keymap needs no files: a context without include paths asks nothing
    // of the person's folders (a default context looks into $XDG_CONFIG_HOME and $HOME, which may
    // hang, and this thread's stop at the quit would wait for them).
    void learnKeymap(Display* display) {
        keymapDue_ = false;
        keymapRead_ = std::chrono::steady_clock::now();
        xcb_connection_t* xcb = XGetXCBConnection(display);
        xkb_context* context =
            xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        xkb_keymap* keymap = nullptr;
        if (context &&
            xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            const int32_t device = xkb_x11_get_core_keyboard_device_id(xcb);
            if (device != -1)
                keymap = xkb_x11_keymap_new_from_device(context, xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        if (context) xkb_context_unref(context);
        if (!keymap) return;
        std::shared_ptr<const XkbKeymap> learned = std::make_shared<XkbKeymap>(keymap);
        std::lock_guard lock(mutex_);
        learned_.keymap = std::move(learned);
    }

    void learnKeysDown(Display* display) {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        // A server found gone by the question answers nothing: what Xlib left in the keys is not it.
        if (connection_->lost()) return;
        std::lock_guard lock(mutex_);
        std::copy(std::begin(keys), std::end(keys), learned_.keysDown.begin());
    }

    // Grabs the combination on the root window and lets go at once: a grab another client holds
    // fails with BadAccess, which this connection's errors tell while grabProbeDisplay names it.
    void probeHotKey(Display* display, uint32_t xKeyCode, unsigned mask) {
        const Window root = DefaultRootWindow(display);
        XSync(display, False);
        grabErrorCode = 0;
        grabProbeDisplay = display;
        XGrabKey(display, int(xKeyCode), mask, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        const int error = grabErrorCode;
        if (error == 0) XUngrabKey(display, int(xKeyCode), mask, root);
        XSync(display, False);
        grabProbeDisplay = nullptr;
        if (connection_->lost()) return;
        const auto answer = error == BadAccess ? devices::HotKeyProbe::Taken
                            : error == 0       ? devices::HotKeyProbe::Free
                                               : devices::HotKeyProbe::Unknown;
        std::lock_guard lock(mutex_);
        learned_.hotKeys[{xKeyCode, mask}] = answer;
    }

    void learnApplications(Display* display) {
        std::set<std::string> names;
        windowWalkDisplay = display;
        collectApplicationNames(display, DefaultRootWindow(display), 0, names);
        windowWalkDisplay = nullptr;
        if (connection_->lost()) return;
        std::lock_guard lock(mutex_);
        learned_.applications.assign(names.begin(), names.end());
    }

    // The displays, after a notice of RandR's or now and then (a monitor set by a client
    // comes with no notice); told to the handler on the main run loop when they changed.
    void learnDisplays(Display* display, bool tell) {
        auto displays = monitors(display);
        if (connection_->lost()) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            auto same = [](const devices::DisplayInfo& a, const devices::DisplayInfo& b) {
                return a.bounds.x == b.bounds.x && a.bounds.y == b.bounds.y && a.bounds.width == b.bounds.width &&
                       a.bounds.height == b.bounds.height && a.pixelWidth == b.pixelWidth &&
                       a.pixelHeight == b.pixelHeight && a.main == b.main;
            };
            if (learned_.displaysVersion != 0 && displays.size() == learned_.displays.size() &&
                std::equal(displays.begin(), displays.end(), learned_.displays.begin(), same))
                return;
            learned_.displays = displays;
            version_[++learned_.displaysVersion] = unionOf(displays);
            // The versions an event in the queue may still be placed by.
            while (version_.size() > 8) version_.erase(version_.begin());
            handler = displaysChanged_;
        }
        if (!tell || !handler) return;
        // One notice waits at most: the handler asks for the displays as they are when it runs,
        // so a client that changes them again and again makes no queue of notices.
        if (displaysNoticeWaits_.exchange(true)) return;
        foundation::RunLoop::main().post([weak = weak_from_this()] {
            std::function<void()> handler;
            if (auto self = weak.lock()) {
                self->displaysNoticeWaits_ = false;
                std::lock_guard lock(self->mutex_);
                handler = self->displaysChanged_;
            }
            if (handler) handler();
        });
    }

    static devices::DesktopRect unionOf(const std::vector<devices::DisplayInfo>& displays) {
        devices::DesktopRect u;
        bool first = true;
        for (const auto& d : displays) {
            const auto& b = d.bounds;
            if (first) {
                u = b;
                first = false;
                continue;
            }
            const double left = std::min(u.x, b.x), top = std::min(u.y, b.y);
            u = {left, top, std::max(u.x + u.width, b.x + b.width) - left,
                 std::max(u.y + u.height, b.y + b.height) - top};
        }
        return u;
    }

    std::optional<devices::DesktopPoint> queryPointer(Display* display) {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask) ||
            connection_->lost())
            return std::nullopt;
        return devices::DesktopPoint{double(rootX), double(rootY)};
    }

    // ---- posting, as the outputs fired

    void postKey(Display* display, const devices::KeyEvent& event) {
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

    bool postKeyToApplication(Display* display, const devices::KeyEvent& event, const std::string& application) {
        const uint32_t key = QRBXKeyCodeForVirtualKeyCode(event.keyCode);
        std::vector<unsigned long> windows;
        collectWindows(display, DefaultRootWindow(display), application, 0, windows);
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
            XSendEvent(display, window, True, event.down ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&e));
        }
        flush(display);
        return true;
    }

    void postMouse(Display* display, const devices::MouseEvent& event, unsigned placedBy) {
        if (event.location) {
            devices::DesktopPoint at = *event.location;
            // Placed by the displays of a server since replaced: the same place on the new one's.
            std::optional<devices::DesktopRect> from;
            devices::DesktopRect to;
            {
                std::lock_guard lock(mutex_);
                if (placedBy != 0 && placedBy != learned_.displaysVersion) {
                    const auto old = version_.find(placedBy);
                    if (old != version_.end()) from = old->second;
                    to = unionOf(learned_.displays);
                }
            }
            if (from && from->width > 0 && from->height > 0 && to.width > 0 && to.height > 0) {
                at.x = to.x + (at.x - from->x) * to.width / from->width;
                at.y = to.y + (at.y - from->y) * to.height / from->height;
            }
            const auto x = pixelCoordinate(at.x), y = pixelCoordinate(at.y);
            if (x && y) XTestFakeMotionEvent(display, -1, *x, *y, CurrentTime);
        } else if (event.deltaX != 0 || event.deltaY != 0) {
            const auto dx = pixelCoordinate(event.deltaX), dy = pixelCoordinate(event.deltaY);
            if (dx && dy) XTestFakeRelativeMotionEvent(display, *dx, *dy, CurrentTime);
        }
        // Left, right, centre, then the further buttons after X's four scroll buttons.
        const unsigned button = event.button == 0   ? 1
                                : event.button == 1 ? 3
                                : event.button == 2 ? 2
                                                    : event.button + 5;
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

    void postScrollSteps(Display* display, int32_t axis1, int32_t axis2) {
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

    void postScrollPixels(Display* display, int32_t wheel1, int32_t wheel2) {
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
        if (vertical != 0 || horizontal != 0) postScrollSteps(display, vertical, horizontal);
    }

    void restoreDesktop(Display* display) {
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
        releasesDue_ = false;
        noteHeld();
        if (posted) flush(display);
        if (!repeatTaken_ || connection_->lost()) return;
        repeatTaken_ = false;
        // The last run out puts it back; another still posting keeps it off.
        if (marker_.remove()) putKeyRepeatBack(display);
    }

    // Turns the server's key repeat off for keys posted through XTest before the first key,
    // noting this run in the marker.
    void takeKeyRepeat(Display* display) {
        if (repeatTaken_ || xtestKeyboard_ < 0) return;
        // Off already with no run of ours holding it: the user's own choice, which stays.
        const bool othersHoldIt = marker_.add();
        if (!othersHoldIt && !repeatOn(display, xtestKeyboard_)) {
            marker_.remove();
            xtestKeyboard_ = -1;
            return;
        }
        repeatTaken_ = true;
        // Typing after another keyboard, the XTest keyboard gives its controls to the master; when
        // it typed last already, the master keeps the ones it had and must be told itself.
        const bool masterFollows = masterKeyboard_ >= 0 && keySource(display, masterKeyboard_) == xtestKeyboard_;
        setRepeat(display, xtestKeyboard_, false);
        if (masterFollows) setMasterRepeat(display, masterKeyboard_, xtestKeyboard_, false);
        // Applied before the next key is posted, and seen at once by every other client.
        XSync(display, False);
    }

    // Puts it back on for them, for the master keyboard too when it types with the XTest
    // keyboard's controls.
    void putKeyRepeatBack(Display* display) {
        setRepeat(display, xtestKeyboard_, true);
        // The master that types with the XTest keyboard's controls keeps them until another
        // keyboard types: the next XTest user would find no repeat.
        if (masterKeyboard_ >= 0 && keySource(display, masterKeyboard_) == xtestKeyboard_)
            setMasterRepeat(display, masterKeyboard_, xtestKeyboard_, true);
        // Seen at once by every other client.
        XSync(display, False);
    }

    // Releases what runs that died noted as held and the server still has down.
    void letGoOf(Display* display, const KeyRepeatMarker::Held& held) {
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

    // Posts a key or a button through XTest, noting it in the marker before a press: a run killed
    // while it holds it leaves the next run to let go. Releases are noted once the events handed
    // over so far are posted, so that a repeat (up, then down again) writes nothing.
    void fakeKey(Display* display, unsigned key, bool down) {
        if (down) {
            keysDown_.insert(key);
            if (!std::binary_search(noted_.keys.begin(), noted_.keys.end(), key)) noteHeld();
            XTestFakeKeyEvent(display, key, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(display, key, False, CurrentTime);
            if (keysDown_.erase(key)) releasesDue_ = true;
        }
    }

    void fakeButton(Display* display, unsigned button, bool down) {
        if (down) {
            buttonsDown_.insert(button);
            if (!std::binary_search(noted_.buttons.begin(), noted_.buttons.end(), button)) noteHeld();
            XTestFakeButtonEvent(display, button, True, CurrentTime);
        } else {
            XTestFakeButtonEvent(display, button, False, CurrentTime);
            if (buttonsDown_.erase(button)) releasesDue_ = true;
        }
    }

    void noteHeld() {
        KeyRepeatMarker::Held now{{keysDown_.begin(), keysDown_.end()}, {buttonsDown_.begin(), buttonsDown_.end()}};
        if (now == noted_) return;
        noted_ = std::move(now);
        marker_.noteHeld(noted_);
    }

    const std::string name_;
    std::shared_ptr<X11Connection> connection_;
    std::chrono::steady_clock::time_point lastTry_;
    bool met_ = false;
    // Told in the log since the server went away.
    bool serverLost_ = false;
    // The XTest keyboard and its master (-1: none found), whether this poster turned the repeat
    // off, and the runs that did.
    int xtestKeyboard_ = -1;
    int masterKeyboard_ = -1;
    bool repeatTaken_ = false;
    KeyRepeatMarker marker_;
    // How many held combinations hold each modifier key down (kModifierKeys' order).
    int modifierHolds_[4] = {};
    // Keys and buttons down through this poster, what the marker says of them, and whether a
    // note of releases is due.
    std::set<unsigned> keysDown_;
    std::set<unsigned> buttonsDown_;
    KeyRepeatMarker::Held noted_;
    bool releasesDue_ = false;
    int randrEventBase_ = -1;
    int xkbEventBase_ = -1;
    // A keymap notice came since the keymap was read.
    bool keymapDue_ = false;
    std::chrono::steady_clock::time_point keymapRead_;
    static constexpr auto kKeymapInterval = std::chrono::seconds(1);
    // Pixels not yet worth a wheel click.
    int32_t pendingVertical_ = 0;
    int32_t pendingHorizontal_ = 0;

    // Shared with the poster, under the mutex.
    std::mutex mutex_;
    std::condition_variable handledCondition_;
    std::deque<Command> queue_;
    uint64_t handed_ = 0;
    uint64_t handled_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    Learned learned_;
    // The union of the displays of each recent version.
    std::map<unsigned, devices::DesktopRect> version_;
    std::function<void()> displaysChanged_;
    std::atomic<bool> displaysNoticeWaits_{false};

    const int wake_;
    std::thread thread_;
};

// ---- XTestEventPoster

XTestEventPoster::XTestEventPoster(const std::string& displayName) : thread_(std::make_shared<Thread>(displayName)) {
    thread_->start();
}

XTestEventPoster::XTestEventPoster(std::shared_ptr<X11Connection> connection) : XTestEventPoster(connection->name()) {}

XTestEventPoster::~XTestEventPoster() {
    thread_->setDisplaysChangedHandler({});
    restoreDesktop();
    thread_->stop(kRestoreDeadline);
}

void XTestEventPoster::hand(Command command) {
    uint64_t handed = 0;
    const bool pointerPlaced = command.kind == Command::Kind::Mouse;
    const auto mouse = command.mouse;
    if (!thread_->hand(std::move(command), handed)) {
        static std::atomic<bool> told = false;
        if (!told.exchange(true))
            foundation::log(
                "The X server takes no key or mouse events: some are dropped until it does (the queue is full)");
        return;
    }
    if (!pointerPlaced) return;
    // Where the pointer goes, as the server will put it: the next moves start from there, not from
    // the pointer before this one was posted.
    const auto [at, connected] =
        thread_->read([](const Thread::Learned& l) { return std::pair(l.pointer, l.connected); });
    if (!connected) return;
    devices::DesktopPoint next = at;
    if (mouse.location) {
        const auto x = pixelCoordinate(mouse.location->x), y = pixelCoordinate(mouse.location->y);
        if (!x || !y) return;
        next = {double(*x), double(*y)};
    } else if (mouse.deltaX != 0 || mouse.deltaY != 0) {
        const auto dx = pixelCoordinate(mouse.deltaX), dy = pixelCoordinate(mouse.deltaY);
        if (!dx || !dy) return;
        next = {at.x + *dx, at.y + *dy};
    } else {
        return;
    }
    thread_->placePointer(next, handed);
}

bool XTestEventPoster::waitUntilPosted(double seconds) { return thread_->waitUntilHandled(thread_->handed(), seconds); }

void XTestEventPoster::postKey(const devices::KeyEvent& event) {
    Command command;
    command.kind = Command::Kind::Key;
    command.key = event;
    hand(std::move(command));
}

bool XTestEventPoster::postKeyToApplication(const devices::KeyEvent& event, const std::string& application) {
    Command command;
    command.kind = Command::Kind::KeyToApplication;
    command.key = event;
    command.application = application;
    hand(std::move(command));
    // What the last key for it found; an application not posted to yet is taken to run.
    return thread_->read([&](const Thread::Learned& l) {
        if (!l.connected) return false;
        const auto found = l.running.find(application);
        return found == l.running.end() || found->second;
    });
}

std::vector<std::string> XTestEventPoster::runningApplicationNames() const {
    // What the thread found last; it looks again for the next call.
    Command command;
    command.kind = Command::Kind::Applications;
    const_cast<XTestEventPoster*>(this)->hand(std::move(command));
    return thread_->read(
        [](const Thread::Learned& l) { return l.connected ? l.applications : std::vector<std::string>{}; });
}

double XTestEventPoster::keyRepeatThreshold() const {
    return thread_->read([](const Thread::Learned& l) { return l.connected ? l.repeatThreshold : 0; });
}

double XTestEventPoster::keyRepeatInterval() const {
    return thread_->read([](const Thread::Learned& l) { return l.connected ? l.repeatInterval : 0; });
}

devices::DesktopPoint XTestEventPoster::pointerLocation() const {
    return thread_->read([](const Thread::Learned& l) { return l.connected ? l.pointer : devices::DesktopPoint{}; });
}

void XTestEventPoster::postMouse(const devices::MouseEvent& event) {
    Command command;
    command.kind = Command::Kind::Mouse;
    command.mouse = event;
    command.displays = displaysSeen_;
    hand(std::move(command));
}

void XTestEventPoster::postScrollSteps(int32_t axis1, int32_t axis2) {
    Command command;
    command.kind = Command::Kind::ScrollSteps;
    command.first = axis1;
    command.second = axis2;
    hand(std::move(command));
}

void XTestEventPoster::postScrollPixels(int32_t wheel1, int32_t wheel2) {
    Command command;
    command.kind = Command::Kind::ScrollPixels;
    command.first = wheel1;
    command.second = wheel2;
    hand(std::move(command));
}

double XTestEventPoster::doubleClickInterval() const {
    return thread_->read(
        [](const Thread::Learned& l) { return l.connected ? l.doubleClick : kDefaultDoubleClickInterval; });
}

std::vector<devices::DisplayInfo> XTestEventPoster::activeDisplays() const {
    // No server: nothing to divide a size by, as without a display.
    auto [displays, version] = thread_->read([](const Thread::Learned& l) {
        return std::pair(l.connected ? l.displays : std::vector<devices::DisplayInfo>{}, l.displaysVersion);
    });
    if (!displays.empty()) const_cast<XTestEventPoster*>(this)->displaysSeen_ = version;
    return displays;
}

void XTestEventPoster::setDisplaysChangedHandler(std::function<void()> handler) {
    thread_->setDisplaysChangedHandler(std::move(handler));
}

void XTestEventPoster::restoreDesktop() {
    Command command;
    command.kind = Command::Kind::Restore;
    hand(std::move(command));
    // Quitting lets go of what is held, but does not wait for ever on a server that does not take it.
    if (!waitUntilPosted(kRestoreDeadline))
        foundation::log("The X server did not take the release of the keys and buttons held in time");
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

X11Keyboard::X11Keyboard(std::shared_ptr<XTestEventPoster> poster) : poster_(std::move(poster)) {}

X11Keyboard::X11Keyboard(std::shared_ptr<X11Connection> connection)
    : poster_(std::make_shared<XTestEventPoster>(std::move(connection))) {}

X11Keyboard::~X11Keyboard() = default;

std::optional<std::string> X11Keyboard::keyText(uint32_t xKeyCode, bool numLock) const {
    // Read a key at a time by the callers (a table of every key's text): from the keymap the
    // thread read, never from the server.
    const auto keymap = poster_->thread_->read([](const XTestEventPoster::Thread::Learned& l) { return l.keymap; });
    return keymap ? keymap->keyText(xKeyCode, numLock) : std::nullopt;
}

devices::XKeymapState X11Keyboard::keysDown() const {
    auto& thread = *poster_->thread_;
    using Learned = XTestEventPoster::Thread::Learned;
    if (!thread.read([](const Learned& l) { return l.connected; })) return {};
    XTestEventPoster::Command command;
    command.kind = XTestEventPoster::Command::Kind::KeysDown;
    uint64_t handed = 0;
    if (thread.hand(std::move(command), handed)) thread.waitUntilHandled(handed, kAnswerWait);
    return thread.read([](const Learned& l) { return l.connected ? l.keysDown : devices::XKeymapState{}; });
}

devices::HotKeyProbe X11Keyboard::probeHotKey(uint32_t xKeyCode, uint64_t flags) {
    auto& thread = *poster_->thread_;
    using Learned = XTestEventPoster::Thread::Learned;
    if (!thread.read([](const Learned& l) { return l.connected; })) return devices::HotKeyProbe::Unknown;
    if (xKeyCode < 8 || xKeyCode > 255) return devices::HotKeyProbe::Free;
    const unsigned mask = stateMaskForFlags(flags);
    XTestEventPoster::Command command;
    command.kind = XTestEventPoster::Command::Kind::ProbeHotKey;
    command.first = int32_t(xKeyCode);
    command.second = int32_t(mask);
    uint64_t handed = 0;
    if (thread.hand(std::move(command), handed)) thread.waitUntilHandled(handed, kAnswerWait);
    return thread.read([&](const Learned& l) {
        if (!l.connected) return devices::HotKeyProbe::Unknown;
        const auto found = l.hotKeys.find({xKeyCode, mask});
        return found == l.hotKeys.end() ? devices::HotKeyProbe::Unknown : found->second;
    });
}

// ----

X11Desktop openX11Desktop(const std::optional<std::string>& name) {
    const char* named = name ? name->c_str() : getenv("DISPLAY");
    if (!named || !*named) return {noDisplayEventPoster(), nullptr};
    auto poster = std::make_shared<XTestEventPoster>(std::string(named));
    return {poster, std::make_shared<X11Keyboard>(poster)};
}

std::shared_ptr<devices::EventPoster> noDisplayEventPoster() { return std::make_shared<NoDisplayEventPoster>(); }

}  // namespace platform
