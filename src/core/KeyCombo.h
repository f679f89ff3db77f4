#pragma once
// A key combination as the key combination outputs, the key-combination dialog and the tablet's
// hot key keep it: the modifier flags (shift 0x20000, control 0x40000, option 0x80000, command
// 0x100000, the layout the outputs archive) and the 16-bit virtual key code. A plain value.

#include <cstdint>

namespace detail {

struct KeyCombo {
    // The key code that means "no key chosen".
    static constexpr uint16_t kNoKeyCode = 1024;

    uint64_t flags = 0;
    uint16_t code = 0;
    bool operator==(const KeyCombo&) const = default;
};

}  // namespace detail
