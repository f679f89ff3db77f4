#pragma once
// The D-Bus system bus, which two parts of the program use: following the machine's sleep and
// wake (logind) and pairing Wii remotes (BlueZ). Where there is no system bus (a container, a
// minimal session) both go without it; the log says so in one line, not once for each.

#include <dbus/dbus.h>

namespace platform {

// Said once when there is no system bus.
inline constexpr const char* kNoSystemBusText =
    "No system bus on this machine: Wii remotes cannot be paired from Quorbital, and are not let go "
    "before the machine sleeps.";

// A private connection to the system bus, or null when there is none. The first time there is
// none, the log says why and what goes without it; later failures say nothing more.
DBusConnection* openPrivateSystemBus();

}  // namespace platform
