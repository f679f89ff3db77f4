// The preferences window over defaults of the test's own: each control writes its setting,
// "Restore Defaults" puts back exactly the initial values, "Restore Warnings" removes exactly the
// silenced warnings, and only a map file becomes the global map.
#include "UiTestSupport.h"

#include "core/QRBPreferences.h"
#include "support/TestSupport.h"
#include "ui/app/QRBPrefsController.h"
#include "ui/kit/ModalPresenter.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using Kind = QRBPrefsController::Kind;

class PreferencesWindow : public ::testing::Test {
public:
    void SetUp() override {
        defaults = std::make_unique<foundation::UserDefaults>(dir.file("Quorbital.plist"));
        QRBPreferences::setupDefaults(*defaults, QRBPreferences::runningVersion());
        preferences = std::make_unique<QRBPreferences>(*defaults);
        window = std::make_unique<QRBPrefsController>(*defaults, *preferences);
    }
    void TearDown() override { ui::ModalPresenter::install(nullptr); }

    // Answers every modal question with `script` and collects the alerts' texts.
    void answer(std::function<void(QDialog&)> script = {}) {
        presenter = std::make_unique<ui::ScriptedModalPresenter>([this, script](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) alerts.push_back(box->text().toStdString());
            if (script) script(dialog);
        });
        ui::ModalPresenter::install(presenter.get());
    }

    testsupport::TempDir dir;
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::unique_ptr<QRBPreferences> preferences;
    std::unique_ptr<QRBPrefsController> window;
    std::unique_ptr<ui::ScriptedModalPresenter> presenter;
    std::vector<std::string> alerts;
};

bool midiNotesLogged(const foundation::UserDefaults& defaults) {
    auto domains = defaults.dictionaryForKey("LogDomains");
    if (!domains) return false;
    auto found = domains->find(QRBPrefsController::kMIDINotesLogDomain);
    return found != domains->end() && found->second.boolValue().value_or(false);
}

// Moves a control away from what it shows and answers whether its setting followed.
void changeAndCheck(const QRBPrefsController::Control& control, QWidget* widget, foundation::UserDefaults& defaults) {
    switch (control.kind) {
    case Kind::Boolean: {
        auto* box = qobject_cast<QCheckBox*>(widget);
        ASSERT_TRUE(box);
        const bool before = defaults.boolForKey(control.key);
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ(defaults.boolForKey(control.key), !before);
        break;
    }
    case Kind::LogDomain: {
        auto* box = qobject_cast<QCheckBox*>(widget);
        ASSERT_TRUE(box);
        EXPECT_FALSE(midiNotesLogged(defaults));
        box->click();
        EXPECT_TRUE(midiNotesLogged(defaults));
        break;
    }
    case Kind::Integer: {
        auto* spin = qobject_cast<QSpinBox*>(widget);
        ASSERT_TRUE(spin);
        EXPECT_EQ(spin->value(), defaults.integerForKey(control.key));
        spin->setValue(static_cast<int>(control.maximum));
        EXPECT_EQ(defaults.integerForKey(control.key), static_cast<int64_t>(control.maximum));
        break;
    }
    case Kind::Real: {
        auto* spin = qobject_cast<QDoubleSpinBox*>(widget);
        ASSERT_TRUE(spin);
        EXPECT_EQ(spin->value(), defaults.doubleForKey(control.key));
        spin->setValue(7.5);
        EXPECT_EQ(defaults.floatForKey(control.key), 7.5f);
        break;
    }
    }
}

TEST_F(PreferencesWindow, EachControlShowsAndWritesItsSetting) {
    for (const auto& control : QRBPrefsController::controls()) {
        SCOPED_TRACE(control.key);
        QWidget* widget = window->controlForKey(control.key);
        ASSERT_TRUE(widget);
        changeAndCheck(control, widget, *defaults);
    }
    // Another domain logged before keeps its entry when the check box writes its own.
    foundation::Dictionary domains{{"Other", foundation::Value(true)}};
    defaults->setObject(foundation::Value(domains), "LogDomains");
    window->reloadControls();
    qobject_cast<QCheckBox*>(window->controlForKey("LogDomains"))->click();
    EXPECT_EQ(defaults->dictionaryForKey("LogDomains")->at("Other").boolValue(), true);
}

TEST_F(PreferencesWindow, RestoreDefaultsPutsBackTheInitialValuesAndNothingElse) {
    answer();
    for (const auto& control : QRBPrefsController::controls())
        changeAndCheck(control, window->controlForKey(control.key), *defaults);
    defaults->setString("/maps/old.map", "GlobalMapPath");
    defaults->setBool(true, "DontWarnOnMIDITemplateEditionDelete");
    defaults->setBool(true, "WiimotePairingAutostart");

    window->findChild<QPushButton*>("resetPreferences")->click();
    EXPECT_EQ(alerts, std::vector<std::string>{QRBPrefsController::kFactorySettingsRestored});
    const foundation::Dictionary& initial = foundation::UserDefaultsController::shared().initialValues();
    EXPECT_EQ(initial.size(), QRBPreferences::initialValueKeys().size());
    for (const auto& [key, value] : initial) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(defaults->objectForKey(key) == value);
    }
    EXPECT_TRUE(defaults->boolForKey("DontWarnOnMIDITemplateEditionDelete"));
    EXPECT_TRUE(defaults->boolForKey("WiimotePairingAutostart"));
    // The window shows what was restored.
    EXPECT_EQ(qobject_cast<QSpinBox*>(window->controlForKey("DefaultOSCPort"))->value(), 8000);
    EXPECT_EQ(window->globalMapField()->text(), "");
}

TEST_F(PreferencesWindow, RestoreWarningsRemovesOnlyTheSilencedWarnings) {
    answer();
    const char* warnings[] = {"DontWarnOnEventSourceUsageBeforeDeletion", "DontWarnOnMultipleMIDIElementsDeletion",
                              "DontWarnOnMIDITemplateEditionDelete"};
    const char* others[] = {"DontWarn", "dontwarnonlowercase", "XDontWarnOnPrefixed", "DisableKeyRepeat"};
    for (const char* key : warnings) defaults->setBool(true, key);
    for (const char* key : others) defaults->setBool(true, key);

    window->findChild<QPushButton*>("resetWarnings")->click();
    EXPECT_EQ(alerts, std::vector<std::string>{QRBPrefsController::kWarningsRestored});
    for (const char* key : warnings) EXPECT_TRUE(defaults->objectForKey(key).isNull()) << key;
    for (const char* key : others) EXPECT_TRUE(defaults->boolForKey(key)) << key;
}

TEST_F(PreferencesWindow, OnlyAConfirmedMapFileBecomesTheGlobalMap) {
    for (const char* name : {"controllers.map", "notes.txt"}) std::ofstream(dir.file(name)) << "x";
    struct Case {
        const char* name;
        const char* file;
        bool confirm;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"a map file", "controllers.map", true, dir.file("controllers.map")},
        {"cancelled", "controllers.map", false, std::nullopt},
        {"another kind of file", "notes.txt", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->removeObjectForKey("GlobalMapPath");
        int presented = 0;
        answer([&](QDialog& dialog) {
            auto* panel = qobject_cast<QFileDialog*>(&dialog);
            ASSERT_TRUE(panel);
            ++presented;
            EXPECT_EQ(panel->nameFilters(), QStringList{"Map files (*.map)"});
            EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
            panel->setDirectory(QString::fromStdString(dir.path()));
            panel->selectFile(QString::fromStdString(dir.file(c.file)));
            if (c.confirm)
                static_cast<QDialog*>(panel)->accept();
            else
                panel->reject();
        });
        window->findChild<QPushButton*>("chooseGlobalMap")->click();
        EXPECT_EQ(presented, 1);
        EXPECT_EQ(preferences->globalMapPath(), c.stored);
    }
}

}  // namespace
