// The main window's menu items beyond the edit commands: which may run for the lock and the
// selection, what the toggles read, which typed addresses can become a message and what the
// document does with them; then the real window: a message created by hand appears in the outline
// and fires from its activity light, the lock from the File menu disables the edit commands,
// Edit Output shows a route in its pane, the View menu follows the panes, and the debugging
// item shows only when the user asked for it.
#include "ContextsFixture.h"
#include "UiTestSupport.h"

#include "controllers/QRBSpaceNavigator.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/monitor/QRBMessageMonitor.h"
#include "core/osc/QRBMessageEndpoint.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "platform/spacemouse/FakeSpaceMouseDriver.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowMenus.h"
#include "ui/main/QRBSimplePrompt.h"
#include "ui/model/QRBContextsModel.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBRoutesViewController.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using Command = QRBMainWindowMenus::Command;
using DS = QRBContextsDataSource;

namespace {

// A started document whose mapping holds a single-value context with a route as output, a second
// such context, a two-argument context and a context with no output.
class MenuRules : public uitest::ContextsFixture {
protected:
    void SetUp() override {
        ContextsFixture::SetUp();
        manager()->setServerPort(testsupport::freePort());
        ASSERT_TRUE(manager()->start()) << manager()->lastOSCError().value_or("no error");
        receive("/routed", 0.5f);
        receive("/routed2", 0.5f);
        receive("/pair", 0.1f, 0.9f);
        receive("/bare", 0.5f);
        undo().disableUndoRegistration();
        for (const char* address : {"/routed", "/routed2"}) {
            auto made = std::make_shared<QRBRouteEventSource>();
            manager()->insertObject(made, manager()->countOfOscRoutes());
            context(address)->setEventSource(made);
        }
        undo().enableUndoRegistration();
    }
    QRBContextPtr context(const std::string& address) const { return preset()->contextWithName(address); }
    std::vector<QRBActionPtr> rows(std::initializer_list<const char*> addresses) const {
        std::vector<QRBActionPtr> selected;
        for (const char* address : addresses) selected.push_back(context(address));
        return selected;
    }
};

TEST_F(MenuRules, ItemsFollowTheLockAndTheSelection) {
    ASSERT_TRUE(context("/routed")->eventSource()->canBeEditedByUser());
    ASSERT_FALSE(context("/bare")->eventSource() && context("/bare")->eventSource()->canBeEditedByUser());
    struct Case {
        const char* name;
        std::function<std::vector<QRBActionPtr>()> selection;
        bool locked;
        bool manual, editOutput, quickLook;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [&] { return rows({}); }, false, true, false, false},
        {"nothing selected, locked", [&] { return rows({}); }, true, false, false, false},
        {"a routed context", [&] { return rows({"/routed"}); }, false, true, true, true},
        {"a routed context, locked", [&] { return rows({"/routed"}); }, true, false, true, true},
        {"two routed contexts",
         [&] {
             return rows({"/routed", "/routed2"});
         },
         false, true, false, true},
        {"a context without output", [&] { return rows({"/bare"}); }, false, true, false, true},
        {"a two-argument context", [&] { return rows({"/pair"}); }, false, true, false, false},
        {"its first argument", [&] { return std::vector<QRBActionPtr>{context("/pair")->actions().front()}; }, false,
         true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRBMainWindowMenus::Facts facts;
        facts.inputLocked = c.locked;
        facts.selection = c.selection();
        EXPECT_EQ(QRBMainWindowMenus::validate(Command::ManuallyRegisterMessage, facts).enabled, c.manual);
        EXPECT_EQ(QRBMainWindowMenus::validate(Command::EditSelectedEventSource, facts).enabled, c.editOutput);
        EXPECT_EQ(QRBMainWindowMenus::validate(Command::ShowLiveMonitor, facts).enabled, c.quickLook);
        // The debugging item: hidden unless asked for, then only with a selection.
        const auto hidden = QRBMainWindowMenus::validate(Command::DebugSelection, facts);
        EXPECT_FALSE(hidden.visible);
        facts.showDebuggingTools = true;
        const auto shown = QRBMainWindowMenus::validate(Command::DebugSelection, facts);
        EXPECT_TRUE(shown.visible);
        EXPECT_EQ(shown.enabled, !facts.selection.empty());
    }
}

TEST_F(MenuRules, TogglesReadWhatTheyWouldDo) {
    const struct {
        Command command;
        bool QRBMainWindowMenus::Facts::*shown;
        const char* hide;
        const char* show;
    } toggles[] = {
        {Command::ToggleMessageMonitor, &QRBMainWindowMenus::Facts::messageMonitorVisible, "Hide Message Monitor",
         "Show Message Monitor"},
        {Command::ToggleFilterBar, &QRBMainWindowMenus::Facts::filterBarVisible, "Hide Filter Bar", "Show Filter Bar"},
        {Command::ToggleParameters, &QRBMainWindowMenus::Facts::parametersVisible, "Hide Parameters",
         "Show Parameters"},
        {Command::ToggleRouting, &QRBMainWindowMenus::Facts::routingRunning, "Pause Routing", "Start Routing"},
        {Command::FlipPage, &QRBMainWindowMenus::Facts::scalingsPageCurrent, "Flip to Routings Page",
         "Flip to Scalings Page"},
    };
    for (const auto& toggle : toggles) {
        QRBMainWindowMenus::Facts facts;
        EXPECT_EQ(QRBMainWindowMenus::validate(toggle.command, facts).title, toggle.show);
        facts.*toggle.shown = true;
        EXPECT_EQ(QRBMainWindowMenus::validate(toggle.command, facts).title, toggle.hide);
    }
    QRBMainWindowMenus::Facts facts;
    EXPECT_FALSE(QRBMainWindowMenus::validate(Command::ToggleOnTop, facts).checked);
    facts.keepWindowsOnTop = true;
    EXPECT_TRUE(QRBMainWindowMenus::validate(Command::ToggleOnTop, facts).checked);

    // The document's own items: disabled without one; its lock names the item.
    EXPECT_FALSE(QRBMainWindowMenus::validate(Command::ToggleLocked, facts).enabled);
    EXPECT_FALSE(QRBMainWindowMenus::validate(Command::ConnectToSpaceNavigator, facts).enabled);
    facts.document = &document();
    EXPECT_EQ(QRBMainWindowMenus::validate(Command::ToggleLocked, facts).title, "Lock");
    document().toggleLocked();
    const auto lock = QRBMainWindowMenus::validate(Command::ToggleLocked, facts);
    EXPECT_EQ(lock.title, "Unlock");
    EXPECT_TRUE(lock.enabled);
    const auto mouse = QRBMainWindowMenus::validate(Command::ConnectToSpaceNavigator, facts);
    EXPECT_TRUE(mouse.checkable);
    EXPECT_EQ(mouse.enabled, QRBSpaceNavigator::driversAvailable());
    EXPECT_EQ(mouse.checked, document().isConnectedToSpaceNavigator());
}

TEST_F(MenuRules, OnlyAPlainAddressOutsideTheCommandSpaceCanBeTyped) {
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"/typed", true},   {"/a/b_c-1.2", true},       {"", false},
        {"typed", false},   {" /typed", false},         {"/with blank", false},
        {"/star*", false},  {"/what?", false},          {"/range[1-2]", false},
        {"/{a,b}", false},  {"/hash#", false},          {"/tab\there", false},
        {"/line\n", false}, {"/quorbital/quit", false}, {"/quorbital/anything", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!QRBMainWindowMenus::refusalOfAddress(c.address).has_value(), c.accepted) << c.address;
}

TEST_F(MenuRules, ATypedAddressIsReceivedAsIfItCameIn) {
    QRBMessageMonitor& monitor = *manager()->messageMonitor();
    const size_t contexts = preset()->countOfObjects();
    const auto now = foundation::Date::now();

    // A new address: its context, receiving 0.0, recorded as the application's.
    size_t events = monitor.eventsCount();
    ASSERT_TRUE(QRBMainWindowMenus::registerManualMessage(*manager(), "/typed", now));
    const QRBContextPtr typed = context("/typed");
    ASSERT_TRUE(typed);
    EXPECT_EQ(preset()->countOfObjects(), contexts + 1);
    ASSERT_TRUE(typed->inputArgValue());
    EXPECT_DOUBLE_EQ(typed->inputArgValue()->doubleValue(), 0.0);
    EXPECT_GT(monitor.eventsCount(), events);
    EXPECT_FALSE(undo().canUndo()) << "input is not an edit";

    // An existing one: that context receives it, no second one.
    const QRBContextPtr routed = context("/routed");
    ASSERT_TRUE(QRBMainWindowMenus::registerManualMessage(*manager(), "/routed", now));
    EXPECT_EQ(context("/routed"), routed);
    EXPECT_DOUBLE_EQ(routed->inputArgValue()->doubleValue(), 0.0);
    EXPECT_EQ(preset()->countOfObjects(), contexts + 1);

    // Refused addresses leave no trace: no context, nothing in the monitor.
    for (const char* refused : {"typed", "/a*", "/quorbital/quit", "/quorbital/mapping/x?"}) {
        events = monitor.eventsCount();
        EXPECT_FALSE(QRBMainWindowMenus::registerManualMessage(*manager(), refused, now)) << refused;
        EXPECT_FALSE(context(refused)) << refused;
        EXPECT_EQ(monitor.eventsCount(), events) << refused;
    }
    EXPECT_EQ(preset()->countOfObjects(), contexts + 1);

    // Locked input takes nothing.
    document().toggleLocked();
    events = monitor.eventsCount();
    EXPECT_FALSE(QRBMainWindowMenus::registerManualMessage(*manager(), "/locked", now));
    EXPECT_FALSE(context("/locked"));
    EXPECT_EQ(monitor.eventsCount(), events);
    document().toggleLocked();

    // Stopped, the document makes no context and says so.
    manager()->stop();
    EXPECT_FALSE(QRBMainWindowMenus::registerManualMessage(*manager(), "/stopped", now));
    EXPECT_FALSE(context("/stopped"));
}

// ---- the real window -------------------------------------------------------------------------

class MenuWindow : public uitest::ContextsFixture {
protected:
    void SetUp() override {
        ContextsFixture::SetUp();
        // The parameters window keeps its settings in defaults of the test's own.
        setenv("XDG_CONFIG_HOME", temp.file("config").c_str(), 1);
        manager()->setServerPort(testsupport::freePort());
        defaults = std::make_unique<foundation::UserDefaults>(temp.file("defaults.plist"));
    }
    void TearDown() override {
        if (controller) controller->close();
        controller.reset();
        ui::ModalPresenter::install(nullptr);
        ContextsFixture::TearDown();
    }
    std::shared_ptr<MainWindowController> showController() {
        controller = std::make_shared<MainWindowController>(document());
        controller->setMenuUserDefaults(defaults.get());
        controller->setPaneUserDefaults(defaults.get());
        controller->showWindow();
        return controller;
    }
    QRBContextPtr context(const std::string& address) const { return preset()->contextWithName(address); }
    QAction* item(Command command) const { return controller->menuAction(command); }

    testsupport::TempDir temp;
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::shared_ptr<MainWindowController> controller;
};

TEST_F(MenuWindow, AMessageCreatedByHandAppearsInTheOutlineAndFiresFromItsActivityLight) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    ASSERT_EQ(c->routingState(), QRBMainWindowRouting::kRunning) << c->lastOSCError().value_or("no error");
    QAction* manual = item(Command::ManuallyRegisterMessage);
    ASSERT_TRUE(manual);
    EXPECT_TRUE(c->window()->editMenu()->actions().contains(manual));
    EXPECT_EQ(manual->text().toStdString(), "Manually Create Message\u2026");

    // What the user types, one prompt at a time; Cancel and OK as a user would press them.
    std::string typed;
    bool cancel = false;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        auto& prompt = static_cast<QRBSimplePrompt&>(dialog);
        EXPECT_EQ(prompt.windowTitle().toStdString(), "Manually Create Message");
        EXPECT_EQ(prompt.promptLabel()->text().toStdString(), "Message address:");
        EXPECT_EQ(prompt.hintsLabel()->text().toStdString(),
                  "Hint: once created, trigger this message by clicking on the activity monitor led.");
        QTest::keyClicks(prompt.textField(), QString::fromStdString(typed));
        QTest::mouseClick(cancel ? prompt.cancelButton() : prompt.okButton(), Qt::LeftButton);
    });
    ui::ModalPresenter::install(&presenter);
    const size_t before = preset()->countOfObjects();

    typed = "/cancelled";
    cancel = true;
    manual->trigger();
    EXPECT_EQ(presenter.presented(), 1);
    EXPECT_FALSE(context("/cancelled"));

    // Refused text: said in the status line, nothing made.
    typed = "/quorbital/quit";
    cancel = false;
    manual->trigger();
    EXPECT_EQ(preset()->countOfObjects(), before);
    EXPECT_EQ(c->window()->statusBarController().shownText(),
              "Message not created: /quorbital/quit (it lies in the application's command space)");

    typed = "/manual/fader";
    manual->trigger();
    const QRBContextPtr made = context("/manual/fader");
    ASSERT_TRUE(made);
    EXPECT_EQ(preset()->countOfObjects(), before + 1);

    QRBContextsOutlineView* view = c->currentOutlineView();
    QRBContextsModel* model = view->contextsModel();
    ASSERT_TRUE(uitest::spinUntil([&] { return model->indexForAction(made.get(), 0).isValid(); }, 5.0));
    made->setInputMin(0.25);
    made->setInputMax(0.75);
    const QModelIndex light = model->indexForAction(made.get(), model->columnOf(DS::kActivityColumn));
    view->scrollTo(light);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(light).center());
    EXPECT_EQ(view->selectedActions(), (std::vector<QRBActionPtr>{made}));
    EXPECT_NEAR(made->inputArgValue()->doubleValue(), 0.75, 1e-6);
    EXPECT_TRUE(uitest::spinUntil([&] { return std::abs(made->inputArgValue()->doubleValue() - 0.25) < 1e-6; }, 5.0));
}

TEST_F(MenuWindow, LockingFromTheFileMenuDisablesTheEditCommands) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    c->window()->outlineView()->selectActions({context("/a")});
    QAction* lock = item(Command::ToggleLocked);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(c->window()->fileMenu()->actions().contains(lock));
    EXPECT_EQ(lock->text().toStdString(), "Lock");
    using Edit = QRBMainWindowEditing::Command;
    const std::vector<QAction*> editing = {c->editMenuAction(Edit::Delete), c->editMenuAction(Edit::Duplicate),
                                           c->editMenuAction(Edit::Solo), item(Command::ManuallyRegisterMessage)};
    for (QAction* action : editing) EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();

    lock->trigger();
    EXPECT_TRUE(manager()->isInputLocked());
    EXPECT_EQ(lock->text().toStdString(), "Unlock");
    for (QAction* action : editing) EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    EXPECT_TRUE(c->editMenuAction(Edit::Copy)->isEnabled());
    EXPECT_FALSE(c->window()->portField()->isEnabled());

    lock->trigger();
    EXPECT_FALSE(manager()->isInputLocked());
    EXPECT_EQ(lock->text().toStdString(), "Lock");
    for (QAction* action : editing) EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
}

TEST_F(MenuWindow, EditOutputShowsTheRouteSelectedInItsPane) {
    receive("/fader", 0.5f);
    receive("/other", 0.5f);
    undo().disableUndoRegistration();
    std::vector<QRBRouteEventSourcePtr> routes;
    for (const char* address : {"/mixer/a", "/mixer/b"}) {
        auto route = std::make_shared<QRBRouteEventSource>();
        route->setRewriteAddress(std::string(address));
        manager()->insertObject(route, manager()->countOfOscRoutes());
        routes.push_back(route);
    }
    context("/fader")->setEventSource(routes[1]);
    context("/other")->setEventSource(routes[0]);
    undo().enableUndoRegistration();
    auto c = showController();
    QAction* editOutput = item(Command::EditSelectedEventSource);
    ASSERT_TRUE(editOutput);
    EXPECT_EQ(editOutput->text().toStdString(), "Edit Output");
    EXPECT_FALSE(editOutput->isEnabled());
    c->window()->outlineView()->selectActions({context("/fader"), context("/other")});
    EXPECT_FALSE(editOutput->isEnabled()) << "two rows";
    c->window()->outlineView()->selectActions({context("/fader")});
    ASSERT_TRUE(editOutput->isEnabled());

    editOutput->trigger();
    ASSERT_TRUE(c->isParametersWindowVisible());
    auto* pane = dynamic_cast<QRBRoutesViewController*>(c->parametersController()->displayedController());
    ASSERT_NE(pane, nullptr) << "the OSC Routings pane";
    EXPECT_EQ(pane->selectedRoutes(), std::vector<QRBRouteEventSourcePtr>{routes[1]});
    EXPECT_EQ(item(Command::ToggleParameters)->text().toStdString(), "Hide Parameters");
}

TEST_F(MenuWindow, TheViewMenuFollowsThePanesAndTheWindows) {
    receive("/knob", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QMenu* view = c->window()->viewMenu();
    for (Command command : {Command::ToggleMessageMonitor, Command::ToggleFilterBar, Command::ToggleParameters,
                            Command::ShowLiveMonitor, Command::ToggleOnTop})
        EXPECT_TRUE(view->actions().contains(item(command)));

    QAction* monitor = item(Command::ToggleMessageMonitor);
    const bool shown = c->isMessageMonitorVisible();
    monitor->trigger();
    EXPECT_NE(c->isMessageMonitorVisible(), shown);
    emit view->aboutToShow();
    EXPECT_EQ(monitor->text().toStdString(),
              c->isMessageMonitorVisible() ? "Hide Message Monitor" : "Show Message Monitor");

    QAction* filter = item(Command::ToggleFilterBar);
    EXPECT_EQ(filter->text().toStdString(), "Show Filter Bar");
    filter->trigger();
    EXPECT_EQ(filter->text().toStdString(), "Hide Filter Bar");
    filter->trigger();
    EXPECT_EQ(filter->text().toStdString(), "Show Filter Bar");

    QAction* parameters = item(Command::ToggleParameters);
    parameters->trigger();
    EXPECT_TRUE(c->isParametersWindowVisible());
    parameters->trigger();
    EXPECT_FALSE(c->isParametersWindowVisible());
    EXPECT_EQ(parameters->text().toStdString(), "Show Parameters");

    QAction* onTop = item(Command::ToggleOnTop);
    EXPECT_TRUE(onTop->isCheckable());
    onTop->trigger();
    EXPECT_TRUE(c->keepWindowsOnTop());
    EXPECT_TRUE(onTop->isChecked());
    onTop->trigger();
    EXPECT_FALSE(c->keepWindowsOnTop());
    EXPECT_FALSE(onTop->isChecked());

    // Quick Look opens and closes the selected action's plot.
    QAction* quickLook = item(Command::ShowLiveMonitor);
    EXPECT_FALSE(quickLook->isEnabled());
    const QRBContextPtr knob = context("/knob");
    c->window()->outlineView()->selectActions({knob});
    ASSERT_TRUE(quickLook->isEnabled());
    quickLook->trigger();
    EXPECT_TRUE(knob->logger());
    quickLook->trigger();
    EXPECT_FALSE(knob->logger());
}

TEST_F(MenuWindow, RoutingPausesAndThePageFlipsFromTheKeyboard) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    ASSERT_EQ(c->routingState(), QRBMainWindowRouting::kRunning) << c->lastOSCError().value_or("no error");
    QAction* routing = item(Command::ToggleRouting);
    QAction* flip = item(Command::FlipPage);
    ASSERT_TRUE(routing && flip);
    EXPECT_TRUE(c->window()->fileMenu()->actions().contains(routing));
    EXPECT_TRUE(c->window()->viewMenu()->actions().contains(flip));
    EXPECT_EQ(routing->text().toStdString(), "Pause Routing");
    EXPECT_EQ(flip->text().toStdString(), "Flip to Scalings Page");

    // The keys a user types, into the focused outline.
    QWidget* focus = c->currentOutlineView();
    focus->setFocus();
    QTest::keyClick(focus, routing->shortcut()[0].key(), routing->shortcut()[0].keyboardModifiers());
    EXPECT_EQ(c->routingState(), QRBMainWindowRouting::kPaused);
    EXPECT_EQ(routing->text().toStdString(), "Start Routing");
    QTest::keyClick(focus, routing->shortcut()[0].key(), routing->shortcut()[0].keyboardModifiers());
    EXPECT_EQ(c->routingState(), QRBMainWindowRouting::kRunning);

    QTest::keyClick(focus, flip->shortcut()[0].key(), flip->shortcut()[0].keyboardModifiers());
    EXPECT_EQ(c->window()->tabView()->currentIndex(), 1);
    emit c->window()->viewMenu()->aboutToShow();
    EXPECT_EQ(flip->text().toStdString(), "Flip to Routings Page");
    flip->trigger();
    EXPECT_EQ(c->window()->tabView()->currentIndex(), 0);
}

TEST_F(MenuWindow, TheThreeDMouseItemConnectsThisDocumentAndShowsIt) {
    // Without drivers the item is there but disabled.
    auto absent = std::make_shared<platform::FakeSpaceMouseDriver>();
    absent->setAvailable(false);
    const devices::DeviceLayers saved = devices::DeviceLayers::current();
    devices::DeviceLayers layers = saved;
    layers.spaceMouse = absent;
    devices::DeviceLayers::install(layers);
    auto c = showController();
    QAction* mouse = item(Command::ConnectToSpaceNavigator);
    ASSERT_TRUE(mouse);
    EXPECT_TRUE(c->window()->fileMenu()->actions().contains(mouse));
    EXPECT_FALSE(mouse->isEnabled());

    auto driver = std::make_shared<platform::FakeSpaceMouseDriver>();
    driver->setDeviceID(1);
    layers.spaceMouse = driver;
    devices::DeviceLayers::install(layers);
    emit c->window()->fileMenu()->aboutToShow();
    ASSERT_TRUE(mouse->isEnabled());
    EXPECT_FALSE(mouse->isChecked());
    mouse->trigger();
    EXPECT_TRUE(document().isConnectedToSpaceNavigator());
    EXPECT_TRUE(mouse->isChecked());
    mouse->trigger();
    EXPECT_FALSE(document().isConnectedToSpaceNavigator());
    EXPECT_FALSE(mouse->isChecked());

    if (auto* navigator = QRBSpaceNavigator::sharedInstance()) navigator->stop();
    devices::DeviceLayers::install(saved);
}

TEST_F(MenuWindow, TheDebuggingItemShowsOnlyWhenAskedFor) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    QAction* debug = item(Command::DebugSelection);
    ASSERT_TRUE(debug);
    EXPECT_FALSE(debug->isVisible());

    defaults->setBool(true, QRBMainWindowMenus::kShowDebuggingToolsKey);
    emit c->window()->editMenu()->aboutToShow();
    EXPECT_TRUE(debug->isVisible());
    EXPECT_FALSE(debug->isEnabled());
    c->window()->outlineView()->selectActions({context("/a")});
    EXPECT_TRUE(debug->isEnabled());
    foundation::LogCapture log;
    debug->trigger();
    EXPECT_TRUE(log.contains("/a")) << "the selected context describes itself in the log";
    EXPECT_FALSE(undo().canUndo());
}

}  // namespace
