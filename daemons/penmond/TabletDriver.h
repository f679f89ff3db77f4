#pragma once
// The tablet driver as the daemon sees it: something that receives the events of
// AppleEventDescriptor.h addressed to its signature and answers the ones sent waiting for a reply.
// The daemon's model (WacomTabletDriver, WacomContext) talks only to this interface; the backends
// live in platform/: the Linux one over udev, the tablet database and the input devices, and the
// scripted fake that tests drive.
//
// Called on the main thread only; a send that waits blocks it until the backend answers.

#include "AppleEventDescriptor.h"
#include "TabletEvents.h"

#include <optional>

namespace penmond {

enum class AESendMode : int32_t {
    NoReply = 1,
    WaitReply = 3,
};

struct AESendResult {
    OSStatus status = ae::noErr;
    // The reply event (its parameters, the answer under '----') for a send that waited and
    // succeeded; none otherwise.
    std::optional<AppleEventDescriptor> reply;
};

class TabletDriver {
public:
    virtual ~TabletDriver() = default;
    virtual AESendResult sendMessage(const AppleEvent& event, AESendMode mode, long timeoutTicks) = 0;
    // Where the tablets' points, proximity and control data go from now on; null: nowhere. The
    // sink outlives its registration.
    virtual void setEventSink(TabletEventSink* sink) { eventSink_ = sink; }
    TabletEventSink* eventSink() const { return eventSink_; }

protected:
    TabletEventSink* eventSink_ = nullptr;
};

}  // namespace penmond
