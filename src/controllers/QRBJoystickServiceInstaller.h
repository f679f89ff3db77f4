#pragma once
// Keeping the virtual-joystick service in step with the program: whether it is installed (its
// program, and the udev rule that lets it make joysticks), whether the one running is older than
// the program's own, and starting or stopping it. Nothing here runs with administrator rights:
// where they are needed (putting the udev rule in place or taking it away) the description of the
// failure says which commands to run.
//
// At launch a service left running by an older release is offered for replacement once per
// version of it: the version asked about is remembered in the preferences whatever the answer.
//
// Main thread only. What asks the service (its version, stopping and starting it) runs on a
// thread of the installer's own, one question after the other, and what it found comes back
// through the main run loop: a service that is stopped or slow to start holds no routing. The
// prompts are shown from the loop once the answer is there.

#include "controllers/devices/JoystickDriver.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QRBPreferences;

class QRBJoystickServiceInstaller {
public:
    static constexpr const char* kUpdateMessage = "Kernel Extension Update";
    static constexpr const char* kUpdateInformativeFormat =
        "Quorbital needs to performs an update to its internal components.  You have version %s and version %s is "
        "available.\nPress OK to perform that update now, this will take a few seconds.";
    static constexpr const char* kErrorMessage = "Error";
    static constexpr const char* kProgramMissingFormat =
        "The joystick service %s was not found. Install Quorbital again so that it is there.";
    static constexpr const char* kRuleMissing =
        "The joystick service needs the udev rule that lets it create joysticks (through /dev/uhid). Run these "
        "commands in a terminal, then try again:\n\n";
    static constexpr const char* kRuleStays =
        "The joystick service is stopped. Its udev rule stays until an administrator removes it with these "
        "commands:\n\n";
    // How long the service may take to come up, and to end.
    static constexpr double kStartTimeout = 5.0;
    static constexpr double kStopTimeout = 5.0;

    // What the user is shown: the update question (true when the user chose OK), and a failure.
    struct Prompts {
        std::function<bool(const std::string& message, const std::string& informative)> confirmUpdate;
        std::function<void(const std::string& message, const std::string& description)> showError;
    };

    QRBJoystickServiceInstaller(devices::JoystickDriver& driver, QRBPreferences& preferences, Prompts prompts);
    // Waits for a question under way: each is bounded by the driver's own deadlines.
    ~QRBJoystickServiceInstaller();
    QRBJoystickServiceInstaller(const QRBJoystickServiceInstaller&) = delete;
    QRBJoystickServiceInstaller& operator=(const QRBJoystickServiceInstaller&) = delete;

    // The service's program and its udev rule are both in place.
    bool isKernelExtensionInstalled() const;
    // Installing: a service older than the program's is stopped, then the program's is started
    // (one of the same or a newer version that runs is kept). Uninstalling: the running service is
    // stopped. Answers an empty text, or what went wrong and what to run about it. Waits for the
    // service: any thread but the main one.
    std::string install(bool install);
    // install() on the installer's thread, with a failure shown in the "Error" alert once it is
    // known.
    void installKernelExtension(bool install);
    // The launch check: when the service is installed and the running one is older than the
    // program's, asks (unless this version was asked about) and on OK replaces it; then remembers
    // the running version. The running version is asked on the installer's thread.
    void checkKernelExtensionVersion();
    // A question to the service is under way or waits its turn.
    bool isBusy() const { return busy_; }

private:
    // Work for the installer's thread; what it answers is run on the main loop afterwards.
    using Question = std::function<std::function<void()>()>;
    void ask(Question question);
    void askNext();
    void versionKnown(const std::optional<std::string>& running);

    devices::JoystickDriver& driver_;
    QRBPreferences& preferences_;
    Prompts prompts_;
    std::deque<Question> questions_;
    bool busy_ = false;
    std::thread worker_;
    // Gone with the installer: an answer that comes back after is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
