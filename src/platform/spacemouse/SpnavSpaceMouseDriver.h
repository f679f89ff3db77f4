#pragma once
// The 3D mouse through the machine's 3D mouse daemon (spacenavd), with libspnav. The daemon is the
// "driver": it is available while a connection to it is open. One connection per process (the
// library keeps one).
//
// The library connects and waits for the daemon's answers without a time limit of ours: a daemon
// whose queue of connections is full, or that takes a connection and never answers, would hold the
// routing thread for as long. So the connection is opened, the client named and its device asked
// for, and its events read, on a thread of the driver's own; the questions on the main thread wait
// for it at most kAnswerWait and answer from what it knows. A daemon that goes away while a client
// is registered is looked for again every kRetryInterval, on that thread, and the client registered
// with it again when it is back.
//
// A daemon (or a device gone wrong) may send events faster than anyone can move: the thread keeps
// of them what a person can feel, the latest motion and every button change, in a queue of which
// the main thread takes kStatesPerTurn a turn.
//
// The daemon presents its devices as one: every state carries device address 1, and the buttons
// are kept as a word from the press and release events. Main thread only.

#include "controllers/devices/SpaceMouseDriver.h"
#include "foundation/PartyQueue.h"

#include <cstddef>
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
    // The states waiting for the main thread, and how many of them it takes a turn.
    static constexpr size_t kStateQueue = 1024;
    static constexpr size_t kStatesPerTurn = 64;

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
    // What the connection's thread hands over: a state, or a change of the connection.
    struct Delivery {
        enum class Kind { State, Motion, Linked, WentAway } kind = Kind::State;
        devices::SpaceMouseState state;
    };

    void deliver(Delivery& delivery);

    std::shared_ptr<Link> link_;
    std::shared_ptr<foundation::PartyQueue<Delivery>> deliveries_;
    bool registered_ = false;
    // The daemon went away under the registered client: its return is said.
    bool lost_ = false;
    std::function<void(const devices::SpaceMouseState&)> handler_;
};

}  // namespace platform
