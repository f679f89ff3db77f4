// The parameters window and its list panes, on the routes pane: which pane an output goes to,
// pane switching, Escape, the warning before outputs in use are deleted (its texts, a refusal
// with the box ticked, detaching and deleting as one undo step), copy, paste and duplicate
// through the pane's own clipboard type, and a cell edited with undo registration suspended.
#include "ParametersTestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBScriptEventSource.h"
#include "features/NSLogEventSource.h"
#include "features/QRBDelayEventSource.h"
#include "foundation/Exception.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolBar>

using paramtest::ParametersFixture;
using paramtest::press;

namespace {

template <class F> std::string raisedReason(F&& f) {
    try {
        f();
    } catch (const foundation::Exception& e) {
        return e.reason();
    }
    return "nothing raised";
}

}  // namespace

TEST(ParametersWindowTexts, InUseWarningIsSingularOrPluralForOutputsAndActions) {
    struct Case {
        size_t outputs, actions;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1, 1,
         "This parameter is currently in use by an OSC message or argument.  Are you sure you want to delete it?"},
        {1, 3, "This parameter is currently in use by 3 messages or arguments.  Are you sure you want to delete it?"},
        {2, 1,
         "These 2 parameters are currently in use by an OSC message or argument.  Are you sure you want to delete "
         "them?"},
        {2, 3,
         "These 2 parameters are currently in use by 3 messages or arguments.  Are you sure you want to delete them?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParametersViewController::usageWarningText(c.outputs, c.actions), c.text)
            << c.outputs << " outputs, " << c.actions << " actions";
}

TEST(ParametersWindowTexts, TitleNamesTheDocument) {
    EXPECT_EQ(QRBParametersController::windowTitleForDocumentDisplayName(std::string("Live set")),
              "Live set \u2013 Parameters");
    EXPECT_EQ(QRBParametersController::windowTitleForDocumentDisplayName(std::nullopt), "Parameters");
}

TEST(ParametersWindowTexts, EachKindOfOutputHasItsPane) {
    struct Case {
        foundation::ObjectPtr object;
        std::optional<std::string> pane;
    };
    const std::vector<Case> cases = {
        {std::make_shared<QRBKeyComboEventSource>(), "KeyCombosViewController"},
        {std::make_shared<QRBScriptEventSource>(), "AppleScriptViewController"},
        {std::make_shared<QRBRouteEventSource>(), "QRBRoutesViewController"},
        {std::make_shared<QRBMIDITemplate>(), "QRBMIDICollectionsController"},
        {std::make_shared<QRBDelayEventSource>(), "QRBTimeEventsViewController"},
        {std::make_shared<NSLogEventSource>(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QRBParametersController::identifierForObject(c.object.get()), c.pane)
            << c.object->archivedClassName();
    EXPECT_EQ(QRBParametersController::identifierForObject(nullptr), std::nullopt);
}

TEST_F(ParametersFixture, ThePaneStaysTheSameObjectWhenItsToolbarItemIsChosenAgain) {
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(parameters->displayedControllerIdentifier(), "QRBRoutesViewController");
    EXPECT_EQ(defaults->stringForKey(QRBParametersController::kSelectedToolbarItemKey), "QRBRoutesViewController");
    EXPECT_EQ(defaults->stringForKey(QRBParametersController::kDisplayedIdentifierKey), "QRBRoutesViewController");
    ParametersViewController* shown = parameters->displayedController();
    QAction* item = parameters->window()->toolbar()->findChild<QAction*>("QRBRoutesViewController");
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(parameters->displayedController(), shown);
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(shown->parentWidget(), parameters->window()->containerView());
}

TEST_F(ParametersFixture, EscapeNeverClosesTheWindowAndCancelsAnEditWithUndoBackOn) {
    QRBParametersPanel* panel = parameters->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());

    addRoute("/a");
    QRBParametersTableView* routes = pane()->oscRoutesTableView();
    const int memo = pane()->routesModel()->columnOf(QRBRoutesTableModel::kMemoColumn);
    routes->editRow(0, memo, true);
    ASSERT_TRUE(routes->isEditing());
    EXPECT_TRUE(routes->disableUndoWhileEditing());
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    QLineEdit* editor = routes->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(routes->isEditing());
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    EXPECT_FALSE(routes->disableUndoWhileEditing());
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(ParametersFixture, ANameTypedWhileUndoIsSuspendedBelongsToNoStepOfItsOwn) {
    pane()->newEventSource();
    ASSERT_EQ(manager->countOfOscRoutes(), 1u);
    EXPECT_EQ(undo->undoActionName(), "Create OSC Routing");
    QRBParametersTableView* routes = pane()->oscRoutesTableView();
    routes->editRow(0, pane()->routesModel()->columnOf(QRBRoutesTableModel::kMemoColumn), true);
    QLineEdit* editor = routes->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "lights");
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor commits from the event loop.
    ASSERT_TRUE(uitest::spinUntil([&] { return !routes->isEditing(); }, 5.0));
    EXPECT_EQ(std::static_pointer_cast<QRBRouteEventSource>(manager->oscRoutes()[0])->memo(), "lights");
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    // One step: undoing it takes the route away, name and all.
    EXPECT_EQ(undo->undoActionName(), "Create OSC Routing");
    undo->undo();
    EXPECT_EQ(manager->countOfOscRoutes(), 0u);
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(ParametersFixture, OutputsAreInsertedAndShownInTheirPane) {
    EXPECT_EQ(raisedReason([&] { parameters->insertEventSource(nullptr); }), "Parameters edited object cannot be nil");
    EXPECT_EQ(raisedReason([&] { parameters->editEventSource(nullptr); }), "Parameters edited object cannot be nil");
    EXPECT_EQ(raisedReason([&] { parameters->editEventSource(std::make_shared<QRBRouteEventSource>()); }),
              "Trying to edit an object not found in the parameters collection");

    auto route = std::make_shared<QRBRouteEventSource>();
    parameters->insertEventSource(route);
    ASSERT_EQ(manager->countOfOscRoutes(), 1u);
    EXPECT_EQ(manager->oscRoutes()[0], route);
    EXPECT_EQ(pane()->selectedRoutes(), std::vector<QRBRouteEventSourcePtr>{route});

    auto other = addRoute("/other");
    parameters->editEventSource(other);
    EXPECT_EQ(pane()->selectedRoutes(), std::vector<QRBRouteEventSourcePtr>{other});

    // An output no pane lists reaches no pane: the devices pane, the default, shows.
    parameters->insertEventSource(std::make_shared<NSLogEventSource>());
    EXPECT_EQ(manager->countOfOscRoutes(), 2u);
    EXPECT_EQ(parameters->displayedControllerIdentifier(), "QRBDevicesController");
    parameters->selectParametersToolbarItem("QRBRoutesViewController");
    parameters->editEventSource(std::make_shared<NSLogEventSource>());
    EXPECT_EQ(manager->countOfOscRoutes(), 2u);
    EXPECT_EQ(parameters->displayedControllerIdentifier(), "QRBDevicesController");
}

TEST_F(ParametersFixture, RefusingTheInUseWarningWithTheBoxTickedKeepsEverythingAndSilencesIt) {
    auto used = addRoute("/used");
    auto alsoUsed = addRoute("/also");
    auto unused = addRoute("/unused");
    QRBContextPtr a = contextUsing("/a", used);
    QRBContextPtr b = contextUsing("/b", used);
    QRBContextPtr c = contextUsing("/c", used);
    answerAlerts([](ZZAlert& alert) { press(alert, "No", true); });

    // Unused outputs go without a word.
    pane()->routesController().setSelectedObjects({unused});
    pane()->deleteSelection();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(manager->countOfOscRoutes(), 2u);
    EXPECT_EQ(undo->undoActionName(), "Delete OSC Routing");

    pane()->routesController().setSelectedObjects({used, alsoUsed});
    const std::string undoBefore = undo->undoActionName();
    pane()->deleteSelection();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        alerts[0],
        "These 2 parameters are currently in use by 3 messages or arguments.  Are you sure you want to delete them?");
    EXPECT_EQ(manager->countOfOscRoutes(), 2u);
    EXPECT_EQ(a->eventSource(), used);
    EXPECT_EQ(undo->undoActionName(), undoBefore) << "a refusal leaves no step";
    EXPECT_TRUE(defaults->boolForKey(ParametersViewController::kDontWarnOnUsageKey));

    // Silenced: the next deletion goes on at once, detaching the actions in the same step.
    pane()->deleteSelection();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(manager->countOfOscRoutes(), 0u);
    for (const QRBContextPtr& context : {a, b, c}) EXPECT_EQ(context->eventSource(), nullptr);
    EXPECT_EQ(undo->undoActionName(), "Delete OSC Routing");
    undo->undo();
    EXPECT_EQ(manager->countOfOscRoutes(), 2u);
    for (const QRBContextPtr& context : {a, b, c}) EXPECT_EQ(context->eventSource(), used);
}

TEST_F(ParametersFixture, AcceptingTheWarningDetachesAndDeletes) {
    auto used = addRoute("/used");
    QRBContextPtr a = contextUsing("/a", used);
    answerAlerts([](ZZAlert& alert) { press(alert, "Yes"); });
    pane()->routesController().setSelectedObjects({used});
    pane()->deleteSelection();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              "This parameter is currently in use by an OSC message or argument.  Are you sure you want to delete it?");
    EXPECT_EQ(manager->countOfOscRoutes(), 0u);
    EXPECT_EQ(a->eventSource(), nullptr);
    EXPECT_FALSE(defaults->boolForKey(ParametersViewController::kDontWarnOnUsageKey));
}

TEST_F(ParametersFixture, CopyPasteAndDuplicateMakeNewRoutesThroughThePanesOwnType) {
    QApplication::clipboard()->clear();
    auto route = addRoute("/mixer/volume", 3);
    // What a clipboard of no one of this process holds is not asked before Paste runs.
    EXPECT_TRUE(pane()->validateCommand(ParametersViewController::kPaste));
    EXPECT_FALSE(pane()->validateCommand(ParametersViewController::kCopy));
    // Duplicate with an empty clipboard and nothing selected changes nothing.
    pane()->dup();
    uitest::spinFor(0.2);
    EXPECT_EQ(manager->countOfOscRoutes(), 1u);
    EXPECT_FALSE(undo->canUndo());

    pane()->routesController().setSelectedObjects({route});
    EXPECT_TRUE(pane()->validateCommand(ParametersViewController::kCopy));
    pane()->copy();
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat("QRBRoutesViewController_pbtype"));
    EXPECT_TRUE(pane()->validateCommand(ParametersViewController::kPaste));
    pane()->paste();
    ASSERT_EQ(manager->countOfOscRoutes(), 2u);
    EXPECT_EQ(undo->undoActionName(), "Paste");
    auto pasted = std::static_pointer_cast<QRBRouteEventSource>(manager->oscRoutes()[1]);
    EXPECT_NE(pasted, route);
    EXPECT_TRUE(pasted->isEqualToEventSource(*route));

    pane()->dup();
    EXPECT_EQ(manager->countOfOscRoutes(), 3u);
    EXPECT_EQ(undo->undoActionName(), "Duplicate");

    // With nothing selected, Duplicate pastes what the clipboard holds.
    pane()->routesController().setSelectedObjects({});
    pane()->dup();
    EXPECT_EQ(manager->countOfOscRoutes(), 4u);

    pane()->routesController().setSelectedObjects({route});
    pane()->cut();
    EXPECT_EQ(manager->countOfOscRoutes(), 3u);
    EXPECT_EQ(undo->undoActionName(), "Cut");

    // Something else under the pane's type (another program, a damaged copy) pastes nothing.
    for (const QByteArray& bytes : {QByteArray("not an archive"), QByteArray()}) {
        auto* mime = new QMimeData;
        mime->setData("QRBRoutesViewController_pbtype", bytes);
        QApplication::clipboard()->setMimeData(mime);
        pane()->paste();
        EXPECT_EQ(manager->countOfOscRoutes(), 3u);
    }
}
