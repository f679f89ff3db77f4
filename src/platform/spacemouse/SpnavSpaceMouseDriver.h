#pragma once
// The 3D mouse through the machine's 3D mouse daemon (spacenavd), with libspnav. The daemon is the
// "driver": it is available while a connection to it is open. One connection per process (the
// library keeps one).
//
// The library connects and waits for the daemon's answers without a time limit of ours: a daemon
// whose queue of connections is full, or that takes a connection and never answers, would hold the
// routing thread for as long. So the connection is opened, and the client named and its device
// asked for, on a thread of the driver's own; the questions on the main thread wait for it at
// most kAnswerWait and answer from what it knows. Once open and registered, the connection is
// handed to the main thread, whose run loop watches its descriptor: states reach the handler
// there. A daemon that goes away while a client is registered is looked for again every
// kRetryInterval, on that thread, and the client registered with it again when it is back.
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
    // A daemon that went away under a registered client is asked for again this often.
    static constexpr double kRetryInterval = 2.0;
    // How long a question waits for the connection's thread: a daemon that answers does so well
    // within it; one that does not is taken to be away (or, asked for its device, to have one).
    static constexpr double kAnswerWait = 0.05;
    // How long quitting waits for that thread; one held by a daemon that never answers is left.
    static constexpr double kStopWait = 1.0;

    SpnavSpaceMouseDriver();
    ~SpnavSpaceMouseDriver() override;
    SpnavSpaceMouseDriver(const SpnavSpaceMouseDriver&) = delete;
    SpnavSpaceMouseDriver& operator=(const SpnavSpaceMouseDriver&) = delete;

    bool available() const override;
    bool stillAsking() const override;
    void setStateHandler(std::function<void(const devices::SpaceMouseState&)> handler) override;
    void removeStateHandler() override;
    uint16_t registerClient(const std::string& name) override;
    void unregisterClient(uint16_t client) override;
    int32_t deviceID(uint16_t client) override;

private:
    struct Link;

    // The connection's thread registered the client with an open connection: watched from now on.
    void linked();
    // Reads the daemon's events; closes the connection when it goes away.
    void readEvents(uint32_t events);

    std::shared_ptr<Link> link_;
    bool registered_ = false;
    // The daemon went away under the registered client: its return is said.
    bool lost_ = false;
    foundation::FdWatch watch_;
    std::function<void(const devices::SpaceMouseState&)> handler_;
    std::array<int16_t, 6> axis_{};
    uint32_t buttons_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
