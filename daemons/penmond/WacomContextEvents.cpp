// The context's event half: engagement by the keyboard, and what tablets report turned into OSC.
#include "WacomContext.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <limits>

namespace penmond {

namespace {

constexpr FourCharCode kProximityEventKind = fourCharCode("WePx");
constexpr uint32_t kHotKeyNumber = 1;
constexpr double kStripClickRelease = 0.2;

}  // namespace

uint32_t CarbonModifiersFromCocoaFlags(uint64_t flags) {
    uint32_t modifiers = 0;
    if (flags & 0x100000) modifiers |= 0x100;     // command
    if (flags & 0x20000) modifiers |= 0x200;      // shift
    if (flags & 0x80000) modifiers |= 0x800;      // option
    if (flags & 0x40000) modifiers |= 0x1000;     // control
    if (flags & 0x800000) modifiers |= 0x800000;  // function key
    return modifiers;
}

void WacomContext::installEventHandlers() {
    if (mouseLockMode_ == 1) {
        if (keys_) {
            keys_->watchModifiers([this](uint32_t modifiers) { processKeyboardModifiers(modifiers); });
        } else {
            foundation::log("No keyboard to watch: Caps Lock cannot engage the tablet.");
        }
    } else if (mouseLockMode_ == 2) {
        const int64_t code = defaults_.integerForKey(kKeyCodeKey);
        hotKeyCode_ = static_cast<int32_t>(
            std::clamp<int64_t>(code, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        hotKeyModifierFlags_ = defaults_.unsignedLongLongForKey(kModifierFlagsKey);
        const int32_t status =
            keys_ ? keys_->registerHotKey(static_cast<uint32_t>(hotKeyCode_),
                                          CarbonModifiersFromCocoaFlags(hotKeyModifierFlags_), kHotKeyNumber,
                                          [this](uint32_t number) {
                                              if (number == kHotKeyNumber) {
                                                  processGlobalHotKey(number);
                                              } else {
                                                  foundation::logf("Unknown hotkey received: id=%u", number);
                                              }
                                          })
                  : kEventNotHandledErr;
        if (status != 0) {
            foundation::logf("Unable to install gloabl hotkey err=%i, bailing out ...", int(status));
            quit();
        }
    }
    if (keys_) keys_->watchFrontApplication([this] { frontApplicationSwitched(); });
    // A pen already in proximity is learned at once.
    driver_.resendLastTabletEventOfType(kProximityEventKind);
}

void WacomContext::observeRing() { backend_->setEventSink(this); }

void WacomContext::unobserveRing() {
    if (backend_->eventSink() == this) backend_->setEventSink(nullptr);
}

bool WacomContext::shouldSendOSC() const {
    return address_ && isDriverEngaged_ && (mouseLockMode_ == 0 || !movesMousePointer_);
}

void WacomContext::setEngaged(bool engaged) {
    isDriverEngaged_ = engaged;
    installCustomContext(isDriverEngaged_);
}

int32_t WacomContext::processKeyboardModifiers(uint32_t modifiers) {
    if (isDriverForcedEngaged_) return kEventNoErr;
    if (mouseLockMode_ != 1) {
        setEngaged(false);
        return kEventNoErr;
    }
    if (modifiers == kCarbonCapsLock) {
        if (isDriverEngaged_) return kEventNotHandledErr;
        setEngaged(true);
        return kEventNoErr;
    }
    if (modifiers == 0) {
        if (!isDriverEngaged_) return kEventNotHandledErr;
        setEngaged(false);
        return kEventNoErr;
    }
    return kEventNotHandledErr;
}

int32_t WacomContext::processGlobalHotKey(uint32_t) {
    setEngaged(!isDriverEngaged_);
    return kEventNoErr;
}

void WacomContext::frontApplicationSwitched() {
    if (!isDriverEngaged_) return;
    installCustomContext(false);
    installCustomContext(true);
}

std::string WacomContext::pointerName(uint8_t pointerType, uint16_t deviceID) {
    switch (pointerType) {
    case kPointerPen: return foundation::format("pen/%i", int(deviceID));
    case kPointerPuck: return foundation::format("puck/%i", int(deviceID));
    case kPointerEraser: return foundation::format("eraser/%i", int(deviceID));
    default: return foundation::format("unknown/%i", int(deviceID));
    }
}

void WacomContext::processProximityRecord(const TabletProximityRec& record) {
    if (record.uniqueID == 0) return;
    WacomDeviceInfo& info = devicesInfos_[record.deviceID];
    info.systemTabletID = record.systemTabletID;
    info.pointerType = record.pointerType;
    // A tablet plugged in while engaged gets its context on its first proximity.
    if (record.enterProximity && isDriverEngaged_) installCustomContext(true);
    sendOSCPointer(foundation::format("/wacom/%i/%s/proximity", int(record.systemTabletID),
                                      pointerName(record.pointerType, record.deviceID).c_str()),
                   record.enterProximity != 0);
}

int32_t WacomContext::processTabletPoint(const TabletPointRec& record) {
    auto found = devicesInfos_.find(record.deviceID);
    if (found == devicesInfos_.end()) return kEventParameterNotFoundErr;
    WacomDeviceInfo& info = found->second;
    const float x = static_cast<float>(record.absX) / 100000.0f;
    const float y = static_cast<float>(100000 - record.absY) / 100000.0f;
    const std::string name = pointerName(info.pointerType, record.deviceID);
    const std::string address = foundation::format("/wacom/%i/%s", int(info.systemTabletID), name.c_str());
    if (info.pointerType == kPointerPen || info.pointerType == kPointerEraser) {
        // Tilt runs -32767..32767 and is scaled over 65535, as pressure is: an upright pen gives
        // just below 0.5 and the far end just below 1.0.
        sendOSCPointerStylus(address, x, y, static_cast<float>((record.tiltX + 32767.0) / 65535.0),
                             static_cast<float>((record.tiltY + 32767.0) / 65535.0),
                             static_cast<float>(record.pressure / 65535.0));
    } else if (info.pointerType == kPointerPuck) {
        sendOSCPointerPuck(address, x, y);
    }
    sendOSCButtons(record.buttons, info.buttonStates, name, info.systemTabletID);
    info.buttonStates = record.buttons;
    return kEventNoErr;
}

void WacomContext::tabletControlData(long controlType, unsigned long tablet, unsigned long control,
                                     unsigned long value) {
    const auto tabletID = static_cast<uint16_t>(tablet);
    const auto number = static_cast<uint32_t>(control);
    const auto value32 = static_cast<uint32_t>(value);
    switch (controlType) {
    case kControlTouchRing: sendOSCTouchRing(number, value32, tabletID); return;
    case kControlExpressKey: sendOSCExpressKey(number, value32 != 0 ? 1 : 0, tabletID); return;
    case kControlTouchStrip: break;
    default: return;
    }
    // Each strip keeps its own state: a lift on one strip reports that strip's last position.
    WacomTouchStrip& state = stripStatesByTabletID_[{tabletID, number}];
    if (value32 != 0) {
        state.touched = 1;
        state.position = static_cast<float>((value32 - 1.0) / -12.0 + 1.0);
        sendOSCTouchStrip(number, state, tabletID);
    } else if (state.touched) {
        state.touched = 0;
        sendOSCTouchStrip(number, state, tabletID);
    } else {
        sendOSCTouchStripClick(number, state.position, tabletID);
    }
}

// ---- OSC

void WacomContext::sendFloats(const std::string& path, std::initializer_list<float> values) {
    if (!shouldSendOSC()) return;
    lo_message message = lo_message_new();
    if (!message) return;
    for (float v : values) lo_message_add_float(message, v);
    lo_send_message(address_, path.c_str(), message);  // a lost datagram is not retried
    lo_message_free(message);
}

void WacomContext::sendOSCPointer(const std::string& address, bool proximity) {
    sendFloats(address, {proximity ? 1.0f : 0.0f});
}

void WacomContext::sendOSCPointerPuck(const std::string& address, float x, float y) { sendFloats(address, {x, y}); }

void WacomContext::sendOSCPointerStylus(const std::string& address, float x, float y, float tiltX, float tiltY,
                                        float pressure) {
    sendFloats(address, {x, y, tiltX, tiltY, pressure});
}

void WacomContext::sendOSCButtons(uint16_t state, uint16_t lastState, const std::string& name, uint16_t tablet) {
    for (int button = 1; button <= 12; ++button) {
        const uint16_t mask = static_cast<uint16_t>(1u << (button - 1));
        if ((state & mask) == (lastState & mask)) continue;
        sendFloats(foundation::format("/wacom/%i/%s/button/%i", int(tablet), name.c_str(), button),
                   {(state & mask) ? 1.0f : 0.0f});
    }
}

void WacomContext::sendOSCTouchRing(uint32_t ring, uint32_t value, uint16_t tablet) {
    sendFloats(foundation::format("/wacom/%i/ring/%u", int(tablet), ring),
               {static_cast<float>(static_cast<double>(static_cast<float>(value)) / 67.0)});
}

void WacomContext::sendOSCExpressKey(uint32_t key, uint32_t value, uint16_t tablet) {
    sendFloats(foundation::format("/wacom/%i/key/%u", int(tablet), key), {value != 0 ? 1.0f : 0.0f});
}

void WacomContext::sendOSCTouchStrip(uint32_t strip, WacomTouchStrip state, uint16_t tablet) {
    sendFloats(foundation::format("/wacom/%i/strip/%u", int(tablet), strip),
               {state.position, state.touched ? 1.0f : 0.0f});
}

void WacomContext::sendOSCTouchStripClick(uint32_t strip, float value, uint16_t tablet) {
    // A press now and its release 0.2 s later, at the same position.
    sendOSCTouchStripClick(tablet, strip, true, value);
    foundation::RunLoop::current().performAfter(kStripClickRelease, this, [this, tablet, strip, value] {
        sendOSCTouchStripClick(tablet, strip, false, value);
    });
}

void WacomContext::sendOSCTouchStripClick(uint16_t tablet, uint32_t strip, bool click, float value) {
    sendFloats(foundation::format("/wacom/%i/strip/%u", int(tablet), strip), {value, click ? 1.0f : 0.0f});
}

}  // namespace penmond
