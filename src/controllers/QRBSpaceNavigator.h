#pragma once
// The process's 3D mouse: one object for the whole process that turns each device state into one
// OSC bundle sent to the loopback input of the document that connected it last ("/sp/<slot>/..."),
// so that only that document receives 3D-mouse input.
//
// The device is reached through the process's 3D mouse driver (devices::DeviceLayers); without
// one there is no shared object. Main thread only.

#include "controllers/devices/SpaceMouseDriver.h"

#include <lo/lo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The devices seen by the process, by their driver address: a device's slot is its 1-based place
// in the table and is kept for the life of the table, so that a device keeps its OSC addresses.
class QRBSpaceMouseSlots {
public:
    static constexpr size_t kCapacity = 16;
    // The slot of `address`, taking the first free place for a new one; 0 when the table is full.
    int slotForAddress(uint16_t address);

private:
    std::array<uint16_t, kCapacity> addresses_{};
};

class QRBSpaceNavigator {
public:
    static constexpr const char* kDriversNotAvailable = "No 3D mouse: its daemon (spacenavd) is not running.";
    // Its daemon takes connections but has not answered yet (a loaded machine, or a daemon that
    // never answers): not known to be absent.
    static constexpr const char* kDriversNotAnsweringYet = "No 3D mouse yet: its daemon (spacenavd) has not answered.";

    // The shared object, made on first use; null while no driver is available, which the log
    // hears once (and again after a driver was there in between).
    static QRBSpaceNavigator* sharedInstance();
    // Whether a 3D mouse driver can be used.
    static bool driversAvailable();
    // What the devices pane shows.
    static std::string deviceType() { return "SpaceNavigator"; }
    static int slot() { return 0; }

    QRBSpaceNavigator() = default;
    ~QRBSpaceNavigator();
    QRBSpaceNavigator(const QRBSpaceNavigator&) = delete;
    QRBSpaceNavigator& operator=(const QRBSpaceNavigator&) = delete;

    const std::optional<std::string>& targetURL() const { return targetURL_; }
    // Stores the URL and makes the address the device's messages go to (none for no URL).
    void setTargetURL(const std::optional<std::string>& url);
    // A target URL equal to `url`, with an address.
    bool isConnectedToURL(const std::string& url) const;
    bool isConfigured() const { return address_ != nullptr; }
    // Registers with the driver when a target URL is set. When registration fails or no device is
    // there, nothing stays registered and the target URL is cleared, so that the document is not
    // left looking connected with no way to disconnect.
    void start();
    // Unregisters from the driver, removes the state handler and clears the target URL.
    void stop();
    // Lets go of the registration of another target first (one document receives the device),
    // then registers for `url`.
    void connectTo(const std::string& url);
    // The driver's identifier of this client while registered; 0 otherwise.
    uint16_t clientID() const { return clientID_; }

    // One device state: sent as one bundle of four messages when it is meant for this client.
    void handleState(const devices::SpaceMouseState& state);
    // Sends a bundle to the target address; logs when the send fails.
    void sendBundle(lo_bundle bundle);

private:
    std::optional<std::string> targetURL_;
    lo_address address_ = nullptr;
    std::shared_ptr<devices::SpaceMouseDriver> driver_;
    uint16_t clientID_ = 0;
};
