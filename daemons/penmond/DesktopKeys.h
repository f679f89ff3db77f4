#pragma once
// The desktop's keyboard as the daemon's engagement needs it: the modifier keys held down (mode
// 1 engages while Caps Lock alone is down), one system-wide hot key (mode 2 toggles on it), and
// the front application changing. Modifiers travel as hot-key modifier bits: command 0x100,
// shift 0x200, Caps Lock 0x400, option 0x800, control 0x1000.

#include <cstdint>
#include <functional>

namespace penmond {

class DesktopKeys {
public:
    virtual ~DesktopKeys() = default;
    // Calls `handler` with the modifiers down after every change.
    virtual void watchModifiers(std::function<void(uint32_t modifiers)> handler) = 0;
    // Registers `keyCode` (the application's virtual key code) with `modifiers` as a hot key that
    // calls `handler` with `number` when pressed; 0, or the error status.
    virtual int32_t registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t number,
                                   std::function<void(uint32_t number)> handler) = 0;
    virtual void watchFrontApplication(std::function<void()> handler) = 0;
};

}  // namespace penmond
