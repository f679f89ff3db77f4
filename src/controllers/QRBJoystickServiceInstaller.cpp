#include "controllers/QRBJoystickServiceInstaller.h"

#include "core/QRBPreferences.h"
#include "foundation/Format.h"
#include "foundation/Resources.h"
#include "foundation/RunLoop.h"

#include <utility>

QRBJoystickServiceInstaller::QRBJoystickServiceInstaller(devices::JoystickDriver& driver, QRBPreferences& preferences,
                                                         Prompts prompts)
    : driver_(driver), preferences_(preferences), prompts_(std::move(prompts)) {}

QRBJoystickServiceInstaller::~QRBJoystickServiceInstaller() {
    alive_.reset();
    if (worker_.joinable()) worker_.join();
}

void QRBJoystickServiceInstaller::ask(Question question) {
    questions_.push_back(std::move(question));
    if (!busy_) askNext();
}

void QRBJoystickServiceInstaller::askNext() {
    if (questions_.empty()) return;
    busy_ = true;
    Question question = std::move(questions_.front());
    questions_.pop_front();
    worker_ = std::thread([this, question = std::move(question), alive = std::weak_ptr<int>(alive_)] {
        std::function<void()> answered = question();
        foundation::RunLoop::main().post([this, alive, answered = std::move(answered)] {
            if (!alive.lock()) return;
            // The thread posted this as its last act: it has ended, or is about to.
            if (worker_.joinable()) worker_.join();
            busy_ = false;
            if (answered) answered();
            if (!busy_) askNext();
        });
    });
}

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
    ask([this, installing]() -> std::function<void()> {
        std::string problem = install(installing);
        if (problem.empty()) return nullptr;
        return [this, problem = std::move(problem)] {
            if (prompts_.showError) prompts_.showError(kErrorMessage, problem);
        };
    });
}

void QRBJoystickServiceInstaller::checkKernelExtensionVersion() {
    // A service that was never installed is not offered at launch.
    if (!isKernelExtensionInstalled()) return;
    ask([this]() -> std::function<void()> {
        return [this, running = driver_.runningVersion()] { versionKnown(running); };
    });
}

void QRBJoystickServiceInstaller::versionKnown(const std::optional<std::string>& running) {
    // Only a running service can be older: the program's own is the one it starts.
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
