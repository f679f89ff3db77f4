// The windowed application's own object: launch in order (transformers, the documents' controller,
// starting minimised, then the joystick service check with its alerts), the help links opened as
// the desktop opens links, and the menu items it adds to each document window.
#include "UiTestSupport.h"

#include "core/QRBPreferences.h"
#include "foundation/Resources.h"
#include "platform/joystick/FakeJoystickDriver.h"
#include "support/TestSupport.h"
#include "ui/app/QRBAppDelegate.h"
#include "ui/app/QRBPrefsController.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBKeystrokePollerWindow.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/kit/ValueTransformers.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct Fixture {
    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("Quorbital.plist")};
    QRBPreferences preferences{defaults};
    platform::FakeJoystickDriver driver;
    // The joystick service's answers come back through the loop.
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};

    Fixture() {
        QRBPreferences::setupDefaults(defaults, QRBPreferences::runningVersion());
        devices::JoystickDriver::Installation installation;
        installation.programInstalled = true;
        installation.permissionInstalled = true;
        installation.programPath = "/usr/bin/quorbital-joystickd";
        installation.grantCommands =
            "sudo modprobe uhid\nsudo install -m 644 /usr/share/quorbital/70-quorbital-uhid.rules "
            "/etc/udev/rules.d/\nsudo udevadm control --reload && sudo udevadm trigger --sysname-match=uhid";
        driver.setInstallation(installation);
        driver.setOwnVersion("20261210");
        driver.setStartHandler([](double) { return std::string(); });
    }
};

void saveAlert(QWidget& dialog, const std::string& name) {
    uitest::spinUntil([&] { return dialog.isVisible(); }, 5);
    uitest::spinFor(0.1);
    std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
    const std::string path = std::string(QUORBITAL_SCREENSHOTS) + "/" + name + ".png";
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(path))) << path;
}

TEST(AppDelegate, LaunchPreparesTheApplicationThenOffersToReplaceAnOlderJoystickService) {
    const struct {
        bool hideAfterLaunch;
        int button;  // 0 OK, 1 Cancel
        int starts;
    } rows[] = {{false, 0, 1}, {true, 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button == 0 ? "OK" : "Cancel");
        Fixture f;
        f.defaults.setBool(row.hideAfterLaunch, "HideAfterLaunch");
        f.driver.setRunningVersion(std::string("20250101"));
        std::vector<std::string> shown;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            auto& alert = static_cast<ZZAlert&>(dialog);
            shown.push_back(alert.messageLabel()->text().toStdString());
            ASSERT_EQ(alert.buttons().size(), 2u);
            EXPECT_EQ(alert.buttons()[0]->text(), "OK");
            EXPECT_EQ(alert.buttons()[1]->text(), "Cancel");
            if (row.button == 0) saveAlert(alert, "joystick-service-update-alert");
            alert.buttons()[size_t(row.button)]->click();
        });
        ui::ModalPresenter::install(&presenter);
        {
            QRBAppDelegate delegate(f.preferences, f.driver);
            EXPECT_TRUE(QRBValueTransformer::valueTransformerForName("NSApplicationNameTransformer"));
            EXPECT_EQ(delegate.documents(), nullptr);
            delegate.applicationWillFinishLaunching();
            EXPECT_NE(delegate.documents(), nullptr);
            EXPECT_EQ(delegate.startsMinimised(), row.hideAfterLaunch);
            EXPECT_TRUE(shown.empty()) << "nothing is asked before the launch finishes";

            delegate.applicationDidFinishLaunching();
            // The running version comes back from the service's thread through the loop.
            EXPECT_TRUE(uitest::spinUntil([&] { return !shown.empty() && !delegate.isJoystickServiceBusy(); }, 10));
            EXPECT_EQ(shown, std::vector<std::string>{"Kernel Extension Update"});
            EXPECT_EQ(f.driver.startCount(), row.starts);
            EXPECT_EQ(f.preferences.lastKextInstallVersion(), "20250101");
        }
        ui::ModalPresenter::install(nullptr);
    }
}

TEST(AppDelegate, InstallingWithoutTheUdevRuleNamesTheCommandsInTheErrorAlert) {
    Fixture f;
    auto installation = f.driver.installation();
    installation.permissionInstalled = false;
    f.driver.setInstallation(installation);
    std::string message, informative;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        auto& alert = static_cast<ZZAlert&>(dialog);
        message = alert.messageLabel()->text().toStdString();
        informative = QTextDocumentFragment::fromHtml(alert.informativeLabel()->text()).toPlainText().toStdString();
        saveAlert(alert, "joystick-service-error-alert");
        alert.buttons()[0]->click();
    });
    ui::ModalPresenter::install(&presenter);
    QRBAppDelegate delegate(f.preferences, f.driver);
    EXPECT_FALSE(delegate.isKernelExtensionInstalled());
    delegate.installKernelExtension(true);
    EXPECT_TRUE(uitest::spinUntil([&] { return !message.empty(); }, 10));
    ui::ModalPresenter::install(nullptr);
    EXPECT_EQ(message, "Error");
    // The explanation, then the commands in lines of their own (the blank line between them is
    // the paragraph's end).
    std::string expected = QRBJoystickServiceInstaller::kRuleMissing + installation.grantCommands;
    expected.replace(expected.find("\n\n"), 2, "\n");
    EXPECT_EQ(informative, expected);
    EXPECT_EQ(f.driver.startCount(), 0);
}

TEST(AppDelegate, HelpLinksOpenTheInformationDictionarysAddresses) {
    Fixture f;
    QRBAppDelegate delegate(f.preferences, f.driver);
    std::vector<std::string> opened;
    delegate.setURLOpener([&](const QUrl& url) {
        opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        return true;
    });
    foundation::Dictionary info;
    info[QRBAppDelegate::kForumURLKey] = foundation::Value(std::string("https://forum.example/quorbital"));
    info[QRBAppDelegate::kFeedbackEmailURLKey] = foundation::Value(std::string("mailto:feedback@quorbital.example"));
    delegate.setInfoDictionary(info);

    const struct {
        const char* key;
        std::vector<std::string> opened;
    } rows[] = {
        {"", {}},
        {QRBAppDelegate::kDocumentationURLKey, {}},  // not in the dictionary
        {QRBAppDelegate::kForumURLKey, {"https://forum.example/quorbital"}},
    };
    for (const auto& row : rows) {
        opened.clear();
        delegate.navigateToURLUsingInfoKey(row.key);
        EXPECT_EQ(opened, row.opened) << row.key;
    }

    EXPECT_EQ(QRBAppDelegate::feedbackURL(info, "1.2 beta"),
              "mailto:feedback@quorbital.example?subject=Quorbital%20Feedback%20(version%201.2%20beta)");
    EXPECT_EQ(QRBAppDelegate::feedbackURL({}, "1.2"), std::nullopt);
    opened.clear();
    delegate.sendFeedbackEmail();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], *QRBAppDelegate::feedbackURL(info, foundation::Resources::shortVersion()));
    EXPECT_FALSE(QRBAppDelegate::infoDictionary().empty()) << "the shipped links are read";
}

TEST(AppDelegate, EachDocumentWindowGetsPreferencesAndTheHelpMenu) {
    Fixture f;
    QRBAppDelegate delegate(f.preferences, f.driver);
    std::vector<std::string> opened;
    delegate.setURLOpener([&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
    });
    QRBDocumentWindow window;
    delegate.addApplicationMenus(window);
    const struct {
        const char* action;
        const char* key;
    } links[] = {{"navigateToDocumentation", QRBAppDelegate::kDocumentationURLKey},
                 {"navigateToForum", QRBAppDelegate::kForumURLKey},
                 {"navigateToTwitter", QRBAppDelegate::kTwitterURLKey}};
    for (const auto& link : links) {
        auto* action = window.findChild<QAction*>(link.action);
        ASSERT_TRUE(action) << link.action;
        opened.clear();
        action->trigger();
        const foundation::Value* url = nullptr;
        if (auto found = QRBAppDelegate::infoDictionary().find(link.key);
            found != QRBAppDelegate::infoDictionary().end())
            url = &found->second;
        ASSERT_TRUE(url && url->stringValue()) << link.key;
        EXPECT_EQ(opened, std::vector<std::string>{*url->stringValue()}) << link.action;
    }
    ASSERT_TRUE(window.findChild<QAction*>("sendFeedbackEmail"));
    window.show();
    auto* help = window.findChild<QMenu*>("helpMenu");
    ASSERT_TRUE(help);
    help->popup(window.mapToGlobal(QPoint(20, 20)));
    saveAlert(*help, "help-menu");
    help->hide();

    auto* preferences = window.findChild<QAction*>("showPreferences");
    ASSERT_TRUE(preferences);
    // Shown in the menu, and typed: Ctrl+, on this desktop.
    EXPECT_EQ(preferences->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->trigger();
    EXPECT_TRUE(uitest::spinUntil([&] { return delegate.prefsWindowController().isVisible(); }, 5));
    QRBPrefsController* made = &delegate.prefsWindowController();
    preferences->trigger();
    EXPECT_EQ(&delegate.prefsWindowController(), made) << "one preferences window";
    made->close();

    auto* keyViewer = window.findChild<QAction*>("showKeyCodeHelper");
    ASSERT_TRUE(keyViewer);
    keyViewer->trigger();
    EXPECT_TRUE(uitest::spinUntil([&] { return delegate.keystrokePollerWindowController().isVisible(); }, 5));
    EXPECT_TRUE(delegate.keystrokePollerWindowController().poller().isPolling());
    delegate.keystrokePollerWindowController().close();
    EXPECT_FALSE(delegate.keystrokePollerWindowController().poller().isPolling());
}

TEST(AppDelegate, ThePreferencesCheckBoxInstallsAndUninstallsTheJoystickServiceAndShowsTheRealState) {
    const struct {
        const char* what;
        bool ruleInstalled;
        std::optional<std::string> running;
        int stops, starts;
        const char* alertStart;  // the informative text's start; empty: no alert
        bool checkedAfter;
    } rows[] = {
        // On → off: the service stops; the rule stays until an administrator removes it.
        {"uninstall", true, std::string("20261210"), 1, 0, QRBJoystickServiceInstaller::kRuleStays, true},
        // Off → on without the rule: nothing starts, the commands are shown, the box goes back off.
        {"install without the rule", false, std::nullopt, 0, 0, QRBJoystickServiceInstaller::kRuleMissing, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        auto installation = f.driver.installation();
        installation.permissionInstalled = row.ruleInstalled;
        installation.revokeCommands = "sudo rm /etc/udev/rules.d/70-quorbital-uhid.rules";
        f.driver.setInstallation(installation);
        f.driver.setRunningVersion(row.running);
        std::vector<std::string> informative;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            auto& alert = static_cast<ZZAlert&>(dialog);
            informative.push_back(
                QTextDocumentFragment::fromHtml(alert.informativeLabel()->text()).toPlainText().toStdString());
            alert.buttons()[0]->click();
        });
        ui::ModalPresenter::install(&presenter);
        QRBAppDelegate delegate(f.preferences, f.driver);
        QCheckBox* box = delegate.prefsWindowController().installKernelExtensionButton();
        EXPECT_FALSE(box->isHidden());
        EXPECT_EQ(box->isChecked(), row.ruleInstalled);
        box->click();
        EXPECT_TRUE(uitest::spinUntil([&] { return !informative.empty(); }, 10));
        ui::ModalPresenter::install(nullptr);
        EXPECT_EQ(f.driver.stopCount(), row.stops);
        EXPECT_EQ(f.driver.startCount(), row.starts);
        ASSERT_EQ(informative.size(), 1u);
        EXPECT_EQ(informative[0].rfind(std::string(row.alertStart).substr(0, 40), 0), 0u) << informative[0];
        EXPECT_EQ(box->isChecked(), row.checkedAfter);
        if (row.ruleInstalled) {
            delegate.showPreferences();
            saveAlert(delegate.prefsWindowController(), "preferences-joystick-service");
            delegate.prefsWindowController().close();
        }
    }
}

}  // namespace
