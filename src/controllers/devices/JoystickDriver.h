#pragma once
// The virtual joysticks as the joystick output uses them: the joystick services the driver
// publishes, each with its identifier, and the 12-byte command that sets a button, an analog
// button or the axes of one.
//
// The system's backend (the user-space joystick service) and an in-process fake live in
// src/platform/joystick/. The default driver publishes no joystick.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devices {

// The error codes a joystick or its driver answers with.
inline constexpr int kJoystickError = static_cast<int>(0xE00002BCu);
inline constexpr int kJoystickNoDevice = static_cast<int>(0xE00002C0u);
inline constexpr int kJoystickBadArgument = static_cast<int>(0xE00002C2u);
inline constexpr int kJoystickNotResponding = static_cast<int>(0xE00002EDu);
inline constexpr int kJoystickNotFound = static_cast<int>(0xE00002F0u);

// What an error code means, for the log.
inline std::string joystickErrorText(int code) {
    switch (code) {
    case kJoystickError: return "general error";
    case kJoystickNoDevice: return "no such device";
    case kJoystickBadArgument: return "invalid argument";
    case kJoystickNotResponding: return "device not responding";
    case kJoystickNotFound: return "data was not found";
    default: return "unknown error";
    }
}

// A command: a 32-bit command word, then its fields, in host byte order; the rest is 0.
using JoystickCommand = std::array<uint8_t, 12>;

class JoystickService {
public:
    virtual ~JoystickService() = default;
    // The identifier the driver gave the joystick; none when it cannot be read.
    virtual std::optional<uint8_t> joystickID() const = 0;
    // Hands a command to the joystick; answers 0, or the error code of the refusal. A joystick
    // whose answers come later answers 0 at once and tells a refusal to its refusal handler.
    virtual int send(const JoystickCommand& command) = 0;
    using RefusalHandler = std::function<void(const JoystickCommand& command, int error)>;
    virtual void setRefusalHandler(RefusalHandler) {}
};
using JoystickServicePtr = std::shared_ptr<JoystickService>;

class JoystickDriver {
public:
    struct Lookup {
        // 0, or the error code of a lookup that failed.
        int error = 0;
        // In the order the driver published them.
        std::vector<JoystickServicePtr> services;
        // A driver holds its place but did not answer in time: it is there, only late, so nothing
        // is known of its joysticks and another must not be started in its place.
        bool silent = false;
    };
    virtual ~JoystickDriver() = default;
    virtual Lookup findJoysticks() = 0;
    // Starts the driver when it is not running, then waits up to `timeout` seconds for its
    // joysticks. Answers an empty text once they are there, else one line telling why not.
    virtual std::string startDriver(double timeout) = 0;
    // Whether finding the joysticks and starting the driver ask another process and wait for it:
    // then they are done off the routing thread.
    virtual bool waitsForAnotherProcess() const { return false; }

    // What opening the joysticks found: the lookup, each joystick with its identifier (none when
    // it could not be read), and, when that found none, the start of the driver and the lookup
    // after it.
    struct Discovery {
        struct Found {
            JoystickServicePtr service;
            std::optional<uint8_t> joystickID;
        };
        struct Attempt {
            int error = 0;
            std::vector<Found> joysticks;
        };
        std::vector<Attempt> attempts;
        // The driver did not answer in time: look again later (the driver was not started).
        bool silent = false;
        bool startAttempted = false;
        // Why the start failed; empty when it came up or was not tried.
        std::string startProblem;
    };
    // Runs on any thread when waitsForAnotherProcess(); the driver must allow it beside the main
    // thread's calls.
    Discovery discover(bool mayStart, double startTimeout) {
        Discovery discovery;
        bool silent = false;
        const auto lookUp = [this, &discovery, &silent] {
            Lookup lookup = findJoysticks();
            silent = lookup.silent;
            Discovery::Attempt attempt{lookup.error, {}};
            bool identified = false;
            for (auto& service : lookup.services) {
                std::optional<uint8_t> id = service ? service->joystickID() : std::nullopt;
                identified = identified || id.has_value();
                attempt.joysticks.push_back({std::move(service), id});
            }
            discovery.attempts.push_back(std::move(attempt));
            return identified;
        };
        if (lookUp()) return discovery;
        if (silent) {
            discovery.silent = true;
            return discovery;
        }
        if (!mayStart) return discovery;
        discovery.startAttempted = true;
        discovery.startProblem = startDriver(startTimeout);
        if (discovery.startProblem.empty() && !lookUp()) discovery.silent = silent;
        return discovery;
    }

    // What must be in place before the driver can publish joysticks: its program, and the
    // system's permission for it to make devices. Putting the permission in place takes an
    // administrator, so the program only says how.
    struct Installation {
        bool programInstalled = false;
        bool permissionInstalled = false;
        // Where the program is looked for.
        std::string programPath;
        // The commands an administrator runs to grant the permission, and to take it back; empty
        // when there is nothing to run.
        std::string grantCommands;
        std::string revokeCommands;
    };
    virtual Installation installation() const { return {}; }
    // The version of the driver that runs now: none when none runs, "0" when one runs that does
    // not tell its version (it predates the question).
    virtual std::optional<std::string> runningVersion() { return std::nullopt; }
    // The version of the driver this program starts.
    virtual std::string ownVersion() const { return {}; }
    // Stops the running driver (nothing when none runs) and waits up to `timeout` seconds for it
    // to end. Answers an empty text once it is gone, else one line telling why not.
    virtual std::string stopDriver(double timeout) { return {}; }
    // Hands over the commands that still wait for the driver, for at most `timeout` seconds (at
    // quit, so that what releases the joysticks is not left behind).
    virtual void flush(double /*timeout*/) {}
};

}  // namespace devices
