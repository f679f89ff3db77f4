#pragma once
// What the tablets report, in the records the daemon's event handling reads: pointer points and
// proximity, and the control data of touch rings, touch strips and express keys. Point
// coordinates are in the custom context's mapping (0..100000 on both axes), pressure runs
// 0..65535 and tilt -32767..32767. Backends convert their devices' events into these and hand them
// to a sink: the daemon's WacomContext.

#include <cstdint>

namespace penmond {

struct TabletPointRec {
    int32_t absX = 0;
    int32_t absY = 0;
    uint16_t buttons = 0;  // bit 0 = button 1
    uint16_t pressure = 0;
    int16_t tiltX = 0;
    int16_t tiltY = 0;
    uint16_t deviceID = 0;
};

enum PointerType : uint8_t {
    kPointerUnknown = 0,
    kPointerPen = 1,
    kPointerPuck = 2,
    kPointerEraser = 3,
};

struct TabletProximityRec {
    uint16_t deviceID = 0;
    uint16_t systemTabletID = 0;  // from 1
    uint64_t uniqueID = 0;
    uint8_t pointerType = kPointerUnknown;
    uint8_t enterProximity = 0;  // non-zero when entering
};

// Control types of the control data.
enum TabletControlType : long {
    kControlTouchRing = 0,
    kControlTouchStrip = 1,
    kControlExpressKey = 2,
};

// The answers of event handling: consumed, passed on, or (a point of an unknown device) dropped.
inline constexpr int32_t kEventNoErr = 0;
inline constexpr int32_t kEventNotHandledErr = -9874;
inline constexpr int32_t kEventParameterNotFoundErr = -9870;

class TabletEventSink {
public:
    virtual ~TabletEventSink() = default;
    virtual void processProximityRecord(const TabletProximityRec& record) = 0;
    virtual int32_t processTabletPoint(const TabletPointRec& record) = 0;
    // A ring, strip or key of a tablet changed: control numbers from 1, values as the driver
    // reports them (ring 0..67, strip 1..13 with 0 when the finger leaves, key 0 or not).
    virtual void tabletControlData(long controlType, unsigned long tablet, unsigned long control,
                                   unsigned long value) = 0;
};

}  // namespace penmond
