#pragma once
// Wii remotes on Linux: the kernel's hid-wiimote driver does the Bluetooth HID work. Remotes
// appear and go as hid devices bound to that driver (udev; the HID_UNIQ property is the remote's
// Bluetooth address); a connection reads and drives one through libxwiimote, and the extensions
// libxwiimote does not report (nunchuk, classic controller, guitar) through the driver's own evdev
// nodes (libevdev). Pairing is BlueZ's discovery on the first adapter, over the system D-Bus,
// followed while the document is open: a BlueZ that starts later or restarts, or an adapter
// plugged in later, is taken when it comes. Without an adapter a discovery cannot start and says
// why (no adapter, BlueZ not running or not answering, no system bus); with a powered-off adapter
// it cannot start either.
//
// Main thread only: every descriptor is watched on the main run loop and every callback posted
// to it. The calls to BlueZ are made on the system bus's thread (platform/SystemBus.h).

#include "controllers/devices/WiiRemoteBackend.h"

#include <memory>

namespace platform {

class LinuxWiiRemoteBackend final : public devices::WiiRemoteBackend {
public:
    std::unique_ptr<devices::WiiDiscovery> makeDiscovery(devices::WiiDiscovery::Callbacks callbacks) override;
    std::unique_ptr<devices::WiiHIDManager> makeHIDManager(devices::WiiHIDManager::Callbacks callbacks) override;
    std::unique_ptr<devices::WiiRemoteConnection> makeConnection(const devices::WiiHIDDevicePtr& device) override;
    void setLogLevel(int level) override { logLevel_ = level; }
    void setAllowedExtensionTypes(uint32_t types) override { allowedExtensionTypes_ = types; }

private:
    int logLevel_ = 0;
    uint32_t allowedExtensionTypes_ = kAllExtensionTypes;
};

}  // namespace platform
