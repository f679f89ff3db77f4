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
        if (!reported.exchange(true))
            foundation::logf("No system bus (%s): Wii remotes are not paired, nor let go before the machine sleeps.",
                             error.message ? error.message : "unknown");
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(bus, false);
    return bus;
}

}  // namespace platform
