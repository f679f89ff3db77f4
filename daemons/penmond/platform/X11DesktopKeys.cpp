#include "X11DesktopKeys.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "foundation/Log.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>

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

std::shared_ptr<X11DesktopKeys> X11DesktopKeys::open(const std::optional<std::string>& name) {
    XSetErrorHandler(logXError);
    Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
    if (!display) {
        foundation::log(
            "No X display: Caps Lock and the hot key cannot engage the tablet, and application switches go unseen.");
        return nullptr;
    }
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        foundation::log("The X server has no keyboard extension: Caps Lock and the hot key cannot engage the tablet.");
        XCloseDisplay(display);
        return nullptr;
    }
    return std::shared_ptr<X11DesktopKeys>(new X11DesktopKeys(display, event));
}

X11DesktopKeys::X11DesktopKeys(Display* display, int xkbEvent) : display_(display), xkbEvent_(xkbEvent) {
    watch_ = foundation::RunLoop::current().watchFd(ConnectionNumber(display_), foundation::FdEvent::Readable,
                                                    [this](uint32_t) { readEvents(); });
}

X11DesktopKeys::~X11DesktopKeys() {
    watch_.cancel();
    XCloseDisplay(display_);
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
    const unsigned state = xModifiersFrom(modifiers);
    const Window root = DefaultRootWindow(display_);
    XSync(display_, False);
    grabRefused = false;
    auto previous = XSetErrorHandler(recordError);
    // Caps Lock and Num Lock must not hide the hot key: it is grabbed with each of them too.
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(display_, int(keycode), state | extra, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous ? previous : logXError);
    if (grabRefused) {
        for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XUngrabKey(display_, int(keycode), state | extra, root);
        XFlush(display_);
        return kHotKeyExistsErr;
    }
    hotKey_ = HotKey{keycode, state, number, std::move(handler)};
    return 0;
}

void X11DesktopKeys::watchFrontApplication(std::function<void()> handler) {
    front_ = std::move(handler);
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
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        try {
            handle(event);
        } catch (const std::exception& e) {
            foundation::logf("Error while handling a keyboard event: %s", e.what());
        }
    }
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
