#pragma once
// The desktop's keyboard on an X server: modifier changes from the keyboard extension's state
// notices (the locked Caps Lock counts as down, as the locking modes expect), the hot key as a
// key grab on the root window, and front-application changes from the window manager's active
// window. Events are read on the run loop from the connection's descriptor.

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
    // The keyboard of `display` (the environment's when none); null, logged, when there is no X
    // server to reach or it lacks the keyboard extension.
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

private:
    X11DesktopKeys(Display* display, int xkbEvent);
    void readEvents();
    void handle(union _XEvent& event);
    unsigned long frontIdentity();

    Display* display_;
    int xkbEvent_;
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
