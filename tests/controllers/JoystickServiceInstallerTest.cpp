// Keeping the joystick service in step with the program, on the in-process driver: the launch
// check decides from what is installed, the running version against the program's and the version
// asked about before whether to ask, what answering does, and what is remembered; installing and
// uninstalling say what to run where administrator rights are needed; and none of it holds the
// routing thread while the service is slow to answer.

#include "HeldJoystickLookups.h"
#include "controllers/QRBJoystickServiceInstaller.h"
#include "core/QRBPreferences.h"
#include "foundation/RunLoop.h"
#include "platform/joystick/FakeJoystickDriver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Installation = devices::JoystickDriver::Installation;

constexpr const char* kOwn = "20261210";

Installation installed(bool program = true, bool rule = true) {
    Installation installation;
    installation.programInstalled = program;
    installation.permissionInstalled = rule;
    installation.programPath = "/opt/q/bin/quorbital-joystickd";
    installation.grantCommands = "sudo install -m 644 70-quorbital-uhid.rules /etc/udev/rules.d/";
    installation.revokeCommands = "sudo rm /etc/udev/rules.d/70-quorbital-uhid.rules";
    return installation;
}

struct Harness {
    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("prefs.plist")};
    QRBPreferences preferences{defaults};
    platform::FakeJoystickDriver driver;
    std::vector<std::string> questions;  // informative texts asked
    std::vector<std::string> errors;     // "message: description"
    bool answerOK = true;
    QRBJoystickServiceInstaller installer{driver,
                                          preferences,
                                          {[this](const std::string& message, const std::string& informative) {
                                               EXPECT_EQ(message, QRBJoystickServiceInstaller::kUpdateMessage);
                                               questions.push_back(informative);
                                               return answerOK;
                                           },
                                           [this](const std::string& message, const std::string& description) {
                                               errors.push_back(message + ": " + description);
                                           }}};

    Harness() {
        driver.setOwnVersion(kOwn);
        driver.setStartHandler([](double) { return std::string(); });
    }
    // The service's answers come back through the loop.
    void settle() {
        EXPECT_TRUE(foundation::RunLoop::main().runUntil([this] { return !installer.isBusy(); }, 10));
    }
};

TEST(JoystickServiceInstaller, LaunchCheckDecisionTable) {
    enum Answer { OK, Cancel };
    const std::optional<std::string> none;
    const struct Row {
        const char* what;
        Installation installation;
        std::optional<std::string> running;
        std::optional<std::string> stored;
        Answer answer;
        bool asks;
        int stops, starts;
        std::optional<std::string> storedAfter;
    } rows[] = {
        {"rule missing", installed(true, false), "20250101", none, OK, false, 0, 0, none},
        {"program missing", installed(false, true), "20250101", "1", OK, false, 0, 0, "1"},
        {"installed, none running", installed(), none, none, OK, false, 0, 0, none},
        {"equal", installed(), kOwn, none, OK, false, 0, 0, none},
        {"equal, another stored", installed(), kOwn, "20240101", OK, false, 0, 0, "20240101"},
        {"running is newer", installed(), "20270101", none, OK, false, 0, 0, none},
        {"older, never asked, OK", installed(), "20250101", none, OK, true, 1, 1, "20250101"},
        {"older, never asked, Cancel", installed(), "20250101", none, Cancel, true, 0, 0, "20250101"},
        {"older, asked about it, OK", installed(), "20250101", "20250101", OK, false, 0, 0, "20250101"},
        {"older, asked about it, Cancel", installed(), "20250101", "20250101", Cancel, false, 0, 0, "20250101"},
        {"older, asked about another, OK", installed(), "20250101", "20240101", OK, true, 1, 1, "20250101"},
        {"older, asked about another, Cancel", installed(), "20250101", "20240101", Cancel, true, 0, 0, "20250101"},
        {"older, does not tell its version", installed(), "0", none, OK, true, 1, 1, "0"},
        {"older by a point release", installed(), "20261210.0.1", none, OK, false, 0, 0, none},
        {"older by a beta", installed(), "20261210b1", none, Cancel, true, 0, 0, "20261210b1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Harness h;
        h.driver.setInstallation(row.installation);
        h.driver.setRunningVersion(row.running);
        if (row.stored) h.preferences.setLastKextInstallVersion(*row.stored);
        h.answerOK = row.answer == OK;

        h.installer.checkKernelExtensionVersion();
        h.settle();

        EXPECT_EQ(h.questions.size(), row.asks ? 1u : 0u);
        EXPECT_EQ(h.driver.stopCount(), row.stops);
        EXPECT_EQ(h.driver.startCount(), row.starts);
        EXPECT_EQ(h.preferences.lastKextInstallVersion(), row.storedAfter);
        EXPECT_TRUE(h.errors.empty()) << h.errors.front();
    }
}

TEST(JoystickServiceInstaller, TheQuestionNamesTheRunningVersionThenTheProgramsAndComesOnce) {
    Harness h;
    h.driver.setInstallation(installed());
    h.driver.setRunningVersion(std::string("20250101"));
    h.answerOK = false;
    h.installer.checkKernelExtensionVersion();
    h.settle();
    ASSERT_EQ(h.questions.size(), 1u);
    EXPECT_EQ(h.questions[0],
              "Quorbital needs to performs an update to its internal components.  You have version 20250101 and "
              "version 20261210 is available.\nPress OK to perform that update now, this will take a few seconds.");
    // The next launch finds the same service: not asked again.
    h.installer.checkKernelExtensionVersion();
    h.settle();
    EXPECT_EQ(h.questions.size(), 1u);
}

TEST(JoystickServiceInstaller, AFailedUpdateIsShownAndStillRemembered) {
    Harness h;
    h.driver.setInstallation(installed());
    h.driver.setRunningVersion(std::string("20250101"));
    h.driver.setStopError("quorbital-joystickd (process 42) did not stop within 5000 ms");
    h.installer.checkKernelExtensionVersion();
    h.settle();
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "Error: quorbital-joystickd (process 42) did not stop within 5000 ms");
    EXPECT_EQ(h.driver.startCount(), 0) << "the old service still holds the socket";
    EXPECT_EQ(h.preferences.lastKextInstallVersion(), "20250101");
}

TEST(JoystickServiceInstaller, InstallingAndUninstallingSayWhatNeedsAnAdministrator) {
    const struct Row {
        const char* what;
        Installation installation;
        std::optional<std::string> running;
        const char* startError;
        bool install;
        int stops, starts;
        std::string error;  // empty: no alert
    } rows[] = {
        {"install, nothing runs", installed(), std::nullopt, "", true, 0, 1, ""},
        {"install over an older one", installed(), "20250101", "", true, 1, 1, ""},
        {"install keeps a newer one", installed(), "20270101", "", true, 0, 1, ""},
        {"install, the rule is missing", installed(true, false), std::nullopt, "", true, 0, 0,
         std::string("Error: ") + QRBJoystickServiceInstaller::kRuleMissing +
             "sudo install -m 644 70-quorbital-uhid.rules /etc/udev/rules.d/"},
        {"install, the program is missing", installed(false, true), std::nullopt, "", true, 0, 0,
         "Error: The joystick service /opt/q/bin/quorbital-joystickd was not found. Install Quorbital again so that "
         "it is there."},
        {"install, the service does not come up", installed(), std::nullopt, "cannot open /dev/uhid", true, 0, 1,
         "Error: cannot open /dev/uhid"},
        {"uninstall stops it and names the rule", installed(), kOwn, "", false, 1, 0,
         std::string("Error: ") + QRBJoystickServiceInstaller::kRuleStays +
             "sudo rm /etc/udev/rules.d/70-quorbital-uhid.rules"},
        {"uninstall without a rule", installed(true, false), kOwn, "", false, 1, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Harness h;
        h.driver.setInstallation(row.installation);
        h.driver.setRunningVersion(row.running);
        const std::string startError = row.startError;
        h.driver.setStartHandler([startError](double) { return startError; });
        h.installer.installKernelExtension(row.install);
        h.settle();
        EXPECT_EQ(h.driver.stopCount(), row.stops);
        EXPECT_EQ(h.driver.startCount(), row.starts);
        if (row.error.empty()) {
            EXPECT_TRUE(h.errors.empty()) << h.errors.front();
        } else
            EXPECT_EQ(h.errors, std::vector<std::string>{row.error});
        EXPECT_TRUE(h.questions.empty());
        EXPECT_FALSE(h.preferences.lastKextInstallVersion()) << "only the launch check remembers a version";
    }
}

TEST(JoystickServiceInstaller, AServiceThatDoesNotAnswerHoldsNoRouting) {
    const struct Row {
        const char* what;
        void (*ask)(QRBJoystickServiceInstaller&);
        int stops, starts;
    } rows[] = {
        // At launch: the running version is asked, then the update offered and made.
        {"the launch check", [](QRBJoystickServiceInstaller& i) { i.checkKernelExtensionVersion(); }, 1, 1},
        // The preferences' check box: the old service is stopped before the program's starts.
        {"installing", [](QRBJoystickServiceInstaller& i) { i.installKernelExtension(true); }, 1, 1},
        {"uninstalling", [](QRBJoystickServiceInstaller& i) { i.installKernelExtension(false); }, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Harness h;
        h.driver.setInstallation(installed());
        h.driver.setRunningVersion(std::string("20250101"));
        HeldJoystickLookups service(h.driver);
        row.ask(h.installer);
        EXPECT_FALSE(service.released()) << "the routing thread waited for the service";
        EXPECT_TRUE(h.installer.isBusy());
        EXPECT_EQ(h.driver.stopCount(), 0);

        service.letGo();
        h.settle();
        EXPECT_EQ(h.driver.stopCount(), row.stops);
        EXPECT_EQ(h.driver.startCount(), row.starts);
    }
}

}  // namespace
