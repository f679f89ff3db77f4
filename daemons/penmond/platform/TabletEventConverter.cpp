#include "TabletEventConverter.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

namespace penmond {

namespace {

// NaN and infinities read as `fallback`; the rest is clamped, then rounded.
template <class T> T clampedRound(double value, double low, double high, double fallback = 0) {
    if (!std::isfinite(value)) value = fallback;
    return static_cast<T>(std::lround(std::clamp(value, low, high)));
}

constexpr double kMaxTiltDegrees = 64.0;

// Button codes of pens and pucks to the record's bits: a pen's tip is bit 0, so its side buttons
// are the second and third; a puck's buttons count from its left one.
std::optional<uint16_t> buttonMask(uint32_t code) {
    switch (code) {
    case BTN_STYLUS: return 1u << 1;
    case BTN_STYLUS2: return 1u << 2;
    case BTN_STYLUS3: return 1u << 3;
    case BTN_LEFT: return 1u << 0;
    case BTN_RIGHT: return 1u << 1;
    case BTN_MIDDLE: return 1u << 2;
    case BTN_SIDE: return 1u << 3;
    case BTN_EXTRA: return 1u << 4;
    case BTN_FORWARD: return 1u << 5;
    case BTN_BACK: return 1u << 6;
    case BTN_TASK: return 1u << 7;
    default: return std::nullopt;
    }
}

}  // namespace

uint8_t TabletEventConverter::pointerType(ToolKind kind) {
    switch (kind) {
    case ToolKind::Pen:
    case ToolKind::Brush:
    case ToolKind::Pencil:
    case ToolKind::Airbrush: return kPointerPen;
    case ToolKind::Eraser: return kPointerEraser;
    case ToolKind::Mouse:
    case ToolKind::Lens: return kPointerPuck;
    default: return kPointerUnknown;
    }
}

TabletPointRec TabletEventConverter::scaled(const ToolSample& sample) {
    TabletPointRec point;
    point.absX = clampedRound<int32_t>(sample.x, 0, 100000);
    point.absY = clampedRound<int32_t>(sample.y, 0, 100000);
    point.pressure = clampedRound<uint16_t>(sample.pressure * 65535.0, 0, 65535);
    point.tiltX = clampedRound<int16_t>(sample.tiltX / kMaxTiltDegrees * 32767.0, -32767, 32767);
    point.tiltY = clampedRound<int16_t>(sample.tiltY / kMaxTiltDegrees * 32767.0, -32767, 32767);
    return point;
}

TabletProximityRec TabletEventConverter::proximity(uint16_t tablet, uintptr_t tool, ToolKind kind, uint64_t serial,
                                                   bool entering) {
    auto [found, isNew] = tools_.try_emplace(tool);
    if (isNew) {
        found->second.deviceID = nextDeviceID_++;
        if (nextDeviceID_ == 0) nextDeviceID_ = 1;
        found->second.last.deviceID = found->second.deviceID;
    }
    if (!entering) found->second.last.buttons = 0;
    TabletProximityRec record;
    record.deviceID = found->second.deviceID;
    record.systemTabletID = tablet;
    // Tools without a serial number still need an identity that is not 0, which would read as "no
    // tool" and drop the proximity.
    record.uniqueID = serial != 0 ? serial : 0x8000000000000000ull | found->second.deviceID;
    record.pointerType = pointerType(kind);
    record.enterProximity = entering ? 1 : 0;
    return record;
}

std::optional<TabletPointRec> TabletEventConverter::point(uintptr_t tool, const ToolSample& sample) {
    auto found = tools_.find(tool);
    if (found == tools_.end()) return std::nullopt;
    TabletPointRec point = scaled(sample);
    point.deviceID = found->second.deviceID;
    point.buttons = found->second.last.buttons;
    found->second.last = point;
    return point;
}

std::optional<TabletPointRec> TabletEventConverter::withButtons(uintptr_t tool, uint16_t mask, bool set) {
    auto found = tools_.find(tool);
    if (found == tools_.end()) return std::nullopt;
    TabletPointRec& last = found->second.last;
    last.buttons = set ? (last.buttons | mask) : (last.buttons & ~mask);
    return last;
}

std::optional<TabletPointRec> TabletEventConverter::tip(uintptr_t tool, bool down) {
    return withButtons(tool, 1, down);
}

std::optional<TabletPointRec> TabletEventConverter::button(uintptr_t tool, uint32_t code, bool pressed) {
    const auto mask = buttonMask(code);
    if (!mask) return std::nullopt;
    return withButtons(tool, *mask, pressed);
}

std::optional<ControlData> TabletEventConverter::ring(uint16_t tablet, unsigned ring, double degrees) {
    if (!std::isfinite(degrees) || degrees < 0) return std::nullopt;
    return ControlData{kControlTouchRing, tablet, ring + 1ul,
                       clampedRound<unsigned long>(degrees / 360.0 * 67.0, 0, 67)};
}

ControlData TabletEventConverter::strip(uint16_t tablet, unsigned strip, double position) {
    if (!std::isfinite(position) || position < 0) return {kControlTouchStrip, tablet, strip + 1ul, 0};
    return {kControlTouchStrip, tablet, strip + 1ul, 1 + clampedRound<unsigned long>(position * 12.0, 0, 12)};
}

ControlData TabletEventConverter::padButton(uint16_t tablet, unsigned button, bool pressed) {
    return {kControlExpressKey, tablet, button + 1ul, pressed ? 1ul : 0ul};
}

}  // namespace penmond
