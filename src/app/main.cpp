// The quorbital program: the document-based application, or with "-headless <document>" the
// routing of one document without any interface.

#include "app/CommandLineHelp.h"
#include "app/LoadedApplication.h"
#include "controllers/devices/DeviceLayers.h"
#include "document/EngineClasses.h"
#include "document/QuorbitalCore.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/LogindSleepNotifier.h"
#include "platform/PlatformBackends.h"
#include "platform/desktop/X11Desktop.h"
#include "platform/firewire/Raw1394FireWireBus.h"
#include "platform/joystick/SocketJoystickDriver.h"
#include "platform/spacemouse/SpnavSpaceMouseDriver.h"
#include "platform/wii/LinuxWiiRemoteBackend.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

int main(int argc, char** argv) {
    // Asking how to run the program starts nothing: no device is looked for, no display opened.
    if (auto status = answerInformationRequest(argc, argv, stdout)) return *status;
    // Nor does a command line it would misread: a misspelled option is named, not taken silently.
    if (auto status = refuseUnknownOptions(argc, argv, stderr)) return *status;
    // From the first line on, the log is written by a thread of its own: a reader of standard error
    // that stops reading never holds the thread that routes, whatever that thread logs.
    foundation::startLogWriter();
    // An exception that start-up does not handle ends the program with its report.
    try {
        registerEngineClasses();
        platform::registerPlatformBackends();
        // The Flame discovery watches the machine's FireWire bus; Wii remotes come through the
        // kernel's driver and BlueZ; the 3D mouse through its daemon; keys go to the X session,
        // when there is one; the virtual joysticks are the joystick service's.
        devices::DeviceLayers layers = devices::DeviceLayers::current();
        layers.joysticks = std::make_shared<platform::SocketJoystickDriver>();
        layers.fireWire = platform::raw1394FireWireBus();
        layers.wiiRemotes = std::make_shared<platform::LinuxWiiRemoteBackend>();
        layers.spaceMouse = std::make_shared<platform::SpnavSpaceMouseDriver>();
        auto desktop = platform::openX11Desktop();
        layers.events = std::move(desktop.events);
        layers.keyboard = std::move(desktop.keyboard);
        devices::DeviceLayers::install(std::move(layers));
        // The remotes are let go before the machine sleeps and found again after it. Listened for
        // from the first turn of the loop: a windowed start that only hands its documents to the
        // program already running ends before it, and asks the system bus nothing.
        std::unique_ptr<platform::LogindSleepNotifier> sleepNotifier;
        foundation::RunLoop::main().performAfter(
            0, &sleepNotifier, [&sleepNotifier] { sleepNotifier = platform::LogindSleepNotifier::start(); });
        // The windows are loaded only when the run is not headless.
        QuorbitalCore::sharedInstance().setApplication(std::make_shared<LoadedApplication>());
        // Settings are written a moment after they change, and once more when the run ends.
        foundation::UserDefaults::standard().synchronizeSoonAfterChanges(foundation::RunLoop::main(), 1.0);
        return QRBCoreMain(argc, argv);
    } catch (const foundation::Exception& e) {
        // What was logged before the failure comes before its report.
        foundation::flushLog();
        // A start-up failure is the user's to mend (a missing or damaged document, a bad port):
        // its text is the whole message. Anything else is a fault of the program.
        if (e.name() == kQuorbitalStartupException)
            std::fprintf(stderr, "Quorbital could not start: %s\n", e.reason().c_str());
        else
            std::fprintf(stderr, "Terminating because of an uncaught exception %s: %s\n", e.name().c_str(),
                         e.reason().c_str());
    } catch (const std::exception& e) {
        foundation::flushLog();
        std::fprintf(stderr, "Terminating because of an uncaught exception: %s\n", e.what());
    }
    return 1;
}
