#pragma once
// How programs reach the joystick service: a Unix socket of type SOCK_SEQPACKET, one request per
// packet and one answer per request, in host byte order (both ends run on one machine).
//
//   list      {kMatch, class name...}                 -> {status u32, handle u8 * n}
//   property  {kGetProperty, handle u8, key...}       -> {status u32, value i64 when status is 0}
//   command   {kSetProperties, handle u8, bytes...}   -> {result u32}
//   version   {kGetVersion}                           -> {status u32, version text}
//
// Listing by class name gives the handles of the joysticks in the order the service made them;
// the property "kQuorbitalJoystickID" is a joystick's identifier; the command's result is the
// joystick's own (kIOReturnSuccess or kIOReturnError). The version is the build number of the
// service, so that a program can tell a service left running by an older release; a service that
// predates the request answers kIOReturnBadArgument.

#include "foundation/PrivateFolder.h"

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace joystickd {

// The class name the joysticks are listed under, and the property holding a joystick's identifier.
inline constexpr const char* kDeviceClassName = "vantrel_driver_QuorbitalHID";
inline constexpr const char* kJoystickIDKey = "kQuorbitalJoystickID";

enum RegistryRequest : uint8_t { kMatch = 1, kGetProperty = 2, kSetProperties = 3, kGetVersion = 4 };

// Requests and answers are small; a longer packet is refused.
inline constexpr size_t kMaxPacket = 256;

inline constexpr uint32_t kIOReturnBadArgument = 0xE00002C2;
inline constexpr uint32_t kIOReturnNotFound = 0xE00002F0;
inline constexpr uint32_t kIOReturnNoDevice = 0xE00002C0;

inline constexpr const char* kServiceProgram = "quorbital-joystickd";
// The udev rule that lets the service open /dev/uhid, as the build ships it.
inline constexpr const char* kUdevRuleName = "70-quorbital-uhid.rules";

// $XDG_RUNTIME_DIR/quorbital-joystickd.socket, else the socket in the user's private folder under
// /tmp (foundation/PrivateFolder.h): never a name directly in /tmp, which another user could take
// first and so receive every command.
inline std::string registrySocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != 0) return std::string(runtime) + "/quorbital-joystickd.socket";
    return foundation::privateFolderPath() + "/quorbital-joystickd.socket";
}

}  // namespace joystickd
