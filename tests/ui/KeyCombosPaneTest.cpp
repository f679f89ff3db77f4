// The key combinations pane: a new combination recorded through the dialog (scripted), or
// dropped again when the dialog closes empty, its users let go; recording over the selection
// ("Update Shortcut") never deletes; one application choice for every selected row; the
// application menus; files through export and import, a separate writer's file
// (tests/data/write_qkeys.py), drops judged by extension, damaged files, and the shipped sets.
#include "DocumentWindowTestSupport.h"
#include "KeyComboDialogTestSupport.h"
#include "ParametersTestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "controllers/SRKeyCodeTransformer.h"
#include "controllers/devices/DeviceLayers.h"
#include "platform/desktop/FakeEventPoster.h"
#include "ui/app/QRBAppDelegate.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBKeyCombosExchange.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <optional>

// Last: the X headers it holds define names that Qt's headers use.
#include "ForeignClipboard.h"

using paramtest::ParametersFixture;
using paramtest::press;

namespace {

const std::string kWriter = std::string(QUORBITAL_TEST_DATA) + "/write_qkeys.py";
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kCommand = 0x100000;
constexpr uint16_t kT = 17, kA = 0, kTab = 48;
const std::string kNeedsModifier =
    "You need at least one key modifier (Command, Control or Option) to define a key combination.";

struct Press {
    uint16_t code;
    uint64_t flags;
};

class KeyCombosPane : public ParametersFixture {
protected:
    void SetUp() override {
        ParametersFixture::SetUp();
        KeyCombosViewController::setRunningApplicationsSource([this] { return running; });
        parameters->setDisplayedControllerIdentifier(std::string(KeyCombosViewController::kIdentifier));
        ASSERT_NE(pane(), nullptr);
        // The dialog's model asks no desktop whether a combination is taken.
        pane()->keyComboDialog().setUsesValidator(false);
    }
    void TearDown() override {
        KeyCombosViewController::setRunningApplicationsSource(nullptr);
        ParametersFixture::TearDown();
    }
    KeyCombosViewController* pane() const {
        return dynamic_cast<KeyCombosViewController*>(parameters->displayedController());
    }
    QRBKeyEventManager& keys() const { return *manager->keyEventManager(); }
    // A combination already in the document (its insertion registers no undo).
    QRBKeyComboEventSourcePtr addCombo(uint16_t code, uint64_t flags, const char* app = nullptr) {
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        undo->disableUndoRegistration();
        combo->setKeyCombo({flags, code});
        if (app) combo->setTargetApp(std::string(app));
        keys().insertObject(combo, keys().countOfKeyCombos());
        undo->enableUndoRegistration();
        return combo;
    }
    // The key combination dialog answers with these key presses typed in its field, then its
    // Done button; alerts (a refused key's among them) and file panels are answered too.
    void answerDialog(std::vector<Press> presses, std::string file = {}) {
        presenter = std::make_unique<ui::ScriptedModalPresenter>([this, presses, file](QDialog& dialog) {
            if (auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&dialog)) {
                ++dialogRuns;
                shownAtStart.push_back(window->keyComboText()->text().toStdString());
                for (const Press& p : presses) ASSERT_TRUE(uitest::typeKeyCombo(*window, p.code, p.flags));
                window->doneButton()->click();
            } else if (auto* panel = dynamic_cast<QFileDialog*>(&dialog)) {
                panel->selectFile(QString::fromStdString(file));
                static_cast<QDialog&>(*panel).accept();
            } else if (auto* alert = dynamic_cast<ZZAlert*>(&dialog)) {
                alerts.push_back(alert->informativeLabel()->text().toStdString());
                press(*alert, "OK");
            }
        });
        ui::ModalPresenter::install(presenter.get());
    }
    void clearCombos() {
        undo->disableUndoRegistration();
        while (keys().countOfKeyCombos()) keys().removeObjectFromKeyCombosAtIndex(0);
        undo->enableUndoRegistration();
        undo->removeAllActions();
    }
    std::string writer(const std::string& arguments) {
        auto result = testsupport::runCommand("python3 '" + kWriter + "' " + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    std::vector<std::string> running;
    int dialogRuns = 0;
    std::vector<std::string> shownAtStart;
};

}  // namespace

TEST_F(KeyCombosPane, NewRunsTheDialogAndAnEmptyResultTakesOnlyTheNewRowAway) {
    struct Case {
        const char* what;
        std::vector<Press> presses;
        bool requiresModifiers;
        std::optional<detail::KeyCombo> kept;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a combination recorded", {{kT, kControl | kShift}}, false, detail::KeyCombo{kControl | kShift, kT}, false},
        {"closed without a key", {}, false, std::nullopt, false},
        {"the only key refused (no modifier)", {{kA, 0}}, true, std::nullopt, true},
        // The row got a key: a later refusal empties the dialog, not the row.
        {"a refused key after a good one", {{kT, kControl}, {kA, 0}}, true, detail::KeyCombo{kControl, kT}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearCombos();
        alerts.clear();
        auto existing = addCombo(kTab, kCommand);
        pane()->keyComboDialog().setRequiresModifiers(c.requiresModifiers);
        // As the output menu's "New..." does: the action takes the new output, then the window.
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        undo->disableUndoRegistration();
        auto user = contextUsing("/pad/" + std::to_string(dialogRuns), combo);
        undo->enableUndoRegistration();
        answerDialog(c.presses);
        const int runsBefore = dialogRuns;
        parameters->insertEventSource(combo);
        ASSERT_EQ(dialogRuns, runsBefore + 1);
        EXPECT_EQ(shownAtStart.back(), "") << "a new one starts empty";
        // A refusal is told in an alert over the dialog.
        EXPECT_EQ(alerts, c.refused ? std::vector<std::string>{kNeedsModifier} : std::vector<std::string>{});
        if (c.kept) {
            ASSERT_EQ(keys().countOfKeyCombos(), 2u);
            EXPECT_EQ(combo->keyCombo(), *c.kept);
            EXPECT_EQ(user->eventSource(), combo);
            EXPECT_EQ(pane()->selectedKeyCombos(), std::vector<QRBKeyComboEventSourcePtr>{combo});
            // Making the row and recording it are one step.
            EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kCreateKeyCombo);
            undo->undo();
            EXPECT_EQ(keys().keyCombos(), std::vector<QRBKeyComboEventSourcePtr>{existing});
            EXPECT_FALSE(undo->canUndo());
        } else {
            EXPECT_EQ(keys().keyCombos(), std::vector<QRBKeyComboEventSourcePtr>{existing});
            EXPECT_EQ(existing->keyCombo(), (detail::KeyCombo{kCommand, kTab}));
            EXPECT_EQ(user->eventSource(), nullptr) << "no action keeps an output the document lost";
        }
    }
}

// A combination of every modifier and the key of the longest name shows whole, in its column
// at the window's first size and in the field that records it.
TEST_F(KeyCombosPane, TheLongestCombinationShowsWholeInItsColumnAndInTheRecordingField) {
    constexpr uint64_t kEveryModifier = 0x20000 | 0x40000 | 0x80000 | 0x100000;
    QRBParametersTableView* table = pane()->keyComboTableView();
    const QFontMetrics metrics(table->font());
    uint16_t longest = 0;
    for (uint16_t code = 0; code < 128; ++code)
        if (metrics.horizontalAdvance(QString::fromStdString(cocoaKeyComboString(kEveryModifier, code))) >
            metrics.horizontalAdvance(QString::fromStdString(cocoaKeyComboString(kEveryModifier, longest))))
            longest = code;
    const QString text = QString::fromStdString(cocoaKeyComboString(kEveryModifier, longest));
    addCombo(longest, kEveryModifier);
    QWidget* window = parameters->window();
    ASSERT_EQ(window->size(), QSize(QRBParametersPanel::kFirstWidth, QRBParametersPanel::kFirstHeight));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QModelIndex cell = table->model()->index(0, 0);
    ASSERT_EQ(table->model()->data(cell).toString(), text);
    // The cell's text has the style's margins on either side.
    EXPECT_GE(table->visualRect(cell).width() - 8, metrics.horizontalAdvance(text)) << text.toStdString();
    EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width()) << "no column is out of sight";
    uitest::saveScreenshot(window->grab(), "key-combos-pane-longest-combination");

    // Recorded again: the dialog's field shows it whole.
    std::optional<int> room;
    presenter = std::make_unique<ui::ScriptedModalPresenter>([&](QDialog& dialog) {
        if (auto* recording = dynamic_cast<QRBKeyComboDialogWindow*>(&dialog)) {
            ASSERT_TRUE(uitest::typeKeyCombo(*recording, longest, kEveryModifier));
            QLineEdit* field = recording->keyComboText();
            EXPECT_EQ(field->text(), text);
            room = field->contentsRect().width() - QFontMetrics(field->font()).horizontalAdvance(text);
            uitest::saveScreenshot(recording->grab(), "key-combo-dialog-longest-combination");
            recording->doneButton()->click();
        }
    });
    ui::ModalPresenter::install(presenter.get());
    table->selectRow(0);
    pane()->editKeyCombo();
    ASSERT_TRUE(room);
    EXPECT_GE(*room, 4) << "the field cuts the combination";
}

TEST_F(KeyCombosPane, RecordingOverTheSelectionIsAnUpdateAndNeverDeletes) {
    auto first = addCombo(kTab, kCommand);
    auto second = addCombo(kT, kControl);
    pane()->keyCombosController().setSelectedObjects({first, second});
    ASSERT_TRUE(pane()->validateCommand(KeyCombosViewController::kEditAction));

    answerDialog({{kA, kControl | kShift}});
    pane()->editKeyCombo();
    EXPECT_EQ(shownAtStart.back(), cocoaKeyComboString(kControl, kT)) << "the dialog opens on the last selected one";
    EXPECT_EQ(second->keyCombo(), (detail::KeyCombo{kControl | kShift, kA}));
    EXPECT_EQ(first->keyCombo(), (detail::KeyCombo{kCommand, kTab}));
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kUpdateShortcut);

    // A refused key empties the dialog; closing it then keeps both rows as they were.
    pane()->keyComboDialog().setRequiresModifiers(true);
    answerDialog({{kA, 0}});
    pane()->editKeyCombo();
    EXPECT_EQ(alerts, std::vector<std::string>{kNeedsModifier});
    EXPECT_EQ(keys().countOfKeyCombos(), 2u);
    EXPECT_EQ(second->keyCombo(), (detail::KeyCombo{kControl | kShift, kA}));

    // Showing an output from elsewhere selects it and opens the dialog on it.
    answerDialog({{kT, kCommand}});
    parameters->editEventSource(first);
    EXPECT_EQ(pane()->selectedKeyCombos(), std::vector<QRBKeyComboEventSourcePtr>{first});
    EXPECT_EQ(first->keyCombo(), (detail::KeyCombo{kCommand, kT}));
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kUpdateShortcut);
}

TEST_F(KeyCombosPane, ADoubleClickOrTheEditKeyOnACombinationRecordsInsteadOfTyping) {
    auto first = addCombo(kTab, kCommand);
    addCombo(kA, kControl);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters->window()));
    uitest::spinFor(0.2);
    // A double click on a combination, or the edit key on it, records instead of typing.
    QRBParametersTableView* table = pane()->keyComboTableView();
    const QModelIndex firstCombo =
        pane()->tableModel()->index(static_cast<int>(*pane()->keyCombosController().indexOfObject(first)),
                                    pane()->tableModel()->columnOf(KeyCombosViewController::kComboColumn));
    answerDialog({{kT, kShift | kCommand}});
    const int runs = dialogRuns;
    // As a person double-clicks: a click, then the double click.
    const QPoint cell = table->visualRect(firstCombo).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    EXPECT_EQ(dialogRuns, runs + 1);
    EXPECT_FALSE(table->isEditing());
    EXPECT_EQ(first->keyCombo(), (detail::KeyCombo{kShift | kCommand, kT}));
    table->setFocus();
    table->setCurrentIndex(firstCombo);
    QTest::keyClick(table, Qt::Key_F2);
    EXPECT_EQ(dialogRuns, runs + 2);
    EXPECT_FALSE(table->isEditing());
}

TEST(KeyCombosPaneMenus, TheApplicationMenuListsFrontmostThenTheRunningOnesThenAMissingOne) {
    struct Case {
        const char* what;
        std::vector<std::string> running;
        std::optional<std::string> named;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {"nothing running, nothing named", {}, std::nullopt, {"Frontmost Application", "---"}},
        {"running, the named one among them",
         {"Ardour", "Terminal"},
         std::string("Terminal"),
         {"Frontmost Application", "---", "Ardour", "Terminal"}},
        {"named but not running", {"Ardour"}, std::string("Live"), {"Frontmost Application", "---", "Ardour", "Live"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> titles;
        for (const auto& item : KeyCombosViewController::targetAppMenuItems(c.running, c.named))
            titles.push_back(item.separator ? "---" : item.title);
        EXPECT_EQ(titles, c.titles);
    }
    KeyCombosViewController::setRunningApplicationsSource([] {
        return std::vector<std::string>{"terminal", "Ardour", "Carla", "Ardour"};
    });
    EXPECT_EQ(KeyCombosViewController::runningApplications(),
              (std::vector<std::string>{"Ardour", "Carla", "terminal"}));
    KeyCombosViewController::setRunningApplicationsSource(nullptr);
    // By default: those the desktop's event poster knows.
    const devices::DeviceLayers previous = devices::DeviceLayers::current();
    devices::DeviceLayers layers = previous;
    auto poster = std::make_shared<platform::FakeEventPoster>();
    poster->setRunningApplications({"Live", "Ardour"});
    layers.events = poster;
    devices::DeviceLayers::install(layers);
    EXPECT_EQ(KeyCombosViewController::runningApplications(), (std::vector<std::string>{"Ardour", "Live"}));
    devices::DeviceLayers::install(previous);
}

TEST_F(KeyCombosPane, OneApplicationChoiceSetsEverySelectedRowAndKeepsTheSelection) {
    running = {"Ardour", "Terminal"};
    std::vector<QRBKeyComboEventSourcePtr> combos;
    for (uint16_t code : {0, 1, 2, 3, 4}) combos.push_back(addCombo(code, kControl));
    const std::vector<QRBKeyComboEventSourcePtr> four(combos.begin(), combos.begin() + 4);
    pane()->keyCombosController().setSelectedObjects({four.begin(), four.end()});
    const int row = static_cast<int>(*pane()->keyCombosController().indexOfObject(combos[2]));

    std::unique_ptr<QMenu> menu(pane()->targetAppMenuForRow(row));
    ASSERT_TRUE(menu);
    QAction* ardour = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Ardour") ardour = action;
    ASSERT_NE(ardour, nullptr);
    ardour->trigger();
    for (const auto& combo : four) EXPECT_EQ(combo->targetApp(), "Ardour");
    EXPECT_FALSE(combos[4]->targetApp()) << "a row outside the selection keeps its application";
    EXPECT_EQ(pane()->selectedKeyCombos().size(), 4u);
    EXPECT_TRUE(pane()->multipleItemChangeOccured());
    EXPECT_FALSE(pane()->tableShouldSelectRow()) << "the click that ended the choice keeps the selection";
    EXPECT_TRUE(pane()->tableShouldSelectRow());
    EXPECT_EQ(pane()->targetAppPositionForRow(row), 2);
    // One undo step for the four.
    undo->undo();
    for (const auto& combo : four) EXPECT_FALSE(combo->targetApp());
    undo->redo();

    // "Frontmost Application" clears the application of the rows.
    pane()->setTargetAppPosition(row, 0);
    for (const auto& combo : four) EXPECT_FALSE(combo->targetApp());
    // An application that is not running is still shown, added to the row's menu.
    auto away = addCombo(9, kControl, "Live");
    const int awayRow = static_cast<int>(*pane()->keyCombosController().indexOfObject(away));
    const auto items = pane()->targetAppItemsForRow(awayRow);
    EXPECT_EQ(items.back().title, "Live");
    EXPECT_EQ(pane()->targetAppPositionForRow(awayRow), static_cast<int>(items.size()) - 1);
    const QModelIndex cell =
        pane()->tableModel()->index(awayRow, pane()->tableModel()->columnOf(KeyCombosViewController::kTargetAppColumn));
    EXPECT_EQ(cell.data().toString().toStdString(), "Live \u25BE");
}

TEST_F(KeyCombosPane, TheDefaultApplicationPopUpIsRebuiltWhenItOpensAndItsChoiceIsUndoable) {
    running = {"Terminal"};
    QMenu* menu = pane()->targetAppPopup()->menu();
    running = {"Terminal", "Carla"};
    emit menu->aboutToShow();
    std::vector<std::string> titles;
    for (QAction* action : menu->actions())
        titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Frontmost Application", "---", "Carla", "Terminal"}));
    menu->actions()[3]->trigger();
    EXPECT_EQ(keys().targetAppName(), "Terminal");
    EXPECT_EQ(pane()->targetAppPopup()->text().toStdString(), "Terminal");
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kChooseDefaultApp);
    menu->actions()[0]->trigger();
    EXPECT_FALSE(keys().targetAppName());
    EXPECT_EQ(pane()->targetAppPopup()->text().toStdString(), "Frontmost Application");
}

TEST_F(KeyCombosPane, EditCommandsNameTheirStepsAfterKeyCombos) {
    auto combo = addCombo(kT, kControl);
    pane()->keyCombosController().setSelectedObjects({combo});
    pane()->cut();
    EXPECT_EQ(keys().countOfKeyCombos(), 0u);
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kCutKeyCombo);
    ASSERT_TRUE(pane()->validateCommand(ParametersViewController::kPaste));
    pane()->paste();
    ASSERT_EQ(keys().countOfKeyCombos(), 1u);
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kPasteKeyCombo);
    pane()->dup();
    EXPECT_EQ(keys().countOfKeyCombos(), 2u);
    EXPECT_EQ(undo->undoActionName(), "Duplicate");
    pane()->deleteSelection();
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kDeleteKeyCombo);
}

TEST_F(KeyCombosPane, ExportedCombosImportAgainAfterTheOnesThere) {
    EXPECT_FALSE(pane()->validateCommand(KeyCombosViewController::kExportAction)) << "nothing to export";
    auto tab = addCombo(kT, kControl | kShift, "Terminal");
    undo->disableUndoRegistration();
    tab->setMemo(std::string("new tab"));
    undo->enableUndoRegistration();
    addCombo(kTab, kCommand);
    const std::string file = dir.file("combos.qkeys");
    answerDialog({}, file);
    ASSERT_TRUE(pane()->validateCommand(KeyCombosViewController::kExportAction));
    pane()->exportKeyCombos();
    writer("check '" + file + "'");

    pane()->importKeyCombos(KeyCombosViewController::kImportFromFileTag);
    ASSERT_EQ(keys().countOfKeyCombos(), 4u);
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kImportKeyCombos);
    const auto& arranged = pane()->keyCombosController().arrangedObjects();
    auto imported = std::static_pointer_cast<QRBKeyComboEventSource>(arranged[2]);
    EXPECT_NE(imported, tab);
    EXPECT_TRUE(imported->isEqualToEventSource(*tab));
    EXPECT_EQ(imported->memo(), "new tab");
    EXPECT_EQ(pane()->selectedKeyCombos().size(), 2u) << "what was imported is selected";
    undo->undo();
    EXPECT_EQ(keys().countOfKeyCombos(), 2u) << "the import is one step";
    EXPECT_TRUE(alerts.empty());
}

// An exchange file may reference one combination again and again: it goes in once, and the
// rows and selection are the pane's, one each.
TEST_F(KeyCombosPane, ACombinationAFileNamesManyTimesIsImportedOnce) {
    auto once = std::make_shared<QRBKeyComboEventSource>();
    once->setKeyCombo({kControl, kT});
    auto other = std::make_shared<QRBKeyComboEventSource>();
    other->setKeyCombo({kCommand, kA});
    std::vector<QRBKeyComboEventSourcePtr> listed(5000, once);
    listed.push_back(other);
    listed.push_back(once);
    const std::string file = dir.file("repeats.qkeys");
    ASSERT_TRUE(QRBKeyCombosExchange::writeKeyCombosFile(listed, file));

    ASSERT_TRUE(pane()->acceptFilenameDrag(file));
    ASSERT_EQ(keys().countOfKeyCombos(), 2u);
    EXPECT_EQ(pane()->keyCombosController().count(), 2u);
    EXPECT_EQ(pane()->tableModel()->rowCount(), 2);
    EXPECT_EQ(pane()->selectedKeyCombos().size(), 2u);
    EXPECT_TRUE(keys().keyCombos()[0]->isEqualToEventSource(*once));
    EXPECT_TRUE(keys().keyCombos()[1]->isEqualToEventSource(*other));
    undo->undo();
    EXPECT_EQ(keys().countOfKeyCombos(), 0u);
}

TEST_F(KeyCombosPane, CombosOfASeparateWriterImportWithTheirFields) {
    const std::string file = dir.file("written.qkeys");
    writer("write '" + file + "'");
    ASSERT_TRUE(pane()->acceptFilenameDrag(file));
    ASSERT_EQ(keys().countOfKeyCombos(), 2u);
    auto find = [&](uint16_t code) {
        for (const auto& combo : keys().keyCombos())
            if (combo->keyCombo().code == code) return combo;
        return std::make_shared<QRBKeyComboEventSource>();
    };
    EXPECT_EQ(find(kT)->keyCombo().flags, kControl | kShift);
    EXPECT_EQ(find(kT)->memo(), "new tab");
    EXPECT_EQ(find(kT)->targetApp(), "Terminal");
    EXPECT_EQ(find(kTab)->keyCombo().flags, kCommand);
    EXPECT_TRUE(find(kTab)->name()) << "a combination saved without a name gets one";
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kImportKeyCombos);
}

TEST_F(KeyCombosPane, ADropIsTakenOnlyByExtensionAndADamagedFileChangesNothing) {
    const std::string good = dir.file("written.qkeys");
    writer("write '" + good + "'");
    const foundation::Data bytes = foundation::readFile(good);
    struct Case {
        const char* name;
        std::string content;  // "good": the written file's bytes
        bool accepted;
        bool alerted;
    };
    const std::vector<Case> cases = {
        {"combos.txt", "good", false, false},
        {"combos", "good", false, false},
        {"combos.qroutes", "good", false, false},
        {"upper.QKEYS", "good", true, false},
        {"empty.qkeys", "", false, true},
        {"text.qkeys", "not a property list", false, true},
        {"cut.qkeys", "bplist00\x01\x02", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearCombos();
        alerts.clear();
        answerDialog({});
        const std::string path = dir.file(c.name);
        {
            std::ofstream out(path, std::ios::binary);
            if (std::string(c.content) == "good")
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            else
                out << c.content;
        }
        EXPECT_EQ(pane()->keyComboTableView()->offerPaths({path}), c.accepted);
        EXPECT_EQ(keys().countOfKeyCombos(), c.accepted ? 2u : 0u);
        EXPECT_EQ(undo->canUndo(), c.accepted);
        ASSERT_EQ(alerts.size(), c.alerted ? 1u : 0u);
        if (c.alerted) {
            EXPECT_NE(alerts[0].find(c.name), std::string::npos) << alerts[0];
        }
    }
    // A damaged file chosen in the import menu: the same alert, no step.
    alerts.clear();
    undo->removeAllActions();
    answerDialog({}, dir.file("text.qkeys"));
    pane()->importKeyCombos(KeyCombosViewController::kImportFromFileTag);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(undo->canUndo());
    // An archive of something other than combinations is no combinations file either.
    const std::string notes = dir.file("notes.qkeys");
    foundation::writeFileAtomically(
        notes, foundation::KeyedArchiver::archivedDataWithRootObject(foundation::Value(std::string("notes"))));
    alerts.clear();
    EXPECT_FALSE(pane()->acceptFilenameDrag(notes));
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(keys().countOfKeyCombos(), 0u);
}

TEST_F(KeyCombosPane, TheShippedSetsAreOfferedAndEachImports) {
    const auto sets = QRBKeyCombosExchange::bundledSetFiles();
    ASSERT_FALSE(sets.empty());
    std::vector<std::string> offered;
    for (QAction* action : pane()->importMenu()->actions())
        if (action->data().typeId() == QMetaType::QString) offered.push_back(action->text().trimmed().toStdString());
    ASSERT_EQ(offered.size(), sets.size());
    size_t total = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i].path);
        EXPECT_EQ(offered[i], sets[i].title);
        std::string error;
        const auto combos = QRBKeyCombosExchange::keyCombosFromFile(sets[i].path, &error);
        ASSERT_TRUE(combos) << error;
        EXPECT_FALSE(combos->empty());
        for (const auto& combo : *combos) EXPECT_NE(combo->keyCombo().code, QRBKeyComboEventSource::kNoKeyCode);
        total += combos->size();
    }
    // Choosing a set's item imports it.
    for (QAction* action : pane()->importMenu()->actions())
        if (action->data().typeId() == QMetaType::QString) action->trigger();
    EXPECT_EQ(keys().countOfKeyCombos(), total);

    // A folder of sets is searched through its sub-folders; hidden files are left out.
    std::filesystem::create_directories(dir.file("sets/more"));
    std::ofstream(dir.file("sets/b.qkeys")) << "x";
    std::ofstream(dir.file("sets/more/a set.qkeys")) << "x";
    std::ofstream(dir.file("sets/.hidden")) << "x";
    std::vector<std::string> titles;
    for (const auto& set : QRBKeyCombosExchange::setFilesInFolder(dir.file("sets"))) titles.push_back(set.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"b", "a set"}));
    EXPECT_TRUE(QRBKeyCombosExchange::setFilesInFolder(dir.file("none")).empty());
}

// The windows measure the memo's tab rule in the interface's font, where a W is wider than an i;
// a fixed metric per character would count both alike and put a memo's tab where the menus do not
// line up. A short combination keeps its tab before the memo, a long one goes without.
TEST(KeyComboNames, TheWindowsMeasureNamesInTheInterfaceFont) {
    QRBAppDelegate::initialize();
    EXPECT_GT(QRBKeyComboEventSource::nameWidth("WWWWWWW"), QRBKeyComboEventSource::nameWidth("iiiiiii") * 1.5);
    const auto named = [](uint64_t flags) {
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        combo->setKeyCombo({flags, 0});
        combo->setMemo(std::string("memo"));
        return combo->makeName();
    };
    const std::string shortName = named(0);
    EXPECT_NE(shortName.find("\t\tmemo"), std::string::npos) << shortName;
    const std::string longName =
        named(devices::kControlKeyFlag | devices::kOptionKeyFlag | devices::kShiftKeyFlag | devices::kCommandKeyFlag);
    EXPECT_EQ(longName.find("\t\tmemo"), std::string::npos) << longName;
    EXPECT_NE(longName.find("\tmemo"), std::string::npos) << longName;
    EXPECT_GE(QRBKeyComboEventSource::nameWidth("WWWWWWWWWWWW"), 56.0);
    QRBKeyComboEventSource::setNameWidthFunction({});
}

// Ctrl+V in the table reads another program's clipboard without holding routing: beside an owner
// that never answers, every message is routed at once; from one that answers with a copied
// combination, it goes in as one step when the answer comes.
TEST_F(KeyCombosPane, CtrlVInTheTableAsksAnotherProgramWithoutHoldingRouting) {
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    auto combo = addCombo(kT, kControl);
    pane()->keyCombosController().setSelectedObjects({combo});
    pane()->copy();
    const QString type = QString::fromStdString(std::string(KeyCombosViewController::kIdentifier) + "_pbtype");
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(type));
    const QByteArray copied = QApplication::clipboard()->mimeData()->data(type);
    undo->removeAllActions();

    QRBParametersTableView* table = pane()->keyComboTableView();
    table->window()->activateWindow();
    table->setFocus();
    ASSERT_TRUE(uitest::spinUntil([&] { return table->hasFocus(); }, 5.0));
    {
        uitest::ForeignClipboardOwner hung(uitest::ForeignClipboardOwner::Behaviour::Hangs);
        ASSERT_TRUE(hung.owns());
        uitest::MessageStream stream(200);
        ASSERT_TRUE(stream.start());
        uitest::spinFor(0.2);
        QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
        uitest::spinFor(1.5);
        stream.stop();
        EXPECT_EQ(stream.lost(), 0);
        EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the clipboard's owner";
        EXPECT_EQ(keys().countOfKeyCombos(), 1u);
    }
    uitest::ForeignClipboardOwner::Offer offer;
    offer.data[type.toStdString()] = copied;
    uitest::ForeignClipboardOwner serving(uitest::ForeignClipboardOwner::Behaviour::Serves, offer);
    ASSERT_TRUE(serving.owns());
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(uitest::spinUntil([&] { return keys().countOfKeyCombos() == 2u; }, 5.0));
    EXPECT_EQ(undo->undoActionName(), KeyCombosViewController::kPasteKeyCombo);
}
