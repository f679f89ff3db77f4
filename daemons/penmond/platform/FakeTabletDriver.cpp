#include "FakeTabletDriver.h"

#include "../WacomTabletDriver.h"
#include "TabletDriverReplies.h"

#include <algorithm>

namespace penmond {

using Desc = AppleEventDescriptor;

std::vector<std::string> FakeTabletDriver::eventsContaining(const std::string& fragment) const {
    std::vector<std::string> found;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(found),
                 [&](const std::string& e) { return e.find(fragment) != std::string::npos; });
    return found;
}

AESendResult FakeTabletDriver::sendMessage(const AppleEvent& event, AESendMode mode, long) {
    std::string line = event.description();
    if (mode == AESendMode::NoReply) line += " [no reply]";
    events_.push_back(line);
    if (recorder_) recorder_(line);
    if (!script_.answers) return failure(ae::errAETimeout);
    AESendResult result = answer(event);
    if (mode == AESendMode::NoReply) result.reply.reset();
    return result;
}

const FakeTablet* FakeTabletDriver::tabletOfContext(uint32_t context) const {
    for (const auto& [id, tablet] : live_)
        if (id == context && tablet >= 1 && tablet <= script_.tablets.size()) return &script_.tablets[tablet - 1];
    return nullptr;
}

const std::vector<std::vector<bool>>* FakeTabletDriver::controlsOf(const FakeTablet& tablet,
                                                                   DescType controlClass) const {
    if (controlClass == wacom::cWTDTouchRing) return &tablet.rings;
    if (controlClass == wacom::cWTDTouchStrip) return &tablet.strips;
    if (controlClass == wacom::cWTDExpressKeys) return &tablet.keys;
    return nullptr;
}

AESendResult FakeTabletDriver::answer(const AppleEvent& event) {
    const Desc* direct = event.paramDescriptorForKeyword(ae::keyDirectObject);
    if (event.eventClass == wacom::kAEWacomSuite && event.eventID == wacom::eSendTabletEvent) return {ae::noErr, {}};
    if (event.eventClass != ae::kAECoreSuite) return failure(ae::errAEEventNotHandled);

    // A control of a context and the functions of one of its controls.
    struct Control {
        const std::vector<bool>* functions = nullptr;
        uint32_t number = 0;
    };
    auto controlOf = [&](const Desc& specifier) -> Control {
        auto parts = objectSpecifierParts(specifier);
        if (!parts) return {};
        const FakeTablet* tablet = tabletOfContext(keyOf(&parts->container, wacom::cWTDContext));
        if (!tablet) return {};
        const auto* controls = controlsOf(*tablet, parts->objectClass);
        const uint32_t number = parts->key.uint32Value().value_or(0);
        if (!controls || number < 1 || number > controls->size()) return {};
        return {&(*controls)[number - 1], number};
    };

    if (event.eventID == ae::kAECountElements) {
        const Desc* kocl = event.paramDescriptorForKeyword(ae::keyAEObjectClass);
        const DescType objectClass = kocl ? kocl->typeCodeValue().value_or(0) : 0;
        if (!direct) return failure(ae::errAENoSuchObject);
        if (objectClass == wacom::cWTDTablet && keyOf(direct, wacom::cWTDDriver) == 1)
            return replyWith(Desc::descriptorWithInt32(int32_t(script_.tablets.size())));
        if (objectClass == wacom::cWTDTransducer && keyOf(direct, wacom::cWTDTablet) >= 1 &&
            keyOf(direct, wacom::cWTDTablet) <= script_.tablets.size())
            return replyWith(Desc::descriptorWithInt32(1));
        if (objectClass == wacom::cWTDControlFunction) {
            Control control = controlOf(*direct);
            if (!control.functions) return failure(ae::errAENoSuchObject);
            return replyWith(Desc::descriptorWithInt32(int32_t(control.functions->size())));
        }
        if (const FakeTablet* tablet = tabletOfContext(keyOf(direct, wacom::cWTDContext))) {
            if (const auto* controls = controlsOf(*tablet, objectClass))
                return replyWith(Desc::descriptorWithInt32(int32_t(controls->size())));
        }
        return failure(ae::errAENoSuchObject);
    }

    if (event.eventID == ae::kAECreateElement) {
        const uint32_t tablet = keyOf(event.paramDescriptorForKeyword(ae::keyAEInsertHere), wacom::cWTDTablet);
        if (tablet < 1 || tablet > script_.tablets.size() || script_.refuseContextFor.count(tablet))
            return failure(ae::errAENoSuchObject);
        const uint32_t id = nextContext_++;
        live_.emplace_back(id, tablet);
        return replyWith(Desc::descriptorWithInt32(int32_t(id)));
    }

    if (event.eventID == ae::kAEDelete) {
        const uint32_t context = keyOf(direct, wacom::cWTDContext);
        auto found =
            std::find_if(live_.begin(), live_.end(), [&](const auto& entry) { return entry.first == context; });
        if (found == live_.end()) return failure(ae::errAENoSuchObject);
        live_.erase(found);
        return {ae::noErr, {}};
    }

    if (event.eventID == ae::kAEGetData || event.eventID == ae::kAESetData) {
        auto property = direct ? objectSpecifierParts(*direct) : std::nullopt;
        if (!property || property->form != ae::formPropertyID) return failure(ae::errAENoSuchObject);
        const DescType attribute = property->key.typeCodeValue().value_or(0);
        const Desc& owner = property->container;
        if (event.eventID == ae::kAEGetData) {
            if (attribute == wacom::pVersion && keyOf(&owner, wacom::cWTDDriver) == 1) {
                if (!script_.version) return failure(ae::errAEEventNotHandled);
                return replyWith(Desc(ae::typeVersion, *script_.version));
            }
            if (attribute == wacom::pFunctionAvailable) {
                auto function = objectSpecifierParts(owner);
                if (!function || function->objectClass != wacom::cWTDControlFunction)
                    return failure(ae::errAENoSuchObject);
                Control control = controlOf(function->container);
                const uint32_t number = function->key.uint32Value().value_or(0);
                if (!control.functions || number < 1 || number > control.functions->size())
                    return failure(ae::errAENoSuchObject);
                return replyWith(Desc::descriptorWithBoolean((*control.functions)[number - 1]));
            }
            return failure(ae::errAENoSuchObject);
        }
        if (attribute == wacom::pOverrideFlag) {
            auto function = objectSpecifierParts(owner);
            if (!function) return failure(ae::errAENoSuchObject);
            const Control control = controlOf(function->container);
            const uint32_t number = function->key.uint32Value().value_or(0);
            if (!control.functions || script_.refuseOverrideOf.count({control.number, number}))
                return failure(ae::errAEEventNotHandled);
            return {ae::noErr, {}};
        }
        if (attribute == wacom::pContextMovesSystemCursor || attribute == wacom::pContextTabletOutputMapping) {
            if (!tabletOfContext(keyOf(&owner, wacom::cWTDContext))) return failure(ae::errAENoSuchObject);
            return {ae::noErr, {}};
        }
        return failure(ae::errAENoSuchObject);
    }
    return failure(ae::errAEEventNotHandled);
}

}  // namespace penmond
