#pragma once
// The machine's sleep and wake as the desktop's notifications ("NSWorkspaceWillSleepNotification",
// "NSWorkspaceDidWakeNotification", posted on the main thread), from systemd-logind's
// PrepareForSleep signal on the system D-Bus, read on the bus thread (SystemBus.h) and taken only
// from the connection that owns logind's name. The Wii remote managers let their remotes go before
// sleep and find them again after it. Only the latest state counts: signals that come faster than
// the main loop takes them are one notice, of the last state.

#include <memory>

namespace platform {

class LogindSleepNotifier {
public:
    // Listening until the object goes. Connecting and asking the daemon for the signal happen on
    // the bus thread: this returns at once, also when the bus daemon does not answer. Where there
    // is no system bus the notices never come (the log says so once).
    static std::unique_ptr<LogindSleepNotifier> start();
    virtual ~LogindSleepNotifier() = default;
};

}  // namespace platform
