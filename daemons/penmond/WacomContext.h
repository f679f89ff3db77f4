#pragma once
// The daemon's whole state: where its OSC goes, the mouse-lock mode and engagement, and the custom
// driver context it holds on each tablet. A custom context takes the tablet's touch rings, touch
// strips and express keys over from the driver and maps the pen onto 0..100000 on both axes; the
// daemon installs one per tablet while engaged and removes them when it disengages or quits, so
// that the driver goes back to its own settings.
//
// It also turns what the tablets report into OSC under "/wacom/<tablet>/": pointer positions,
// pressure and tilt, proximity, buttons, rings, strips and express keys, sent while the daemon is
// engaged (and, in the locking modes, while the pen does not move the pointer). Mode 1 engages
// while Caps Lock alone is down, mode 2 toggles on a hot key, mode 0 is engaged throughout.
//
// Main thread only.

#include "DesktopKeys.h"
#include "TabletEvents.h"
#include "WacomTabletDriver.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <lo/lo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penmond {

inline constexpr const char* kDefaultTargetURL = "osc.udp://localhost:8000";
inline constexpr const char* kTargetURLKey = "TargetURL";
inline constexpr const char* kMouseLockModeKey = "MouseLockMode";
inline constexpr const char* kKeyCodeKey = "KeyCode";
inline constexpr const char* kModifierFlagsKey = "ModifierFlags";

inline constexpr const char* kNoTabletDriversMessage = "No tablet drivers present";
inline constexpr const char* kDriverVersionFormat = "+++ Using Tablet Driver Version: %s +++";

// The driver's version attribute read as b0 b1 b2 b3: the major number is b3 and the minor byte
// b2 when b3 is not 0, else b0 and b1; the text is "major.(minor / 10).(minor % 10)". None when
// the reply holds fewer than four bytes: such a driver is not one the daemon can use.
struct DriverVersion {
    int major = 0;
    int minor = 0;
    std::string text;
};
std::optional<DriverVersion> parseDriverVersion(const std::vector<uint8_t>& bytes);

// Cocoa modifier flags to hot-key modifiers: command, shift, option and control to their hot-key
// bits, the function-key flag unchanged, every other bit dropped.
uint32_t CarbonModifiersFromCocoaFlags(uint64_t flags);

inline constexpr uint32_t kCarbonCapsLock = 0x400;
inline constexpr const char* kTouchStripClickKey = "click";

// One touch strip's last report.
struct WacomTouchStrip {
    float position = 0.0f;
    int8_t touched = 0;
};

struct WacomDeviceInfo {
    uint16_t systemTabletID = 0;
    uint8_t pointerType = kPointerUnknown;
    uint16_t buttonStates = 0;
};

class WacomContext final : public TabletEventSink {
public:
    // A context sending to `url` (kDefaultTargetURL when none), or null when no usable tablet
    // driver answers. A URL liblo cannot read leaves the context without an address: nothing is
    // sent, but the daemon runs on.
    // `keys` engages the locking modes; none: nothing engages them.
    static std::unique_ptr<WacomContext> initWithOSCURL(const std::optional<std::string>& url,
                                                        std::shared_ptr<TabletDriver> backend,
                                                        foundation::UserDefaults& defaults,
                                                        std::shared_ptr<DesktopKeys> keys = nullptr);
    ~WacomContext() override;
    WacomContext(const WacomContext&) = delete;
    WacomContext& operator=(const WacomContext&) = delete;

    // Reads the driver's version; true when it is 5 or later.
    bool checkAvailability();
    // Reads the mode from the defaults; mode 0 engages for good, the others disengage until the
    // user engages. Installs or removes the custom contexts to match.
    void refreshDefaults();
    // Removes every custom context.
    void quit();

    // For each tablet the driver counts, installs (true) or removes (false) its custom context.
    void installCustomContext(bool install);
    void installCustomContext(bool install, uint16_t tabletID);
    // Overrides every available function of the `count` controls of one kind.
    void takeControlOfRingInContext(uint32_t context, int32_t count, int32_t controlType);
    // By the mode: watches the modifiers (1) or registers the hot key (2); in every mode watches
    // front-application switches and asks the driver to resend its last proximity event.
    void installEventHandlers();
    void observeRing();
    void unobserveRing();

    // ---- events
    bool shouldSendOSC() const;
    int32_t processKeyboardModifiers(uint32_t carbonModifiers);
    int32_t processGlobalHotKey(uint32_t number);
    // While engaged the contexts are made again, as the front application may have changed the
    // driver's settings.
    void frontApplicationSwitched();
    void processProximityRecord(const TabletProximityRec& record) override;
    int32_t processTabletPoint(const TabletPointRec& record) override;
    void tabletControlData(long controlType, unsigned long tablet, unsigned long control, unsigned long value) override;
    static std::string pointerName(uint8_t pointerType, uint16_t deviceID);

    // ---- OSC
    void sendOSCPointer(const std::string& address, bool proximity);
    void sendOSCPointerPuck(const std::string& address, float x, float y);
    void sendOSCPointerStylus(const std::string& address, float x, float y, float tiltX, float tiltY, float pressure);
    void sendOSCButtons(uint16_t state, uint16_t lastState, const std::string& pointerName, uint16_t tablet);
    void sendOSCTouchRing(uint32_t ring, uint32_t value, uint16_t tablet);
    void sendOSCExpressKey(uint32_t key, uint32_t value, uint16_t tablet);
    void sendOSCTouchStrip(uint32_t strip, WacomTouchStrip state, uint16_t tablet);
    void sendOSCTouchStripClick(uint32_t strip, float value, uint16_t tablet);

    bool movesMousePointer() const { return movesMousePointer_; }
    bool isDriverEngaged() const { return isDriverEngaged_; }
    bool isDriverForcedEngaged() const { return isDriverForcedEngaged_; }
    int32_t mouseLockMode() const { return mouseLockMode_; }
    // The liblo address every message goes to; null when the URL could not be read.
    lo_address address() const { return address_; }
    void setAddress(lo_address address);
    // The address as a URL ("osc.udp://localhost:8000/"); none without one.
    std::optional<std::string> addressURL() const;
    const std::map<uint16_t, uint32_t>& contextsByTabletID() const { return contextsByTabletID_; }
    int32_t hotKeyCode() const { return hotKeyCode_; }
    uint64_t hotKeyModifierFlags() const { return hotKeyModifierFlags_; }
    WacomTabletDriver& driver() { return driver_; }
    const std::map<uint16_t, WacomDeviceInfo>& devicesInfos() const { return devicesInfos_; }

private:
    WacomContext(std::shared_ptr<TabletDriver> backend, foundation::UserDefaults& defaults,
                 std::shared_ptr<DesktopKeys> keys);
    void setEngaged(bool engaged);
    void sendFloats(const std::string& path, std::initializer_list<float> values);
    void sendOSCTouchStripClick(uint16_t tablet, uint32_t strip, bool click, float value);

    std::shared_ptr<TabletDriver> backend_;
    WacomTabletDriver driver_;
    std::shared_ptr<DesktopKeys> keys_;
    foundation::UserDefaults& defaults_;
    foundation::ObserverToken defaultsObserver_;

    bool movesMousePointer_ = true;
    bool isDriverEngaged_ = false;
    bool isDriverForcedEngaged_ = false;
    int32_t mouseLockMode_ = 0;
    lo_address address_ = nullptr;
    std::map<uint16_t, uint32_t> contextsByTabletID_;
    int32_t hotKeyCode_ = 0;
    uint64_t hotKeyModifierFlags_ = 0;
    std::map<uint16_t, WacomDeviceInfo> devicesInfos_;
    // By tablet and strip: each strip of a tablet keeps its own position and touch.
    std::map<std::pair<uint16_t, uint32_t>, WacomTouchStrip> stripStatesByTabletID_;
};

}  // namespace penmond
