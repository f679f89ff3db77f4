#include "X11DesktopKeys.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "foundation/Log.h"
#include "platform/desktop/DisplayProbe.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace penmond {

namespace {

// A grab another client holds fails asynchronously: the error is caught while the grab is made.
std::atomic<bool> grabRefused{false};
int recordError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) grabRefused = true;
    return 0;
}

// Xlib's own handler ends the process on any error, and the daemon's requests name windows of
// other programs that may go at any moment (a stale _NET_ACTIVE_WINDOW, a window closing before
// its properties are read): an error is a line in the log (bounded, a window manager can repeat
// it) and the request's answer says it failed.
int logXError(Display* display, XErrorEvent* error) {
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    foundation::logOfKind(
        "penmond.x11.error." + std::to_string(error->error_code),
        "X error ignored: " + std::string(text) + " (request " + std::to_string(error->request_code) + ")");
    return 0;
}

}  // namespace

// One try at the display, on a thread of its own: a connection opened there and closed again, to
// learn whether the server answers. The loop's timer then opens its own, which an answering server
// does not hold: a connection is used only on the thread that opened it.
struct X11DesktopKeys::Attempt {
    std::mutex mutex;
    bool done = false;
    bool answered = false;
    bool keyboardExtension = true;
};

namespace {

// Opens the display and looks for the keyboard extension; none when there is no server to reach.
// A server without the extension answers with keyboardExtension false.
// Xlib's open waits without a limit for the handshake's answer, which a socket that accepts and
// never answers (something bound to the display's name once its server is gone) does not give:
// only a display that answers within a second is opened.
Display* openDisplay(const std::optional<std::string>& name, int& xkbEvent, bool& keyboardExtension) {
    const char* named = name ? name->c_str() : std::getenv("DISPLAY");
    if (!named || !*named) return nullptr;
    const platform::DisplayAnswer answer = platform::probeDisplay(named, X11DesktopKeys::kAnswerDeadline);
    if (answer == platform::DisplayAnswer::Absent || answer == platform::DisplayAnswer::Silent) return nullptr;
    Display* display = XOpenDisplay(named);
    if (!display) return nullptr;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    keyboardExtension = XkbQueryExtension(display, &opcode, &xkbEvent, &error, &major, &minor);
    if (keyboardExtension) return display;
    XCloseDisplay(display);
    return nullptr;
}

// Connections of ours whose server went: no Xlib call may touch them again, not even the one that
// would free them. Kept here so that they stay reachable.
std::mutex connectionsMutex;
std::set<Display*>& ourConnections() {
    static auto* displays = new std::set<Display*>;
    return *displays;
}
std::vector<Display*>& abandonedConnections() {
    static auto* displays = new std::vector<Display*>;
    return *displays;
}
XIOErrorHandler previousIOErrorHandler = nullptr;
// Xlib calls it when it finds a connection broken; for ours it returns, and the exit handler Xlib
// calls next marks the connection lost instead of ending the daemon.
int ioErrorOfOurs(Display* display) {
    {
        std::lock_guard lock(connectionsMutex);
        if (ourConnections().count(display)) return 0;
    }
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

}  // namespace

std::shared_ptr<X11DesktopKeys> X11DesktopKeys::open(const std::optional<std::string>& name) {
    XSetErrorHandler(logXError);
    static std::once_flag ioHandler;
    std::call_once(ioHandler, [] { previousIOErrorHandler = XSetIOErrorHandler(ioErrorOfOurs); });
    std::shared_ptr<X11DesktopKeys> keys(new X11DesktopKeys(name));
    int event = 0;
    bool keyboardExtension = true;
    Display* display = openDisplay(name, event, keyboardExtension);
    if (!keyboardExtension) {
        foundation::log("The X server has no keyboard extension: Caps Lock and the hot key cannot engage the tablet.");
        return nullptr;
    }
    if (display)
        keys->adopt(display, event);
    else
        keys->startRetrying();
    return keys;
}

X11DesktopKeys::X11DesktopKeys(std::optional<std::string> name) : name_(std::move(name)) {}

X11DesktopKeys::~X11DesktopKeys() {
    watch_.cancel();
    if (retryTimer_) retryTimer_->invalidate();
    if (!display_) return;
    if (lost_) {
        std::lock_guard lock(connectionsMutex);
        abandonedConnections().push_back(display_);
        return;
    }
    XCloseDisplay(display_);
    std::lock_guard lock(connectionsMutex);
    ourConnections().erase(display_);
}

void X11DesktopKeys::connectionLost(Display*, void* keys) {
    // Inside Xlib: only the mark, no call back into it.
    static_cast<X11DesktopKeys*>(keys)->lost_ = true;
}

void X11DesktopKeys::adopt(Display* display, int xkbEvent) {
    {
        std::lock_guard lock(connectionsMutex);
        ourConnections().insert(display);
    }
    XSetIOErrorExitHandler(display, connectionLost, this);
    display_ = display;
    xkbEvent_ = xkbEvent;
    lost_ = false;
    watch_ = foundation::RunLoop::current().watchFd(ConnectionNumber(display_), foundation::FdEvent::Readable,
                                                    [this](uint32_t) { readEvents(); });
    // What was asked while there was no server. The modifiers of a server that came back are
    // told when they differ from the last ones seen: Caps Lock locked on the old server is not on
    // the new one.
    const std::optional<uint32_t> before = lastModifiers_;
    if (modifiers_) selectModifiers();
    if (modifiers_ && before && lastModifiers_ && *lastModifiers_ != *before) modifiers_(*lastModifiers_);
    if (hotKey_ && !grabHotKey())
        foundation::log("The hot key is held by another program on this X server: it cannot engage the tablet.");
    if (front_) selectFront();
    if (lost_) lose();
}

void X11DesktopKeys::lose() {
    watch_.cancel();
    {
        std::lock_guard lock(connectionsMutex);
        ourConnections().erase(display_);
        abandonedConnections().push_back(display_);
    }
    display_ = nullptr;
    lost_ = false;
    startRetrying();
}

void X11DesktopKeys::startRetrying() {
    foundation::log(kNoDisplayMessage);
    retryTimer_ = foundation::RunLoop::current().scheduleTimer(kRetryInterval, true, foundation::RunLoopMode::Common,
                                                               [this](foundation::Timer&) { retry(); });
}

void X11DesktopKeys::retry() {
    if (attempt_) {
        std::unique_lock lock(attempt_->mutex);
        // A try that has not ended (a server slow to answer, or a socket that never does) is
        // waited for: one at a time.
        if (!attempt_->done) return;
        const bool answered = attempt_->answered;
        const bool keyboardExtension = attempt_->keyboardExtension;
        lock.unlock();
        attempt_.reset();
        if (!keyboardExtension) {
            foundation::log(
                "The X server has no keyboard extension: Caps Lock and the hot key cannot engage the tablet.");
            retryTimer_->invalidate();
            retryTimer_.reset();
            return;
        }
        int event = 0;
        bool extension = true;
        if (Display* display = answered ? openDisplay(name_, event, extension) : nullptr) {
            retryTimer_->invalidate();
            retryTimer_.reset();
            foundation::log(kDisplayBackMessage);
            adopt(display, event);
            return;
        }
    }
    attempt_ = std::make_shared<Attempt>();
    std::thread([attempt = attempt_, name = name_] {
        int event = 0;
        bool keyboardExtension = true;
        Display* display = openDisplay(name, event, keyboardExtension);
        if (display) XCloseDisplay(display);
        std::lock_guard lock(attempt->mutex);
        attempt->done = true;
        attempt->answered = display != nullptr;
        attempt->keyboardExtension = keyboardExtension;
    }).detach();
}

uint32_t X11DesktopKeys::modifiersFromX(unsigned state) {
    uint32_t modifiers = 0;
    if (state & Mod4Mask) modifiers |= 0x100;
    if (state & ShiftMask) modifiers |= 0x200;
    if (state & LockMask) modifiers |= 0x400;
    if (state & Mod1Mask) modifiers |= 0x800;
    if (state & ControlMask) modifiers |= 0x1000;
    return modifiers;
}

unsigned X11DesktopKeys::xModifiersFrom(uint32_t modifiers) {
    unsigned state = 0;
    if (modifiers & 0x100) state |= Mod4Mask;
    if (modifiers & 0x200) state |= ShiftMask;
    if (modifiers & 0x800) state |= Mod1Mask;
    if (modifiers & 0x1000) state |= ControlMask;
    return state;
}

void X11DesktopKeys::watchModifiers(std::function<void(uint32_t)> handler) {
    modifiers_ = std::move(handler);
    if (display_) selectModifiers();
}

void X11DesktopKeys::selectModifiers() {
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                          XkbModifierStateMask | XkbModifierLockMask | XkbModifierBaseMask);
    XkbStateRec state;
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) lastModifiers_ = modifiersFromX(state.mods);
    XFlush(display_);
}

int32_t X11DesktopKeys::registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t number,
                                       std::function<void(uint32_t)> handler) {
    const unsigned keycode = keyCode <= 0xFFFF ? QRBXKeyCodeForVirtualKeyCode(static_cast<uint16_t>(keyCode)) : 0;
    if (keycode == 0) return kHotKeyInvalidErr;
    hotKey_ = HotKey{keycode, xModifiersFrom(modifiers), number, std::move(handler)};
    // Without a server the key is grabbed once one answers.
    if (!display_ || grabHotKey()) return 0;
    hotKey_.reset();
    return kHotKeyExistsErr;
}

bool X11DesktopKeys::grabHotKey() {
    const unsigned keycode = hotKey_->keycode;
    const unsigned state = hotKey_->modifiers;
    const Window root = DefaultRootWindow(display_);
    XSync(display_, False);
    grabRefused = false;
    auto previous = XSetErrorHandler(recordError);
    // Caps Lock and Num Lock must not hide the hot key: it is grabbed with each of them too.
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(display_, int(keycode), state | extra, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous ? previous : logXError);
    if (!grabRefused) return true;
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XUngrabKey(display_, int(keycode), state | extra, root);
    XFlush(display_);
    return false;
}

void X11DesktopKeys::watchFrontApplication(std::function<void()> handler) {
    front_ = std::move(handler);
    if (display_) selectFront();
}

void X11DesktopKeys::selectFront() {
    XWindowAttributes attributes;
    const Window root = DefaultRootWindow(display_);
    XGetWindowAttributes(display_, root, &attributes);
    XSelectInput(display_, root, attributes.your_event_mask | PropertyChangeMask);
    lastFront_ = frontIdentity();
    XFlush(display_);
}

// The process of the active window when it tells it, else the window: a change of window within
// one application is no switch.
unsigned long X11DesktopKeys::frontIdentity() {
    auto property = [&](Window window, const char* name, Atom type) -> std::optional<unsigned long> {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(display_, name, False);
        if (XGetWindowProperty(display_, window, atom, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
                Success ||
            !data) {
            return std::nullopt;
        }
        std::optional<unsigned long> value;
        if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
        return value;
    };
    const auto window = property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == 0) return 0;
    return property(static_cast<Window>(*window), "_NET_WM_PID", XA_CARDINAL).value_or(*window);
}

void X11DesktopKeys::readEvents() {
    while (!lost_ && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        try {
            handle(event);
        } catch (const std::exception& e) {
            foundation::logf("Error while handling a keyboard event: %s", e.what());
        }
    }
    if (lost_) lose();
}

void X11DesktopKeys::handle(XEvent& event) {
    if (event.type == xkbEvent_) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type != XkbStateNotify || !modifiers_) return;
        const uint32_t modifiers = modifiersFromX(xkb.state.mods);
        if (modifiers == lastModifiers_) return;  // a change of modifiers we do not count
        lastModifiers_ = modifiers;
        modifiers_(modifiers);
        return;
    }
    if (event.type == KeyPress && hotKey_ && event.xkey.keycode == hotKey_->keycode &&
        (event.xkey.state & ~(LockMask | Mod2Mask)) == hotKey_->modifiers) {
        hotKey_->handler(hotKey_->number);
        return;
    }
    if (event.type == PropertyNotify && front_ &&
        event.xproperty.atom == XInternAtom(display_, "_NET_ACTIVE_WINDOW", False)) {
        const unsigned long front = frontIdentity();
        if (front == lastFront_) return;
        lastFront_ = front;
        front_();
    }
}

}  // namespace penmond
