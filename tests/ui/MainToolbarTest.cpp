// The main window's toolbar: which items exist and may be added, how each item shows the state it
// stands for, Quick Look and the Space key opening and closing plots, and a plot's up and down
// arrows moving it to the next plottable visible row.
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/kit/ZZMouseDownButton.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowRouting.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/main/QRBMappingsController.h"
#include "ui/model/QRBContextsModel.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace T = QRBMainToolbar;

TEST(MainToolbar, TheFilterIsShownByDefaultButCannotBeAddedBack) {
    const auto allowed = T::allowedItemIdentifiers();
    const auto defaults = T::defaultItemIdentifiers();
    EXPECT_EQ(allowed.size(), 9u);
    EXPECT_EQ(defaults.size(), 8u);
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), T::kFilter), defaults.end());
    EXPECT_EQ(std::find(allowed.begin(), allowed.end(), T::kFilter), allowed.end());
}

TEST(MainToolbar, ValidationTable) {
    struct Case {
        const char* command;
        T::Facts facts;
        const char* label;
        const char* image;
        bool pressed;
        bool enabled;
    };
    const long running = QRBMainWindowRouting::kRunning, paused = QRBMainWindowRouting::kPaused,
               stopped = QRBMainWindowRouting::kStopped;
    for (const Case& c : std::vector<Case>{
             {"toggleRouting:", {.routingState = paused}, "Start", T::kGoRightImage, false, true},
             {"toggleRouting:", {.routingState = stopped}, "Start", T::kGoRightImage, false, true},
             {"toggleRouting:", {.routingState = running}, "Pause", T::kPauseImage, true, true},
             {"showLiveMonitor:", {.canPlot = false}, "", "", false, false},
             {"showLiveMonitor:", {.canPlot = true}, "", "", false, true},
             {"showLiveMonitor:", {.anySelectedPlotted = true, .canPlot = true}, "", "", true, true},
             {"toggleParameters:", {.parametersVisible = true}, "", "", true, true},
             {"toggleParameters:", {}, "", "", false, true},
             {"toggleFilterBar:", {.filterBarVisible = true}, "", "", true, true},
             {"somethingElse:", {.canPlot = false}, "", "", false, true},
         }) {
        const T::ItemState s = T::validate(c.command, c.facts);
        EXPECT_EQ(s.label, c.label) << c.command;
        EXPECT_EQ(s.image, c.image) << c.command;
        EXPECT_EQ(s.pressed, c.pressed) << c.command;
        EXPECT_EQ(s.enabled, c.enabled) << c.command;
    }
}

TEST(MainToolbar, TheAdjacentSearchSkipsWhatCannotBePlottedAndStopsAtTheEnds) {
    const auto numeric = [](float v) {
        auto a = std::make_shared<QRBAction>();
        a->inputArgValue()->setLibloType('f');
        a->inputArgValue()->setFloatValue(v);
        return QRBActionPtr(a);
    };
    auto text = std::make_shared<QRBAction>();
    text->inputArgValue()->setLibloType('s');
    const std::vector<QRBActionPtr> rows{numeric(0), text, nullptr, numeric(1), text};
    struct Case {
        size_t from;
        int direction;
        std::optional<size_t> expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1, 3}, {3, 0, 0}, {3, 1, std::nullopt}, {0, 0, std::nullopt}, {1, 1, 3}, {9, 1, std::nullopt}})
        EXPECT_EQ(T::adjacentPlottableRow(rows, c.from, c.direction), c.expected) << c.from << " " << c.direction;
}

namespace {

class MainToolbarWindow : public uitest::MainWindowFixture {
protected:
    void TearDown() override {
        MainWindowFixture::TearDown();
        foundation::UserDefaults::standard().setObject(foundation::Value(), T::kConfigurationKey);
    }
    void open() { showController()->reloadData(); }
    QRBMainWindowToolbar& toolbar() { return *controller->mainToolbar(); }
    QRBContextsOutlineView& outline() { return *controller->currentOutlineView(); }
    void select(std::vector<QRBActionPtr> actions) { outline().selectActions(actions); }
};

}  // namespace

TEST_F(MainToolbarWindow, TheItemsFollowRoutingAndQuickLookOnlyASingleNumericRow) {
    receive("/one", 0.5f);
    receive("/pair", 0.1f, 0.2f);
    open();
    QRBDocumentWindow& window = *controller->window();
    EXPECT_EQ(toolbar().itemIdentifiers(),
              (std::vector<std::string>{T::kToggleRouting, T::kOSCInputPort, T::kFlexibleSpace, T::kMappingsMenu,
                                        T::kFlexibleSpace, T::kQuickLook, T::kFilter, T::kParameters}));
    // The window boots routing: it runs.
    EXPECT_EQ(window.toggleRoutingAction()->text(), "Pause");
    EXPECT_TRUE(window.toggleRoutingAction()->isChecked());
    window.toggleRoutingAction()->trigger();
    EXPECT_EQ(window.toggleRoutingAction()->text(), "Start");
    EXPECT_FALSE(window.toggleRoutingAction()->isChecked());

    QRBContextPtr pair = preset()->contextWithName("/pair");
    QRBContextPtr one = preset()->contextWithName("/one");
    select({});
    EXPECT_FALSE(toolbar().quickLookAction()->isEnabled());
    select({pair});
    EXPECT_FALSE(toolbar().quickLookAction()->isEnabled()) << "several arguments";
    select({one});
    EXPECT_TRUE(toolbar().quickLookAction()->isEnabled());
    EXPECT_FALSE(toolbar().quickLookAction()->isChecked());

    // Quick Look opens the plot and shows itself pressed; Space in the outline closes it.
    toolbar().quickLookAction()->trigger();
    auto plot = QRBMainWindowToolbar::plotOf(one);
    ASSERT_TRUE(plot);
    EXPECT_TRUE(plot->isWindowVisible());
    EXPECT_TRUE(toolbar().quickLookAction()->isChecked());
    outline().setFocus();
    QTest::keyClick(&outline(), Qt::Key_Space);
    EXPECT_EQ(one->logger(), nullptr);
    EXPECT_FALSE(plot->isWindowVisible());
    EXPECT_FALSE(toolbar().quickLookAction()->isChecked());

    // The filter and parameters items show their window's state: the filter bar here.
    ASSERT_FALSE(controller->isFilterBarVisible());
    toolbar().filterAction()->trigger();
    EXPECT_TRUE(controller->isFilterBarVisible());
    EXPECT_TRUE(toolbar().filterAction()->isChecked());
    toolbar().filterAction()->trigger();
    EXPECT_FALSE(toolbar().filterAction()->isChecked());
    // Without hooks they do nothing harmful.
    toolbar().hooks().toggleFilterBar = nullptr;
    toolbar().hooks().isFilterBarVisible = nullptr;
    toolbar().filterAction()->trigger();
    EXPECT_FALSE(toolbar().filterAction()->isChecked());

    // Locked input disables the mappings button.
    document().toggleLocked();
    EXPECT_FALSE(toolbar().mappingsController()->view()->isEnabled());
    document().toggleLocked();
    EXPECT_TRUE(toolbar().mappingsController()->view()->isEnabled());

    // The context menu hides an item and saves the choice for the next window.
    QMenu* menu = toolbar().customisationMenu();
    QAction* quickLookEntry = menu->findChild<QAction*>(T::kQuickLook);
    ASSERT_TRUE(quickLookEntry);
    quickLookEntry->trigger();
    EXPECT_FALSE(toolbar().quickLookAction()->isVisible());
    delete menu;
    controller->close();
    open();
    EXPECT_FALSE(toolbar().quickLookAction()->isVisible());
    toolbar().toggleItem(T::kQuickLook);
    EXPECT_TRUE(toolbar().quickLookAction()->isVisible());
    QRBDocumentWindow& reopened = *controller->window();

    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    select({preset()->contextWithName("/one")});
    // The status line's transition ends before the picture.
    uitest::spinFor(0.8);
    reopened.grab().save(QString::fromStdString(folder + "/main-window-toolbar.png"));
    QMenu* customisation = toolbar().customisationMenu();
    customisation->popup(reopened.mapToGlobal(QPoint(200, 40)));
    uitest::spinFor(0.1);
    customisation->grab().save(QString::fromStdString(folder + "/toolbar-customisation-menu.png"));
    delete customisation;
}

TEST_F(MainToolbarWindow, ThePanelButtonsCanBeToldApartAndSayWhatTheyDo) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    // What the user sees of each button: its picture as the toolbar shows it, and its tip.
    std::vector<QImage> pictures;
    for (QAction* action : {toolbar().quickLookAction(), toolbar().filterAction(), toolbar().parametersAction()}) {
        EXPECT_FALSE(action->toolTip().isEmpty()) << action->objectName().toStdString();
        EXPECT_NE(action->toolTip(), action->text()) << "a tip says what the button does";
        auto* button = qobject_cast<QToolButton*>(
            controller->window()->findChild<QToolBar*>("routingToolbar")->widgetForAction(action));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        const QImage picture = button->grab().toImage();
        int inked = 0;
        const QRgb background = picture.pixel(0, 0);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) inked += picture.pixel(x, y) != background;
        EXPECT_GT(inked, 20) << "a picture, not an empty button";
        pictures.push_back(picture);
    }
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t j = i + 1; j < pictures.size(); ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " and " << j;
    uitest::saveScreenshot(controller->window()->findChild<QToolBar*>("routingToolbar")->grab(),
                           "main-window-toolbar-buttons");
}

TEST_F(MainToolbarWindow, APlotsArrowsMoveItAlongVisibleRowsAndStopAtTheEnds) {
    receive("/a", 0.1f);
    receive("/b", 0.2f, 0.3f);  // a context of two arguments: its rows are plottable once shown
    receive("/c", 0.4f);
    open();
    QRBContextPtr a = preset()->contextWithName("/a");
    QRBContextPtr b = preset()->contextWithName("/b");
    QRBContextPtr c = preset()->contextWithName("/c");
    auto plot = std::make_shared<QRBLivePlotWindowController>();
    toolbar().showLiveMonitorForItem(plot, a, false);
    ASSERT_EQ(plot->action(), a);

    // /b is collapsed: its arguments are skipped, /b itself cannot be plotted.
    QRBContextsModel* model = controller->currentModel();
    outline().setExpanded(model->indexForAction(b.get()), false);
    QTest::keyClick(plot->window(), Qt::Key_Down);
    EXPECT_EQ(plot->action(), c);
    EXPECT_EQ(controller->selectedActions(), std::vector<QRBActionPtr>{c});
    plot->keyDown(Qt::Key_Down);
    EXPECT_EQ(plot->action(), c) << "the last plottable row keeps its plot";

    // Expanded, the argument rows of /b come between.
    outline().setExpanded(model->indexForAction(b.get()), true);
    plot->keyDown(Qt::Key_Up);
    EXPECT_EQ(plot->action(), b->actions().back());
    EXPECT_EQ(c->logger(), nullptr);
    plot->keyDown(Qt::Key_Up);
    plot->keyDown(Qt::Key_Up);
    EXPECT_EQ(plot->action(), a);
    plot->keyDown(Qt::Key_Up);
    EXPECT_EQ(plot->action(), a);

    // The plot's window becoming the active one selects its action.
    select({c});
    plot->windowDidBecomeKey();
    EXPECT_EQ(controller->selectedActions(), std::vector<QRBActionPtr>{a});

    // Space in the plot closes it.
    QTest::keyClick(plot->window(), Qt::Key_Space);
    EXPECT_EQ(a->logger(), nullptr);
    EXPECT_FALSE(plot->isWindowVisible());
}

// A plot opened from the toolbar is held by its action alone, as a user's is: moving it lets the
// old action go, and the plot must live on with the new one. A row that shows a plot of its own
// keeps it, and the moving plot stays where it was.
TEST_F(MainToolbarWindow, APlotHeldOnlyByItsActionMovesAcrossRowsWithAndWithoutPlots) {
    receive("/a", 0.1f);
    receive("/b", 0.2f);
    receive("/c", 0.3f);
    open();
    QRBContextPtr a = preset()->contextWithName("/a");
    QRBContextPtr b = preset()->contextWithName("/b");
    QRBContextPtr c = preset()->contextWithName("/c");
    select({c});
    toolbar().quickLookAction()->trigger();
    std::weak_ptr<QRBLivePlotWindowController> ownPlot = QRBMainWindowToolbar::plotOf(c);
    select({a});
    toolbar().quickLookAction()->trigger();
    QRBLivePlotWindow* window = nullptr;
    {
        auto plot = QRBMainWindowToolbar::plotOf(a);
        ASSERT_TRUE(plot);
        window = plot->window();
    }
    ASSERT_TRUE(window->isVisible());

    // Down: /b has no plot, the plot moves there and /a has none left.
    QTest::keyClick(window, Qt::Key_Down);
    auto moved = QRBMainWindowToolbar::plotOf(b);
    ASSERT_TRUE(moved) << "the plot did not move to /b";
    EXPECT_EQ(a->logger(), nullptr);
    EXPECT_EQ(moved->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), b->fullDisplayName());
    EXPECT_EQ(controller->selectedActions(), std::vector<QRBActionPtr>{b});
    moved.reset();

    // Down again: /c shows its own plot; both stay as they are.
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(QRBMainWindowToolbar::plotOf(b));
    EXPECT_EQ(QRBMainWindowToolbar::plotOf(b)->window(), window);
    EXPECT_EQ(QRBMainWindowToolbar::plotOf(c), ownPlot.lock());

    // Up, back to /a, and up past the first row: nothing changes there.
    QTest::keyClick(window, Qt::Key_Up);
    QTest::keyClick(window, Qt::Key_Up);
    ASSERT_TRUE(QRBMainWindowToolbar::plotOf(a));
    EXPECT_EQ(b->logger(), nullptr);
    EXPECT_EQ(QRBMainWindowToolbar::plotOf(a)->window(), window);
    // The toolbar's state is read from the actions' plots: Quick Look shows /a's as open.
    select({a});
    EXPECT_TRUE(toolbar().quickLookAction()->isChecked());

    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    uitest::spinFor(0.3);
    window->grab().save(QString::fromStdString(folder + "/live-plot-after-moving.png"));
}

TEST(MouseDownButton, APressClicksOnceAtOnce) {
    ZZMouseDownButton button;
    button.resize(40, 24);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1) << "acted before the release";
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(MainToolbar, CustomisationHidesAndRestoresItemsButNeverAddsTheFilterBack) {
    std::vector<std::string> shown = T::defaultItemIdentifiers();
    const auto labels = [](const std::vector<std::string>& items) {
        std::vector<std::string> out;
        for (const T::CustomisationEntry& e : T::customisationEntries(items))
            out.push_back(e.paletteLabel + (e.shown ? " [on]" : ""));
        return out;
    };
    EXPECT_EQ(labels(shown), (std::vector<std::string>{"Start & Pause Routing [on]", "OSC Input Port [on]",
                                                       "Mappings & Snapshots Menus [on]", "Quick Look [on]",
                                                       "Filter [on]", "Show Parameters Window [on]"}));
    shown = T::toggledItem(shown, T::kFilter);
    EXPECT_EQ(labels(shown), (std::vector<std::string>{"Start & Pause Routing [on]", "OSC Input Port [on]",
                                                       "Mappings & Snapshots Menus [on]", "Quick Look [on]",
                                                       "Show Parameters Window [on]"}));
    EXPECT_EQ(T::toggledItem(shown, T::kFilter), shown) << "the filter cannot be added back";
    // Another item comes back in its place.
    const std::vector<std::string> withoutQuickLook = T::toggledItem(shown, T::kQuickLook);
    EXPECT_EQ(T::toggledItem(withoutQuickLook, T::kQuickLook), shown);

    // What is read back from the defaults is checked.
    foundation::Array saved{foundation::Value(std::string(T::kParameters)), foundation::Value(std::string("bogus")),
                            foundation::Value(7), foundation::Value(std::string(T::kToggleRouting)),
                            foundation::Value(std::string(T::kParameters))};
    EXPECT_EQ(T::configurationFromValue(foundation::Value(saved)),
              (std::vector<std::string>{T::kToggleRouting, T::kFlexibleSpace, T::kFlexibleSpace, T::kParameters}));
    EXPECT_FALSE(T::configurationFromValue(foundation::Value(std::string("x"))));
}
