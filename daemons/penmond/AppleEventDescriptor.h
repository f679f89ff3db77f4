#pragma once
// The daemon speaks to the tablet driver in the driver's own vocabulary: events named by an event
// class and id, addressed to the driver's signature, whose parameters are typed descriptors and
// object specifiers ("function 3 of ring 1 of context 7"). The codes are four characters read
// big-endian ('core' is 0x636F7265) and travel as native 32-bit numbers, numbers in descriptors as
// native bytes. Whatever backend stands in for the driver interprets exactly these events, so the
// algorithms that build them run unchanged against a real backend and a scripted one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace penmond {

using FourCharCode = uint32_t;
using DescType = FourCharCode;
using AEKeyword = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using OSStatus = int32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}
// The four characters of a code ("core"); bytes that are no printable ASCII as \xNN.
std::string fourCharText(FourCharCode code);

// Descriptor types, keywords and forms the daemon uses.
namespace ae {
inline constexpr DescType typeNull = fourCharCode("null");
inline constexpr DescType typeType = fourCharCode("type");
inline constexpr DescType typeEnumerated = fourCharCode("enum");
inline constexpr DescType typeUInt32 = fourCharCode("magn");
inline constexpr DescType typeSInt32 = fourCharCode("long");
inline constexpr DescType typeBoolean = fourCharCode("bool");
inline constexpr DescType typeQDRectangle32 = fourCharCode("lrct");
inline constexpr DescType typeVersion = fourCharCode("vers");
inline constexpr DescType typeApplSignature = fourCharCode("sign");
inline constexpr DescType typeObjectSpecifier = fourCharCode("obj ");
inline constexpr DescType typeAppleEvent = fourCharCode("aevt");

inline constexpr AEKeyword keyDirectObject = fourCharCode("----");
inline constexpr AEKeyword keyAEDesiredClass = fourCharCode("want");
inline constexpr AEKeyword keyAEKeyForm = fourCharCode("form");
inline constexpr AEKeyword keyAEKeyData = fourCharCode("seld");
inline constexpr AEKeyword keyAEContainer = fourCharCode("from");
inline constexpr AEKeyword keyAEObjectClass = fourCharCode("kocl");
inline constexpr AEKeyword keyAEInsertHere = fourCharCode("insh");
inline constexpr AEKeyword keyAEFor = fourCharCode("for ");
inline constexpr AEKeyword keyAERequestedType = fourCharCode("rtyp");
inline constexpr AEKeyword keyAEData = fourCharCode("data");
inline constexpr AEKeyword keyErrorNumber = fourCharCode("errn");

inline constexpr DescType formAbsolutePosition = fourCharCode("indx");
inline constexpr DescType formUniqueID = fourCharCode("ID  ");
inline constexpr DescType formPropertyID = fourCharCode("prop");
inline constexpr DescType cProperty = fourCharCode("prop");

inline constexpr AEEventClass kAECoreSuite = fourCharCode("core");
inline constexpr AEEventID kAECreateElement = fourCharCode("crel");
inline constexpr AEEventID kAEDelete = fourCharCode("delo");
inline constexpr AEEventID kAEGetData = fourCharCode("getd");
inline constexpr AEEventID kAESetData = fourCharCode("setd");
inline constexpr AEEventID kAECountElements = fourCharCode("cnte");

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus errAEEventNotHandled = -1708;
inline constexpr OSStatus errAENoSuchObject = -1728;
inline constexpr OSStatus errAETimeout = -1712;
}  // namespace ae

// A typed value: plain bytes, or (object specifiers, replies) a list of keyed descriptors.
class AppleEventDescriptor {
public:
    AppleEventDescriptor() = default;
    AppleEventDescriptor(DescType type, std::vector<uint8_t> bytes) : type_(type), data_(std::move(bytes)) {}

    static AppleEventDescriptor nullDescriptor() { return {}; }
    // A 'magn' descriptor of the 4 native bytes.
    static AppleEventDescriptor descriptorWithUInt32(uint32_t value);
    static AppleEventDescriptor descriptorWithInt32(int32_t value);
    static AppleEventDescriptor descriptorWithTypeCode(FourCharCode code);
    static AppleEventDescriptor descriptorWithEnumCode(FourCharCode code);
    static AppleEventDescriptor descriptorWithBoolean(bool value);
    // A keyed list of the given type (a record, a reply).
    static AppleEventDescriptor recordDescriptor(DescType type);

    // An object specifier of `objectClass` picked by `key` in `form`, in the null container or
    // within `container`.
    static AppleEventDescriptor descriptorForObjectOfType(DescType objectClass, const AppleEventDescriptor& key,
                                                          DescType form);
    static AppleEventDescriptor descriptorForObjectOfType(DescType objectClass, const AppleEventDescriptor& key,
                                                          DescType form, const AppleEventDescriptor& container);

    DescType descriptorType() const { return type_; }
    const std::vector<uint8_t>& data() const { return data_; }

    // Keyed descriptors: a later value for a keyword replaces the earlier one in its place.
    void setParamDescriptor(AEKeyword keyword, AppleEventDescriptor descriptor);
    const AppleEventDescriptor* paramDescriptorForKeyword(AEKeyword keyword) const;
    const std::vector<std::pair<AEKeyword, AppleEventDescriptor>>& fields() const { return fields_; }

    // The first 4 bytes as a native number; none when the data is shorter, so that a short reply
    // is never read past its end.
    std::optional<int32_t> int32Value() const;
    std::optional<uint32_t> uint32Value() const;
    std::optional<FourCharCode> typeCodeValue() const { return uint32Value(); }
    // Non-zero first byte; false without data.
    bool booleanValue() const { return !data_.empty() && data_[0] != 0; }

    // A compact text for logs and tests: type(Tblt), magn(3), bool(1), lrct(0,0,100000,100000),
    // Tblt(#1), CTxt(id 7), WCtF(#2) of WRnG(#1) of CTxt(id 7), prop(Tomp) of CTxt(id 7).
    std::string description() const;

    bool operator==(const AppleEventDescriptor&) const = default;

private:
    DescType type_ = ae::typeNull;
    std::vector<uint8_t> data_;
    std::vector<std::pair<AEKeyword, AppleEventDescriptor>> fields_;
};

// An event as sent: class and id, the target's descriptor, the return and transaction ids, and
// the parameters in the order they were added.
struct AppleEvent {
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    AppleEventDescriptor target;
    int16_t returnID = -1;      // generated
    int32_t transactionID = 0;  // any
    AppleEventDescriptor parameters = AppleEventDescriptor::recordDescriptor(ae::typeAppleEvent);

    AppleEvent& param(AEKeyword keyword, AppleEventDescriptor descriptor) {
        parameters.setParamDescriptor(keyword, std::move(descriptor));
        return *this;
    }
    const AppleEventDescriptor* paramDescriptorForKeyword(AEKeyword keyword) const {
        return parameters.paramDescriptorForKeyword(keyword);
    }
    // "core/cnte kocl=type(Tblt) ----=Drvr(#1)"
    std::string description() const;
};

// A descriptor of an object specifier taken apart; none for anything else.
struct ObjectSpecifier {
    DescType objectClass = 0;
    DescType form = 0;
    AppleEventDescriptor key;
    AppleEventDescriptor container;
};
std::optional<ObjectSpecifier> objectSpecifierParts(const AppleEventDescriptor& descriptor);

}  // namespace penmond
