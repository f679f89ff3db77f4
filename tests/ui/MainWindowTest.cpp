// The main window over a document: a burst of new addresses reloads the outline once, the pop-up
// cells step outputs and channels across the selection and act on the rows they opened for, the
// keys reach their hooks, and closing an edited document asks first.
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "core/outputs/QRBCCEventSource.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/SortDescriptor.h"
#include "midi/outputs/QRBMidiCCEventSource.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBOutlineColumnFitter.h"
#include "ui/main/QRBOutlinePopUps.h"
#include "ui/model/QRBContextsModel.h"

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using DS = QRBContextsDataSource;

namespace {

class MainWindow : public uitest::MainWindowFixture {
protected:
    void TearDown() override {
        MainWindowFixture::TearDown();
        ui::ModalPresenter::install(nullptr);
    }

    // Contexts whose output type is the MIDI controller, so that their event and channel cells
    // pop up.
    std::vector<QRBActionPtr> controllerRows(std::initializer_list<const char*> addresses) {
        std::vector<QRBActionPtr> rows;
        for (const char* address : addresses) {
            receive(address, 0.5f);
            QRBContextPtr context = preset()->contextWithName(address);
            context->setType(&QRBMidiCCEventSource::staticClass().type());
            rows.push_back(context);
        }
        undo().closeEventGroup();
        return rows;
    }
};

int64_t ccOf(const QRBActionPtr& action) {
    auto cc = std::dynamic_pointer_cast<QRBCCEventSource>(action->eventSource());
    return cc ? cc->ccNumber() : -1;
}

QRBEventSourcePtr proposedCC(const QRBActionPtr& action, int64_t number) {
    std::function<QRBEventSourcePtr(const foundation::Value&)> find =
        [&](const foundation::Value& v) -> QRBEventSourcePtr {
        if (auto cc = std::dynamic_pointer_cast<QRBCCEventSource>(v.objectValue()); cc && cc->ccNumber() == number)
            return cc;
        if (const auto* list = v.arrayValue())
            for (const auto& e : *list)
                if (auto found = find(e)) return found;
        if (const auto* dict = v.dictionaryValue())
            for (const auto& [key, e] : *dict)
                if (auto found = find(e)) return found;
        return nullptr;
    };
    return find(action->proposedEventSourcesCollection());
}

}  // namespace

TEST_F(MainWindow, ABurstOfNewAddressesReloadsTheOutlineOnceAfterATenthOfASecond) {
    auto clock = std::make_shared<foundation::ManualClock>(10.0);
    auto loop = foundation::RunLoop::create(clock);
    auto c = makeController(loop.get());
    c->windowDidLoad();
    clock->advance(0.2);
    loop->dispatchReady();
    const int before = c->reloadCount();
    EXPECT_TRUE(c->window()->isNoMessageViewVisible());

    for (int i = 0; i < 5; ++i) {
        receive("/burst/" + std::to_string(i), 0.5f);
        clock->advance(0.05);
        loop->dispatchReady();
    }
    EXPECT_EQ(c->reloadCount(), before) << "each change put the reload off";
    EXPECT_EQ(c->currentModel()->rowCount(), 0) << "the outline still shows what it showed";
    clock->advance(0.05);
    loop->dispatchReady();
    EXPECT_EQ(c->reloadCount(), before + 1);
    EXPECT_EQ(c->currentModel()->rowCount(), 5);
    EXPECT_FALSE(c->window()->isNoMessageViewVisible());
    clock->advance(1.0);
    loop->dispatchReady();
    EXPECT_EQ(c->reloadCount(), before + 1);
    c->close();  // before its loop goes
}

TEST_F(MainWindow, SettingUpTheWindowLoadsTheOutlineOnce) {
    // Each load of a large document's outline sorts and builds all its rows: the observers' first
    // calls and the saved order must not each do it again.
    for (int i = 0; i < 3; ++i) receive("/setup/" + std::to_string(i), 0.5f);
    auto clock = std::make_shared<foundation::ManualClock>(10.0);
    auto loop = foundation::RunLoop::create(clock);
    auto c = makeController(loop.get());
    c->windowDidLoad();
    EXPECT_EQ(c->reloadCount(), 1);
    EXPECT_EQ(c->currentModel()->rowCount(), 3);
    clock->advance(1.0);
    loop->dispatchReady();
    EXPECT_EQ(c->reloadCount(), 1) << "no reload was left to come after the set-up";
    c->close();  // before its loop goes
}

struct EventStepCase {
    const char* name;
    int64_t chosen;
    QRBStepModifiers modifiers;
    std::vector<int64_t> expected;
};

TEST_F(MainWindow, ChoosingAnOutputStepsAcrossTheRowsWithOptionHeld) {
    const std::vector<EventStepCase> cases = {
        {"plain", 10, {false, false}, {10, 10, 10}},       {"upward", 10, {true, false}, {10, 11, 12}},
        {"downward", 10, {true, true}, {10, 9, 8}},        {"upward past 127", 126, {true, false}, {126, 127, 0}},
        {"downward past 0", 1, {true, true}, {1, 0, 127}},
    };
    const auto rows = controllerRows({"/a", "/b", "/c"});
    for (const EventStepCase& c : cases) {
        const std::string name = QRBOutlinePopUps::selectItemEventSource(proposedCC(rows[0], c.chosen), rows,
                                                                         c.modifiers, document().undoManager());
        std::vector<int64_t> got;
        for (const auto& row : rows) got.push_back(ccOf(row));
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(name, "Assign Event " + *QRBMidiCCEventSource::staticClass().typeDescription()) << c.name;
    }
    // One step per choice: undoing the last brings back the one before it on every row.
    undo().undo();
    EXPECT_EQ(ccOf(rows[0]), 126);
    EXPECT_EQ(ccOf(rows[1]), 127);
    EXPECT_EQ(ccOf(rows[2]), 0);

    // "—" resets every row; a row of another type is left alone and does not take a step.
    receive("/other", 0.5f);
    undo().closeEventGroup();
    const QRBActionPtr other = preset()->contextWithName("/other");
    std::vector<QRBActionPtr> mixed = {rows[0], other, rows[1]};
    QRBOutlinePopUps::selectItemEventSource(proposedCC(rows[0], 20), mixed, {true, false}, document().undoManager());
    EXPECT_EQ(ccOf(rows[0]), 20);
    EXPECT_EQ(other->eventSource(), nullptr);
    EXPECT_EQ(ccOf(rows[1]), 21);
    EXPECT_EQ(QRBOutlinePopUps::selectItemEventSource(nullptr, rows, {}, document().undoManager()), "Reset Event");
    for (const auto& row : rows) EXPECT_EQ(row->eventSource(), nullptr);
}

TEST_F(MainWindow, ChoosingAChannelStepsAndWrapsAroundTheTypesChannels) {
    struct ChannelCase {
        const char* name;
        int64_t chosen;
        QRBStepModifiers modifiers;
        std::vector<int64_t> expected;
    };
    const auto rows = controllerRows({"/a", "/b", "/c"});
    for (const ChannelCase& c : std::vector<ChannelCase>{{"plain", 5, {false, false}, {5, 5, 5}},
                                                         {"upward past 16", 15, {true, false}, {15, 16, 1}},
                                                         {"downward past 1", 2, {true, true}, {2, 1, 16}}}) {
        QRBOutlinePopUps::selectItemChannel(c.chosen, rows, c.modifiers, document().undoManager());
        std::vector<int64_t> got;
        for (const auto& row : rows) got.push_back(row->channel());
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(undo().undoActionName(), "Set Channel") << c.name;
    }
    EXPECT_THROW(QRBOutlinePopUps::selectItemChannel(0, rows, {}, document().undoManager()), foundation::Exception);
}

TEST_F(MainWindow, APopUpActsOnTheSelectionItOpenedForAndLeavesItSelected) {
    const auto rows = controllerRows({"/a", "/b", "/c"});
    auto c = makeController();
    c->showWindow();
    QRBContextsOutlineView* view = c->currentOutlineView();
    QRBContextsModel* model = view->contextsModel();
    ASSERT_EQ(model->rowCount(), 3);
    view->selectActions({rows[0], rows[2]});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));

    // A press on the event cell of a selected row opens the menu without touching the selection.
    std::optional<QModelIndex> opened;
    auto popUp = view->popUpHandler;
    view->popUpHandler = [&](const QModelIndex& index, const QRect&) { opened = index; };
    const QModelIndex eventCell = model->indexForAction(rows[2].get(), model->columnOf(DS::kEventColumn));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(eventCell).center());
    ASSERT_TRUE(uitest::spinUntil([&] { return opened.has_value(); }, 5.0));
    EXPECT_EQ(*opened, eventCell);
    EXPECT_EQ(view->selectedActions(), (std::vector<QRBActionPtr>{rows[0], rows[2]}));

    // The menu captures its rows: a new address that sorts first and a reload while it is open
    // do not move the choice onto another row.
    std::unique_ptr<QMenu> menu(c->popUpMenuForCell(eventCell));
    ASSERT_TRUE(menu);
    receive("/0-first", 0.5f);
    undo().closeEventGroup();
    c->reloadData();
    ASSERT_EQ(model->actionAt(model->index(0, 0))->displayName(), "/0-first");
    QAction* cc7 = nullptr;
    for (QAction* action : menu->actions())
        if (!cc7 &&
            action->text().trimmed() == QString::fromStdString(*proposedCC(rows[0], 7)->displayName()).trimmed())
            cc7 = action;
    ASSERT_NE(cc7, nullptr);
    cc7->trigger();
    EXPECT_EQ(ccOf(rows[0]), 7);
    EXPECT_EQ(ccOf(rows[2]), 7);
    EXPECT_EQ(rows[1]->eventSource(), nullptr);
    EXPECT_EQ(preset()->contextWithName("/0-first")->eventSource(), nullptr);
    EXPECT_EQ(view->selectedActions(), (std::vector<QRBActionPtr>{rows[0], rows[2]}));
    view->popUpHandler = popUp;

    // While a menu or a modal dialog is open the delayed reload waits; it comes once it closed.
    // (A modal dialog here: a menu of this test could lose its pointer grab to a window of a
    // test running beside it on the same display, and close.)
    {
        ui::RunLoopBridge bridge(foundation::RunLoop::main());
        auto open = std::make_unique<QDialog>();
        open->setModal(true);
        open->show();
        ASSERT_TRUE(uitest::spinUntil([] { return ui::RunLoopBridge::isTracking(); }, 5.0));
        const int before = c->reloadCount();
        receive("/while-open", 0.5f);
        undo().closeEventGroup();
        uitest::spinFor(0.4);
        EXPECT_EQ(c->reloadCount(), before);
        open->hide();
        EXPECT_TRUE(uitest::spinUntil([&] { return c->reloadCount() > before; }, 5.0));
    }

    // A press on a row outside the selection selects that row alone.
    opened.reset();
    const QModelIndex other = model->indexForAction(rows[1].get(), model->columnOf(DS::kChannelColumn));
    view->popUpHandler = [&](const QModelIndex& index, const QRect&) { opened = index; };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(other).center());
    ASSERT_TRUE(uitest::spinUntil([&] { return opened.has_value(); }, 5.0));
    EXPECT_EQ(view->selectedActions(), (std::vector<QRBActionPtr>{rows[1]}));
}

TEST(OutlineRowOrder, IndexesSortIntoTheOrderTheTreeShowsThem) {
    // a, b (b0, b1 (b1a)), c; and a second column, which sorts with its row.
    QStandardItemModel model;
    model.setColumnCount(2);
    auto* b = new QStandardItem("b");
    auto* b1 = new QStandardItem("b1");
    b1->appendRow(new QStandardItem("b1a"));
    b->appendRow(new QStandardItem("b0"));
    b->appendRow(b1);
    model.appendRow(new QStandardItem("a"));
    model.appendRow(b);
    model.appendRow(new QStandardItem("c"));
    const QModelIndex ib = model.index(1, 0), ib1 = model.index(1, 0, ib);
    QModelIndexList indexes = {
        model.index(2, 0), model.index(0, 0, ib1), model.index(0, 0), ib1, model.index(0, 0, ib), ib,
        model.index(1, 1)};
    const auto sorted = [](QModelIndexList list) {
        QRBContextsOutlineView::sortInRowOrder(list);
        QStringList texts;
        for (const QModelIndex& index : list) texts << (index.column() ? "(b)" : index.data().toString());
        return texts.join(' ').toStdString();
    };
    EXPECT_EQ(sorted(indexes), "a b (b) b0 b1 b1a c");
    // Top-level rows alone, as Select All of a flat list gives them: a row's cells keep the order
    // they came in.
    EXPECT_EQ(sorted({model.index(2, 0), model.index(1, 1), model.index(0, 0), ib}), "a (b) b c");
    EXPECT_EQ(sorted({model.index(0, 0), ib, model.index(2, 0)}), "a b c");
}

// Counts what the view asks the model about single cells.
class FlagsCountingModel : public QRBContextsModel {
public:
    using QRBContextsModel::QRBContextsModel;
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        ++asked;
        return QRBContextsModel::flags(index);
    }
    mutable int asked = 0;
};

TEST_F(MainWindow, TheSelectedActionsComeFromTheSelectionsRangesEachRowOnce) {
    // Many top-level rows and one with rows of its own, shown, as a person sees them.
    for (int i = 0; i < 300; ++i) receive("/r" + std::to_string(1000 + i), 0.5f);
    receive("/s-multi", 0.1f, 0.2f, 0.3f);
    undo().closeEventGroup();
    DS source;
    source.setContexts(preset()->objects());
    FlagsCountingModel model(source, DS::Page::Routings);
    model.reload();
    QRBContextsOutlineView view;
    view.setModel(&model);
    view.expandAll();
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Every row in the order the tree shows them.
    std::vector<QRBActionPtr> everyRow;
    std::vector<QModelIndex> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex top = model.index(row, 0);
        rows.push_back(top);
        for (int child = 0; child < model.rowCount(top); ++child) rows.push_back(model.index(child, 0, top));
    }
    for (const QModelIndex& row : rows) everyRow.push_back(model.actionAt(row));
    ASSERT_EQ(everyRow.size(), 304u);
    const QModelIndex multi = rows[300];
    ASSERT_EQ(model.rowCount(multi), 3);

    using Flags = QItemSelectionModel::SelectionFlags;
    const auto range = [&](size_t first, size_t last) { return QItemSelection(rows[first], rows[last]); };
    struct SelectionCase {
        const char* name;
        std::function<void()> select;
        std::vector<size_t> expected;  // positions in everyRow; empty with all = true
        bool all;
    };
    const Flags rowsAdded = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    const std::vector<SelectionCase> cases = {
        {"select all", [&] { view.selectAll(); }, {}, true},
        {"overlapping ranges",
         [&] {
             view.selectionModel()->select(range(2, 5), rowsAdded);
             view.selectionModel()->select(range(4, 7), rowsAdded);
         },
         {2, 3, 4, 5, 6, 7},
         false},
        {"children before an earlier row",
         [&] {
             view.selectionModel()->select(range(301, 303), rowsAdded);
             view.selectionModel()->select(range(0, 0), rowsAdded);
         },
         {0, 301, 302, 303},
         false},
        // A cell alone is no selected row.
        {"one cell", [&] { view.selectionModel()->select(rows[5], QItemSelectionModel::Select); }, {}, false},
        {"a row and a cell of another",
         [&] {
             view.selectionModel()->select(range(9, 9), rowsAdded);
             view.selectionModel()->select(rows[10].siblingAtColumn(1), QItemSelectionModel::Select);
         },
         {9},
         false},
    };
    for (const SelectionCase& c : cases) {
        view.clearSelection();
        c.select();
        model.asked = 0;
        std::vector<QRBActionPtr> expected;
        if (c.all)
            expected = everyRow;
        else
            for (size_t at : c.expected) expected.push_back(everyRow[at]);
        EXPECT_EQ(view.selectedActions(), expected) << c.name;
        // Whole rows are read from the ranges, not asked cell by cell: the cost of a selection
        // must not grow with the rows times the columns.
        EXPECT_LT(model.asked, 2 * model.columnCount()) << c.name;
        // Nor does painting the header.
        model.asked = 0;
        view.header()->grab();
        EXPECT_LT(model.asked, 2 * model.columnCount()) << c.name << " (header)";
    }

    // Selecting given actions (the other page's selection when the page changes, an undo's):
    // exactly those rows, a run of neighbouring rows as one range of the selection, which every
    // later question about it goes through.
    struct ActionsCase {
        const char* name;
        std::vector<size_t> chosen;  // positions in everyRow, in any order
        std::vector<size_t> expected;
        qsizetype ranges;
    };
    std::vector<size_t> all(everyRow.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::vector<ActionsCase> actionCases = {
        // The top-level rows, and the three rows under the last one.
        {"every row", all, all, 2},
        {"scattered, in reverse", {303, 7, 5, 4, 0}, {0, 4, 5, 7, 303}, 4},
        {"a row and its own rows", {300, 301, 302}, {300, 301, 302}, 2},
    };
    for (const ActionsCase& c : actionCases) {
        std::vector<QRBActionPtr> chosen, expected;
        for (size_t at : c.chosen) chosen.push_back(everyRow[at]);
        for (size_t at : c.expected) expected.push_back(everyRow[at]);
        view.selectActions(chosen);
        EXPECT_EQ(view.selectedActions(), expected) << c.name;
        EXPECT_EQ(view.selectionModel()->selection().size(), c.ranges) << c.name;
    }
    // An action the outline does not show selects nothing, and leaves nothing selected.
    view.selectActions({std::make_shared<QRBContext>()});
    EXPECT_TRUE(view.selectedActions().empty());
}

TEST_F(MainWindow, TheSelectedActionsFollowTheSelectionTheRowsAndTheirOrder) {
    const auto rows = controllerRows({"/a", "/b", "/c"});
    auto c = makeController();
    c->showWindow();
    QRBContextsOutlineView* view = c->currentOutlineView();
    const auto selected = [&] {
        std::vector<std::string> addresses;
        for (const QRBActionPtr& action : view->selectedActions()) addresses.push_back(action->address());
        return addresses;
    };
    using Addresses = std::vector<std::string>;
    view->selectActions({rows[2], rows[0]});
    EXPECT_EQ(selected(), (Addresses{"/a", "/c"}));
    view->selectAll();
    EXPECT_EQ(selected(), (Addresses{"/a", "/b", "/c"}));

    // Rows come and go, and change places, under a selection that stays.
    view->selectActions({rows[0], rows[2]});
    ASSERT_EQ(selected(), (Addresses{"/a", "/c"}));
    receive("/0-first", 0.5f);
    undo().closeEventGroup();
    c->reloadData();
    ASSERT_EQ(view->contextsModel()->rowCount(), 4);
    view->selectActions({preset()->contextWithName("/0-first"), rows[2]});
    EXPECT_EQ(selected(), (Addresses{"/0-first", "/c"}));
    c->dataSource().setSortDescriptors({foundation::SortDescriptor::create("address", false)});
    c->reloadData();
    EXPECT_EQ(selected(), (Addresses{"/c", "/0-first"}));
    preset()->contextWithName("/0-first")->invalidate();
    undo().closeEventGroup();
    c->reloadData();
    EXPECT_EQ(selected(), (Addresses{"/c"}));
    view->clearSelection();
    EXPECT_TRUE(selected().empty());
}

TEST(OutlineKeys, SpaceReturnAndCtrlDeleteGoToTheirHooks) {
    using K = QRBContextsOutlineView::Key;
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        K expected;
    };
    for (const KeyCase& c : std::vector<KeyCase>{
             {Qt::Key_Space, {}, " ", K::Space},
             {Qt::Key_Return, {}, "\r", K::Enter},
             {Qt::Key_Enter, Qt::KeypadModifier, "\r", K::Enter},
             {Qt::Key_Delete, Qt::ControlModifier, "", K::Delete},
             {Qt::Key_Backspace, Qt::ControlModifier, "", K::Delete},
             {Qt::Key_Delete, {}, "", K::Other},
             {Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier, "", K::Other},
             {Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier, "", K::Other},
             {Qt::Key_A, {}, "a", K::Other},
         })
        EXPECT_EQ(QRBContextsOutlineView::keyFor(c.key, c.modifiers, c.text), c.expected)
            << c.key << " " << c.modifiers.toInt();

    // A hook that is set takes the key; without one the tree keeps it.
    QRBContextsOutlineView view;
    int spaces = 0;
    view.spaceKeyHandler = [&] { ++spaces; };
    QTest::keyClick(&view, Qt::Key_Space);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(spaces, 1);
}

TEST_F(MainWindow, ClosingAnEditedDocumentAsksWhetherToSaveIt) {
    struct CloseCase {
        const char* name;
        QMessageBox::StandardButton answer;
        bool closes;
        bool saved;
    };
    testsupport::TempDir temp;
    const std::filesystem::path folder = temp.path();
    for (const CloseCase& c : std::vector<CloseCase>{{"cancel", QMessageBox::Cancel, false, false},
                                                     {"don't save", QMessageBox::Discard, true, false},
                                                     {"save", QMessageBox::Save, true, true}}) {
        QRBDocument doc;
        doc.makeWindowControllers();
        doc.oscManager()->setServerPort(testsupport::freePort());
        auto window = std::make_shared<MainWindowController>(doc);
        window->showWindow();
        doc.oscManager()->presetManager()->currentPreset()->setName("Edited");
        doc.undoManager()->closeEventGroup();
        ASSERT_TRUE(doc.isDocumentEdited());
        const std::string path = (folder / (std::string(c.name) + ".qrb3")).string();

        std::vector<std::string> asked;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            asked.push_back(dialog.objectName().toStdString());
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                EXPECT_NE(box->text().toStdString().find("Do you want to save the changes"), std::string::npos);
                box->button(c.answer)->click();
            } else if (auto* chooser = qobject_cast<QFileDialog*>(&dialog)) {
                chooser->selectFile(QString::fromStdString(path));
                static_cast<QDialog*>(chooser)->accept();
            }
        });
        ui::ModalPresenter::install(&presenter);
        QPointer<QRBDocumentWindow> shown = window->window();
        shown->close();
        ui::ModalPresenter::install(nullptr);

        EXPECT_EQ(asked.front(), "saveChanges") << c.name;
        EXPECT_EQ(doc.isClosed(), c.closes) << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.saved) << c.name;
        if (c.saved) {
            EXPECT_EQ(asked, (std::vector<std::string>{"saveChanges", "saveChooser"}));
        }
        if (!c.closes) {
            EXPECT_TRUE(shown && shown->isVisible()) << c.name;
            doc.undoManager()->disableUndoRegistration();
            doc.close();
        }
        window.reset();
    }
    // An unedited document closes without a question.
    QRBDocument doc;
    doc.makeWindowControllers();
    doc.oscManager()->setServerPort(testsupport::freePort());
    auto window = std::make_shared<MainWindowController>(doc);
    window->showWindow();
    ui::ScriptedModalPresenter presenter({});
    ui::ModalPresenter::install(&presenter);
    window->window()->close();
    ui::ModalPresenter::install(nullptr);
    EXPECT_EQ(presenter.presented(), 0);
    EXPECT_TRUE(doc.isClosed());
}

TEST_F(MainWindow, ExpansionSurvivesReloadsAndComesBackWithTheNextWindow) {
    receive("/xy", 0.1f, 0.9f);
    receive("/z", 0.5f);
    undo().closeEventGroup();
    const QRBContextPtr xy = preset()->contextWithName("/xy");
    auto c = makeController();
    c->showWindow();
    QRBContextsOutlineView* view = c->currentOutlineView();
    QRBContextsModel* model = view->contextsModel();
    EXPECT_FALSE(view->isExpanded(model->indexForAction(xy.get()))) << "never expanded: collapsed";

    view->setExpanded(model->indexForAction(xy.get()), true);
    EXPECT_TRUE(xy->isExpanded());
    receive("/a-new-first-row", 0.5f);
    undo().closeEventGroup();
    c->reloadData();
    EXPECT_TRUE(view->isExpanded(model->indexForAction(xy.get())));

    // A window opened later shows the stored state.
    c->close();
    auto next = makeController();
    next->showWindow();
    QRBContextsOutlineView* nextView = next->currentOutlineView();
    EXPECT_TRUE(nextView->isExpanded(nextView->contextsModel()->indexForAction(xy.get())));
    nextView->setExpanded(nextView->contextsModel()->indexForAction(xy.get()), false);
    EXPECT_FALSE(xy->isExpanded());
}

TEST_F(MainWindow, DuplicatesAndDemultiplexedContextsAreToldApartAndEveryOnBoxShows) {
    receive("/xy", 0.1f, 0.9f);
    receive("/solo", 0.5f);
    receive("/mux", 0.2f, 0.4f);
    const QRBContextPtr xy = preset()->contextWithName("/xy");
    const QRBActionPtr pan = xy->actions()[0];
    ASSERT_TRUE(pan->dup());
    ASSERT_TRUE(preset()->contextWithName("/mux")->actions()[0]->demux());
    undo().closeEventGroup();
    auto c = showController();
    c->window()->resize(760, 400);
    QRBContextsOutlineView* view = c->currentOutlineView();
    QRBContextsModel* model = view->contextsModel();
    view->expandAll();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    const QRBActionPtr dup = pan->actions().at(0);
    const int on = model->columnOf(DS::kEnabledColumn);
    const int address = model->columnOf(DS::kAddressColumn);

    // Colours: a duplicate blue, a demultiplexed context purple, the others the palette's.
    const auto colourOf = [&](const QRBAction* action) {
        return model->indexForAction(action, address).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    EXPECT_EQ(colourOf(dup.get()), QRBContextsModel::duplicateColor());
    EXPECT_EQ(colourOf(preset()->contextWithName("/mux").get()), QRBContextsModel::demultiplexedColor());
    EXPECT_FALSE(model->indexForAction(pan.get(), address).data(Qt::ForegroundRole).isValid());

    // Every row's box lies in the "On" column, whatever its depth.
    QHeaderView* header = view->header();
    for (const QRBAction* action :
         std::vector<const QRBAction*>{xy.get(), pan.get(), dup.get(), preset()->contextWithName("/solo").get()}) {
        const QRect box = view->visualRect(model->indexForAction(action, on));
        EXPECT_LE(box.left() + view->header()->offset(), header->sectionPosition(on) + 2) << action->displayName();
        EXPECT_LE(box.right() + view->header()->offset(), header->sectionPosition(on) + header->sectionSize(on))
            << action->displayName();
    }

    // What is drawn: the duplicate's blue text starts 16 pixels left of its cell; no triangle
    // beside the action that holds it.
    const QImage shown = view->viewport()->grab().toImage();
    const QRect dupCell = view->visualRect(model->indexForAction(dup.get(), address));
    int leftmostBlue = shown.width();
    for (int y = dupCell.top(); y <= dupCell.bottom(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor p = shown.pixelColor(x, y);
            if (p.blue() > 180 && p.red() < 120 && p.green() < 120) leftmostBlue = std::min(leftmostBlue, x);
        }
    EXPECT_LT(leftmostBlue, dupCell.left()) << "moved into the indentation";
    EXPECT_GE(leftmostBlue, dupCell.left() - QRBContextsModel::kDuplicateOffset - 2);
    const QRect panCell = view->visualRect(model->indexForAction(pan.get(), address));
    const QRect branch(panCell.left() - view->indentation(), panCell.top() + 2, view->indentation(),
                       panCell.height() - 4);
    const QColor ground = shown.pixelColor(branch.topLeft());
    int marks = 0;
    for (int y = branch.top(); y <= branch.bottom(); ++y)
        for (int x = branch.left(); x <= branch.right(); ++x) marks += shown.pixelColor(x, y) != ground;
    EXPECT_EQ(marks, 0) << "no disclosure triangle on an action row";
    uitest::saveScreenshot(c->window()->grab(), "main-window-duplicates");
}

TEST_F(MainWindow, TheAddressTakesTheSpareWidthAndTheUsersWidthsComeBackWithTheDocument) {
    receive("/a/rather/long/address/of/a/fader", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QRBContextsOutlineView* view = c->currentOutlineView();
    QRBContextsModel* model = view->contextsModel();
    QHeaderView* header = view->header();
    const int address = model->columnOf(DS::kAddressColumn);
    const int type = model->columnOf(DS::kTypeColumn);
    const int event = model->columnOf(DS::kEventColumn);
    const auto total = [&] {
        int sum = 0;
        for (int col = 0; col < header->count(); ++col) sum += header->sectionSize(col);
        return sum;
    };

    // The first window shows a routed output whole, and the columns fill the list.
    EXPECT_GE(header->sectionSize(event) - 34, view->fontMetrics().horizontalAdvance("1 \u2192 /mixer/volume"));
    EXPECT_EQ(total(), view->viewport()->width());
    uitest::saveScreenshot(c->window()->grab(), "main-window-default-size");

    // Narrow: the pop-ups give way before the address does.
    const int typeWide = header->sectionSize(type);
    c->window()->resize(560, 360);
    ASSERT_TRUE(uitest::spinUntil([&] { return header->sectionSize(type) < typeWide; }, 5.0))
        << view->viewport()->width();
    EXPECT_EQ(total(), view->viewport()->width());
    EXPECT_GE(header->sectionSize(address), QRBOutlineColumnFitter::kAddressMinimum);
    EXPECT_LT(header->sectionSize(type), typeWide);
    EXPECT_GE(header->sectionSize(type), QRBOutlineColumnFitter::kShrinkFloor);
    uitest::saveScreenshot(c->window()->grab(), "main-window-small");
    c->window()->resize(1000, 400);
    ASSERT_TRUE(uitest::spinUntil([&] { return header->sectionSize(type) == typeWide; }, 5.0));
    EXPECT_EQ(total(), view->viewport()->width());

    // The user's width: kept in the document and given back to the next window.
    header->resizeSection(type, 200);
    EXPECT_EQ(header->sectionSize(type), 200);
    EXPECT_EQ(total(), view->viewport()->width()) << "the address takes the difference";
    const foundation::Dictionary saved = c->userInterfaceParameters();
    const foundation::Dictionary* widths = saved.at(QRBMainWindowInterface::kColumnsWidthsKey).dictionaryValue();
    ASSERT_TRUE(widths);
    EXPECT_EQ(widths->at(DS::kTypeColumn).realValue(), 200.0);
    document().setUserInterfaceParameters(
        foundation::Dictionary{{QRBDocument::kMainWindowParametersKey, foundation::Value(saved)}});
    c->close();
    auto next = showController();
    next->window()->resize(1000, 400);
    QHeaderView* nextHeader = next->currentOutlineView()->header();
    EXPECT_TRUE(uitest::spinUntil([&] { return nextHeader->sectionSize(type) == 200; }, 5.0))
        << nextHeader->sectionSize(type);
}

TEST_F(MainWindow, APortThatIsNoPortIsRefusedWithAnAlertAndRoutingStaysAsItWas) {
    auto c = makeController();
    c->showWindow();
    const long port = manager()->serverPort();
    const long state = c->routingState();
    QLineEdit* field = c->window()->portField();
    for (const char* typed : {"80", "70000", "", "80a0"}) {
        std::vector<std::string> alerts;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                alerts.push_back((box->text() + " " + box->informativeText()).toStdString());
        });
        ui::ModalPresenter::install(&presenter);
        field->setText(typed);
        emit field->editingFinished();
        ui::ModalPresenter::install(nullptr);
        ASSERT_EQ(alerts.size(), 1u) << typed;
        // The suggestion once: the reason says what was wrong, the informative text what to type.
        const std::string suggestion = "Please enter a value between 1024 and 65535";
        const size_t first = alerts[0].find(suggestion);
        EXPECT_NE(first, std::string::npos) << typed;
        EXPECT_EQ(alerts[0].find(suggestion, first + 1), std::string::npos) << alerts[0];
        EXPECT_EQ(manager()->serverPort(), port);
        EXPECT_EQ(c->routingState(), state);
        EXPECT_EQ(field->text().toLongLong(), port) << "the field shows the port again";
    }
}

TEST_F(MainWindow, AReceiveErrorIsANoticeForTenSecondsAndLeavesRoutingAlone) {
    auto c = makeController();
    c->showWindow();
    const long state = c->routingState();
    manager()->reportError("Message too long");
    QRBStatusBarController& status = c->window()->statusBarController();
    EXPECT_EQ(status.shownText(), "Receive error occurred (Message too long)");
    EXPECT_EQ(status.shownBackgroundColor(), QRBStatusColor::noticeBackground());
    EXPECT_TRUE(status.hasPendingTimeout());
    EXPECT_EQ(c->routingState(), state);
}

TEST_F(MainWindow, AClickOnTheActivityLightFiresTheSelectedRowsMaximumThenItsMinimum) {
    receive("/knob", 0.5f);
    undo().closeEventGroup();
    const QRBContextPtr knob = preset()->contextWithName("/knob");
    knob->setInputMin(0.2);
    knob->setInputMax(0.8);
    undo().closeEventGroup();
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    auto c = makeController();
    c->showWindow();
    QRBContextsOutlineView* view = c->currentOutlineView();
    QRBContextsModel* model = view->contextsModel();
    const QModelIndex light = model->indexForAction(knob.get(), model->columnOf(DS::kActivityColumn));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(light).center());
    EXPECT_EQ(view->selectedActions(), (std::vector<QRBActionPtr>{knob}));
    EXPECT_NEAR(knob->inputArgValue()->doubleValue(), 0.8, 1e-6);
    EXPECT_TRUE(uitest::spinUntil([&] { return std::abs(knob->inputArgValue()->doubleValue() - 0.2) < 1e-6; }, 5.0));
}

// "ParametersWindowIsVisible" is saved as the parameters window is, and a document saved with the
// window open opens it again.
TEST_F(MainWindow, TheParametersWindowIsSavedAsItIsAndComesBackWithTheDocument) {
    const char* key = QRBMainWindowInterface::kParametersWindowIsVisibleKey;
    document().setUserInterfaceParameters(
        foundation::Dictionary{{QRBDocument::kMainWindowParametersKey,
                                foundation::Value(foundation::Dictionary{{key, foundation::Value(true)}})}});
    showController();
    EXPECT_TRUE(controller->isParametersWindowVisible()) << "not opened with the document";
    EXPECT_EQ(controller->userInterfaceParameters()[key].boolValue(), true);
    controller->setParametersWindowVisible(false);
    EXPECT_EQ(controller->userInterfaceParameters()[key].boolValue(), false);
    controller->setParametersWindowVisible(true);
    EXPECT_EQ(controller->userInterfaceParameters()[key].boolValue(), true) << "saved as closed while open";
}
