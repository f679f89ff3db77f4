// The parameters window of the example document, driven as a user drives it: a target typed
// into the targets table, a route made with the pane's button and pointed at that target, its
// address typed into the route editor, the route chosen for a context in the main window's
// outline; then OSC sent to the document arrives at the target. Also writes the pictures of
// the pane with nearby services found by Bonjour (the in-process fake) and its two menus.
#include "DocumentWindowTestSupport.h"
#include "ParametersTestSupport.h"

#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "e2e/LoopbackOSC.h"
#include "foundation/NetService.h"
#include "platform/FakeBonjourBackend.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/model/QRBContextsModel.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace {

QAction* actionTitled(QMenu& menu, const std::string& part) {
    for (QAction* action : menu.actions())
        if (action->text().toStdString().find(part) != std::string::npos) return action;
    return nullptr;
}

void typeIntoCell(QRBParametersTableView& table, int row, int column, const std::string& text) {
    table.editRow(row, column, false);
    QLineEdit* editor = table.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromStdString(text));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(uitest::spinUntil([&] { return !table.isEditing(); }, 5.0));
}

}  // namespace

TEST(ParametersEndToEnd, ATargetAndARouteMadeInThePaneCarryTheDocumentsInput) {
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);

    uitest::ExampleDocumentWindow example;
    ASSERT_NO_FATAL_FAILURE(example.open());
    auto controller = example.controller;
    controller->portFieldEdited(std::to_string(port));
    ASSERT_EQ(controller->routingState(), QRBMainWindowRouting::kRunning)
        << controller->lastOSCError().value_or("no error");

    controller->setParametersWindowVisible(true);
    QRBParametersController* parameters = controller->parametersController();
    ASSERT_NE(parameters, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters->window()));
    EXPECT_EQ(parameters->window()->windowTitle().toStdString(), "fader \u2013 Parameters");
    parameters->selectParametersToolbarItem("QRBRoutesViewController");
    auto* pane = dynamic_cast<QRBRoutesViewController*>(parameters->displayedController());
    ASSERT_NE(pane, nullptr);

    // The third target, typed.
    const std::string destination = "127.0.0.1:" + std::to_string(receiver.port());
    typeIntoCell(*pane->oscTargetsTableView(), 2,
                 pane->targetsModel()->columnOf(QRBTargetsTableModel::kTargetSpecColumn), destination);
    const QRBTargetPtr target = controller->oscManager()->oscTargets()[2];
    EXPECT_EQ(target->host(), "127.0.0.1");
    EXPECT_EQ(target->port(), receiver.port());

    // A new route, sent to that target, with its address typed in the route editor.
    const size_t before = controller->oscManager()->countOfOscRoutes();
    QPushButton* add = pane->findChild<QPushButton*>("newRouteButton");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(controller->oscManager()->countOfOscRoutes(), before + 1);
    ASSERT_EQ(pane->selectedRoutes().size(), 1u);
    QRBRouteEventSourcePtr route = pane->selectedRoutes()[0];
    const int row = static_cast<int>(*pane->routesController().indexOfObject(route));
    std::unique_ptr<QMenu> targets(pane->routeTargetMenuForRow(row));
    QAction* third = actionTitled(*targets, "3  osc.udp://" + destination);
    ASSERT_NE(third, nullptr);
    third->trigger();
    EXPECT_EQ(route->targetIdentifier(), 2);

    pane->showOSCRouteEditor(true);
    QRBRouteEditorController& editor = parameters->routeEditor();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    EXPECT_EQ(editor.contentObject(), route);
    editor.activateWindow();
    editor.rewriteAddressField()->setFocus();
    QTest::keyClicks(editor.rewriteAddressField(), "/lights/dim");
    QTest::keyClick(editor.rewriteAddressField(), Qt::Key_Return);
    EXPECT_EQ(route->rewriteAddress(), "/lights/dim");

    // The route chosen for the context in the outline.
    QRBContextsModel* model = controller->currentModel();
    ASSERT_EQ(model->rowCount(), 1);
    std::unique_ptr<QMenu> outputs(
        controller->popUpMenuForCell(model->index(0, model->columnOf(QRBContextsDataSource::kEventColumn))));
    ASSERT_TRUE(outputs);
    QAction* mine = actionTitled(*outputs, "/lights/dim");
    ASSERT_NE(mine, nullptr);
    mine->trigger();

    Receiver* at = &receiver;
    std::optional<std::string> routed;
    for (int attempt = 0; attempt < 40 && !routed; ++attempt) {
        sendOSC(port, "/fader", 0.5f);
        uitest::spinUntil([&] { return (routed = at->receive(0)).has_value(); }, 0.25);
    }
    ASSERT_TRUE(routed);
    EXPECT_EQ(*routed, "/lights/dim ,f 50.000000");

    // The outline's "Edit..." shows the route in use in the pane; "New..." adds one there.
    outputs.reset(controller->popUpMenuForCell(model->index(0, model->columnOf(QRBContextsDataSource::kEventColumn))));
    pane->routesController().setSelectedObjects({});
    QAction* edit = actionTitled(*outputs, "Edit...");
    ASSERT_NE(edit, nullptr);
    edit->trigger();
    EXPECT_EQ(pane->selectedRoutes(), std::vector<QRBRouteEventSourcePtr>{route});
    outputs.reset(controller->popUpMenuForCell(model->index(0, model->columnOf(QRBContextsDataSource::kEventColumn))));
    QAction* made = actionTitled(*outputs, "New...");
    ASSERT_NE(made, nullptr);
    made->trigger();
    ASSERT_EQ(controller->oscManager()->countOfOscRoutes(), before + 2);
    ASSERT_EQ(pane->selectedRoutes().size(), 1u);
    EXPECT_NE(pane->selectedRoutes()[0], route);
    EXPECT_EQ(parameters->displayedController(), pane) << "the same pane shows it";

    // Closing the parameters window closes the route editor with it.
    parameters->close();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(controller->isParametersWindowVisible());
}

TEST(ParametersEndToEnd, PicturesOfThePaneWithNearbyServices) {
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    auto previous = foundation::BonjourBackend::shared();
    auto bonjour = std::make_shared<platform::FakeBonjourBackend>();
    foundation::BonjourBackend::setShared(bonjour);
    {
        uitest::PictureManager filled;
        foundation::UserDefaults& defaults = filled.defaults;
        const QRBManagerPtr& manager = filled.manager;
        const std::vector<foundation::ServiceIdentity> services = {{"Lighting Desk", "_osc._udp", "local."},
                                                                   {"Mixer", "_osc._tcp", "local."},
                                                                   {"Tablet", "_osc._udp", "studio.example."}};
        auto browser = foundation::NetServiceBrowser::create();
        for (const auto& identity : services) {
            bonjour->addRemoteService(identity, {"studio.local.", {"10.0.0.7"}, 8000, {}});
            manager->netServiceBrowserDidFindService(
                *browser, foundation::NetService::create(identity.domain, identity.type, identity.name), false);
        }
        manager->oscTargets()[3]->setTargetSpec(std::string("127.0.0.1:9100"));
        manager->oscTargets()[3]->setMemo(std::string("stage lights"));
        manager->oscTargets()[4]->setTargetSpec(std::string("osc.tcp://192.168.1.20:8000"));
        struct RouteRow {
            const char* address;
            int64_t target;
            const char* tokens;
            const char* memo;
        };
        for (const RouteRow& r :
             {RouteRow{"/mixer/volume", 1, "$args", "main fader"}, RouteRow{"/lights/dim", 3, "$arg[0]", nullptr},
              RouteRow{"/cue/go", -1, "", "cues"}, RouteRow{"/quorbital/mapping", -2, "", nullptr}}) {
            auto route = std::make_shared<QRBRouteEventSource>();
            route->setRewriteAddress(std::string(r.address));
            route->setTargetIdentifier(r.target);
            if (*r.tokens) route->setRewriteTokens(std::vector<QRBArgTokenPtr>{QRBArgToken::parseArgToken(r.tokens)});
            if (r.memo) route->setMemo(std::string(r.memo));
            manager->insertObject(route, manager->countOfOscRoutes());
        }
        filled.finishFilling();
        // Resolutions of the services bound to targets come back through the run loop.
        uitest::spinFor(0.3);

        defaults.setString("QRBRoutesViewController", QRBParametersController::kDisplayedIdentifierKey);
        QRBParametersController parameters(defaults);
        parameters.setOscManager(manager);
        parameters.setDocumentDisplayName(std::string("Live set"));
        parameters.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters.window()));
        parameters.window()->resize(760, 560);
        auto* pane = dynamic_cast<QRBRoutesViewController*>(parameters.displayedController());
        ASSERT_NE(pane, nullptr);
        pane->oscTargetsTableView()->selectRow(3);
        pane->routesController().setSelectedObjects(
            {pane->routesController().arrangedObjects()[1], pane->routesController().arrangedObjects()[2]});
        uitest::spinFor(0.2);

        const auto save = uitest::saveScreenshot;
        save(parameters.window()->grab(), "parameters-routes");

        std::unique_ptr<QMenu> menu(pane->targetMenuForRow(5));
        menu->popup(parameters.window()->mapToGlobal(QPoint(200, 120)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
        save(menu->grab(), "parameters-target-menu");
        menu->hide();

        std::unique_ptr<QMenu> routeMenu(pane->routeTargetMenuForRow(1));
        routeMenu->popup(parameters.window()->mapToGlobal(QPoint(40, 300)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(routeMenu.get()));
        save(routeMenu->grab(), "parameters-route-target-menu");
        routeMenu->hide();
        manager->close();
    }
    foundation::BonjourBackend::setShared(previous);
}
