#pragma once
// Builds and sends the events that drive the tablet driver: context creation and removal,
// attribute reads and writes, and counts of tablets, transducers, controls and functions. Holds
// no state beyond the backend it sends through.
//
// A send that waits and fails gives no reply, and every count or identifier read from a missing
// reply is 0.

#include "AppleEventDescriptor.h"
#include "TabletDriver.h"

#include <memory>
#include <optional>

namespace penmond {

// Codes of the driver's object model.
namespace wacom {
inline constexpr FourCharCode kDriverSignature = fourCharCode("WaCM");
inline constexpr DescType cWTDDriver = fourCharCode("Drvr");
inline constexpr DescType cWTDTablet = fourCharCode("Tblt");
inline constexpr DescType cWTDTransducer = fourCharCode("Tran");
inline constexpr DescType cWTDContext = fourCharCode("CTxt");
inline constexpr DescType cWTDTouchRing = fourCharCode("WRnG");
inline constexpr DescType cWTDTouchStrip = fourCharCode("WTcS");
inline constexpr DescType cWTDExpressKeys = fourCharCode("WExK");
inline constexpr DescType cWTDControlFunction = fourCharCode("WCtF");
inline constexpr DescType kContextTypePosition = fourCharCode("Pos ");

inline constexpr DescType pVersion = fourCharCode("vers");
inline constexpr DescType pContextMovesSystemCursor = fourCharCode("Mvsc");
inline constexpr DescType pContextTabletOutputMapping = fourCharCode("Tomp");
inline constexpr DescType pFunctionAvailable = fourCharCode("FunA");
inline constexpr DescType pOverrideFlag = fourCharCode("OvrF");

inline constexpr AEEventClass kAEWacomSuite = fourCharCode("Wacm");
inline constexpr AEEventID eSendTabletEvent = fourCharCode("WSnd");

inline constexpr long kTimeoutTicks = 360000;
inline constexpr int32_t kPriority = 1;
}  // namespace wacom

enum class ControlType : int32_t { TouchRing = 0, TouchStrip = 1, ExpressKeys = 2 };

class WacomTabletDriver {
public:
    explicit WacomTabletDriver(std::shared_ptr<TabletDriver> backend) : backend_(std::move(backend)) {}

    static AppleEventDescriptor driverAppleEventTarget();
    static DescType descTypeFromControlType(int32_t controlType);

    static AppleEventDescriptor routingTableForDriver();
    static AppleEventDescriptor routingTableForTablet(uint32_t tablet);
    static AppleEventDescriptor routingTableForTablet(uint32_t tablet, uint32_t transducer);
    static AppleEventDescriptor routingTableForContext(uint32_t context);
    static AppleEventDescriptor routingTableForContext(uint32_t context, uint32_t control, int32_t controlType);
    static AppleEventDescriptor routingTableForContext(uint32_t context, uint32_t control, int32_t controlType,
                                                       uint32_t function);

    // The context's identifier; 0 when the driver made none.
    uint32_t createContextForTablet(uint32_t tablet, DescType type);
    void destroyContext(uint32_t context);
    // The reply's direct object; none without a reply.
    std::optional<AppleEventDescriptor> dataForAttribute(DescType attribute, DescType type,
                                                         const AppleEventDescriptor& routingTable);
    bool setBytes(const void* bytes, size_t size, DescType type, DescType attribute,
                  const AppleEventDescriptor& routingTable);
    int32_t controlCountOfContext(uint32_t context, int32_t controlType);
    int32_t functionCountOfControl(uint32_t control, uint32_t context, int32_t controlType);
    int32_t tabletCount();
    int32_t transducerCountForTablet(uint32_t tablet);
    void resendLastTabletEventOfType(FourCharCode kind);

private:
    AppleEvent event(AEEventClass eventClass, AEEventID eventID) const;
    OSStatus send(const AppleEvent& event);
    std::optional<AppleEventDescriptor> sendExpectingReply(const AppleEvent& event);
    int32_t count(DescType objectClass, const AppleEventDescriptor& container);

    std::shared_ptr<TabletDriver> backend_;
};

}  // namespace penmond
