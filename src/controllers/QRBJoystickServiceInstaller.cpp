#include "controllers/QRBJoystickServiceInstaller.h"

#include "core/QRBPreferences.h"
#include "foundation/Format.h"
#include "foundation/Resources.h"

QRBJoystickServiceInstaller::QRBJoystickServiceInstaller(devices::JoystickDriver& driver, QRBPreferences& preferences,
                                                         Prompts prompts)
    : driver_(driver), preferences_(preferences), prompts_(std::move(prompts)) {}

bool QRBJoystickServiceInstaller::isKernelExtensionInstalled() const {
    const devices::JoystickDriver::Installation installation = driver_.installation();
    return installation.programInstalled && installation.permissionInstalled;
}

std::string QRBJoystickServiceInstaller::install(bool install) {
    const devices::JoystickDriver::Installation installation = driver_.installation();
    if (!install) {
        if (std::string problem = driver_.stopDriver(kStopTimeout); !problem.empty()) return problem;
        if (installation.permissionInstalled && !installation.revokeCommands.empty())
            return kRuleStays + installation.revokeCommands;
        return {};
    }
    if (!installation.programInstalled)
        return foundation::format(kProgramMissingFormat, installation.programPath.c_str());
    if (!installation.permissionInstalled) return kRuleMissing + installation.grantCommands;
    // A service of another release keeps the socket: an older one makes way for the program's own.
    if (const auto running = driver_.runningVersion();
        running && foundation::compareVersions(driver_.ownVersion(), *running) > 0) {
        if (std::string problem = driver_.stopDriver(kStopTimeout); !problem.empty()) return problem;
    }
    return driver_.startDriver(kStartTimeout);
}

void QRBJoystickServiceInstaller::installKernelExtension(bool installing) {
    const std::string problem = install(installing);
    if (!problem.empty() && prompts_.showError) prompts_.showError(kErrorMessage, problem);
}

void QRBJoystickServiceInstaller::checkKernelExtensionVersion() {
    // A service that was never installed is not offered at launch.
    if (!isKernelExtensionInstalled()) return;
    // Only a running service can be older: the program's own is the one it starts.
    const std::optional<std::string> running = driver_.runningVersion();
    if (!running) return;
    const std::string own = driver_.ownVersion();
    if (foundation::compareVersions(own, *running) <= 0) return;
    const std::optional<std::string> asked = preferences_.lastKextInstallVersion();
    if (!asked || *asked != *running) {
        const std::string informative = foundation::format(kUpdateInformativeFormat, running->c_str(), own.c_str());
        if (prompts_.confirmUpdate && prompts_.confirmUpdate(kUpdateMessage, informative)) installKernelExtension(true);
    }
    // Asked once per running version, whatever the answer: after Cancel or a failure the question
    // comes back only with another version.
    preferences_.setLastKextInstallVersion(*running);
}
