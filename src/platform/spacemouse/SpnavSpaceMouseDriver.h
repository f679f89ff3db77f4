#pragma once
// The 3D mouse through the machine's 3D mouse daemon (spacenavd), with libspnav. The daemon is the
// "driver": it is available while its socket answers. One connection per process (the library
// keeps one), opened when the daemon is first asked for and kept while a client is registered;
// its descriptor is watched on the main run loop, so states reach the handler there.
//
// The daemon presents its devices as one: every state carries device address 1, and the buttons
// are kept as a word from the press and release events. Main thread only.

#include "controllers/devices/SpaceMouseDriver.h"
#include "foundation/RunLoop.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SpnavSpaceMouseDriver final : public devices::SpaceMouseDriver {
public:
    ~SpnavSpaceMouseDriver() override;

    bool available() const override;
    void setStateHandler(std::function<void(const devices::SpaceMouseState&)> handler) override;
    void removeStateHandler() override;
    uint16_t registerClient(const std::string& name) override;
    void unregisterClient(uint16_t client) override;
    int32_t deviceID(uint16_t client) override;

private:
    // Reads the daemon's events; closes the connection when it goes away.
    void readEvents(uint32_t events);
    void close() const;

    mutable bool open_ = false;
    bool registered_ = false;
    foundation::FdWatch watch_;
    std::function<void(const devices::SpaceMouseState&)> handler_;
    std::array<int16_t, 6> axis_{};
    uint32_t buttons_ = 0;
};

}  // namespace platform
