#pragma once
// A tablet driver for tests: it records every event it receives and answers from a script that
// describes the tablets it pretends to hold. Counts, availability and context identifiers come
// from the script; a script can make the driver silent, refuse contexts for some tablets and fail
// some override writes.

#include "../TabletDriver.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace penmond {

struct FakeTablet {
    // Per kind of control (touch rings, touch strips, express keys): one entry per control, each
    // the availability of its functions in order.
    std::vector<std::vector<bool>> rings;
    std::vector<std::vector<bool>> strips;
    std::vector<std::vector<bool>> keys;
};

struct FakeTabletScript {
    // The bytes of the version attribute; none: the driver does not answer for it.
    std::optional<std::vector<uint8_t>> version = std::vector<uint8_t>{6, 25, 0, 0};
    std::vector<FakeTablet> tablets = {};
    // False: every send fails as with a driver that is not running.
    bool answers = true;
    // Tablets for which creating a context fails.
    std::set<uint32_t> refuseContextFor = {};
    // (control, function) pairs whose override write fails.
    std::set<std::pair<uint32_t, uint32_t>> refuseOverrideOf = {};
    uint32_t firstContextID = 101;
};

class FakeTabletDriver final : public TabletDriver {
public:
    explicit FakeTabletDriver(FakeTabletScript script = {}) : script_(std::move(script)) {
        nextContext_ = script_.firstContextID;
    }

    AESendResult sendMessage(const AppleEvent& event, AESendMode mode, long timeoutTicks) override;

    FakeTabletScript& script() { return script_; }
    // Each event received, as AppleEvent::description() gives it, with " [no reply]" after the
    // events sent without waiting.
    const std::vector<std::string>& events() const { return events_; }
    // Those that contain `fragment`.
    std::vector<std::string> eventsContaining(const std::string& fragment) const;
    void clearEvents() { events_.clear(); }
    // The contexts created and not destroyed, by identifier, with their tablet.
    const std::vector<std::pair<uint32_t, uint32_t>>& liveContexts() const { return live_; }
    // The tablets' reports, handed straight to the sink (nothing when none is set).
    void feedProximity(const TabletProximityRec& record) {
        if (eventSink_) eventSink_->processProximityRecord(record);
    }
    int32_t feedPoint(const TabletPointRec& record) {
        return eventSink_ ? eventSink_->processTabletPoint(record) : kEventNotHandledErr;
    }
    void feedControl(long controlType, unsigned long tablet, unsigned long control, unsigned long value) {
        if (eventSink_) eventSink_->tabletControlData(controlType, tablet, control, value);
    }
    // Called with each event's line as it arrives.
    void setRecorder(std::function<void(const std::string&)> recorder) { recorder_ = std::move(recorder); }

private:
    AESendResult answer(const AppleEvent& event);
    const FakeTablet* tabletOfContext(uint32_t context) const;
    const std::vector<std::vector<bool>>* controlsOf(const FakeTablet& tablet, DescType controlClass) const;

    FakeTabletScript script_;
    std::vector<std::string> events_;
    std::vector<std::pair<uint32_t, uint32_t>> live_;
    uint32_t nextContext_ = 1;
    std::function<void(const std::string&)> recorder_;
};

}  // namespace penmond
