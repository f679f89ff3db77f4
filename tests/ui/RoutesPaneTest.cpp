// The targets and routes pane: the target menu for the services found (none, in the local
// domain, in another), a commonly used address and a service chosen for a target, one target
// choice for every selected route, Delete resetting only a configured target, and routes through
// files: export then import, imports sorted after the routes there, a damaged file, a layout
// file dropped on the table, and files of a separate writer (tests/data/write_routes.py) both
// ways.
#include "DocumentWindowTestSupport.h"
#include "ParametersFilePanelsFixture.h"
#include "ParametersTestSupport.h"

#include "features/TouchOSCFileDecoder.h"

#include "core/osc/QRBTarget.h"
#include "foundation/NetService.h"
#include "platform/FakeBonjourBackend.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBRoutesExchange.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <fstream>

using paramtest::ParametersFixture;
using paramtest::press;

namespace {

const std::string kWriter = std::string(QUORBITAL_TEST_DATA) + "/write_routes.py";

std::vector<std::string> describe(const std::vector<QRBTargetMenuItem>& items) {
    std::vector<std::string> lines;
    for (const QRBTargetMenuItem& item : items) {
        if (item.kind == QRBTargetMenuItem::Kind::Separator) {
            lines.push_back("---");
            continue;
        }
        std::string line = std::string(item.indentationLevel * 2, ' ') + item.title;
        if (!item.protocolText.empty()) line += "[" + item.protocolText + "]";
        if (!item.action.empty()) line += " -> " + item.action;
        if (!item.address.empty()) line += " " + item.address;
        if (item.service) line += " {" + item.service->name() + "}";
        if (item.bold) line += " (bold)";
        if (item.keyEquivalent == "\b") line += " (backspace)";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> withServices(std::vector<std::string> services) {
    std::vector<std::string> lines = {"Nearby OSC Services"};
    lines.insert(lines.end(), services.begin(), services.end());
    for (const char* line : {"---", "Commonly Used", "  localhost:1234 (VDMX) -> chooseTargetSpec: localhost:1234",
                             "  localhost:3819 (Ardour) -> chooseTargetSpec: localhost:3819",
                             "  localhost:9000 (Max/MSP or Pure Data) -> chooseTargetSpec: localhost:9000", "---",
                             "  Clear Target -> delete: (bold) (backspace)"})
        lines.push_back(line);
    return lines;
}

QAction* actionTitled(QMenu& menu, const std::string& part) {
    for (QAction* action : menu.actions())
        if (action->text().toStdString().find(part) != std::string::npos) return action;
    return nullptr;
}

class RoutesPane : public paramtest::ParametersFilePanelsFixture {
protected:
    void SetUp() override {
        previousBonjour = foundation::BonjourBackend::shared();
        foundation::BonjourBackend::setShared(bonjour);
        ParametersFixture::SetUp();
    }
    void TearDown() override {
        ParametersFixture::TearDown();
        foundation::BonjourBackend::setShared(previousBonjour);
    }
    // Services found on the network, as the manager's browser reports them.
    void find(const std::vector<foundation::ServiceIdentity>& services) {
        auto browser = foundation::NetServiceBrowser::create();
        for (const auto& identity : services) {
            bonjour->addRemoteService(identity, {"studio.local.", {"10.0.0.7"}, 9000, {}});
            manager->netServiceBrowserDidFindService(
                *browser, foundation::NetService::create(identity.domain, identity.type, identity.name), false);
        }
    }
    std::string writer(const std::string& arguments) {
        auto result = testsupport::runCommand("python3 '" + kWriter + "' " + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
    std::shared_ptr<foundation::BonjourBackend> previousBonjour;
    std::shared_ptr<platform::FakeBonjourBackend> bonjour = std::make_shared<platform::FakeBonjourBackend>();
};

}  // namespace

TEST(RoutesPaneMenus, TheTargetMenuListsTheServicesFoundThenTheCommonAddresses) {
    using foundation::NetService;
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<NetService>> services;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"no service", {}, withServices({"  No OSC service found"})},
        {"a service in the local domain",
         {NetService::create("local.", "_osc._udp", "Mixer")},
         withServices({"  Mixer\t[UDP] -> chooseOSCService: {Mixer}"})},
        {"services in other domains",
         {NetService::create("studio.example.", "_osc._tcp", "Lights"),
          NetService::create("members.btmm.icloud.com.", "_osc._udp", "Phone")},
         withServices({"  Lights (studio.example.)\t[TCP] -> chooseOSCService: {Lights}",
                       "  Phone (iCloud)\t[UDP] -> chooseOSCService: {Phone}"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(QRBRoutesViewController::targetMenuItems(c.services)), c.lines);
    }
}

TEST_F(RoutesPane, ACommonAddressOrAServiceChosenInTheMenuBecomesTheTarget) {
    std::unique_ptr<QMenu> menu(pane()->targetMenuForRow(4));
    ASSERT_TRUE(menu);
    QAction* pd = actionTitled(*menu, "localhost:9000");
    ASSERT_NE(pd, nullptr);
    pd->trigger();
    const QRBTargetPtr target = manager->oscTargets()[4];
    EXPECT_EQ(target->host(), "localhost");
    EXPECT_EQ(target->port(), 9000);
    EXPECT_TRUE(target->isProtected());
    EXPECT_EQ(undo->undoActionName(), "Set OSC Target URL");

    find({{"Mixer", "_osc._udp", "local."}});
    menu.reset(pane()->targetMenuForRow(5));
    QAction* mixer = actionTitled(*menu, "Mixer");
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->text().toStdString(), "   Mixer\tUDP");
    mixer->trigger();
    EXPECT_EQ(manager->oscTargets()[5]->serviceName(), "Mixer");
    EXPECT_EQ(undo->undoActionName(), "Set OSC Target Service");
    EXPECT_FALSE(actionTitled(*menu, "Nearby OSC Services")->isEnabled());
}

TEST_F(RoutesPane, OneTargetChoiceRetargetsEverySelectedRouteAndKeepsTheSelection) {
    auto a = addRoute("/a");
    auto b = addRoute("/b");
    auto c = addRoute("/c");
    auto d = addRoute("/d");
    undo->disableUndoRegistration();
    manager->oscTargets()[2]->setTargetSpec(std::string("127.0.0.1:9100"));
    undo->enableUndoRegistration();
    pane()->routesController().setSelectedObjects({a, b, d});
    const std::set<size_t> selection = pane()->routesController().selectionIndexes();

    std::unique_ptr<QMenu> menu(pane()->routeTargetMenuForRow(1));
    ASSERT_TRUE(menu);
    QAction* third = actionTitled(*menu, "3  osc.udp://127.0.0.1:9100");
    ASSERT_NE(third, nullptr) << "the slot's item names its destination";
    third->trigger();
    for (const auto& route : {a, b, d}) EXPECT_EQ(route->targetIdentifier(), 2);
    EXPECT_EQ(c->targetIdentifier(), QRBManager::kDefaultTargetIdentifier);
    EXPECT_EQ(pane()->routesController().selectionIndexes(), selection);
    EXPECT_EQ(pane()->oscRoutesTableView()->selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(undo->undoActionName(), "Set OSC Routing Target");
    EXPECT_EQ(pane()->routeTargetPositionForRow(1), 4);
    // The click that ended the choice does not collapse the selection.
    EXPECT_TRUE(pane()->multipleItemChangeOccured());
    EXPECT_FALSE(pane()->routesTableShouldSelectRow());
    EXPECT_TRUE(pane()->routesTableShouldSelectRow());

    undo->undo();
    for (const auto& route : {a, b, d}) EXPECT_EQ(route->targetIdentifier(), QRBManager::kDefaultTargetIdentifier);
}

TEST_F(RoutesPane, DeleteInTheTargetsTableResetsOnlyAConfiguredTarget) {
    auto route = addRoute("/a");
    undo->disableUndoRegistration();
    manager->oscTargets()[1]->setTargetSpec(std::string("127.0.0.1:9100"));
    undo->enableUndoRegistration();
    QRBParametersTableView* targets = pane()->oscTargetsTableView();
    targets->setFocus();
    targets->selectRow(3);
    ASSERT_TRUE(pane()->targetsTableIsFirstResponder());
    EXPECT_FALSE(pane()->validateCommand(ParametersViewController::kDelete)) << "an empty target";
    targets->selectRow(1);
    EXPECT_TRUE(pane()->validateCommand(ParametersViewController::kDelete));
    pane()->commandAction(ParametersViewController::kDelete)->trigger();
    EXPECT_FALSE(manager->oscTargets()[1]->isConfigured());
    EXPECT_EQ(undo->undoActionName(), "Reset OSC Target");
    EXPECT_EQ(manager->countOfOscRoutes(), 1u);

    // The routes table's Delete deletes routes.
    pane()->oscRoutesTableView()->setFocus();
    pane()->routesController().setSelectedObjects({route});
    pane()->commandAction(ParametersViewController::kDelete)->trigger();
    EXPECT_EQ(manager->countOfOscRoutes(), 0u);
    EXPECT_EQ(undo->undoActionName(), "Delete OSC Routing");
    EXPECT_FALSE(pane()->validateCommand(QRBRoutesViewController::kExportAction)) << "nothing to export";
}

TEST_F(RoutesPane, AnAddressThatCannotBeATargetIsExplainedAndTheOldOneKept) {
    undo->disableUndoRegistration();
    manager->oscTargets()[2]->setTargetSpec(std::string("127.0.0.1:9100"));
    undo->enableUndoRegistration();
    const std::string before = *manager->oscTargets()[2]->targetSpec();
    answerAlerts([](ZZAlert& alert) {
        uitest::saveScreenshot(alert.grab(), "target-refused-alert");
        paramtest::press(alert, "OK");
    });
    QRBParametersTableView* targets = pane()->oscTargetsTableView();
    const QModelIndex cell =
        pane()->targetsModel()->index(2, pane()->targetsModel()->columnOf(QRBTargetsTableModel::kTargetSpecColumn));
    // Typed into the cell as a user does: the editor, the text, Return.
    const auto type = [&](const QString& text) {
        targets->setFocus();
        targets->setCurrentIndex(cell);
        static_cast<QAbstractItemView*>(targets)->edit(cell);
        auto* editor = targets->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor);
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    };
    for (const char* typed : {"::::", "host:99999", "localhost:0", "osc.unix://x:9000"}) {
        SCOPED_TRACE(typed);
        alerts.clear();
        type(typed);
        ASSERT_TRUE(uitest::spinUntil([&] { return !alerts.empty(); }, 5.0)) << "no word about it";
        EXPECT_NE(alerts[0].find("For example"), std::string::npos) << alerts[0];
        EXPECT_EQ(manager->oscTargets()[2]->targetSpec(), before);
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString().toStdString(), before);
        EXPECT_FALSE(undo->canUndo());
    }
    // A usable one is taken without a word.
    alerts.clear();
    type("127.0.0.1:9200");
    uitest::spinFor(0.1);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(manager->oscTargets()[2]->targetSpec(), std::optional<std::string>("osc.udp://127.0.0.1:9200"));
    EXPECT_EQ(undo->undoActionName(), "Set OSC Target URL");
}

TEST_F(RoutesPane, TheDefaultBoxMakesItsTargetTheDefaultAndStaysTicked) {
    const int column = pane()->targetsModel()->columnOf(QRBTargetsTableModel::kDefaultColumn);
    pane()->setDefaultTargetAtRow(6);
    EXPECT_EQ(manager->defaultTargetIndex(), 6);
    EXPECT_EQ(undo->undoActionName(), "Set Default OSC Target");
    pane()->setDefaultTargetAtRow(6);
    EXPECT_EQ(pane()->targetsModel()->index(6, column).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(pane()->targetsModel()->index(0, column).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(pane()->targetsModel()->objectValue(QRBTargetsTableModel::kIdentifierColumn, 6).integerValue(), 7);
    undo->undo();
    EXPECT_EQ(manager->defaultTargetIndex(), 0);
    EXPECT_EQ(pane()->targetsModel()->index(0, column).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(RoutesPane, ExportedRoutesImportAgainSortedAfterTheRoutesThere) {
    auto volume = addRoute("/mixer/volume", 0);
    undo->disableUndoRegistration();
    volume->setRewriteTokens(std::vector<QRBArgTokenPtr>{QRBArgToken::parseArgToken("$args")});
    volume->setMemo(std::string("the main fader"));
    undo->enableUndoRegistration();
    addRoute("/cue", QRBManager::kLocalTargetIdentifier);
    const std::string file = dir.file("routes.qroutes");
    answerFilePanels(file);
    ASSERT_TRUE(pane()->validateCommand(QRBRoutesViewController::kExportAction));
    pane()->exportOSCRoutes();
    ASSERT_TRUE(std::ifstream(file).good());
    writer("check '" + file + "'");

    // Into a document whose routes are sorted by address, after its own.
    pane()->routesModel()->sort(pane()->routesModel()->columnOf(QRBRoutesTableModel::kRewriteAddressColumn),
                                Qt::AscendingOrder);
    addRoute("/z");
    EXPECT_EQ(arrangedAddresses(), (std::vector<std::string>{"/cue", "/mixer/volume", "/z"}));
    pane()->importOSCRoutes(QRBRoutesViewController::kImportFromFileTag);
    EXPECT_EQ(arrangedAddresses(), (std::vector<std::string>{"/cue", "/mixer/volume", "/z", "/cue", "/mixer/volume"}));
    EXPECT_EQ(undo->undoActionName(), "Import OSC Routings");
    ASSERT_EQ(manager->countOfOscRoutes(), 5u);
    auto imported = std::static_pointer_cast<QRBRouteEventSource>(pane()->routesController().arrangedObjects()[4]);
    EXPECT_NE(imported, volume);
    EXPECT_TRUE(imported->isEqualToEventSource(*volume));
    EXPECT_EQ(imported->memo(), "the main fader");
    EXPECT_EQ(pane()->selectedRoutes().size(), 2u) << "what was imported is selected";
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RoutesPane, ADamagedFileIsReportedAndChangesNothing) {
    addRoute("/a");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty.qroutes", ""},
        {"text.qroutes", "not a property list"},
        {"cut.qroutes", "bplist00\x01\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        alerts.clear();
        answerFilePanels(path);
        pane()->importOSCRoutes(QRBRoutesViewController::kImportFromFileTag);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find(c.name), std::string::npos) << alerts[0];
        EXPECT_EQ(manager->countOfOscRoutes(), 1u);
        EXPECT_FALSE(undo->canUndo());
    }
    // An archive of something other than routes.
    const std::string notes = dir.file("notes.qroutes");
    foundation::writeFileAtomically(notes, QRBRoutesExchange::routesFileData({}));
    std::string error;
    undo->disableUndoRegistration();
    EXPECT_FALSE(pane()->importFile(notes, &error)) << "an empty list adds nothing";
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(pane()->importFile(dir.file("other.txt"), &error));
    EXPECT_TRUE(error.empty());
    undo->enableUndoRegistration();
}

TEST_F(RoutesPane, ALayoutFileDroppedOnTheRoutesAddsARoutePerControl) {
    const std::string layout = dir.file("live.touchosc");
    const auto made = testsupport::runPython(R"(
import sys, zipfile
xml = ('<?xml version="1.0" encoding="UTF-8"?><layout version="8" mode="0" orientation="vertical">'
       '<tabpage name="1"><control type="faderv" name="volume" osc_cs="/mix/volume"></control>'
       '<control type="push" name="go" osc_cs=""></control></tabpage></layout>')
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    archive.writestr('index.xml', xml)
)",
                                             "'" + layout + "'");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(pane()->oscRoutesTableView()->offerPaths({layout}));
    // Sorted as a new document sorts its routes (by address): opening the pane keeps that order.
    ASSERT_EQ(manager->oscRoutesSortDescriptors().size(), 1u);
    EXPECT_EQ(manager->oscRoutesSortDescriptors()[0]->key(), "rewriteAddress");
    EXPECT_TRUE(manager->oscRoutesSortDescriptors()[0]->ascending());
    EXPECT_EQ(arrangedAddresses(), (std::vector<std::string>{"/1/go", "/mix/volume"}));
    EXPECT_EQ(undo->undoActionName(), "Import OSC Routings");
}

// A layout of more controls than an import makes routes: the first ones are imported, and one
// alert says how many were left out.
TEST_F(RoutesPane, ALayoutBeyondTheRouteCapImportsTheFirstRoutesAndSaysHowManyWereLeftOut) {
    const std::string layout = dir.file("huge.touchosc");
    const auto made =
        testsupport::runPython(R"(
import sys, zipfile
controls = ''.join('<control type="push" name="c" osc_cs="/c/%d"></control>' % i for i in range(int(sys.argv[2])))
xml = '<?xml version="1.0"?><layout version="8"><tabpage name="1">' + controls + '</tabpage></layout>'
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as archive:
    archive.writestr('index.xml', xml)
)",
                               "'" + layout + "' " + std::to_string(TouchOSCFileDecoder::kMaximumRoutes + 1234));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<std::string> titles;
    presenter = std::make_unique<ui::ScriptedModalPresenter>([&](QDialog& dialog) {
        auto* alert = dynamic_cast<ZZAlert*>(&dialog);
        ASSERT_NE(alert, nullptr);
        titles.push_back(alert->objectName().toStdString());
        alerts.push_back(alert->informativeLabel()->text().toStdString());
        dialog.show();
        std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
        dialog.grab().save(QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/routes-import-left-out.png"));
        press(*alert, "OK");
    });
    ui::ModalPresenter::install(presenter.get());
    EXPECT_TRUE(pane()->acceptFilenameDrag(layout));
    EXPECT_EQ(manager->countOfOscRoutes(), TouchOSCFileDecoder::kMaximumRoutes);
    ASSERT_EQ(titles, std::vector<std::string>{"importNoticeAlert"});
    EXPECT_EQ(alerts.front(),
              "The layout \u201chuge.touchosc\u201d has more controls than the 10000 routes an import makes: 1234 of "
              "them were left out.");
}

TEST_F(RoutesPane, RoutesOfASeparateWriterImportWithTheirFields) {
    const std::string file = dir.file("written.qroutes");
    writer("write '" + file + "'");
    std::string error;
    undo->beginUndoGrouping();
    ASSERT_TRUE(pane()->importFile(file, &error)) << error;
    undo->endUndoGrouping();
    ASSERT_EQ(manager->countOfOscRoutes(), 3u);
    // Found by target: the table's order decides where each went.
    auto route = [&](size_t i) {
        const int64_t targets[] = {0, QRBManager::kLocalTargetIdentifier, QRBManager::kDefaultTargetIdentifier};
        for (const auto& source : manager->oscRoutes()) {
            auto r = std::static_pointer_cast<QRBRouteEventSource>(source);
            if (r->targetIdentifier() == targets[i]) return r;
        }
        return std::make_shared<QRBRouteEventSource>();
    };
    EXPECT_EQ(route(0)->targetIdentifier(), 0);
    EXPECT_EQ(route(0)->rewriteAddress(), "/mixer/volume");
    EXPECT_EQ(route(0)->argumentsRewrite(), "");
    EXPECT_EQ(route(0)->memo(), "the main fader");
    EXPECT_EQ(route(1)->targetIdentifier(), QRBManager::kLocalTargetIdentifier);
    EXPECT_EQ(route(1)->rewriteAddress(), "/cue");
    EXPECT_EQ(route(1)->argumentsRewrite(), "7");
    EXPECT_EQ(route(1)->triggerMode(), 1u);
    EXPECT_FALSE(route(1)->memo());
    EXPECT_EQ(route(2)->targetIdentifier(), QRBManager::kDefaultTargetIdentifier);
    EXPECT_FALSE(route(2)->rewriteAddress());
    EXPECT_TRUE(route(2)->rewriteTokens().empty());
    // Their archive written back holds the route keys only.
    const std::string again = dir.file("again.qroutes");
    std::vector<QRBRouteEventSourcePtr> routes = {route(0), route(1), route(2)};
    ASSERT_TRUE(QRBRoutesExchange::writeRoutesFile(routes, again));
    writer("check '" + again + "'");
}

TEST_F(RoutesPane, TheDeleteKeyReachesThePaneAndTheEditorReopensAsLeft) {
    auto route = addRoute("/a");
    QRBParametersTableView* routes = pane()->oscRoutesTableView();
    parameters->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(parameters->window()));
    routes->setFocus();
    pane()->routesController().setSelectedObjects({route});
    QTest::keyClick(routes, Qt::Key_Delete);
    EXPECT_EQ(manager->countOfOscRoutes(), 0u);
    EXPECT_EQ(undo->undoActionName(), "Delete OSC Routing");

    // The route editor was left open: a new routes pane opens it again.
    defaults->setBool(true, QRBRouteEditorController::kWindowIsVisibleKey);
    parameters->setDisplayedController(parameters->newControllerOfClass(QRBRoutesViewController::kIdentifier));
    EXPECT_TRUE(parameters->routeEditor().isVisible());
    parameters->close();
    EXPECT_FALSE(parameters->routeEditor().isVisible());
}
