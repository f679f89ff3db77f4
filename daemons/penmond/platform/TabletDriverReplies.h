#pragma once
// The replies every tablet driver backend builds the same way, and the one piece of a request
// each of them reads: the number an object specifier picks its object by.

#include "../AppleEventDescriptor.h"
#include "../TabletDriver.h"

#include <cstdint>
#include <utility>

namespace penmond {

// A successful reply carrying `direct` as its direct object.
inline AESendResult replyWith(AppleEventDescriptor direct) {
    AppleEventDescriptor reply = AppleEventDescriptor::recordDescriptor(ae::typeAppleEvent);
    reply.setParamDescriptor(ae::keyDirectObject, std::move(direct));
    return {ae::noErr, std::move(reply)};
}

inline AESendResult failure(OSStatus status) { return {status, std::nullopt}; }

// The number a specifier picks its object by; 0 when there is none or it is not of `objectClass`.
inline uint32_t keyOf(const AppleEventDescriptor* specifier, DescType objectClass) {
    if (!specifier) return 0;
    auto parts = objectSpecifierParts(*specifier);
    if (!parts || parts->objectClass != objectClass) return 0;
    return parts->key.uint32Value().value_or(0);
}

}  // namespace penmond
