#include "WacomContext.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace penmond {

std::optional<DriverVersion> parseDriverVersion(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    DriverVersion version;
    if (bytes[3] != 0) {
        version.major = bytes[3];
        version.minor = bytes[2];
    } else {
        version.major = bytes[0];
        version.minor = bytes[1];
    }
    version.text = foundation::format("%d.%d.%d", version.major, version.minor / 10, version.minor % 10);
    return version;
}

WacomContext::WacomContext(std::shared_ptr<TabletDriver> backend, foundation::UserDefaults& defaults,
                           std::shared_ptr<DesktopKeys> keys)
    : backend_(backend), driver_(std::move(backend)), keys_(std::move(keys)), defaults_(defaults) {}

std::unique_ptr<WacomContext> WacomContext::initWithOSCURL(const std::optional<std::string>& url,
                                                           std::shared_ptr<TabletDriver> backend,
                                                           foundation::UserDefaults& defaults,
                                                           std::shared_ptr<DesktopKeys> keys) {
    std::unique_ptr<WacomContext> context(new WacomContext(std::move(backend), defaults, std::move(keys)));
    context->setAddress(lo_address_new_from_url(url ? url->c_str() : kDefaultTargetURL));
    if (!context->address_)
        foundation::logf("Cannot send to %s: no OSC URL; no tablet event will be sent.",
                         foundation::logQuoted(url.value_or(kDefaultTargetURL)).c_str());
    context->movesMousePointer_ = true;
    // Input devices need no trust prompt here: reading them is a matter of file permissions.
    if (!context->checkAvailability()) return nullptr;
    context->refreshDefaults();
    context->installEventHandlers();
    context->observeRing();
    WacomContext* raw = context.get();
    context->defaultsObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        foundation::kUserDefaultsDidChangeNotification, &defaults,
        [raw](const foundation::Notification&) { raw->refreshDefaults(); });
    return context;
}

WacomContext::~WacomContext() {
    unobserveRing();
    foundation::RunLoop::current().cancelPerforms(this);
    defaultsObserver_.remove();
    setAddress(nullptr);
}

void WacomContext::setAddress(lo_address address) {
    if (address_ == address) return;
    if (address_) lo_address_free(address_);
    address_ = address;
}

std::optional<std::string> WacomContext::addressURL() const {
    if (!address_) return std::nullopt;
    char* url = lo_address_get_url(address_);
    if (!url) return std::nullopt;
    std::string text(url);
    std::free(url);
    return text;
}

bool WacomContext::checkAvailability() {
    auto reply = driver_.dataForAttribute(wacom::pVersion, ae::typeVersion, WacomTabletDriver::routingTableForDriver());
    if (!reply) return false;
    const auto version = parseDriverVersion(reply->data());
    if (!version || version->major < 5) {
        foundation::log(kNoTabletDriversMessage);
        return false;
    }
    foundation::logf(kDriverVersionFormat, version->text.c_str());
    return true;
}

void WacomContext::refreshDefaults() {
    // An integer of the command line; out of the 32-bit range it saturates rather than wraps.
    const int64_t mode = defaults_.integerForKey(kMouseLockModeKey);
    mouseLockMode_ = static_cast<int32_t>(
        std::clamp<int64_t>(mode, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    const bool forced = mouseLockMode_ == 0;
    isDriverForcedEngaged_ = forced;
    isDriverEngaged_ = forced;
    installCustomContext(isDriverEngaged_);
}

void WacomContext::quit() { installCustomContext(false); }

void WacomContext::installCustomContext(bool install) {
    const int32_t count = driver_.tabletCount();
    // Tablet numbers are 16-bit: a driver counting more is answered for the first 65535.
    const int32_t last = std::min<int32_t>(count, std::numeric_limits<uint16_t>::max());
    for (int32_t tablet = 1; tablet <= last; ++tablet) installCustomContext(install, static_cast<uint16_t>(tablet));
}

void WacomContext::installCustomContext(bool install, uint16_t tabletID) {
    auto found = contextsByTabletID_.find(tabletID);
    const uint32_t existing = found == contextsByTabletID_.end() ? 0 : found->second;
    if (install) {
        if (existing != 0) return;
        const uint32_t context = driver_.createContextForTablet(tabletID, wacom::kContextTypePosition);
        if (context == 0) {
            // Configuring context 0 would write to no context, and recording it would make it look
            // held: leave this tablet alone until the next install.
            foundation::logf("Failed to create a custom context for tablet %u.", unsigned(tabletID));
            return;
        }
        int32_t counts[3];
        for (int32_t type = 0; type < 3; ++type) counts[type] = driver_.controlCountOfContext(context, type);
        for (int32_t type = 0; type < 3; ++type) takeControlOfRingInContext(context, counts[type], type);
        contextsByTabletID_[tabletID] = context;
        if (mouseLockMode_ != 0) {
            movesMousePointer_ = false;
            const uint8_t moves = 0;
            driver_.setBytes(&moves, 1, ae::typeBoolean, wacom::pContextMovesSystemCursor,
                             WacomTabletDriver::routingTableForContext(context));
        }
        const int32_t mapping[4] = {0, 0, 100000, 100000};
        driver_.setBytes(mapping, sizeof mapping, ae::typeQDRectangle32, wacom::pContextTabletOutputMapping,
                         WacomTabletDriver::routingTableForContext(context));
        return;
    }
    if (existing == 0) return;
    if (!movesMousePointer_) {
        movesMousePointer_ = true;
        const uint8_t moves = 1;
        driver_.setBytes(&moves, 1, ae::typeBoolean, wacom::pContextMovesSystemCursor,
                         WacomTabletDriver::routingTableForContext(existing));
    }
    driver_.destroyContext(existing);
    contextsByTabletID_.erase(tabletID);
}

void WacomContext::takeControlOfRingInContext(uint32_t context, int32_t count, int32_t controlType) {
    for (int32_t control = 1; control <= count; ++control) {
        const int32_t functions = driver_.functionCountOfControl(control, context, controlType);
        for (int32_t function = 1; function <= functions; ++function) {
            const auto table = WacomTabletDriver::routingTableForContext(context, control, controlType, function);
            const auto available = driver_.dataForAttribute(wacom::pFunctionAvailable, ae::typeBoolean, table);
            if (!available || !available->booleanValue()) continue;
            const uint8_t override = 1;
            if (!driver_.setBytes(&override, 1, ae::typeBoolean, wacom::pOverrideFlag, table))
                foundation::logf("Failed to override Ring#%u Function#%u.", unsigned(control), unsigned(function));
        }
    }
}

}  // namespace penmond
