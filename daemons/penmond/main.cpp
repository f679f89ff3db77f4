// quorbl-penmond: the tablet daemon over the Linux tablet driver and the X server's keyboard.
#include "AppDelegate.h"
#include "platform/LinuxTabletDriver.h"
#include "platform/X11DesktopKeys.h"

#include "foundation/FoundationClasses.h"

int main(int argc, char** argv) {
    foundation::registerFoundationClasses();
    // Without an X server the daemon still runs: mode 0 needs no keyboard.
    return penmond::penmondMain(argc, argv, std::make_shared<penmond::LinuxTabletDriver>(),
                                penmond::X11DesktopKeys::open());
}
