// The devices pane of the parameters window and its panels, on the in-process MIDI system, Wii
// remotes and tablet daemon launcher: which panel shows and is remembered, MIDI port lists that
// follow the machine (whatever thread tells of a change), the tablet's mode and hot key reaching
// the daemons, and the Wii remotes' pairing, status and calibration window.
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "KeyComboDialogTestSupport.h"
#include "UiTestSupport.h"

#include "controllers/QRBWKStatusEventHandler.h"
#include "controllers/QRBWKTUIOCalibrationHandler.h"
#include "controllers/QRBWacomManager.h"
#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "controllers/SRKeyCodeTransformer.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/QRBPreferences.h"
#include "document/QRBManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "midi/QRBMIDIManager.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "platform/midi/FakeMidiBackend.h"
#include "platform/tablet/FakeTabletDaemonLauncher.h"
#include "platform/wii/FakeWiiRemoteBackend.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBStatusBarController.h"
#include "ui/parameters/MIDIEndpointItem.h"
#include "ui/parameters/QRBDevicesController.h"
#include "ui/parameters/QRBMIDIDeviceViewController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBSpaceNavigatorViewController.h"
#include "ui/parameters/QRBTUIODeviceViewController.h"
#include "ui/parameters/QRBWacomViewController.h"
#include "ui/parameters/QRBWiiRemoteController.h"
#include "zz/ZZHeartbeat.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

constexpr double kWait = 5.0;
const char* const kWacomKeys[] = {"WacomMouseLockMode", "WacomKeyCode", "WacomModifiers"};

// A calibration window stand-in: counts the windows opened and lets the test end them.
class FakeCalibrationOpener : public QRBWiiCalibrationOpener {
public:
    QWidget* openCalibrationWindow(const std::vector<QRBWiiRemotePtr>& remotes, QWidget*,
                                   std::function<void()> didEnd) override {
        opened.push_back(remotes);
        window = std::make_unique<QWidget>();
        window->show();
        end = std::move(didEnd);
        return window.get();
    }
    void close() {
        window.reset();
        if (auto callback = std::exchange(end, nullptr)) callback();
    }

    std::vector<std::vector<QRBWiiRemotePtr>> opened;
    std::unique_ptr<QWidget> window;
    std::function<void()> end;
};

class DevicesPane : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : kWacomKeys) foundation::UserDefaults::standard().removeObjectForKey(key);
        QRBPreferences::sharedPreferences().setWiiAddressMappings(std::nullopt);
        tarn = TarnMIDIManager::create(midi);
        TarnMIDIManager::setShared(tarn);
        devices::DeviceLayers layers;
        layers.wiiRemotes = wii;
        layers.tabletDaemon = launcher;
        devices::DeviceLayers::install(layers);
        defaults = std::make_unique<foundation::UserDefaults>(dir.file("Quorbital.plist"));
        manager = makeManager();
        parameters = std::make_unique<QRBParametersController>(*defaults);
        parameters->setOscManager(manager);
        parameters->setStatusBarController(&status);
    }
    void TearDown() override {
        ui::ModalPresenter::install(nullptr);
        QRBWiiRemoteController::setCalibrationOpener(nullptr);
        parameters.reset();
        for (const QRBManagerPtr& m : managers) m->close();
        managers.clear();
        midi->drain();
        foundation::RunLoop::main().runUntil(foundation::RunLoop::main().now() + 0.02);
        devices::DeviceLayers::reset();
        TarnMIDIManager::setShared(nullptr);
        for (const char* key : kWacomKeys) foundation::UserDefaults::standard().removeObjectForKey(key);
        QRBPreferences::sharedPreferences().setWiiAddressMappings(std::nullopt);
    }

    QRBManagerPtr makeManager() {
        QRBManagerPtr m = QRBManager::create();
        // Grouped by event as in the program; the tests close each event's group themselves.
        m->setUndoManager(std::make_shared<foundation::UndoManager>());
        managers.push_back(m);
        return m;
    }
    QRBDevicesController* pane() {
        parameters->showWindow();
        return dynamic_cast<QRBDevicesController*>(parameters->displayedController());
    }
    // Picks the kind in the list, as a click does.
    template <class Panel> Panel* show(const std::string& name) {
        QRBDevicesController* devices = pane();
        EXPECT_NE(devices, nullptr);
        if (!devices) return nullptr;
        for (int row = 0; row < devices->deviceTypesView()->count(); ++row)
            if (devices->deviceTypesView()->item(row)->text().toStdString() == name)
                devices->deviceTypesView()->setCurrentRow(row);
        auto* panel = dynamic_cast<Panel*>(devices->displayedController());
        EXPECT_NE(panel, nullptr) << name;
        return panel;
    }
    bool runUntil(const std::function<bool()>& predicate) {
        return foundation::RunLoop::main().runUntil(predicate, kWait);
    }

    testsupport::TempDir dir;
    std::shared_ptr<platform::FakeMidiBackend> midi = std::make_shared<platform::FakeMidiBackend>();
    std::shared_ptr<TarnMIDIManager> tarn;
    std::shared_ptr<platform::FakeWiiRemoteBackend> wii = std::make_shared<platform::FakeWiiRemoteBackend>();
    std::shared_ptr<platform::FakeTabletDaemonLauncher> launcher =
        std::make_shared<platform::FakeTabletDaemonLauncher>();
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::vector<QRBManagerPtr> managers;
    QRBManagerPtr manager;
    QRBStatusBarController status;
    std::unique_ptr<QRBParametersController> parameters;
};

// ---- the pane -----------------------------------------------------------------------------------

TEST_F(DevicesPane, IsTheDefaultPaneAndShowsThePanelSavedLast) {
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        std::set<size_t> selection;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, {}, std::nullopt},
        {"a panel of the list", "QRBTUIODeviceViewController", {2}, "QRBTUIODeviceViewController"},
        {"a name the list does not have", "QRBJoystickViewController", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.saved)
            defaults->setString(*c.saved, QRBDevicesController::kDisplayedIdentifierKey);
        else
            defaults->removeObjectForKey(QRBDevicesController::kDisplayedIdentifierKey);
        QRBParametersController window(*defaults);
        window.setOscManager(manager);
        window.showWindow();
        auto* devices = dynamic_cast<QRBDevicesController*>(window.displayedController());
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->selectionIndexes(), c.selection);
        EXPECT_EQ(devices->displayedControllerIdentifier(), c.shown);
        EXPECT_EQ(defaults->stringForKey(QRBDevicesController::kDisplayedIdentifierKey), c.saved);
    }
}

TEST_F(DevicesPane, PickingAKindShowsItsPanelAndRemembersIt) {
    QRBDevicesController* devices = pane();
    ASSERT_NE(devices, nullptr);
    std::vector<std::string> names;
    for (const auto& info : devices->deviceTypes()) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"MIDI", "SpaceNavigator", "TUIO", "Wacom Tablet", "Wiimote"}));

    ASSERT_NE(show<QRBWacomViewController>("Wacom Tablet"), nullptr);
    EXPECT_EQ(devices->displayedControllerIdentifier(), "QRBWacomViewController");
    EXPECT_EQ(defaults->stringForKey(QRBDevicesController::kDisplayedIdentifierKey), "QRBWacomViewController");
    EXPECT_EQ(devices->displayedController()->parentWidget(), devices->containerView());

    // Each pick makes a new panel; the one before goes.
    QPointer<QRBDeviceViewController> before = devices->displayedController();
    ASSERT_NE(show<QRBMIDIDeviceViewController>("MIDI"), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(devices->findControllerInfoWithIdentifier("QRBWiiRemoteController")->name, "Wiimote");
    EXPECT_EQ(devices->findControllerInfoWithIdentifier("NSObject"), nullptr);
}

TEST_F(DevicesPane, ShowingARemoteFromElsewhereLeavesTheListAlone) {
    ASSERT_NE(show<QRBMIDIDeviceViewController>("MIDI"), nullptr);
    const QRBWiiRemotePtr third = manager->wiiManager()->wiimoteWithSlot(3);
    parameters->displayWiimote(third);
    QRBDevicesController* devices = pane();
    auto* panel = dynamic_cast<QRBWiiRemoteController*>(devices->displayedController());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->selectedWiimotes(), std::vector<QRBWiiRemotePtr>{third});
    EXPECT_EQ(devices->selectionIndexes(), std::set<size_t>{0});
    EXPECT_EQ(defaults->stringForKey(QRBDevicesController::kDisplayedIdentifierKey), "QRBMIDIDeviceViewController");
}

// ---- MIDI ---------------------------------------------------------------------------------------

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<MIDIEndpointItem>>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->displayName());
    return names;
}

TEST_F(DevicesPane, AMIDISetupChangeRebuildsTheItemsOnTheMainThreadVirtualOnesFirst) {
    auto* panel = show<QRBMIDIDeviceViewController>("MIDI");
    ASSERT_NE(panel, nullptr);
    const std::string in = manager->midiManager()->virtualDestination()->displayName();
    EXPECT_EQ(namesOf(panel->outputItems()), std::vector<std::string>{"Quorbital Out"});
    EXPECT_EQ(namesOf(panel->inputItems()), std::vector<std::string>{in});

    // Interfaces plugged in: the system tells of it on its own thread.
    midi->plug(platform::FakeMidiBackend::Kind::Source, "Keys", 1101);
    midi->plug(platform::FakeMidiBackend::Kind::Destination, "Synth", 1102);
    midi->drain();
    ASSERT_TRUE(runUntil([&] { return panel->outputItems().size() == 2 && panel->inputItems().size() == 2; }));
    EXPECT_EQ(namesOf(panel->outputItems()), (std::vector<std::string>{"Quorbital Out", "Synth"}));
    EXPECT_EQ(namesOf(panel->inputItems()), (std::vector<std::string>{in, "Keys"}));
    EXPECT_NE(dynamic_cast<MIDIVirtualSourceEndpointItem*>(panel->outputItems()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<MIDIVirtualDestinationEndpointItem*>(panel->inputItems()[0].get()), nullptr);
    EXPECT_EQ(panel->inputsTableView()->model()->rowCount(), 2);

    // A notice posted on another thread leaves the items alone there; the main loop rebuilds.
    const MIDIEndpointItem* itemBefore = panel->outputItems()[0].get();
    std::thread poster([] {
        for (int i = 0; i < 3; ++i)
            foundation::NotificationCenter::defaultCenter().post(TarnMIDIManager::kSetupChangedNotification);
    });
    poster.join();
    EXPECT_EQ(panel->outputItems()[0].get(), itemBefore);
    ASSERT_TRUE(runUntil([&] { return panel->outputItems()[0].get() != itemBefore; }));
    EXPECT_EQ(namesOf(panel->outputItems()), (std::vector<std::string>{"Quorbital Out", "Synth"}));

    // A port that goes stays listed for the documents that use it, after the virtual one.
    midi->unplug(tarn->realDestinations()[0]->midiEndpointRef());
    midi->drain();
    ASSERT_TRUE(runUntil([&] { return !static_cast<MIDIRealEndpointItem&>(*panel->outputItems()[1]).isOnline(); }));
    EXPECT_NE(dynamic_cast<MIDIVirtualSourceEndpointItem*>(panel->outputItems()[0].get()), nullptr);
}

TEST_F(DevicesPane, WithoutAMIDISystemThePanelSaysSoAndWhy) {
    // With one: no word, the tables work.
    auto* panel = show<QRBMIDIDeviceViewController>("MIDI");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->unavailableLabel()->isHidden());
    EXPECT_TRUE(panel->outputsTableView()->isEnabled());

    // Started where neither JACK nor ALSA runs.
    TarnMIDIManager::setShared(TarnMIDIManager::create(nullptr));
    midi::MidiBackend::setOffReason("no JACK server and no ALSA sequencer");
    panel->rebuildItemArrays();
    midi::MidiBackend::setOffReason("");
    EXPECT_FALSE(panel->unavailableLabel()->isHidden());
    EXPECT_EQ(panel->unavailableLabel()->text().toStdString(),
              "MIDI is unavailable: no JACK server and no ALSA sequencer.");
    EXPECT_FALSE(panel->outputsTableView()->isEnabled());
    EXPECT_FALSE(panel->inputsTableView()->isEnabled());
    uitest::saveScreenshot(panel->grab(), "devices-midi-unavailable");
}

TEST_F(DevicesPane, ACheckBoxChoosesThePortThroughTheManagerAsOneUndoStep) {
    midi->plug(platform::FakeMidiBackend::Kind::Source, "Keys", 1201);
    midi->drain();
    ASSERT_TRUE(runUntil([&] { return tarn->realSources().size() == 1; }));
    auto* panel = show<QRBMIDIDeviceViewController>("MIDI");
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->inputItems().size(), 2u);
    QAbstractItemModel* inputs = panel->inputsTableView()->model();
    QAbstractItemModel* outputs = panel->outputsTableView()->model();
    EXPECT_EQ(inputs->data(inputs->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);

    auto undo = manager->undoManager();
    ASSERT_TRUE(inputs->setData(inputs->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    undo->closeEventGroup();
    EXPECT_EQ(manager->midiManager()->activeRealSources().size(), 1u);
    EXPECT_EQ(inputs->data(inputs->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(undo->undoActionName(), "Enable MIDI Input Port");

    const bool sourceWas = manager->midiManager()->isVirtualSourceActive();
    ASSERT_TRUE(outputs->setData(outputs->index(0, 0), sourceWas ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
    undo->closeEventGroup();
    EXPECT_EQ(manager->midiManager()->isVirtualSourceActive(), !sourceWas);

    undo->undo();
    undo->undo();
    EXPECT_TRUE(manager->midiManager()->activeRealSources().empty());
    EXPECT_EQ(manager->midiManager()->isVirtualSourceActive(), sourceWas);
    EXPECT_EQ(inputs->data(inputs->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// ---- the pen tablet -----------------------------------------------------------------------------

TEST_F(DevicesPane, ANewHotKeySetsModeTwoRetitlesItsItemAndRestartsEveryRoutingDocumentsDaemon) {
    QRBPreferences& preferences = QRBPreferences::sharedPreferences();
    preferences.setWacomMouseLockMode(0);
    // Two routing documents and a paused one, each with its daemon aimed at its port.
    QRBManagerPtr other = makeManager();
    QRBManagerPtr paused = makeManager();
    for (const auto& [m, port] : {std::pair{manager, 9001}, std::pair{other, 9002}, std::pair{paused, 9003}})
        m->wacomManager()->setTargetURL("osc.udp://127.0.0.1:" + std::to_string(port));
    manager->setRunning(true);
    other->setRunning(true);
    paused->wacomManager()->stop();
    parameters->setRoutingManagers([&] { return std::vector<QRBManagerPtr>{manager, other, paused}; });
    const size_t launchedBefore = launcher->launched().size();

    auto* panel = show<QRBWacomViewController>("Wacom Tablet");
    ASSERT_NE(panel, nullptr);
    QComboBox* popup = panel->wacomModePopup();
    const int hotKeyItem = panel->indexOfItemWithTag(QRBWacomViewController::kTagHotKey);
    auto* items = qobject_cast<QStandardItemModel*>(popup->model());
    ASSERT_NE(items, nullptr);
    // No hot key yet: its mode cannot be chosen.
    EXPECT_EQ(popup->itemText(hotKeyItem).toStdString(), "No User Defined Hotkey");
    EXPECT_FALSE(items->item(hotKeyItem)->isEnabled());
    EXPECT_EQ(popup->currentData().toInt(), 0);

    // The record item opens the dialog, where the user types Command-Space and closes it.
    const uint64_t command = 0x100000;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&dialog);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(uitest::typeKeyCombo(*window, 49, command));
        window->doneButton()->click();
    });
    ui::ModalPresenter::install(&presenter);
    popup->setCurrentIndex(panel->indexOfItemWithTag(QRBWacomViewController::kTagRecordHotKey));
    emit popup->activated(popup->currentIndex());
    EXPECT_EQ(presenter.presented(), 1);

    EXPECT_EQ(preferences.wacomMouseLockMode(), 2);
    EXPECT_EQ(preferences.wacomHotKey(), (detail::KeyCombo{command, 49}));
    EXPECT_EQ(popup->itemText(hotKeyItem).toStdString(), cocoaKeyComboString(command, 49));
    EXPECT_TRUE(items->item(hotKeyItem)->isEnabled());
    EXPECT_EQ(popup->currentData().toInt(), QRBWacomViewController::kTagHotKey);

    // The running documents' daemons restart with the new command line; the paused one waits.
    const auto& launched = launcher->launched();
    ASSERT_EQ(launched.size(), launchedBefore + 2);
    std::set<std::string> targets;
    for (size_t i = launchedBefore; i < launched.size(); ++i) {
        const std::vector<std::string>& arguments = launched[i]->arguments;
        ASSERT_EQ(arguments.size(), 10u);
        targets.insert(arguments[1]);
        EXPECT_EQ(std::vector<std::string>(arguments.begin() + 2, arguments.end()),
                  (std::vector<std::string>{"-MouseLockMode", "2", "-KeyCode", "49", "-ModifierFlags", "1048576",
                                            "-HeartbeatName", ZZHeartbeatProcessName()}));
    }
    EXPECT_EQ(targets, (std::set<std::string>{"osc.udp://127.0.0.1:9001", "osc.udp://127.0.0.1:9002"}));
    EXPECT_TRUE(launched[launchedBefore - 3]->wasTerminated());
    EXPECT_FALSE(paused->wacomManager()->task());
}

TEST_F(DevicesPane, AHotKeyWithoutAModifierIsRefusedAndLeavesTheModeAlone) {
    QRBPreferences& preferences = QRBPreferences::sharedPreferences();
    preferences.setWacomMouseLockMode(1);
    auto* panel = show<QRBWacomViewController>("Wacom Tablet");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->keyComboDialog().requiresModifiers());
    // A plain Space: refused in an alert over the dialog, which the user then closes.
    std::vector<std::string> alerts;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        if (auto* alert = dynamic_cast<ZZAlert*>(&dialog)) {
            alerts.push_back(alert->messageLabel()->text().toStdString());
            alert->buttons().front()->click();
            return;
        }
        auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&dialog);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(uitest::typeKeyCombo(*window, 49, 0));
        EXPECT_TRUE(window->isVisible()) << "the dialog stays open for another try";
        window->doneButton()->click();
    });
    ui::ModalPresenter::install(&presenter);
    panel->keyComboUseCombo(QRBWacomViewController::kTagRecordHotKey);
    EXPECT_EQ(alerts, std::vector<std::string>{"This key combo needs at least one modifier"});
    EXPECT_EQ(preferences.wacomMouseLockMode(), 1);
    EXPECT_EQ(preferences.wacomHotKey(), (detail::KeyCombo{0, 0}));
    EXPECT_EQ(panel->wacomModePopup()->itemText(panel->indexOfItemWithTag(QRBWacomViewController::kTagHotKey)),
              "No User Defined Hotkey");
    EXPECT_EQ(panel->wacomModePopup()->currentData().toInt(), 1) << "the pop-up shows the mode in use again";
}

TEST_F(DevicesPane, TheModePopUpStoresModesAndLogsAnUnknownTag) {
    QRBPreferences& preferences = QRBPreferences::sharedPreferences();
    preferences.setWacomMouseLockMode(1);
    preferences.setWacomHotKey({0x40000, 12});
    manager->wacomManager()->setTargetURL(std::string("osc.udp://127.0.0.1:9001"));
    manager->setRunning(true);
    auto* panel = show<QRBWacomViewController>("Wacom Tablet");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->wacomModePopup()->currentData().toInt(), 1);
    struct Case {
        int tag;
        int mode;       // stored afterwards
        bool daemon;    // a daemon runs afterwards
        bool relaunch;  // a new daemon was launched
    };
    const Case cases[] = {{0, 0, true, true}, {-1, -1, false, false}, {2, 2, true, true}, {7, 2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const size_t before = launcher->launched().size();
        panel->keyComboUseCombo(c.tag);
        EXPECT_EQ(preferences.wacomMouseLockMode(), c.mode);
        EXPECT_EQ(manager->wacomManager()->task() != nullptr, c.daemon);
        EXPECT_EQ(launcher->launched().size(), before + (c.relaunch ? 1 : 0));
    }
}

// ---- the Wii remotes ----------------------------------------------------------------------------

TEST_F(DevicesPane, TheManagersStatusGoesToTheStatusBarByType) {
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    QRBWiiRemoteManager& wiimotes = *manager->wiiManager();
    status.displayInfo(std::string("Routing on port 9001"));
    struct Case {
        std::optional<std::string> text;
        int32_t type;
        double duration;
        std::string shown;
        QRBStatusColor background;
        bool timesOut;
    };
    const QRBStatusColor none = QRBStatusColor::transparent();
    const Case cases[] = {
        {"Pairing: press the red button inside your Wiimote.", 1, 15.0,
         "Pairing: press the red button inside your Wiimote.", QRBStatusColor::noticeBackground(), true},
        {"Wiimote discovery error (code: 5)", 2, -1.0, "Wiimote discovery error (code: 5)",
         QRBStatusColor::alertBackground(), false},
        {"MotionPlus ready", 0, 3.0, "MotionPlus ready", none, true},
        // Another type shows nothing: what was shown stays.
        {"Unheard", 7, 3.0, "MotionPlus ready", none, true},
        // No text clears the bar back to its resting text.
        {std::nullopt, 0, -1.0, "Routing on port 9001", none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("none"));
        wiimotes.setStatusText(c.text, c.type, c.duration);
        EXPECT_EQ(status.shownText(), c.shown);
        EXPECT_EQ(status.shownBackgroundColor(), c.background);
        EXPECT_EQ(status.hasPendingTimeout(), c.timesOut);
    }
}

TEST_F(DevicesPane, ThePairingButtonAndIndicatorFollowTheDiscovery) {
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->discoveryButton()->text().toStdString(), "Pair a Wiimote");
    EXPECT_TRUE(panel->discoveryIndicator()->isHidden());

    panel->discoveryButton()->click();
    ASSERT_TRUE(runUntil([&] { return status.shownText() == "Pairing: press the red button inside your Wiimote."; }));
    EXPECT_EQ(panel->discoveryButton()->text().toStdString(), "Stop Pairing");
    EXPECT_FALSE(panel->discoveryIndicator()->isHidden());
    EXPECT_EQ(panel->discoveryIndicator()->maximum(), 0) << "the bar runs without end";

    panel->discoveryButton()->click();
    ASSERT_TRUE(runUntil([&] { return !manager->wiiManager()->statusText(); }));
    EXPECT_EQ(panel->discoveryButton()->text().toStdString(), "Pair a Wiimote");
    EXPECT_TRUE(panel->discoveryIndicator()->isHidden());

    // A pairing that ends by itself (a remote found, an error) resets the button too.
    panel->discoveryButton()->click();
    ASSERT_TRUE(
        runUntil([&] { return manager->wiiManager()->isDiscoveryRunning() && manager->wiiManager()->statusText(); }));
    wii->endDiscoveries(0);
    ASSERT_TRUE(runUntil([&] { return panel->discoveryButton()->text() == "Pair a Wiimote"; }));
    EXPECT_TRUE(panel->discoveryIndicator()->isHidden());
}

TEST_F(DevicesPane, AltHeldWhileClickingPairStartsAPairingReset) {
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    QRBWiiRemoteManager& wiimotes = *manager->wiiManager();
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool reset;
        std::string text;
        QRBStatusColor background;
    };
    const Case cases[] = {
        {Qt::AltModifier, true, "Pairing Reset: press the red button inside your Wiimote.",
         QRBStatusColor::alertBackground()},
        {Qt::NoModifier, false, "Pairing: press the red button inside your Wiimote.",
         QRBStatusColor::noticeBackground()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QTest::mouseClick(panel->discoveryButton(), Qt::LeftButton, c.modifiers);
        ASSERT_TRUE(runUntil([&] { return status.shownText() == c.text; }));
        ASSERT_NE(wiimotes.discovery(), nullptr);
        EXPECT_EQ(wiimotes.discovery()->pairingReset(), c.reset) << "the backend was asked to reset the pairing";
        EXPECT_EQ(status.shownBackgroundColor(), c.background);
        EXPECT_EQ(wiimotes.statusDuration(), 15.0);
        EXPECT_TRUE(status.hasPendingTimeout());
        QTest::mouseClick(panel->discoveryButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return QRBWiiRemoteManager::discoveryCount() == 0 && !wiimotes.statusText(); }));
    }
}

TEST_F(DevicesPane, RemotesFoundTogetherEachShowInASlotOfTheirOwn) {
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    for (const std::vector<std::string>& addresses :
         {std::vector<std::string>{"00:1f:32:8a:41:01", "00:1f:32:8a:41:02"},
          std::vector<std::string>{"00:1f:32:8a:41:01", "00:1f:32:8a:41:02", "00:1f:32:8a:41:03"}}) {
        SCOPED_TRACE(addresses.size());
        std::vector<std::shared_ptr<platform::FakeWiiRemote>> remotes;
        for (const std::string& address : addresses) remotes.push_back(wii->plugRemote(address));
        ASSERT_TRUE(runUntil([&] {
            return std::all_of(remotes.begin(), remotes.end(), [](const auto& r) { return r->isConnected(); });
        })) << "a remote was dropped for another";
        QApplication::processEvents();
        QRBWiimotesTableModel& model = *panel->wiimotesModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            SCOPED_TRACE(row);
            const bool found = static_cast<size_t>(row) < addresses.size();
            EXPECT_EQ(model.index(row, QRBWiimotesTableModel::StatusColumn).data(Qt::UserRole).toString(),
                      found ? QRBWiimotesTableModel::kConnectedImage : QRBWiimotesTableModel::kDisconnectedImage);
            EXPECT_EQ(model.index(row, QRBWiimotesTableModel::AddressColumn).data().toString().toStdString(),
                      found ? addresses[static_cast<size_t>(row)] : "No remote assigned");
        }
        for (const auto& remote : remotes) wii->unplugRemote(remote);
        ASSERT_TRUE(runUntil([&] {
            return std::none_of(manager->wiiManager()->wiimotes().begin(), manager->wiiManager()->wiimotes().end(),
                                [](const auto& slot) { return slot->device() != nullptr; });
        }));
        // The next round starts from no known addresses.
        for (const auto& slot : manager->wiiManager()->wiimotes()) slot->setBluetoothAddress(std::nullopt);
    }
}

TEST_F(DevicesPane, PairingThatCannotStartShowsTheWiimotePairingErrorAlert) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string informative;
    };
    QRBManagerPtr other;
    const Case cases[] = {
        {"another document pairs",
         [&] {
             other = makeManager();
             ASSERT_TRUE(other->wiiManager()->startDiscovery(true));
         },
         "A discovery process is already running in another window."},
        {"the adapter is off",
         [&] {
             other->wiiManager()->stopDiscovery();
             ASSERT_TRUE(runUntil([&] { return QRBWiiRemoteManager::discoveryCount() == 0; }));
             wii->setAdapter(true, false);
         },
         "Adapter is off, please turn it on."},
    };
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::vector<std::pair<std::string, std::string>> alerts;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            auto* alert = dynamic_cast<ZZAlert*>(&dialog);
            ASSERT_NE(alert, nullptr);
            alerts.emplace_back(alert->messageLabel()->text().toStdString(),
                                alert->informativeLabel()->text().toStdString());
            alert->buttons().front()->click();
        });
        ui::ModalPresenter::install(&presenter);
        panel->discoveryButton()->click();
        ui::ModalPresenter::install(nullptr);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].first, "Wiimote Pairing Error");
        EXPECT_EQ(alerts[0].second, c.informative);
        EXPECT_EQ(status.shownText(), "Bluetooth error: " + c.informative);
        EXPECT_EQ(status.shownBackgroundColor(), QRBStatusColor::alertBackground());
        EXPECT_EQ(panel->discoveryButton()->text().toStdString(), "Pair a Wiimote");
        EXPECT_FALSE(manager->wiiManager()->isDiscoveryRunning());
    }
}

// Selects the remotes of these slots in the panel's table.
void selectSlots(QRBWiiRemoteController& panel, std::initializer_list<int64_t> wanted) {
    QItemSelection selection;
    const auto& remotes = panel.wiimotesModel()->wiimotes();
    for (size_t row = 0; row < remotes.size(); ++row)
        if (std::find(wanted.begin(), wanted.end(), remotes[row]->slot()) != wanted.end())
            selection.select(panel.wiimotesModel()->index(static_cast<int>(row), 0),
                             panel.wiimotesModel()->index(static_cast<int>(row), 0));
    panel.wiimotesTableView()->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The battery column follows each status report of a remote while the pane is open.
TEST_F(DevicesPane, TheBatteryColumnFollowsStatusReports) {
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    auto remote = wii->plugRemote("00:1f:32:8a:43:01");
    const QRBWiiRemotePtr slot = manager->wiiManager()->wiimoteWithSlot(1);
    ASSERT_TRUE(runUntil([&] { return slot->connected(); }));
    QApplication::processEvents();
    QRBWiimotesTableModel& model = *panel->wiimotesModel();
    const QModelIndex cell = model.index(0, QRBWiimotesTableModel::BatteryColumn);
    for (uint64_t status : {48u, 24u}) {
        SCOPED_TRACE(status);
        bool told = false;
        auto connection = QObject::connect(
            &model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
                told = told || (from.row() <= cell.row() && cell.row() <= to.row() && from.column() <= cell.column() &&
                                cell.column() <= to.column());
            });
        devices::WiiEvent report;
        report.type = 6;
        report.subtype = QRBWKStatusEventHandler::kBattery;
        report.status = status;
        slot->eventDispatcher()->dispatchEvent(report);
        ASSERT_TRUE(runUntil([&] { return slot->batteryLevel() == float(status) * 100 / 96; }));
        EXPECT_TRUE(told) << "the table was not told";
        EXPECT_EQ(cell.data().toString().toStdString(), std::to_string(status * 100 / 96) + " %");
        QObject::disconnect(connection);
    }
    wii->unplugRemote(remote);
}

TEST_F(DevicesPane, OneCalibrationWindowAtATime) {
    auto opener = std::make_shared<FakeCalibrationOpener>();
    QRBWiiRemoteController::setCalibrationOpener(opener);
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    // Nothing selected, nothing to calibrate.
    EXPECT_FALSE(panel->calibrationButton()->isEnabled());
    panel->runTUIOCalibration();
    EXPECT_TRUE(opener->opened.empty());

    QRBWiiRemoteManager& wiimotes = *manager->wiiManager();
    // Slots 1, 2 and 4 hold connected remotes; 3 holds none.
    std::vector<std::shared_ptr<platform::FakeWiiRemote>> remotes;
    for (int64_t slot : {1, 2, 3, 4}) {
        remotes.push_back(wii->plugRemote("00:1f:32:8a:42:0" + std::to_string(slot)));
        ASSERT_TRUE(runUntil([&] { return wiimotes.wiimoteWithSlot(slot)->connected(); }));
    }
    wii->unplugRemote(remotes[2]);
    ASSERT_TRUE(runUntil([&] { return !wiimotes.wiimoteWithSlot(3)->connected(); }));
    // A slot without a connected remote has nothing to calibrate.
    selectSlots(*panel, {3});
    EXPECT_FALSE(panel->calibrationButton()->isEnabled());
    panel->runTUIOCalibration();
    EXPECT_TRUE(opener->opened.empty());
    // With connected ones, only those are calibrated.
    selectSlots(*panel, {2, 3, 1});
    ASSERT_TRUE(panel->calibrationButton()->isEnabled());
    panel->calibrationButton()->click();
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0],
              (std::vector<QRBWiiRemotePtr>{wiimotes.wiimoteWithSlot(1), wiimotes.wiimoteWithSlot(2)}));
    EXPECT_EQ(panel->calibrationController(), opener->window.get());

    // Asked again while it is open: no second window.
    panel->calibrationButton()->click();
    EXPECT_EQ(opener->opened.size(), 1u);

    // Once it closed, the next one opens.
    opener->close();
    EXPECT_EQ(panel->calibrationController(), nullptr);
    selectSlots(*panel, {4});
    panel->calibrationButton()->click();
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_EQ(opener->opened[1], std::vector<QRBWiiRemotePtr>{wiimotes.wiimoteWithSlot(4)});

    // A window that ends after its panel went tells no one.
    ASSERT_NE(show<QRBTUIODeviceViewController>("TUIO"), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    opener->close();
}

TEST_F(DevicesPane, TheSettingsEditTheSelectedSlotsEachChangeUndoable) {
    auto* panel = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(panel, nullptr);
    QRBWiiRemoteManager& wiimotes = *manager->wiiManager();
    const QRBWiiRemotePtr one = wiimotes.wiimoteWithSlot(1);
    const QRBWiiRemotePtr three = wiimotes.wiimoteWithSlot(3);
    auto undo = manager->undoManager();
    wiimotes.setUndoManager(undo);
    three->setOutputXYZ(true);
    undo->closeEventGroup();
    undo->removeAllActions();

    selectSlots(*panel, {1, 3});
    QCheckBox* xyz = panel->checkBoxForKey("outputXYZ");
    ASSERT_NE(xyz, nullptr);
    EXPECT_EQ(xyz->checkState(), Qt::PartiallyChecked) << "the two slots differ";
    EXPECT_FALSE(panel->slotPopup()->isEnabled()) << "two slots cannot take one number";
    panel->checkBoxForKey("outputIR")->click();
    EXPECT_TRUE(one->outputIR());
    EXPECT_TRUE(three->outputIR());
    undo->closeEventGroup();
    EXPECT_EQ(undo->undoActionName(), "Enable Wiimote IR Output");

    // The slot number: the remote takes it and the one that had it takes the old number; the
    // table follows the new order and keeps the remote selected.
    selectSlots(*panel, {1});
    ASSERT_TRUE(panel->slotPopup()->isEnabled());
    emit panel->slotPopup()->activated(4);
    EXPECT_EQ(one->slot(), 5);
    EXPECT_EQ(wiimotes.wiimoteWithSlot(1)->slot(), 1);
    EXPECT_EQ(panel->selectedWiimotes(), std::vector<QRBWiiRemotePtr>{one});
    EXPECT_EQ(panel->wiimotesModel()->wiimotes()[4], one);
    EXPECT_EQ(panel->slotPopup()->currentText().toStdString(), "5");

    undo->closeEventGroup();
    panel->resetButton()->click();
    undo->closeEventGroup();
    EXPECT_FALSE(one->outputIR());
    EXPECT_TRUE(three->outputIR());
    undo->undo();
    EXPECT_TRUE(one->outputIR());
    EXPECT_EQ(panel->checkBoxForKey("outputIR")->checkState(), Qt::Checked);
}

// ---- pictures -----------------------------------------------------------------------------------

TEST_F(DevicesPane, PicturesOfEachPanel) {
    // As in the program, where calibration windows can be opened.
    QRBWiiRemoteController::setCalibrationOpener(std::make_shared<FakeCalibrationOpener>());
    midi->plug(platform::FakeMidiBackend::Kind::Source, "USB Keys Port 1", 1301);
    midi->plug(platform::FakeMidiBackend::Kind::Destination, "Hardware Synth", 1302);
    midi->plug(platform::FakeMidiBackend::Kind::Destination, "Drum Machine", 1303);
    midi->drain();
    ASSERT_TRUE(runUntil([&] { return tarn->realDestinations().size() == 2 && tarn->realSources().size() == 1; }));
    manager->midiManager()->select(true, tarn->realDestinations()[0]);
    QRBPreferences::sharedPreferences().setWacomMouseLockMode(2);
    QRBPreferences::sharedPreferences().setWacomHotKey({0x100000 | 0x80000, 49});
    manager->wiiManager()->setTargetURL(std::string("osc.udp://127.0.0.1:9"));
    manager->wiiManager()->start();
    // Three remotes found together, each in a slot of its own.
    for (const char* address : {"00:1f:32:8a:41:07", "00:1f:32:8a:41:08", "00:1f:32:8a:41:09"})
        wii->plugRemote(address);
    ASSERT_TRUE(runUntil([&] {
        return manager->wiiManager()->wiimoteWithSlot(1)->connected() &&
               manager->wiiManager()->wiimoteWithSlot(2)->connected() &&
               manager->wiiManager()->wiimoteWithSlot(3)->connected();
    }));

    parameters->setDocumentDisplayName(std::string("Live set"));
    QRBDevicesController* devices = pane();
    ASSERT_NE(devices, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters->window()));
    parameters->window()->resize(760, 600);
    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    auto save = [&](const std::string& name) {
        uitest::spinFor(0.15);
        EXPECT_TRUE(parameters->window()->grab().save(QString::fromStdString(folder + "/" + name + ".png"))) << name;
    };
    save("devices-none");
    ASSERT_NE(show<QRBMIDIDeviceViewController>("MIDI"), nullptr);
    save("devices-midi");
    ASSERT_NE(show<QRBSpaceNavigatorViewController>("SpaceNavigator"), nullptr);
    save("devices-3d-mouse");
    ASSERT_NE(show<QRBTUIODeviceViewController>("TUIO"), nullptr);
    save("devices-tuio");
    auto* tablet = show<QRBWacomViewController>("Wacom Tablet");
    ASSERT_NE(tablet, nullptr);
    save("devices-tablet");
    tablet->wacomModePopup()->showPopup();
    QWidget* list = tablet->wacomModePopup()->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    uitest::spinFor(0.15);
    EXPECT_TRUE(list->grab().save(QString::fromStdString(folder + "/devices-tablet-modes.png")));
    tablet->wacomModePopup()->hidePopup();
    {
        // The hot key's recording dialog, as the record item opens it over the panel.
        ui::ScriptedModalPresenter recording([&](QDialog& dialog) {
            ASSERT_NE(dynamic_cast<QRBKeyComboDialogWindow*>(&dialog), nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            uitest::spinFor(0.1);
            EXPECT_TRUE(dialog.grab().save(QString::fromStdString(folder + "/devices-tablet-hotkey-dialog.png")));
        });
        ui::ModalPresenter::install(&recording);
        tablet->keyComboUseCombo(QRBWacomViewController::kTagRecordHotKey);
        ui::ModalPresenter::install(nullptr);
        EXPECT_EQ(recording.presented(), 1);
    }
    auto* wiimotes = show<QRBWiiRemoteController>("Wiimote");
    ASSERT_NE(wiimotes, nullptr);
    selectSlots(*wiimotes, {1});
    wiimotes->discoveryButton()->click();
    ASSERT_TRUE(runUntil([&] { return wiimotes->discoveryButton()->text() == "Stop Pairing"; }));
    save("devices-wiimotes");
    wiimotes->discoveryButton()->click();
    ASSERT_TRUE(runUntil([&] { return QRBWiiRemoteManager::discoveryCount() == 0; }));

    QRBManagerPtr other = makeManager();
    ASSERT_TRUE(other->wiiManager()->startDiscovery(true));
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        uitest::spinFor(0.1);
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString(folder + "/devices-wiimote-pairing-error.png")));
        dialog.accept();
    });
    ui::ModalPresenter::install(&presenter);
    wiimotes->discoveryButton()->click();
    EXPECT_EQ(presenter.presented(), 1);
    other->wiiManager()->stopDiscovery();
    manager->wiiManager()->stop();
}

// ---- in a document's windows ---------------------------------------------------------------------

class DevicesInADocument : public uitest::ContextsFixture {
protected:
    void TearDown() override {
        if (controller) controller->close();
        controller.reset();
        ContextsFixture::TearDown();
    }
    std::shared_ptr<MainWindowController> controller;
};

TEST_F(DevicesInADocument, TheWiiPanelReportsToItsDocumentsStatusBar) {
    controller = std::make_shared<MainWindowController>(document());
    controller->showWindow();
    controller->setParametersWindowVisible(true);
    QRBParametersController* parameters = controller->parametersController();
    ASSERT_NE(parameters, nullptr);
    const QRBWiiRemotePtr second = manager()->wiiManager()->wiimoteWithSlot(2);
    parameters->displayWiimote(second);
    auto* devices = dynamic_cast<QRBDevicesController*>(parameters->displayedController());
    ASSERT_NE(devices, nullptr);
    auto* panel = dynamic_cast<QRBWiiRemoteController*>(devices->displayedController());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->selectedWiimotes(), std::vector<QRBWiiRemotePtr>{second});

    manager()->wiiManager()->setStatusText(std::string("Pairing: press the red button inside your Wiimote."),
                                           QRBWiiRemoteManager::kStatusNotice, 15.0);
    QRBStatusBarController& status = controller->window()->statusBarController();
    EXPECT_EQ(status.shownText(), "Pairing: press the red button inside your Wiimote.");
    EXPECT_EQ(status.shownBackgroundColor(), QRBStatusColor::noticeBackground());
    EXPECT_TRUE(status.hasPendingTimeout());

    // A calibration of slot 2 whose camera saw every target on one spot is refused: the document's
    // status bar names the remote and says why.
    auto calibration = QRBWKTUIOCalibrationHandler::handlerWithDevice(second);
    calibration->startCalibration();
    devices::WiiEvent spot, empty;
    spot.type = empty.type = 2;
    spot.points = {{true, 2, 0.5, 0.5}};
    empty.points = {{false, 0, 0, 0}};
    for (int target = 0; target < 4; ++target) {
        for (int i = 0; i < 20; ++i) second->eventDispatcher()->dispatchEvent(spot);
        calibration->continueCalibration();
        for (int i = 0; target < 3 && i < 100; ++i) second->eventDispatcher()->dispatchEvent(empty);
    }
    EXPECT_TRUE(calibration->wasRefused());
    EXPECT_EQ(status.shownText(),
              "TUIO calibration of Wiimote 2 refused, previous one kept: targets seen on one spot or three in a line.");
    EXPECT_EQ(status.shownBackgroundColor(), QRBStatusColor::alertBackground());
    // Once the text has faded in.
    uitest::spinFor(1.2);
    std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
    EXPECT_TRUE(controller->window()->grab().save(
        QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/main-window-calibration-refused.png")));
    // A document outside any list of documents is the only one whose tablet daemon follows.
    ASSERT_TRUE(parameters->routingManagers());
    EXPECT_EQ(parameters->routingManagers()(), std::vector<QRBManagerPtr>{manager()});
}

}  // namespace
