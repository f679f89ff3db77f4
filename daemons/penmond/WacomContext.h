#pragma once
// The daemon's whole state: where its OSC goes, the mouse-lock mode and engagement, and the custom
// driver context it holds on each tablet. A custom context takes the tablet's touch rings, touch
// strips and express keys over from the driver and maps the pen onto 0..100000 on both axes; the
// daemon installs one per tablet while engaged and removes them when it disengages or quits, so
// that the driver goes back to its own settings.
//
// Main thread only.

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

class WacomContext {
public:
    // A context sending to `url` (kDefaultTargetURL when none), or null when no usable tablet
    // driver answers. A URL liblo cannot read leaves the context without an address: nothing is
    // sent, but the daemon runs on.
    static std::unique_ptr<WacomContext> initWithOSCURL(const std::optional<std::string>& url,
                                                        std::shared_ptr<TabletDriver> backend,
                                                        foundation::UserDefaults& defaults);
    ~WacomContext();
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
    // Reads what the hot key of mode 2 is made of; the other modes need none.
    void installEventHandlers();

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

private:
    WacomContext(std::shared_ptr<TabletDriver> backend, foundation::UserDefaults& defaults);

    WacomTabletDriver driver_;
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
};

}  // namespace penmond
