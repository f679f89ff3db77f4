#pragma once
// Turns what the input devices report of a tablet's tools and pad into the daemon's records:
// positions into the 0..100000 mapping, pressure into 0..65535, tilt in degrees (±64 at the
// extremes) into ±32767, tool and button changes into point records that carry every button held
// (bit 0 the tip or first button), and pad rings, strips and buttons into control data. Keeps
// what a record needs that a single device event lacks: each tool's identifier, last position and
// buttons.

#include "../TabletEvents.h"

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

namespace penmond {

enum class ToolKind { Pen, Eraser, Brush, Pencil, Airbrush, Mouse, Lens, Other };

struct ToolSample {
    double x = 0;         // already in 0..100000, left to right
    double y = 0;         // 0..100000, top to bottom
    double pressure = 0;  // 0..1
    double tiltX = 0;     // degrees
    double tiltY = 0;
};

struct ControlData {
    long controlType;
    unsigned long tablet;
    unsigned long control;
    unsigned long value;
    bool operator==(const ControlData&) const = default;
};

class TabletEventConverter {
public:
    // A tool of a tablet entering or leaving proximity; `tool` tells tools apart (the input
    // library's tool object), `serial` is the tool's serial number (0 when it has none).
    TabletProximityRec proximity(uint16_t tablet, uintptr_t tool, ToolKind kind, uint64_t serial, bool entering);
    // A move of a tool in proximity; none for a tool never seen entering.
    std::optional<TabletPointRec> point(uintptr_t tool, const ToolSample& sample);
    // The tip touching or leaving, and a button (the kernel's button code) pressed or released:
    // a point at the last position with the new buttons.
    std::optional<TabletPointRec> tip(uintptr_t tool, bool down);
    std::optional<TabletPointRec> button(uintptr_t tool, uint32_t code, bool pressed);

    // Ring position in degrees (0..360, negative when the finger leaves): the value 0..67 of a
    // full turn; none when the finger left.
    static std::optional<ControlData> ring(uint16_t tablet, unsigned ring, double degrees);
    // Strip position 0..1 from the top (negative when the finger leaves): 1..13 from the top, 0 when
    // the finger leaves.
    static ControlData strip(uint16_t tablet, unsigned strip, double position);
    // Pad button from 0: express key from 1, value 1 pressed and 0 released.
    static ControlData padButton(uint16_t tablet, unsigned button, bool pressed);

    static uint8_t pointerType(ToolKind kind);
    static TabletPointRec scaled(const ToolSample& sample);

private:
    struct Tool {
        uint16_t deviceID = 0;
        TabletPointRec last;
    };
    std::optional<TabletPointRec> withButtons(uintptr_t tool, uint16_t mask, bool set);

    std::map<uintptr_t, Tool> tools_;
    uint16_t nextDeviceID_ = 1;
};

}  // namespace penmond
