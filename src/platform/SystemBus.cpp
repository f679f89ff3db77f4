#include "platform/SystemBus.h"

#include "foundation/Log.h"

#include <atomic>

namespace platform {

DBusConnection* openPrivateSystemBus() {
    static std::atomic<bool> reported{false};
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        // The library's reason (a socket path, an errno text) tells a user nothing to do: what
        // goes without the bus does.
        if (!reported.exchange(true)) foundation::log(kNoSystemBusText);
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(bus, false);
    return bus;
}

}  // namespace platform
