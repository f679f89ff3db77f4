// Pictures of the key combinations, scripts and delays panes with a few rows each, the row's
// application menu open, and the key combination dialog the pane opens, for a person to look at.
#include "DocumentWindowTestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "controllers/QRBScriptEventSource.h"
#include "controllers/QRBScriptManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "document/QRBManager.h"
#include "features/QRBDelayEventSource.h"
#include "features/QRBTimeEventsManager.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "platform/desktop/FakeKeyboard.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBKeyComboDialogWindow.h"
#include "ui/parameters/AppleScriptViewController.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBTimeEventsViewController.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

TEST(ParametersPanesPictures, KeyCombosScriptsAndDelays) {
    // Key texts as a US keyboard names them.
    const devices::DeviceLayers previous = devices::DeviceLayers::current();
    devices::DeviceLayers layers = previous;
    layers.keyboard = std::make_shared<platform::FakeKeyboard>(platform::XkbKeymap::fromNames("us"));
    devices::DeviceLayers::install(layers);
    uitest::PictureManager filled;
    foundation::UserDefaults& defaults = filled.defaults;
    const QRBManagerPtr& manager = filled.manager;
    struct ComboRow {
        uint16_t code;
        uint64_t flags;
        const char* memo;
        const char* app;
    };
    for (const ComboRow& r :
         {ComboRow{17, 0x60000, "new terminal tab", "Terminal"}, ComboRow{48, 0x100000, nullptr, nullptr},
          ComboRow{1, 0x40000, "save the set", "Ardour"}, ComboRow{49, 0, "play / stop", nullptr}}) {
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        combo->setKeyCombo({r.flags, r.code});
        if (r.memo) combo->setMemo(std::string(r.memo));
        if (r.app) combo->setTargetApp(std::string(r.app));
        manager->keyEventManager()->insertObject(combo, manager->keyEventManager()->countOfKeyCombos());
    }
    manager->keyEventManager()->setTargetAppName(std::string("Ardour"));
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"lights on", "curl -s http://stage.local/on"},
                                     {"next slide", "xdotool key Right\nnotify-send \"Slide\""},
                                     {"backup", "cp -r \"$HOME/sets\" /media/backup/"}}) {
        auto script = std::make_shared<QRBScriptEventSource>();
        script->setName(std::string(name));
        script->setScriptSource(std::string(text));
        manager->scriptManager()->insertObject(script, manager->scriptManager()->countOfAppleScripts());
    }
    for (const auto& [seconds, memo] :
         {std::pair<double, const char*>{0.0125, "flam"}, {0.25, "echo"}, {1.5, nullptr}, {4.0, "fade out"}}) {
        auto delay = std::make_shared<QRBDelayEventSource>();
        delay->setDelayInterval(seconds);
        if (memo) delay->setMemo(std::string(memo));
        manager->timeEventsManager()->insertObject(delay, manager->timeEventsManager()->countOfDelays());
    }
    filled.finishFilling();
    KeyCombosViewController::setRunningApplicationsSource([] {
        return std::vector<std::string>{"Terminal", "Ardour", "Carla", "Firefox"};
    });

    const auto save = uitest::saveScreenshot;
    {
        QRBParametersController parameters(defaults);
        parameters.setOscManager(manager);
        parameters.setDocumentDisplayName(std::string("Live set"));
        parameters.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters.window()));
        parameters.window()->resize(760, 460);

        parameters.setDisplayedControllerIdentifier(std::string(KeyCombosViewController::kIdentifier));
        auto* keys = dynamic_cast<KeyCombosViewController*>(parameters.displayedController());
        ASSERT_NE(keys, nullptr);
        keys->keyCombosController().setSelectedObjects(
            {keys->keyCombosController().arrangedObjects()[1], keys->keyCombosController().arrangedObjects()[2]});
        uitest::spinFor(0.2);
        save(parameters.window()->grab(), "parameters-key-combos");
        std::unique_ptr<QMenu> menu(keys->targetAppMenuForRow(1));
        menu->popup(parameters.window()->mapToGlobal(QPoint(520, 120)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
        save(menu->grab(), "parameters-key-combo-app-menu");
        menu->hide();

        // The recording dialog as the pane opens it on the last selected combination; closed
        // without a key, it changes nothing.
        ui::ScriptedModalPresenter presenter([&](QDialog& window) {
            ASSERT_NE(dynamic_cast<QRBKeyComboDialogWindow*>(&window), nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            uitest::spinFor(0.1);
            save(window.grab(), "key-combo-recording");
        });
        ui::ModalPresenter::install(&presenter);
        keys->editKeyCombo();
        ui::ModalPresenter::install(nullptr);
        EXPECT_EQ(presenter.presented(), 1);

        parameters.setDisplayedControllerIdentifier(std::string(AppleScriptViewController::kIdentifier));
        auto* scripts = dynamic_cast<AppleScriptViewController*>(parameters.displayedController());
        ASSERT_NE(scripts, nullptr);
        scripts->scriptsController().setSelectedObjects({scripts->scriptsController().arrangedObjects()[1]});
        scripts->compileAppleScript();
        // The shell's answer comes through the program's run loop.
        foundation::RunLoop::main().runUntil([&] { return !scripts->resultLabel()->text().isEmpty(); }, 10.0);
        uitest::spinFor(0.2);
        save(parameters.window()->grab(), "parameters-scripts");

        parameters.setDisplayedControllerIdentifier(std::string(QRBTimeEventsViewController::kIdentifier));
        auto* delays = dynamic_cast<QRBTimeEventsViewController*>(parameters.displayedController());
        ASSERT_NE(delays, nullptr);
        delays->newEventSource();
        uitest::spinFor(0.2);
        save(parameters.window()->grab(), "parameters-delays-new");
    }
    KeyCombosViewController::setRunningApplicationsSource(nullptr);
    manager->close();
    devices::DeviceLayers::install(previous);
}
