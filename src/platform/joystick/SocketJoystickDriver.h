#pragma once
// The virtual joysticks of the joystick service (the program quorbital-joystickd), reached over
// its Unix socket: a lookup lists its joysticks, a joystick's identifier and its commands are one
// request and answer each. Starting the driver starts the service when none answers and waits
// for its joysticks.
//
// Every answer has a deadline, so a service that hangs costs the caller a second, not the
// routing. A service that went away and came back is reconnected at the next request.

#include "controllers/devices/JoystickDriver.h"

#include <sys/types.h>
#include <memory>
#include <string>

namespace platform {

class SocketJoystickDriver final : public devices::JoystickDriver {
public:
    // How long one answer of the service may take.
    static constexpr double kAnswerTimeout = 1.0;

    // The service's socket ($XDG_RUNTIME_DIR/quorbital-joystickd.socket) and the program that
    // starts it (beside the running program).
    SocketJoystickDriver();
    SocketJoystickDriver(std::string socketPath, std::string serviceProgram);
    ~SocketJoystickDriver() override;

    // No service listening is no joystick, not an error.
    Lookup findJoysticks() override;
    // Starts the service (in a session of its own, so that it outlives this program) unless one
    // answers, and waits for its joysticks. A service that ends first, or that has not published
    // its joysticks by the deadline (it is then stopped), is the answer's reason.
    std::string startDriver(double timeout) override;

    class Connection;

private:
    // Collects the started service if it has ended, so that it does not linger as a zombie.
    void reapService();

    std::string socketPath_;
    std::string serviceProgram_;
    std::shared_ptr<Connection> connection_;
    pid_t servicePid_ = -1;
};

}  // namespace platform
