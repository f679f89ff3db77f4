#include "WacomTabletDriver.h"

#include <cstring>

namespace penmond {

using Desc = AppleEventDescriptor;

Desc WacomTabletDriver::driverAppleEventTarget() {
    const uint32_t signature = wacom::kDriverSignature;
    std::vector<uint8_t> bytes(sizeof signature);
    std::memcpy(bytes.data(), &signature, sizeof signature);
    return {ae::typeApplSignature, std::move(bytes)};
}

DescType WacomTabletDriver::descTypeFromControlType(int32_t controlType) {
    switch (controlType) {
    case int32_t(ControlType::TouchStrip): return wacom::cWTDTouchStrip;
    case int32_t(ControlType::ExpressKeys): return wacom::cWTDExpressKeys;
    default: return wacom::cWTDTouchRing;
    }
}

Desc WacomTabletDriver::routingTableForDriver() {
    return Desc::descriptorForObjectOfType(wacom::cWTDDriver, Desc::descriptorWithUInt32(1), ae::formAbsolutePosition);
}

Desc WacomTabletDriver::routingTableForTablet(uint32_t tablet) {
    return Desc::descriptorForObjectOfType(wacom::cWTDTablet, Desc::descriptorWithUInt32(tablet),
                                           ae::formAbsolutePosition);
}

Desc WacomTabletDriver::routingTableForTablet(uint32_t tablet, uint32_t transducer) {
    return Desc::descriptorForObjectOfType(wacom::cWTDTransducer, Desc::descriptorWithUInt32(transducer),
                                           ae::formAbsolutePosition, routingTableForTablet(tablet));
}

Desc WacomTabletDriver::routingTableForContext(uint32_t context) {
    return Desc::descriptorForObjectOfType(wacom::cWTDContext, Desc::descriptorWithUInt32(context), ae::formUniqueID);
}

Desc WacomTabletDriver::routingTableForContext(uint32_t context, uint32_t control, int32_t controlType) {
    return Desc::descriptorForObjectOfType(descTypeFromControlType(controlType), Desc::descriptorWithUInt32(control),
                                           ae::formAbsolutePosition, routingTableForContext(context));
}

Desc WacomTabletDriver::routingTableForContext(uint32_t context, uint32_t control, int32_t controlType,
                                               uint32_t function) {
    return Desc::descriptorForObjectOfType(wacom::cWTDControlFunction, Desc::descriptorWithUInt32(function),
                                           ae::formAbsolutePosition,
                                           routingTableForContext(context, control, controlType));
}

AppleEvent WacomTabletDriver::event(AEEventClass eventClass, AEEventID eventID) const {
    AppleEvent e;
    e.eventClass = eventClass;
    e.eventID = eventID;
    e.target = driverAppleEventTarget();
    return e;
}

OSStatus WacomTabletDriver::send(const AppleEvent& e) {
    return backend_->sendMessage(e, AESendMode::NoReply, wacom::kTimeoutTicks).status;
}

std::optional<Desc> WacomTabletDriver::sendExpectingReply(const AppleEvent& e) {
    AESendResult result = backend_->sendMessage(e, AESendMode::WaitReply, wacom::kTimeoutTicks);
    if (result.status != ae::noErr) return std::nullopt;
    return std::move(result.reply);
}

namespace {

// The reply's direct object as a number; 0 when there is no reply, no direct object, or fewer than
// four bytes of it.
int32_t directInt32(const std::optional<Desc>& reply) {
    if (!reply) return 0;
    const Desc* direct = reply->paramDescriptorForKeyword(ae::keyDirectObject);
    return direct ? direct->int32Value().value_or(0) : 0;
}

Desc attributeSpecifier(DescType attribute, const Desc& routingTable) {
    return Desc::descriptorForObjectOfType(ae::cProperty, Desc::descriptorWithTypeCode(attribute), ae::formPropertyID,
                                           routingTable);
}

}  // namespace

uint32_t WacomTabletDriver::createContextForTablet(uint32_t tablet, DescType type) {
    AppleEvent e = event(ae::kAECoreSuite, ae::kAECreateElement);
    e.param(ae::keyAEObjectClass, Desc::descriptorWithTypeCode(wacom::cWTDContext))
        .param(ae::keyAEInsertHere, routingTableForTablet(tablet))
        .param(ae::keyAEFor, Desc::descriptorWithTypeCode(type));
    return static_cast<uint32_t>(directInt32(sendExpectingReply(e)));
}

void WacomTabletDriver::destroyContext(uint32_t context) {
    AppleEvent e = event(ae::kAECoreSuite, ae::kAEDelete);
    e.param(ae::keyDirectObject, routingTableForContext(context));
    send(e);
}

std::optional<Desc> WacomTabletDriver::dataForAttribute(DescType attribute, DescType type, const Desc& routingTable) {
    AppleEvent e = event(ae::kAECoreSuite, ae::kAEGetData);
    e.param(ae::keyDirectObject, attributeSpecifier(attribute, routingTable))
        .param(ae::keyAERequestedType, Desc::descriptorWithTypeCode(type));
    auto reply = sendExpectingReply(e);
    if (!reply) return std::nullopt;
    const Desc* direct = reply->paramDescriptorForKeyword(ae::keyDirectObject);
    if (!direct) return std::nullopt;
    return *direct;
}

bool WacomTabletDriver::setBytes(const void* bytes, size_t size, DescType type, DescType attribute,
                                 const Desc& routingTable) {
    const auto* first = static_cast<const uint8_t*>(bytes);
    AppleEvent e = event(ae::kAECoreSuite, ae::kAESetData);
    e.param(ae::keyDirectObject, attributeSpecifier(attribute, routingTable))
        .param(ae::keyAERequestedType, Desc::descriptorWithTypeCode(type))
        .param(ae::keyAEData, Desc(type, std::vector<uint8_t>(first, first + size)));
    return send(e) == ae::noErr;
}

int32_t WacomTabletDriver::count(DescType objectClass, const Desc& container) {
    AppleEvent e = event(ae::kAECoreSuite, ae::kAECountElements);
    e.param(ae::keyAEObjectClass, Desc::descriptorWithTypeCode(objectClass)).param(ae::keyDirectObject, container);
    return directInt32(sendExpectingReply(e));
}

int32_t WacomTabletDriver::controlCountOfContext(uint32_t context, int32_t controlType) {
    return count(descTypeFromControlType(controlType), routingTableForContext(context));
}

int32_t WacomTabletDriver::functionCountOfControl(uint32_t control, uint32_t context, int32_t controlType) {
    return count(wacom::cWTDControlFunction, routingTableForContext(context, control, controlType));
}

int32_t WacomTabletDriver::tabletCount() { return count(wacom::cWTDTablet, routingTableForDriver()); }

int32_t WacomTabletDriver::transducerCountForTablet(uint32_t tablet) {
    return count(wacom::cWTDTransducer, routingTableForTablet(tablet));
}

void WacomTabletDriver::resendLastTabletEventOfType(FourCharCode kind) {
    AppleEvent e = event(wacom::kAEWacomSuite, wacom::eSendTabletEvent);
    e.param(ae::keyAEData, Desc::descriptorWithEnumCode(kind));
    sendExpectingReply(e);  // the reply only tells that the driver took it
}

}  // namespace penmond
