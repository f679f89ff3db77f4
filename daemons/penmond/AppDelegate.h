#pragma once
// The daemon's program: its entry (penmondMain) and the delegate that creates the one
// WacomContext once the program runs and removes its driver contexts when it ends.
//
// The program lives as long as the application's heartbeat answers. It ends in three ways: the
// heartbeat fails (checked every 2.0 s); no usable tablet driver answers (right after start); or
// the heartbeat client cannot be made twice in a row (exit status 255, before anything else is
// set up). SIGTERM, SIGINT and SIGHUP end it the orderly way, as a failed heartbeat does: the
// custom driver contexts are removed on the way out.

#include "TabletDriver.h"
#include "WacomContext.h"

#include "foundation/UserDefaults.h"

#include <memory>
#include <string>

namespace penmond {

inline constexpr const char* kHeartbeatRetryMessage =
    "Error: Heartbeat client cannot be initialized, wait and try again.";
inline constexpr const char* kHeartbeatBailMessage = "Error: Heartbeat client cannot be initialized, bailing out.";

class AppDelegate {
public:
    AppDelegate(std::shared_ptr<TabletDriver> backend, foundation::UserDefaults& defaults,
                std::shared_ptr<DesktopKeys> keys = nullptr)
        : backend_(std::move(backend)), keys_(std::move(keys)), defaults_(defaults) {}

    // Creates the context towards the default "TargetURL"; false when there is no usable driver
    // and the program should end.
    bool applicationDidFinishLaunching();
    // Removes the driver contexts and drops the context.
    void applicationWillTerminate();

    WacomContext* context() const { return context_.get(); }

private:
    std::shared_ptr<TabletDriver> backend_;
    std::shared_ptr<DesktopKeys> keys_;
    foundation::UserDefaults& defaults_;
    std::unique_ptr<WacomContext> context_;
};

// Where the daemon's own persistent defaults live: beside the application's, in a file of its
// own, so that the two programs' settings never mix.
std::string penmondDefaultsPath();

// The program: reads the command line into the argument domain of the daemon's defaults, watches
// the heartbeat and runs the main loop with `backend` as the tablet driver and `keys` (if any) as
// the keyboard that engages the locking modes. Answers the exit status.
int penmondMain(int argc, char** argv, std::shared_ptr<TabletDriver> backend,
                std::shared_ptr<DesktopKeys> keys = nullptr);

}  // namespace penmond
