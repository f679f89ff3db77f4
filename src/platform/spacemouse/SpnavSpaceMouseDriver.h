#pragma once
// The 3D mouse through the space navigator daemon (libspnav over its socket): the driver is there
// when the daemon answers a connection; registering opens the connection and reads its motion and button
// events on the main run loop, each turned into the device's whole state (six axes and a button
// word). The daemon serves one device, so the state's device address is always 1.

#include "controllers/devices/SpaceMouseDriver.h"
#include "foundation/RunLoop.h"

#include <array>
#include <memory>

namespace platform {

class SpnavSpaceMouseDriver final : public devices::SpaceMouseDriver {
public:
    SpnavSpaceMouseDriver() = default;
    ~SpnavSpaceMouseDriver() override;
    SpnavSpaceMouseDriver(const SpnavSpaceMouseDriver&) = delete;
    SpnavSpaceMouseDriver& operator=(const SpnavSpaceMouseDriver&) = delete;

    bool available() const override;
    void setStateHandler(std::function<void(const devices::SpaceMouseState&)> handler) override {
        handler_ = std::move(handler);
    }
    void removeStateHandler() override { handler_ = nullptr; }
    uint16_t registerClient(const std::string& name) override;
    void unregisterClient(uint16_t client) override;
    int32_t deviceID(uint16_t client) override;

    // A motion's axes (as the daemon reports them) into the state's range, saturated.
    static std::array<int16_t, 6> axesFrom(const int (&values)[6]);
    // The button word after button `number` (from 0) went down or up; buttons past the 32nd are
    // not kept.
    static uint32_t buttonsAfter(uint32_t buttons, int number, bool pressed);

    // Whether the daemon's socket takes a connection.
    static bool daemonAnswers();

private:
    bool open() const;
    void close() const;
    void readEvents();

    static constexpr uint16_t kClient = 1;
    mutable bool open_ = false;
    uint16_t client_ = 0;
    foundation::FdWatch watch_;
    devices::SpaceMouseState state_;
    std::function<void(const devices::SpaceMouseState&)> handler_;
};

}  // namespace platform
