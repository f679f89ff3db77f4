// The panes of the main window: the monitor below the outline (its divider position kept within
// limits and stored, the status bar's button in step), the filter bar that slides in and filters
// the outline until it goes, and the view over an empty mapping that fades in and out. Slides and
// fades run while the loop goes on. Also a message sent over UDP showing in the monitor.
#include "ContextsFixture.h"
#include "EverySlice.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "core/mapping/QRBContext.h"
#include "e2e/LoopbackOSC.h"
#include "features/QRBContextFilterManager.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/SortDescriptor.h"
#include "foundation/UserDefaults.h"
#include "midi/QRBMIDIMessage.h"
#include "support/TestSupport.h"
#include "ui/kit/AGNSSplitView.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/main/QRBMessageListView.h"
#include "ui/main/QRBMonitorView.h"
#include "ui/main/QRBParametersWindowService.h"
#include "ui/main/QRBStatusBarWidget.h"
#include "ui/model/QRBContextsModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class RecordingParameters : public QRBParametersWindowService {
public:
    void showWindow() override { ++shown; }
    void createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message) override { templates.push_back(message); }
    int shown = 0;
    std::vector<QRBMIDIMessagePtr> templates;
};

class MainWindowPanes : public uitest::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        defaults = std::make_unique<foundation::UserDefaults>(temp.file("defaults.plist"));
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        ui::ModalPresenter::install(nullptr);
    }

    // The window on a loop of virtual time, 600 high.
    MainWindowController& open() {
        makeController(loop.get())->setPaneUserDefaults(defaults.get());
        controller->showWindow();
        controller->window()->resize(720, 600);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        advance(0.2);
        return *controller;
    }
    void advance(double seconds) {
        clock->advance(seconds);
        loop->dispatchReady();
    }
    double stored() const { return defaults->doubleForKey(MainWindowController::kMonitorSplitViewPositionKey); }
    double splitHeight() const { return controller->window()->monitorSplitView()->height(); }
    double outlineHeight() const { return controller->window()->messageListView()->height(); }
    QToolButton* disclosure() const {
        return controller->window()->statusBarWidget()->findChild<QToolButton*>("disclosureButton");
    }

    testsupport::TempDir temp;
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::shared_ptr<foundation::ManualClock> clock = std::make_shared<foundation::ManualClock>(10.0);
    std::shared_ptr<foundation::RunLoop> loop = foundation::RunLoop::create(clock);
};

}  // namespace

TEST_F(MainWindowPanes, MonitorOpensAtTheStoredPositionWithinItsLimits) {
    MainWindowController& c = open();
    EXPECT_FALSE(c.isMessageMonitorVisible());
    EXPECT_FALSE(c.messageMonitorController());
    const double height = splitHeight();

    // A stored position beyond the monitor's 120 points is cut to them.
    defaults->setDouble(height + 500, MainWindowController::kMonitorSplitViewPositionKey);
    c.setMessageMonitorVisible(true);
    EXPECT_TRUE(c.isMessageMonitorVisible());
    ASSERT_TRUE(c.messageMonitorController());
    EXPECT_EQ(outlineHeight(), height - 120);
    EXPECT_EQ(stored(), height - 120);
    EXPECT_TRUE(c.window()->statusBarController().disclosureButtonState());
    EXPECT_TRUE(c.messageMonitorController()->view()->isVisibleTo(c.window()));

    c.setMessageMonitorVisible(false);
    EXPECT_FALSE(c.isMessageMonitorVisible());
    EXPECT_FALSE(c.messageMonitorController());
    EXPECT_EQ(outlineHeight(), height);
    EXPECT_FALSE(c.window()->statusBarController().disclosureButtonState());
    EXPECT_EQ(stored(), height - 120) << "hiding keeps the position";

    // While hidden the divider cannot be dragged, and resizing the window stores nothing.
    EXPECT_FALSE(c.window()->monitorSplitView()->handle(1)->isEnabled());
    c.window()->resize(720, 500);
    EXPECT_EQ(stored(), height - 120);

    defaults->setDouble(200, MainWindowController::kMonitorSplitViewPositionKey);
    c.setMessageMonitorVisible(true);
    EXPECT_EQ(outlineHeight(), 200);
    // Dragging while shown stores where the divider went, within the limits.
    c.window()->monitorSplitView()->dragDivider(0, 60);
    EXPECT_EQ(outlineHeight(), 120);
    EXPECT_EQ(stored(), 120);
}

TEST_F(MainWindowPanes, MonitorWithNothingStoredLeavesTheOutlineMostOfTheWindow) {
    MainWindowController& c = open();
    c.toggleMessageMonitorVisibility();
    EXPECT_TRUE(c.isMessageMonitorVisible());
    EXPECT_GE(outlineHeight(), 120);
    EXPECT_GE(splitHeight() - outlineHeight(), 120);
}

TEST_F(MainWindowPanes, StatusBarButtonShowsAndHidesTheMonitor) {
    MainWindowController& c = open();
    ASSERT_TRUE(disclosure());
    disclosure()->click();
    EXPECT_TRUE(c.isMessageMonitorVisible());
    EXPECT_TRUE(c.messageMonitorController());
    disclosure()->click();
    EXPECT_FALSE(c.isMessageMonitorVisible());
    EXPECT_FALSE(c.messageMonitorController());
    // Shown by a command: the button follows.
    c.setMessageMonitorVisible(true);
    EXPECT_TRUE(disclosure()->isChecked());
}

TEST_F(MainWindowPanes, TemplatesFromTheMonitorGoToTheParametersWindow) {
    RecordingParameters parameters;
    MainWindowController& c = open();
    c.setParametersWindow(&parameters);
    auto endpoint = std::make_shared<QRBMessageEndpoint>("MIDI Input", 1);
    manager()->messageMonitor()->monitor(QRBMIDIMessage::MIDIMessageWithData({0xB0, 1, 2}), endpoint,
                                         foundation::Date::now());
    c.setMessageMonitorVisible(true);
    auto monitor = c.messageMonitorController();
    ASSERT_TRUE(monitor);
    const int rows = monitor->model().rowCount();
    ASSERT_GE(rows, 2);
    monitor->createTemplateFromRows({rows - 1});
    EXPECT_EQ(parameters.shown, 1);
    ASSERT_EQ(parameters.templates.size(), 1u);
    EXPECT_EQ(parameters.templates[0]->data(), (foundation::Data{0xB0, 1, 2}));
}

TEST_F(MainWindowPanes, FilterBarSlidesInFiltersAndClearsTheFilterWhenItGoes) {
    receive("/fader", 0.5f);
    receive("/pad/x", 0.5f);
    receive("/pad/y", 0.5f);
    undo().closeEventGroup();
    MainWindowController& c = open();
    QRBMessageListView* list = c.window()->messageListView();
    QWidget* tabView = c.window()->tabView();
    const int fullHeight = tabView->height();

    c.setFilterBarVisible(true);
    auto bar = c.filterBarController();
    ASSERT_TRUE(bar);
    // The call came back while the bar is still on its way.
    EXPECT_TRUE(list->isSliding());
    c.setFilterBarVisible(true);
    EXPECT_EQ(c.filterBarController(), bar) << "shown twice, one bar";
    EXPECT_TRUE(uitest::spinUntil([&] { return !list->isSliding(); }, 10.0));
    EXPECT_EQ(bar->view()->y(), 0);
    EXPECT_EQ(tabView->y(), bar->view()->height());
    EXPECT_EQ(tabView->height(), fullHeight - bar->view()->height());
    EXPECT_EQ(bar->messagesCountLabel()->text(), "3 messages");

    // The search field takes the keyboard a tenth of a second later.
    c.window()->activateWindow();
    EXPECT_FALSE(bar->searchField()->hasFocus());
    advance(0.1);
    EXPECT_TRUE(uitest::spinUntil([&] { return bar->searchField()->hasFocus(); }, 10.0));

    QTest::keyClicks(bar->searchField(), "pad/x");
    advance(0.2);
    EXPECT_EQ(c.currentModel()->rowCount(), 1);
    EXPECT_EQ(bar->messagesCountLabel()->text(), "1 message");

    // Hidden: the bar goes a tenth of a second later, and with it the filtering.
    c.setFilterBarVisible(false);
    EXPECT_TRUE(list->isSliding());
    EXPECT_TRUE(c.isFilterBarVisible()) << "until the slide is done";
    advance(0.1);
    EXPECT_FALSE(c.isFilterBarVisible());
    advance(0.2);
    EXPECT_EQ(manager()->contextFilterManager()->activeFilter()->mode(), 0u);
    EXPECT_FALSE(manager()->contextFilterManager()->activeFilter()->address().value_or("").size());
    EXPECT_EQ(c.currentModel()->rowCount(), 3);
    EXPECT_TRUE(uitest::spinUntil([&] { return !list->isSliding(); }, 10.0));
    EXPECT_EQ(tabView->y(), 0);
    EXPECT_EQ(tabView->height(), fullHeight);
}

// A search typed and taken back key by key over more rows than the outline shows: at each key the
// rows are the matches in the outline's order, the selected row stays selected, an address that
// arrives meanwhile takes its place when it matches.
TEST_F(MainWindowPanes, TypingInTheFilterKeepsTheOrderTheSelectionAndArrivals) {
    for (int i = 0; i < 150; ++i) {
        receive("/pad/" + std::to_string(i), 0.5f);
        receive("/fader/" + std::to_string(i), 0.5f);
    }
    undo().closeEventGroup();
    MainWindowController& c = open();
    c.dataSource().setSortDescriptors({foundation::SortDescriptor::create("address", false)});
    c.reloadData();
    QRBContextsOutlineView* view = c.currentOutlineView();
    QRBContextsModel* model = c.currentModel();
    const auto shown = [&] {
        std::vector<std::string> addresses;
        for (int row = 0; row < model->rowCount(); ++row)
            addresses.push_back(model->actionAt(model->index(row, 0))->address());
        return addresses;
    };
    // What the mapping holds that contains `part`, in descending order of address.
    const auto expected = [&](const std::string& part) {
        std::vector<std::string> addresses;
        for (const QRBContextPtr& context : preset()->objects())
            if (context->address().find(part) != std::string::npos) addresses.push_back(context->address());
        std::sort(addresses.rbegin(), addresses.rend());
        return addresses;
    };
    const auto selected = [&] {
        std::vector<std::string> addresses;
        for (const QRBActionPtr& action : view->selectedActions()) addresses.push_back(action->address());
        return addresses;
    };
    ASSERT_EQ(shown(), expected("/"));
    view->selectActions({preset()->contextWithName("/pad/7")});

    c.setFilterBarVisible(true);
    auto bar = c.filterBarController();
    ASSERT_TRUE(bar);
    advance(0.2);
    const std::string typed = "pad/1";
    for (size_t length = 1; length <= typed.size(); ++length) {
        QTest::keyClicks(bar->searchField(), QString::fromStdString(typed.substr(length - 1, 1)));
        advance(0.2);
        EXPECT_EQ(shown(), expected(typed.substr(0, length))) << typed.substr(0, length);
        EXPECT_EQ(selected(), length < typed.size() ? std::vector<std::string>{"/pad/7"} : std::vector<std::string>{})
            << typed.substr(0, length);
    }
    for (size_t length = typed.size(); length-- > 3;) {
        QTest::keyClick(bar->searchField(), Qt::Key_Backspace);
        advance(0.2);
        EXPECT_EQ(shown(), expected(typed.substr(0, length))) << typed.substr(0, length);
    }
    view->selectActions({preset()->contextWithName("/pad/7")});

    // Arrivals while filtered: the matching one is listed in its place, the other is not.
    receive("/pad/75", 0.5f);
    receive("/pad/1000", 0.5f);
    receive("/fader/1000", 0.5f);
    undo().closeEventGroup();
    advance(0.3);
    EXPECT_EQ(shown(), expected("pad"));
    EXPECT_EQ(selected(), std::vector<std::string>{"/pad/7"});

    QTest::keyClick(bar->searchField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(bar->searchField(), Qt::Key_Backspace);
    advance(0.2);
    EXPECT_EQ(shown(), expected("/"));
    EXPECT_EQ(selected(), std::vector<std::string>{"/pad/7"});

    // One that arrives just before a key, before the window's own reload: the key lists it.
    receive("/pad/2000", 0.5f);
    undo().closeEventGroup();
    QTest::keyClicks(bar->searchField(), "2");
    EXPECT_EQ(shown(), expected("2"));
}

TEST_F(MainWindowPanes, RowsKeepTheirExpansionThroughFilterKeys) {
    // Rows of two numbers each (they expand); every third expanded, some collapsed again after.
    for (int i = 0; i < 90; ++i) receive("/xy/" + std::to_string(i), 0.1f, 0.9f);
    undo().closeEventGroup();
    MainWindowController& c = open();
    QRBContextsOutlineView* view = c.currentOutlineView();
    QRBContextsModel* model = c.currentModel();
    for (int i = 0; i < 90; i += 3)
        view->setExpanded(model->indexForAction(preset()->contextWithName("/xy/" + std::to_string(i)).get()), true);
    view->setExpanded(model->indexForAction(preset()->contextWithName("/xy/3").get()), false);
    // Each listed row as its context stores it, and the expanded ones' argument rows shown.
    const auto checkExpansion = [&](const std::string& when) {
        ASSERT_GT(model->rowCount(), 0) << when;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QRBActionPtr action = model->actionAt(index);
            const bool wanted = action->address() != "/xy/3" && std::stoi(action->address().substr(4)) % 3 == 0;
            EXPECT_EQ(action->isExpanded(), wanted) << when << " " << action->address();
            EXPECT_EQ(view->isExpanded(index), wanted) << when << " " << action->address();
        }
    };
    checkExpansion("before");

    c.setFilterBarVisible(true);
    auto bar = c.filterBarController();
    ASSERT_TRUE(bar);
    advance(0.2);
    // Rows go and come back (most at "/xy/1", all at the cleared field); others stay throughout.
    for (const char* key : {"/", "x", "y", "/", "1"}) {
        QTest::keyClicks(bar->searchField(), key);
        advance(0.2);
        checkExpansion(std::string("typed ") + key);
    }
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(bar->searchField(), Qt::Key_Backspace);
        advance(0.2);
        checkExpansion("erased " + std::to_string(i + 1));
    }
    EXPECT_EQ(model->rowCount(), 90);
}

// A key that takes hundreds of rows out, and the one that brings them back, let messages be routed
// while the rows go and come; at each such point the outline is whole (every listed row in its
// place, in the final order).
TEST_F(MainWindowPanes, FilterKeysRouteWhileManyRowsGoAndCome) {
    for (int i = 0; i < 700; ++i) receive("/pad/" + std::to_string(i), 0.5f);
    receive("/keep", 0.5f);
    undo().closeEventGroup();
    MainWindowController& c = open();
    QRBContextsModel* model = c.currentModel();
    const auto shown = [&] {
        std::vector<const QRBAction*> rows;
        for (int row = 0; row < model->rowCount(); ++row) rows.push_back(model->actionAt(model->index(row, 0)).get());
        return rows;
    };
    const std::vector<const QRBAction*> every = shown();
    ASSERT_EQ(every.size(), 701u);
    c.setFilterBarVisible(true);
    auto bar = c.filterBarController();
    ASSERT_TRUE(bar);
    advance(0.2);

    // Every step is a slice; at each, a message for the row that stays, and the outline looked at.
    std::vector<int> counts;
    bool whole = true;
    const uitest::EverySlice everySlice([&] {
        const std::vector<const QRBAction*> rows = shown();
        counts.push_back(static_cast<int>(rows.size()));
        size_t at = 0;
        for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
            const QModelIndex index = model->index(row, 0);
            whole = whole && index.row() == row && !model->parent(index).isValid();
            while (at < every.size() && every[at] != rows[row]) ++at;
            whole = whole && at++ < every.size();
        }
        receive("/keep", 0.25f);
    });
    const auto between = [&](int fewest, int most) {
        return std::any_of(counts.begin(), counts.end(), [&](int n) { return n > fewest && n < most; });
    };

    auto dateBefore = preset()->contextWithName("/keep")->lastReceivedDate();
    QTest::keyClicks(bar->searchField(), "k");
    EXPECT_TRUE(between(1, 701)) << "no message routed while the rows went";
    EXPECT_TRUE(whole);
    EXPECT_NE(preset()->contextWithName("/keep")->lastReceivedDate(), dateBefore);
    EXPECT_EQ(shown(), std::vector<const QRBAction*>{preset()->contextWithName("/keep").get()});

    counts.clear();
    dateBefore = preset()->contextWithName("/keep")->lastReceivedDate();
    QTest::keyClick(bar->searchField(), Qt::Key_Backspace);
    EXPECT_TRUE(between(1, 701)) << "no message routed while the rows came back";
    EXPECT_TRUE(whole);
    EXPECT_NE(preset()->contextWithName("/keep")->lastReceivedDate(), dateBefore);
    EXPECT_EQ(shown(), every);
}

TEST_F(MainWindowPanes, FilterBarShownAgainBeforeItWentStays) {
    MainWindowController& c = open();
    c.setFilterBarVisible(true);
    auto bar = c.filterBarController();
    c.setFilterBarVisible(false);
    advance(0.05);
    c.setFilterBarVisible(true);
    advance(0.5);
    EXPECT_EQ(c.filterBarController(), bar);
    EXPECT_TRUE(c.window()->messageListView()->isFilterBarShown());
    c.toggleFilterBar();
    advance(0.5);
    EXPECT_FALSE(c.filterBarController());
}

TEST_F(MainWindowPanes, NoMessageViewFadesWithTheContextsOfTheMapping) {
    MainWindowController& c = open();
    QRBMessageListView* list = c.window()->messageListView();
    list->finishAnimations();
    EXPECT_TRUE(c.isNoMessageViewVisible());
    EXPECT_TRUE(list->isNoMessageViewShown());
    EXPECT_EQ(list->noMessageViewOpacity(), 1.0);

    receive("/first", 0.5f);
    advance(0.2);
    EXPECT_FALSE(c.isNoMessageViewVisible());
    EXPECT_TRUE(list->isFading()) << "the reload came back while the view fades out";
    EXPECT_TRUE(list->isNoMessageViewShown());
    EXPECT_TRUE(uitest::spinUntil([&] { return !list->isNoMessageViewShown(); }, 10.0));

    // Removing the last context fades it in again; adding one at once after keeps it away.
    preset()->removeObject(preset()->contextWithName("/first"));
    advance(0.2);
    EXPECT_TRUE(c.isNoMessageViewVisible());
    EXPECT_TRUE(list->isNoMessageViewShown());
    EXPECT_TRUE(list->isFading());
    receive("/second", 0.5f);
    advance(0.2);
    EXPECT_FALSE(c.isNoMessageViewVisible());
    EXPECT_TRUE(uitest::spinUntil([&] { return !list->isNoMessageViewShown(); }, 10.0));

    // Quickly out and in again: the view ends shown.
    preset()->removeObject(preset()->contextWithName("/second"));
    advance(0.2);
    list->finishAnimations();
    receive("/third", 0.5f);
    advance(0.2);
    preset()->removeObject(preset()->contextWithName("/third"));
    advance(0.2);
    uitest::spinFor(0.5);
    EXPECT_TRUE(list->isNoMessageViewShown());
    EXPECT_EQ(list->noMessageViewOpacity(), 1.0);
}

TEST(MainWindowMonitorOverUDP, AMessageSentToTheDocumentShowsInTheMonitor) {
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    testsupport::TempDir temp;
    foundation::UserDefaults defaults(temp.file("defaults.plist"));
    QRBDocument::setWindowControllerFactory(std::make_shared<QRBHeadlessWindowControllerFactory>());
    auto document = std::make_shared<QRBDocument>();
    document->makeWindowControllers();
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    document->oscManager()->setServerPort(port);
    auto controller = std::make_shared<MainWindowController>(*document);
    controller->setPaneUserDefaults(&defaults);
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    ASSERT_EQ(controller->routingState(), QRBMainWindowRouting::kRunning);
    controller->setMessageMonitorVisible(true);
    auto monitor = controller->messageMonitorController();
    ASSERT_TRUE(monitor);

    auto shown = [&] {
        for (int row = 0; row < monitor->model().rowCount(); ++row)
            if (monitor->model().data(monitor->model().index(row, 1)).toString().contains("/udp/fader")) return true;
        return false;
    };
    bool found = false;
    for (int attempt = 0; attempt < 20 && !found; ++attempt) {
        sendOSC(port, "/udp/fader", 0.25f);
        found = uitest::spinUntil(shown, 0.5);
    }
    EXPECT_TRUE(found);
    controller->close();
    controller.reset();
    document->undoManager()->disableUndoRegistration();
    document->close();
}
