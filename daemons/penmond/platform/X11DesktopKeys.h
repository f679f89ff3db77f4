#pragma once
// The desktop's keyboard on an X server: modifier changes from the keyboard extension's state
// notices (the locked Caps Lock counts as down, as the locking modes expect), the hot key as a
// key grab on the root window, and front-application changes from the window manager's active
// window. Events are read on the run loop from the connection's descriptor.
//
// The server may be away when the daemon starts, or go while it runs (a restarted session): the
// display is then tried again every kRetryInterval, each time first on a thread of its own (a
// socket that accepts and never answers must not hold the loop; one try at a time) and, once a
// server answered there, opened on the loop; what was asked of the keyboard (the modifiers
// watched, the hot key, the front application) is asked again of the server that answers. Said
// once each time the server goes away.

#include "../DesktopKeys.h"

#include "foundation/RunLoop.h"

#include <memory>
#include <optional>
#include <string>

typedef struct _XDisplay Display;
union _XEvent;

namespace penmond {

inline constexpr int32_t kHotKeyExistsErr = -9878;
inline constexpr int32_t kHotKeyInvalidErr = -9879;

class X11DesktopKeys final : public DesktopKeys {
public:
    static constexpr double kRetryInterval = 2.0;
    // How long a display has to answer the start of the X handshake before it is taken for one
    // that does not.
    static constexpr double kAnswerDeadline = 1.0;
    static constexpr const char* kNoDisplayMessage =
        "No X display: Caps Lock and the hot key cannot engage the tablet, and application switches go unseen, "
        "until one answers (asked every 2 s).";
    static constexpr const char* kDisplayBackMessage = "The X display answers: the keyboard engages the tablet again.";

    // The keyboard of `display` (the environment's when none); null, logged, when the server lacks
    // the keyboard extension. Without a server to reach, one that waits for it.
    static std::shared_ptr<X11DesktopKeys> open(const std::optional<std::string>& display = std::nullopt);
    ~X11DesktopKeys() override;
    X11DesktopKeys(const X11DesktopKeys&) = delete;
    X11DesktopKeys& operator=(const X11DesktopKeys&) = delete;

    void watchModifiers(std::function<void(uint32_t)> handler) override;
    int32_t registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t number,
                           std::function<void(uint32_t)> handler) override;
    void watchFrontApplication(std::function<void()> handler) override;

    // X modifier state to hot-key modifier bits; modifiers without a counterpart (Num Lock) are
    // dropped.
    static uint32_t modifiersFromX(unsigned state);
    static unsigned xModifiersFrom(uint32_t modifiers);

    // Whether a server's connection is in use now.
    bool isConnected() const { return display_ != nullptr; }

    struct Attempt;

private:
    explicit X11DesktopKeys(std::optional<std::string> name);
    // Takes `display` into use and asks of it what was asked of the keyboard so far.
    void adopt(Display* display, int xkbEvent);
    // The connection was lost: it is given up and the display asked for again.
    void lose();
    void startRetrying();
    // The timer's turn: takes a display the last try found, or starts the next try.
    void retry();
    void selectModifiers();
    // Grabs the hot key on the server; false when another client holds it.
    bool grabHotKey();
    void selectFront();
    void readEvents();
    void handle(union _XEvent& event);
    unsigned long frontIdentity();
    static void connectionLost(Display* display, void* keys);

    std::optional<std::string> name_;
    Display* display_ = nullptr;
    int xkbEvent_ = 0;
    // Set by Xlib when it finds the connection broken, inside the call that found it.
    bool lost_ = false;
    std::shared_ptr<Attempt> attempt_;
    std::shared_ptr<foundation::Timer> retryTimer_;
    foundation::FdWatch watch_;
    std::function<void(uint32_t)> modifiers_;
    std::optional<uint32_t> lastModifiers_;
    struct HotKey {
        unsigned keycode;
        unsigned modifiers;
        uint32_t number;
        std::function<void(uint32_t)> handler;
    };
    std::optional<HotKey> hotKey_;
    std::function<void()> front_;
    unsigned long lastFront_ = 0;
};

}  // namespace penmond
