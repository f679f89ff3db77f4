#pragma once
// The virtual joysticks of the joystick service (the program quorbital-joystickd), reached over
// its Unix socket: a lookup lists its joysticks, a joystick's identifier and its commands are one
// request and answer each. Starting the driver starts the service when none answers and waits
// for its joysticks.
//
// Commands never wait for their answers: they are sent at once on a connection of their own, and
// the answers are read as the run loop sees them arrive (a bounded number per turn), so a service
// that hangs or floods never holds the routing. While a few commands wait for their answers,
// further commands wait in the program, a joystick's later state of a control taking the place of
// an earlier one. A command the service leaves unanswered for kAnswerTimeout is counted lost (said
// once, in the log, until it answers again): the connection is closed and a new one sends the
// latest state of every control again, every kAnswerTimeout while the service stays silent. A
// connection that answers what it was not asked is closed and replaced the same way. At quit,
// what waits is sent whatever is unanswered. The lookups and questions of starting and stopping
// wait for their answer up to kAnswerTimeout, one at a time; a lookup the service holds its
// socket for but does not answer is silent, not "no service", and no second service is started
// beside it. A service that went away and came back is reconnected at the next request. Only a
// service running as this user is talked to (its peer credentials are checked at every
// connection); another user's socket on the path is refused and logged.

#include "controllers/devices/JoystickDriver.h"

#include <sys/types.h>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SocketJoystickDriver final : public devices::JoystickDriver {
public:
    // How long one answer of the service may take.
    static constexpr double kAnswerTimeout = 1.0;
    // Commands sent whose answers have not come, at most.
    static constexpr size_t kMaxUnanswered = 16;
    // Answers read in one turn of the run loop, at most.
    static constexpr size_t kMaxAnswersPerTurn = 64;
    static constexpr const char* kSilentServiceFormat =
        "The joystick service on %s has not answered for %.0f s: its unanswered commands are counted lost, and "
        "the latest state of each control is sent again until it answers";
    static constexpr const char* kServiceAnswersAgainFormat = "The joystick service on %s answers again";
    static constexpr const char* kUnaskedAnswerFormat =
        "The joystick service on %s answered a command it was not sent: the connection is closed, and the latest "
        "state of each control goes on a new one";
    static constexpr const char* kServiceDoesNotAnswerFormat =
        "the joystick service on %s holds its socket but has not answered for %.0f s";
    // A socket whose other end runs as another user is not the service: nothing is sent to it.
    static constexpr const char* kForeignServiceFormat =
        "Refused the joystick service on %s: it runs as user %u (process %d), not as this user";

    // The service's socket ($XDG_RUNTIME_DIR/quorbital-joystickd.socket) and the program that
    // starts it (beside the running program).
    SocketJoystickDriver();
    SocketJoystickDriver(std::string socketPath, std::string serviceProgram);
    // With the folders where udev rules are looked for and the rule file the build ships (tests).
    SocketJoystickDriver(std::string socketPath, std::string serviceProgram, std::vector<std::string> ruleFolders,
                         std::string shippedRule);
    ~SocketJoystickDriver() override;

    // The folders udev reads rules from, the administrator's first.
    static std::vector<std::string> systemRuleFolders();
    // The udev rule as this build ships it (beside the program, or in share/quorbital/); its bare
    // name when neither has it.
    static std::string shippedRulePath();

    // No service listening is no joystick, not an error.
    Lookup findJoysticks() override;
    // Lookups, questions and starting the service may run on another thread beside the main
    // thread's commands and questions.
    bool waitsForAnotherProcess() const override { return true; }
    // Starts the service (in a session of its own, so that it outlives this program) unless one
    // answers, and waits for its joysticks. A service that ends first, or that has not published
    // its joysticks by the deadline (it is then stopped), is the answer's reason.
    std::string startDriver(double timeout) override;
    // The service's program is executable, and the udev rule that lets it open /dev/uhid is in
    // one of the rule folders; the commands install the shipped rule into the first folder.
    Installation installation() const override;
    // Asked of the service on its socket.
    std::optional<std::string> runningVersion() override;
    // The build number of this program, which its own service shares.
    std::string ownVersion() const override;
    // The service answering on the socket, when it runs as this user, is sent SIGTERM.
    std::string stopDriver(double timeout) override;
    // Sends what waits while the service answers, for at most `timeout` seconds.
    void flush(double timeout) override;

    class Connection;
    class CommandChannel;

private:
    // Collects the started service if it has ended, so that it does not linger as a zombie.
    void reapService();

    std::string socketPath_;
    std::string serviceProgram_;
    std::vector<std::string> ruleFolders_;
    std::string shippedRule_;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<CommandChannel> commands_;
    std::atomic<pid_t> servicePid_{-1};
};

}  // namespace platform
