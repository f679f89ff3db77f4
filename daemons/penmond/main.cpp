// quorbl-penmond: the tablet daemon over the Linux tablet driver.
#include "AppDelegate.h"
#include "platform/LinuxTabletDriver.h"

#include "foundation/FoundationClasses.h"

int main(int argc, char** argv) {
    foundation::registerFoundationClasses();
    return penmond::penmondMain(argc, argv, std::make_shared<penmond::LinuxTabletDriver>());
}
