// The MIDI templates pane of the parameters window: creating and grouping, the drag rules and
// what a drop does, the delete confirmation, clipboard and file exchange, templates made from
// logged MIDI messages, and the pictures of the pane.
#include "ParametersFilePanelsFixture.h"
#include "ParametersTestSupport.h"
#include "TemplateEditorTestSupport.h"
#include "UiTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyedArchiver.h"
#include "midi/QRBMIDIManager.h"
#include "midi/QRBMIDIMessage.h"
#include "midi/templates/QRBMIDICollection.h"
#include "midi/templates/QRBMIDISubstitution.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/parameters/QRBMIDICollectionsController.h"
#include "ui/templates/QRBBitRangeSelectorView.h"
#include "ui/templates/QRBMIDIChecksumSubstitutionController.h"
#include "ui/templates/QRBMIDIElementController.h"
#include "ui/templates/QRBMIDINumberSubstitutionController.h"
#include "ui/templates/QRBMIDISubstitutionCollectionView.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fstream>
#include <optional>

namespace {

using Pane = QRBMIDICollectionsController;
using Op = QRBMIDIDragOperation;

class MIDITemplatesPane : public paramtest::ParametersFilePanelsFixture {
protected:
    void SetUp() override {
        ParametersFixture::SetUp();
        midi = manager->midiManager();
        ASSERT_NE(midi, nullptr);
        ASSERT_EQ(midi->undoManager(), undo);
        parameters->selectParametersToolbarItem(Pane::kIdentifier);
        ASSERT_NE(pane(), nullptr);
    }

    Pane* pane() const { return dynamic_cast<Pane*>(parameters->displayedController()); }

    // A collection holding templates of these names, already in the document (no undo step).
    QRBMIDICollectionPtr addCollection(const std::string& name, const std::vector<std::string>& templates,
                                       const std::vector<uint8_t>& bytes = {0xF0, 0x43, 0xF7}) {
        undo->disableUndoRegistration();
        auto collection = std::make_shared<QRBMIDICollection>();
        collection->setName(name);
        midi->insertTemplatesCollections({collection}, {midi->templatesCollections().size()});
        for (const std::string& t : templates) {
            auto midiTemplate = std::make_shared<QRBMIDITemplate>();
            midiTemplate->setName(t);
            midiTemplate->setTemplateBytes(foundation::Data(bytes.begin(), bytes.end()));
            collection->insertTemplates({midiTemplate}, {collection->templateList().size()});
        }
        undo->enableUndoRegistration();
        return collection;
    }

    // The tree as text: "A[t1 t2] B[]".
    std::string outline() const {
        std::string out;
        for (const auto& collection : midi->templatesCollections()) {
            if (!out.empty()) out += " ";
            out += collection->name().value_or("-") + "[";
            bool first = true;
            for (const auto& t : collection->templateList()) {
                if (!first) out += " ";
                out += t->name().value_or("-");
                first = false;
            }
            out += "]";
        }
        return out;
    }

    std::vector<std::string> selectedNames() const {
        std::vector<std::string> names;
        for (const auto& object : pane()->treeController().selectedObjects())
            names.push_back(std::dynamic_pointer_cast<QRBMIDIElement>(object)->name().value_or("-"));
        return names;
    }

    void select(const std::vector<QRBIndexPath>& paths) {
        pane()->treeController().setSelectionIndexPaths(paths);
        // The outline and the detail follow the controller.
        pane()->treeDidChange();
    }

    // Selects exactly these paths, through the outline as a click would.
    void selectInOutline(const std::vector<QRBIndexPath>& paths) {
        QItemSelection selection;
        for (const QRBIndexPath& path : paths) {
            const QModelIndex index =
                pane()->outlineModel()->indexForNode(pane()->treeController().treeNodeAtIndexPath(path));
            ASSERT_TRUE(index.isValid());
            selection.select(index, index);
        }
        pane()->outlineView()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    template <class T> T* detail() const { return dynamic_cast<T*>(pane()->currentDetailView()); }

    std::shared_ptr<QRBMIDIManager> midi;
};

TEST_F(MIDITemplatesPane, AddingATemplateToAnEmptyDocumentMakesItsCollectionInTheSameStep) {
    EXPECT_FALSE(pane()->validateCommand(Pane::kAddMIDITemplateAction)) << "no collection to add a template to";
    EXPECT_EQ(pane()->currentDetailView(), pane()->noCollectionViewController());

    pane()->addMIDITemplate();
    EXPECT_EQ(outline(), "Collection 1[Template 1]");
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"Template 1"});
    EXPECT_TRUE(pane()->validateCommand(Pane::kAddMIDITemplateAction));
    EXPECT_EQ(undo->undoActionName(), Pane::kCreateTemplate);
    auto* editor = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->midiTemplate(), midi->templatesCollections()[0]->templateList()[0]);

    undo->undo();
    EXPECT_EQ(outline(), "") << "one step took both away";
    EXPECT_EQ(pane()->currentDetailView(), pane()->noCollectionViewController());
    EXPECT_FALSE(pane()->validateCommand(Pane::kAddMIDITemplateAction));
}

TEST_F(MIDITemplatesPane, TheAddButtonMakesWhatTheSelectionAndOptionCallFor) {
    addCollection("A", {"t1"});
    addCollection("B", {});
    pane()->treeController().rearrangeObjects();
    struct Case {
        const char* what;
        std::vector<QRBIndexPath> selection;
        Qt::KeyboardModifiers modifiers;
        std::string image;
        std::string after;
        std::string undoName;
    };
    const std::vector<Case> cases = {
        {"nothing selected: a collection at the end",
         {},
         Qt::NoModifier,
         Pane::kAddFolderImage,
         "A[t1] B[] Collection 1[]",
         Pane::kCreateCollection},
        {"a collection: a template at its top",
         {{1}},
         Qt::NoModifier,
         Pane::kAddTemplateImage,
         "A[t1] B[Template 1]",
         Pane::kCreateTemplate},
        {"a template: a template after it",
         {{0, 0}},
         Qt::NoModifier,
         Pane::kAddTemplateImage,
         "A[t1 Template 1] B[]",
         Pane::kCreateTemplate},
        {"a template, inside a collection: a collection after it",
         {{0, 0}},
         Qt::AltModifier,
         Pane::kAddFolderImage,
         "A[] Collection 1[t1] B[]",
         Pane::kGroupIntoCollection},
        {"Ctrl is Option too",
         {{1}},
         Qt::ControlModifier,
         Pane::kAddFolderImage,
         "A[t1] B[] Collection 1[]",
         Pane::kGroupIntoCollection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.selection);
        pane()->flagsChanged(c.modifiers);
        EXPECT_EQ(pane()->addButtonImageName(), c.image);
        EXPECT_EQ(pane()->addButton()->property("image").toString().toStdString(), c.image);
        pane()->addMIDIElement();
        EXPECT_EQ(outline(), c.after);
        EXPECT_EQ(undo->undoActionName(), c.undoName);
        undo->undo();
        EXPECT_EQ(outline(), "A[t1] B[]");
    }
}

TEST_F(MIDITemplatesPane, GroupingTwoTemplatesMovesThemIntoANewCollectionAfterTheirsInOneStep) {
    addCollection("A", {"t1", "t2", "t3"});
    addCollection("B", {"t4"});
    pane()->treeController().rearrangeObjects();
    pane()->treeDidChange();
    selectInOutline({{0, 0}, {0, 2}});
    pane()->flagsChanged(Qt::AltModifier);
    EXPECT_EQ(pane()->addButtonImageName(), Pane::kAddFolderImage);
    EXPECT_EQ(pane()->currentDetailView(), pane()->multipleSelectionView());

    pane()->addMIDIElement();
    EXPECT_EQ(outline(), "A[t2] Collection 1[t1 t3] B[t4]");
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"t1", "t3"}));
    EXPECT_EQ(midi->templatesCollections()[1]->templateList()[0]->parentCollection(), midi->templatesCollections()[1]);
    EXPECT_EQ(undo->undoActionName(), Pane::kGroupIntoCollection);

    undo->undo();
    EXPECT_EQ(outline(), "A[t1 t2 t3] B[t4]");
    EXPECT_FALSE(undo->canUndo()) << "the grouping was a single step";
    undo->redo();
    EXPECT_EQ(outline(), "A[t2] Collection 1[t1 t3] B[t4]");
}

TEST_F(MIDITemplatesPane, DropsAreValidatedByWhatIsDraggedAndWhere) {
    addCollection("A", {"t1", "t2"});
    addCollection("B", {"t3"});
    addCollection("C", {"t4"});
    QRBTreeController& tree = pane()->treeController();
    tree.rearrangeObjects();
    const std::string before = outline();
    struct Case {
        const char* what;
        std::vector<QRBIndexPath> dragged;
        std::optional<QRBIndexPath> item;  // none: the top level
        long childIndex;
        bool option;
        bool fromThisOutline;
        Op expected;
    };
    const std::vector<Case> cases = {
        {"a template onto an item", {{0, 0}}, QRBIndexPath{1}, -1, false, true, Op::None},
        {"a collection onto an item", {{1}}, QRBIndexPath{0}, -1, false, true, Op::None},
        {"a template at the top level", {{0, 0}}, std::nullopt, 1, false, true, Op::None},
        {"a collection into a collection", {{1}}, QRBIndexPath{0}, 0, false, true, Op::None},
        {"a collection into itself", {{0}}, QRBIndexPath{0}, 0, false, true, Op::None},
        {"a template and a collection to the top level", {{0, 0}, {1}}, std::nullopt, 0, false, true, Op::None},
        {"a template into a template", {{0, 0}}, QRBIndexPath{1, 0}, 0, false, true, Op::None},
        {"a template into another collection", {{0, 0}}, QRBIndexPath{1}, 1, false, true, Op::Move},
        {"the same, with Option", {{0, 0}}, QRBIndexPath{1}, 1, true, true, Op::Copy},
        {"a collection to the top level", {{1}}, std::nullopt, 0, false, true, Op::Move},
        {"a collection copied to the top level", {{1}}, std::nullopt, 2, true, true, Op::Copy},
        {"a drag from another program", {{0, 0}}, QRBIndexPath{1}, 0, false, false, Op::None},
        {"a path this tree does not have", {{5, 0}}, QRBIndexPath{1}, 0, false, true, Op::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRBTreeNode* item = c.item ? tree.treeNodeAtIndexPath(*c.item) : nullptr;
        EXPECT_EQ(pane()->validateDrop(c.dragged, item, c.childIndex, c.option, c.fromThisOutline), c.expected);
    }
}

TEST_F(MIDITemplatesPane, DragDataKeepsOnlyTheOutermostNodesAndRefusesAnythingElse) {
    addCollection("A", {"t1", "t2"});
    QRBTreeController& tree = pane()->treeController();
    tree.rearrangeObjects();
    // The collection dragged with one of its templates: the collection alone.
    const foundation::Data data = pane()->writeItems({tree.treeNodeAtIndexPath({0}), tree.treeNodeAtIndexPath({0, 1})});
    EXPECT_EQ(Pane::indexPathsFromData(data), (std::vector<QRBIndexPath>{{0}}));
    EXPECT_EQ(Pane::indexPathsFromData(pane()->writeItems({tree.treeNodeAtIndexPath({0, 1})})),
              (std::vector<QRBIndexPath>{{0, 1}}));

    struct Case {
        const char* what;
        foundation::Data data;
    };
    auto archive = [](const foundation::Value& root) {
        return foundation::KeyedArchiver::archivedDataWithRootObject(root);
    };
    const std::vector<Case> refused = {
        {"no data", {}},
        {"not an archive", foundation::Data{'h', 'e', 'l', 'l', 'o'}},
        {"a cut archive", foundation::Data(data.begin(), data.begin() + static_cast<long>(data.size() / 2))},
        {"a string", archive(foundation::Value(std::string("[0]")))},
        {"no paths", archive(foundation::Value(foundation::Array{}))},
        {"a negative index",
         archive(foundation::Value(foundation::Array{foundation::Value(foundation::Array{foundation::Value(-1)})}))},
        {"too deep", archive(foundation::Value(foundation::Array{foundation::Value(
                         foundation::Array{foundation::Value(0), foundation::Value(0), foundation::Value(0)})}))},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Pane::indexPathsFromData(c.data).has_value());
    }
}

TEST_F(MIDITemplatesPane, DroppingMovesOrCopiesAndSelectsWhatArrived) {
    auto a = addCollection("A", {"t1", "t2"});
    addCollection("B", {"t3"});
    QRBTreeController& tree = pane()->treeController();
    tree.rearrangeObjects();
    auto t1 = a->templateList()[0];

    // A template into the other collection, after its template.
    ASSERT_TRUE(pane()->acceptDrop({{0, 0}}, tree.treeNodeAtIndexPath({1}), 1, false));
    EXPECT_EQ(outline(), "A[t2] B[t3 t1]");
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"t1"});
    EXPECT_EQ(t1->parentCollection()->name(), "B");
    EXPECT_EQ(detail<ui::QRBMIDITemplateController>()->midiTemplate(), t1);
    undo->undo();
    EXPECT_EQ(outline(), "A[t1 t2] B[t3]");
    EXPECT_FALSE(undo->canUndo()) << "a move is one step";

    // Within its collection, further down: the path given is that of the tree before the move.
    ASSERT_TRUE(pane()->acceptDrop({{0, 0}}, tree.treeNodeAtIndexPath({0}), 2, false));
    EXPECT_EQ(outline(), "A[t2 t1] B[t3]");
    undo->undo();

    // With Option: a copy is selected, the dragged one stays.
    ASSERT_TRUE(pane()->acceptDrop({{0, 0}}, tree.treeNodeAtIndexPath({0}), 2, true));
    EXPECT_EQ(outline(), "A[t1 t2 t 2] B[t3]") << "the copy takes a name of its own";
    ASSERT_EQ(tree.selectedObjects().size(), 1u);
    EXPECT_NE(tree.selectedObjects()[0], t1);
    EXPECT_EQ(a->templateList()[0], t1);
    undo->undo();
    EXPECT_EQ(outline(), "A[t1 t2] B[t3]");

    // A collection before the other, then a copy of it at the end.
    ASSERT_TRUE(pane()->acceptDrop({{1}}, nullptr, 0, false));
    EXPECT_EQ(outline(), "B[t3] A[t1 t2]");
    ASSERT_TRUE(pane()->acceptDrop({{1}}, nullptr, 2, true));
    EXPECT_EQ(outline(), "B[t3] A[t1 t2] A 2[t1 t2]");
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"A 2"});

    // A refused drop changes nothing.
    EXPECT_FALSE(pane()->acceptDrop({{0, 0}}, nullptr, 0, false));
    EXPECT_EQ(outline(), "B[t3] A[t1 t2] A 2[t1 t2]");
}

TEST_F(MIDITemplatesPane, AMoveByDraggingIsAStepNamedAfterWhatMoved) {
    addCollection("A", {"t1", "t2"});
    addCollection("B", {"t3"});
    addCollection("C", {"t4"});
    QRBTreeController& tree = pane()->treeController();
    tree.rearrangeObjects();
    const std::string before = outline();
    struct Case {
        std::vector<QRBIndexPath> dragged;
        std::optional<QRBIndexPath> onto;  // none: the top level
        long childIndex;
        const char* undoName;
    };
    const Case cases[] = {
        {{{0, 0}}, QRBIndexPath{1}, 1, "Move MIDI Template"},
        {{{0, 0}, {0, 1}}, QRBIndexPath{1}, 0, "Move MIDI Templates"},
        {{{1}}, std::nullopt, 0, "Move MIDI Collection"},
        {{{0}, {1}}, std::nullopt, 3, "Move MIDI Collections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undoName);
        ASSERT_TRUE(
            pane()->acceptDrop(c.dragged, c.onto ? tree.treeNodeAtIndexPath(*c.onto) : nullptr, c.childIndex, false));
        EXPECT_EQ(undo->undoActionName(), c.undoName);
        EXPECT_NE(outline(), before);
        undo->undo();
        EXPECT_EQ(outline(), before);
        EXPECT_EQ(undo->redoActionName(), c.undoName);
        undo->removeAllActions();
    }
}

TEST_F(MIDITemplatesPane, DeletingAsksAccordingToWhatIsSelected) {
    struct Case {
        const char* what;
        std::vector<QRBIndexPath> selection;
        std::string question;  // empty: none asked
        std::string after;
        std::string undoName;
    };
    const std::vector<Case> cases = {
        {"one empty collection", {{2}}, "", "A[t1 t2] B[t3]", "Delete MIDI Template"},
        {"one template", {{0, 0}}, "", "A[t2] B[t3] C[]", "Delete MIDI Template"},
        {"a collection with templates",
         {{0}},
         "Are you sure you want to delete this collection?",
         "B[t3] C[]",
         "Delete MIDI Templates"},
        {"two collections",
         {{1}, {2}},
         "Are you sure you want to delete these 2 collections?",
         "A[t1 t2]",
         "Delete MIDI Templates"},
        {"two templates",
         {{0, 0}, {1, 0}},
         "Are you sure you want to delete these 2 templates?",
         "A[t2] B[] C[]",
         "Delete MIDI Templates"},
    };
    addCollection("A", {"t1", "t2"});
    addCollection("B", {"t3"});
    addCollection("C", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "Yes"); });
        select(c.selection);
        pane()->deleteSelection();
        EXPECT_EQ(alerts, c.question.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.question});
        EXPECT_EQ(outline(), c.after);
        EXPECT_EQ(undo->undoActionName(), c.undoName);
        undo->undo();
        EXPECT_EQ(outline(), "A[t1 t2] B[t3] C[]");
    }
}

TEST_F(MIDITemplatesPane, ADeclinedDeletionKeepsEverythingAndATickedBoxSilencesTheQuestion) {
    addCollection("A", {"t1", "t2"});
    select({{0}});
    answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "No", true); });
    pane()->deleteSelection();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(outline(), "A[t1 t2]");
    EXPECT_FALSE(undo->canUndo());
    EXPECT_TRUE(defaults->boolForKey(Pane::kDontWarnOnDeletionKey));

    pane()->deleteSelection();
    EXPECT_EQ(alerts.size(), 1u) << "not asked again";
    EXPECT_EQ(outline(), "");
    EXPECT_EQ(undo->undoActionName(), "Delete MIDI Template");
}

TEST_F(MIDITemplatesPane, ExportedCollectionsImportAgainAfterTheOthers) {
    auto a = addCollection("A", {"t1", "t2"}, {0xB0, 0x07, 0x40});
    addCollection("B", {"t3"});
    a->setIsExpanded(false);
    undo->disableUndoRegistration();
    a->templateList()[1]->setTriggerMode(3);
    undo->enableUndoRegistration();
    const std::string file = dir.file("set.qmidi");
    answerFilePanels(file);
    ASSERT_TRUE(pane()->validateCommand(Pane::kExportAction));
    pane()->exportTemplatesCollections();
    ASSERT_TRUE(std::ifstream(file).good());

    pane()->importTemplatesCollections(Pane::kImportFromFileTag);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(outline(), "A[t1 t2] B[t3] A 2[t1 t2] B 2[t3]");
    EXPECT_EQ(undo->undoActionName(), Pane::kImportTemplates);
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"A 2", "B 2"}));
    const auto& imported = midi->templatesCollections()[2];
    EXPECT_NE(imported, a);
    EXPECT_FALSE(imported->isExpanded());
    ASSERT_EQ(imported->templateList().size(), 2u);
    EXPECT_TRUE(imported->templateList()[1]->isEqualToEventSource(*a->templateList()[1]));
    EXPECT_EQ(imported->templateList()[1]->triggerMode(), 3u);
    EXPECT_EQ(imported->templateList()[0]->parentCollection(), imported);
    EXPECT_EQ(imported->templateList()[0]->undoManager(), undo);

    undo->undo();
    EXPECT_EQ(outline(), "A[t1 t2] B[t3]");
}

TEST_F(MIDITemplatesPane, ADamagedFileIsRefusedWithAnAlertAndNoUndoStep) {
    addCollection("A", {"t1"});
    const foundation::Data good = QRBMIDICollection::exchangeDataWithCollections(midi->templatesCollections());
    struct Case {
        const char* name;
        foundation::Data bytes;
    };
    const std::vector<Case> cases = {
        {"empty.qmidi", {}},
        {"text.qmidi", foundation::Data{'n', 'o', 't'}},
        {"cut.qmidi", foundation::Data(good.begin(), good.begin() + static_cast<long>(good.size() - 20))},
        {"routes.qmidi", foundation::KeyedArchiver::archivedDataWithRootObject(
                             foundation::Value(foundation::Array{foundation::Value(std::string("/a"))}))},
        {"nothing.qmidi", QRBMIDICollection::exchangeDataWithCollections({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        foundation::writeFileAtomically(path, c.bytes);
        alerts.clear();
        answerFilePanels(path);
        pane()->importTemplatesCollections(Pane::kImportFromFileTag);
        ASSERT_EQ(alerts.size(), 1u);
        // Said in the user's words, never as an exception's name.
        EXPECT_EQ(alerts[0].find("Exception"), std::string::npos) << alerts[0];
        if (std::string(c.name) != "nothing.qmidi") {
            EXPECT_EQ(alerts[0], foundation::format(Pane::kUnreadableFormat, c.name));
        }
        EXPECT_EQ(outline(), "A[t1]");
        EXPECT_FALSE(undo->canUndo());
    }
    EXPECT_FALSE(pane()->importFile(dir.file("missing.qmidi")));
}

// Values no template can have are made fit on import, each change said in one alert: a message
// longer than a template may be is left out, a data range beyond 32 bits is cut, a checksum of an
// unknown kind is left out. An inverted data range is a template's own choice and stays.
TEST_F(MIDITemplatesPane, NonsenseValuesOfAFileAreRefusedOrCutAndTheAlertSaysWhat) {
    auto collection = std::make_shared<QRBMIDICollection>();
    collection->setName("Odd");
    auto make = [&](const std::string& name, size_t size) {
        auto t = std::make_shared<QRBMIDITemplate>();
        t->setName(name);
        std::vector<uint8_t> bytes(size, 0x01);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        t->setTemplateBytes(foundation::Data(bytes.begin(), bytes.end()));
        collection->insertTemplates({t}, {collection->templateList().size()});
        return t;
    };
    make("huge", 70002);
    auto wide = make("wide", 4);
    wide->setDataMin(0);
    wide->setDataMax(int64_t(1) << 62);
    auto inverted = make("inverted", 4);
    inverted->setDataMax(10);
    inverted->setDataMin(100);
    auto odd = make("odd", 5);
    odd->insertSubstitutions({QRBMIDIChecksumSubstitution::make(12345, 1, 2, 3)}, {0});
    const std::string path = dir.file("odd.qmidi");
    foundation::writeFileAtomically(path, QRBMIDICollection::exchangeDataWithCollections({collection}));

    presenter = std::make_unique<ui::ScriptedModalPresenter>([&](QDialog& dialog) {
        if (auto* panel = dynamic_cast<QFileDialog*>(&dialog)) {
            panel->selectFile(QString::fromStdString(path));
            static_cast<QDialog&>(*panel).accept();
        } else if (auto* alert = dynamic_cast<ZZAlert*>(&dialog)) {
            alerts.push_back(alert->informativeLabel()->text().toStdString());
            dialog.show();
            std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
            dialog.grab().save(
                QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/midi-templates-import-changes.png"));
            paramtest::press(*alert, "OK");
        }
    });
    ui::ModalPresenter::install(presenter.get());
    pane()->importTemplatesCollections(Pane::kImportFromFileTag);
    EXPECT_EQ(outline(), "Odd[wide inverted odd]");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              "\u201c[Odd] huge\u201d was left out: its MIDI message has 70002 bytes, more than the 65535 a template "
              "may have.\n"
              "\u201c[Odd] wide\u201d: its data range was cut to 0 \u2026 2147483647.\n"
              "\u201c[Odd] odd\u201d: a checksum of an unknown kind (12345) was left out.");
    const auto& imported = midi->templatesCollections()[0]->templateList();
    EXPECT_EQ(imported[0]->dataMax(), 2147483647);
    EXPECT_EQ(imported[1]->dataMin(), 100);
    EXPECT_EQ(imported[1]->dataMax(), 10);
    EXPECT_TRUE(imported[2]->substitutions().empty());
    undo->undo();
    EXPECT_EQ(outline(), "");
}

TEST_F(MIDITemplatesPane, PastingTheSameObjectTwiceInsertsItOnce) {
    addCollection("A", {"t1"});
    select({{0, 0}});
    auto loose = std::make_shared<QRBMIDITemplate>();
    loose->setName("loose");
    pane()->pasteItems({loose}, false);
    EXPECT_EQ(outline(), "A[t1 loose]");
    pane()->pasteItems({loose}, false);
    EXPECT_EQ(outline(), "A[t1 loose]");
    pane()->pasteItems({midi->templatesCollections()[0]}, false);
    EXPECT_EQ(outline(), "A[t1 loose]") << "a collection already there neither";

    // Through the clipboard every paste is a new copy, after the selection.
    select({{0, 0}});
    pane()->copy();
    ASSERT_TRUE(pane()->validateCommand(ParametersViewController::kPaste));
    pane()->paste();
    EXPECT_EQ(outline(), "A[t1 t 2 loose]");
    EXPECT_EQ(undo->undoActionName(), "Paste");
}

TEST_F(MIDITemplatesPane, PastedTemplatesNeverGoToTheTopLevel) {
    auto t = std::make_shared<QRBMIDITemplate>();
    t->setName("t");
    pane()->pasteItems({t}, false);
    EXPECT_EQ(outline(), "Collection 1[t]") << "a collection is made for it";
    addCollection("B", {});
    select({{0}, {1}});
    auto u = std::make_shared<QRBMIDITemplate>();
    u->setName("u");
    pane()->pasteItems({u}, false);
    EXPECT_EQ(outline(), "Collection 1[t] B[u]") << "after the last selected collection: into it";
    select({});
    auto v = std::make_shared<QRBMIDITemplate>();
    v->setName("v");
    pane()->pasteItems({v}, true);
    EXPECT_EQ(outline(), "Collection 1[t] B[u v]");

    // Other objects under the pane's type: nothing goes in at all.
    pane()->pasteItems({std::make_shared<QRBMIDITemplate>(), std::make_shared<QRBRouteEventSource>()}, false);
    EXPECT_EQ(outline(), "Collection 1[t] B[u v]");
}

TEST_F(MIDITemplatesPane, AMessageFromTheMonitorBecomesASelectedTemplateInTheEditor) {
    parameters->selectParametersToolbarItem(QRBRoutesViewController::kIdentifier);
    addCollection("A", {"t1"});
    const foundation::Data bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    parameters->createMIDITemplateWithMessage(QRBMIDIMessage::MIDIMessageWithData(bytes));
    ASSERT_NE(pane(), nullptr) << "the templates pane is shown";
    ASSERT_EQ(pane()->treeController().selectedObjects().size(), 1u);
    auto made = std::dynamic_pointer_cast<QRBMIDITemplate>(pane()->treeController().selectedObjects()[0]);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->templateBytes(), bytes);
    EXPECT_EQ(made->parentCollection()->name(), "A") << "with nothing selected, at the top of the first collection";
    EXPECT_EQ(undo->undoActionName(), Pane::kTemplateFromMessage);
    auto* editor = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->midiTemplate(), made);
    EXPECT_TRUE(editor->isVisible());

    // A null message, or one longer than a template holds, makes nothing.
    parameters->createMIDITemplateWithMessage(nullptr);
    parameters->createMIDITemplateWithMessage(
        QRBMIDIMessage::MIDIMessageWithData(foundation::Data(QRBMIDITemplate::kMaxLength + 1, 0x10)));
    EXPECT_EQ(outline(), "A[Template 1 t1]");
}

TEST_F(MIDITemplatesPane, TemplatesMadeElsewhereArriveThroughTheWindow) {
    addCollection("A", {"t1"});
    parameters->selectParametersToolbarItem(QRBRoutesViewController::kIdentifier);
    auto made = std::make_shared<QRBMIDITemplate>();
    made->setName("from a menu");
    parameters->insertEventSource(made);
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(outline(), "A[from a menu t1]");
    EXPECT_EQ(undo->undoActionName(), Pane::kCreateTemplate);

    auto t1 = midi->templatesCollections()[0]->templateList()[1];
    parameters->editEventSource(t1);
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"t1"});
    EXPECT_EQ(detail<ui::QRBMIDITemplateController>()->midiTemplate(), t1);

    EXPECT_THROW(pane()->insertEventSource(std::make_shared<QRBMIDICollection>()), foundation::Exception);
    EXPECT_EQ(outline(), "A[from a menu t1]");
}

TEST_F(MIDITemplatesPane, UndoingAnEditOfAnotherTemplateShowsThatTemplate) {
    auto a = addCollection("A", {"t1", "t2"});
    select({{0, 0}});
    undo->beginUndoGrouping();
    a->templateList()[0]->setTemplateBytes(foundation::Data{0x90, 0x3C, 0x7F});
    undo->endUndoGrouping();
    select({{0, 1}});
    undo->undo();
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"t1"});
    EXPECT_EQ(detail<ui::QRBMIDITemplateController>()->midiTemplate(), a->templateList()[0]);
}

TEST_F(MIDITemplatesPane, OutlineEditsRenameAndCollapsingIsRemembered) {
    auto a = addCollection("A", {"t1"});
    pane()->treeDidChange();
    QRBMIDITemplatesModel* model = pane()->outlineModel();
    const QModelIndex collection = model->index(0, 0);
    ASSERT_EQ(model->rowCount(collection), 1);
    EXPECT_TRUE(pane()->outlineView()->isExpanded(collection));
    pane()->outlineView()->collapse(collection);
    EXPECT_FALSE(a->isExpanded());
    pane()->outlineViewDoubleAction(collection);
    EXPECT_TRUE(a->isExpanded());

    ASSERT_TRUE(model->setData(model->index(0, 0, collection), QString("kick"), Qt::EditRole));
    EXPECT_EQ(outline(), "A[kick]");
    EXPECT_EQ(a->templateList()[0]->displayName(), "[A] kick");
    ASSERT_TRUE(model->setData(collection, QString("Drums"), Qt::EditRole));
    EXPECT_EQ(a->templateList()[0]->displayName(), "[Drums] kick");
    undo->undo();
    EXPECT_EQ(outline(), "A[kick]");
}

TEST_F(MIDITemplatesPane, ANewElementsNameIsTypedIntoItsCreationStep) {
    pane()->addMIDICollection();
    QApplication::processEvents();
    QRBMIDIOutlineView* outlineView = pane()->outlineView();
    ASSERT_TRUE(outlineView->isEditing()) << "the name is being edited";
    auto* editor = qobject_cast<QLineEdit*>(outlineView->indexWidget(outlineView->currentIndex()));
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    editor->setText("Drums");
    pane()->endEditing();
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    EXPECT_EQ(outline(), "Drums[]");
    EXPECT_EQ(undo->undoActionName(), Pane::kCreateCollection);
    undo->undo();
    EXPECT_EQ(outline(), "") << "the name went with the collection";
}

TEST_F(MIDITemplatesPane, TheOutlineMapsPointsToDropTargetsAndRefusesForeignDrops) {
    addCollection("A", {"t1"});
    addCollection("B", {});
    QApplication::processEvents();
    QRBMIDIOutlineView* view = pane()->outlineView();
    QRBTreeController& tree = pane()->treeController();
    auto rowOf = [&](const QRBIndexPath& path) {
        return view->visualRect(pane()->outlineModel()->indexForNode(tree.treeNodeAtIndexPath(path)));
    };
    struct Case {
        const char* what;
        QPoint at;
        std::optional<QRBIndexPath> item;
        long childIndex;
    };
    const QRect a = rowOf({0}), t1 = rowOf({0, 0}), b = rowOf({1});
    const std::vector<Case> cases = {
        {"the top of a collection's row: before it", QPoint(a.center().x(), a.top() + 1), std::nullopt, 0},
        {"the middle of a collection's row: at the end of its templates", b.center(), QRBIndexPath{1}, 0},
        {"the bottom of a collection's row: after it", QPoint(b.center().x(), b.bottom()), std::nullopt, 2},
        {"the top half of a template's row: before it", QPoint(t1.center().x(), t1.top() + 1), QRBIndexPath{0}, 0},
        {"the bottom half of a template's row: after it", QPoint(t1.center().x(), t1.bottom()), QRBIndexPath{0}, 1},
        {"below the rows: the end of the top level", QPoint(b.center().x(), b.bottom() + 40), std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [item, childIndex] = view->dropTarget(c.at);
        EXPECT_EQ(item ? std::optional<QRBIndexPath>(item->indexPath()) : std::nullopt, c.item);
        EXPECT_EQ(childIndex, c.childIndex);
    }

    // The same data dropped from outside the outline (no drag of its own under way).
    std::unique_ptr<QMimeData> mime(
        view->model()->mimeData({pane()->outlineModel()->indexForNode(tree.treeNodeAtIndexPath({0, 0}))}));
    ASSERT_NE(mime, nullptr);
    QDropEvent drop(QPointF(b.center()), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(outline(), "A[t1] B[]");
}

TEST_F(MIDITemplatesPane, ButtonsOfferWhatCanBeDoneNow) {
    EXPECT_FALSE(pane()->deleteButton()->isEnabled());
    EXPECT_FALSE(pane()->exportButton()->isEnabled()) << "nothing to export";
    pane()->noCollectionViewController()->button()->click();
    EXPECT_EQ(outline(), "Collection 1[]");
    EXPECT_TRUE(pane()->exportButton()->isEnabled());
    EXPECT_TRUE(pane()->deleteButton()->isEnabled());
    auto* collection = detail<QRBMIDICollectionController>();
    ASSERT_NE(collection, nullptr);
    collection->addTemplateButton()->click();
    EXPECT_EQ(outline(), "Collection 1[Template 1]");
    answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "OK"); });
    select({{0}});
    detail<QRBMIDICollectionController>()->runWizard();
    EXPECT_EQ(alerts, std::vector<std::string>{QRBMIDICollectionController::kNotImplemented});
    EXPECT_EQ(outline(), "Collection 1[Template 1]");
}

// At the window's first size a template's editor shows whole: the window grows to it as far as
// the screen allows, until the person sizes the window; it never grows again after that.
TEST_F(MIDITemplatesPane, AtTheWindowsFirstSizeATemplatesEditorShowsWithoutScrolling) {
    addCollection("A", {"t1", "t2"}, {0xF0, 0x43, 0x10, 0xF7});
    auto* window = dynamic_cast<QRBParametersPanel*>(parameters->window());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->size(), QSize(QRBParametersPanel::kFirstWidth, QRBParametersPanel::kFirstHeight));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    select({{0, 0}});
    auto* editor = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(editor, nullptr);
    auto* scroller = pane()->findChild<QScrollArea*>("detailScrollView");
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(uitest::spinUntil([&] { return !scroller->horizontalScrollBar()->isVisible(); }, 2.0))
        << "the editor scrolls at " << window->width() << " wide";
    EXPECT_GE(scroller->viewport()->width(), editor->minimumSizeHint().width());
    EXPECT_EQ(window->height(), QRBParametersPanel::kFirstHeight);
    templatesui::screenshot(*window, "midi-templates-pane-first-size");

    // Sized by the person: the next template keeps that size.
    const QSize sized(700, 500);
    window->resize(sized);
    QApplication::processEvents();
    select({{0, 1}});
    QApplication::processEvents();
    EXPECT_EQ(window->size(), sized);
}

TEST(ParametersWindowSize, GrowsToWhatAPaneNeedsAsFarAsTheScreenAllowsAndNeverShrinks) {
    struct Case {
        const char* name;
        QSize current, needed, available, grown;
    };
    const Case cases[] = {
        {"nothing asked", {640, 520}, {0, 0}, {1280, 800}, {640, 520}},
        {"wider", {640, 520}, {930, 0}, {1280, 800}, {930, 520}},
        {"wider and taller", {640, 520}, {930, 600}, {1280, 800}, {930, 600}},
        {"less than it has", {640, 520}, {500, 400}, {1280, 800}, {640, 520}},
        {"more than the screen", {640, 520}, {1400, 900}, {1024, 700}, {1024, 700}},
        {"already larger than the screen", {640, 520}, {900, 0}, {600, 400}, {640, 520}},
        {"no screen known", {640, 520}, {930, 0}, {0, 0}, {930, 520}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QRBParametersPanel::grownSize(c.current, c.needed, c.available), c.grown) << c.name;
}

// The editor's hex field inside the pane, in an active window, as a user has it: while it has
// the focus, the keys it edits with are its own. Deleting, the clipboard, Duplicate and Select All
// act on the field's bytes, never on the template selected in the outline.
TEST_F(MIDITemplatesPane, TheHexFieldOwnsItsKeysInsideThePane) {
    addCollection("A", {"t1"}, {0xF0, 0x43, 0x10, 0xF7});
    select({{0, 0}});
    auto* editor = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(editor, nullptr);
    const QRBMIDITemplatePtr midiTemplate = editor->midiTemplate();
    QWidget* window = parameters->window();
    window->resize(900, 560);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ui::QRBHexTextView* field = editor->messageField();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(uitest::spinUntil([&] { return field->hasFocus(); }, 5)) << "the field never took the focus";
    answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "Yes"); });
    const auto bytes = [&] {
        return ui::QRBHexTextView::hexTextFromBytes(midiTemplate->templateBytes()).toStdString();
    };

    struct Step {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::string bytes;
        std::string clipboard;  // empty: not looked at
    };
    field->setSelectionRange({4, 0});
    const Step steps[] = {
        {"Backspace deletes the byte before the caret", Qt::Key_Backspace, Qt::NoModifier, "F0 43 10", ""},
        {"Home", Qt::Key_Home, Qt::NoModifier, "F0 43 10", ""},
        {"Delete deletes the byte after it", Qt::Key_Delete, Qt::NoModifier, "43 10", ""},
        {"Control-D too", Qt::Key_D, Qt::ControlModifier, "10", ""},
        {"Select All selects the bytes", Qt::Key_A, Qt::ControlModifier, "10", ""},
        {"Copy copies them", Qt::Key_C, Qt::ControlModifier, "10", "10"},
        {"Right collapses the selection to its end", Qt::Key_Right, Qt::NoModifier, "10", ""},
        {"Paste inserts the bytes copied", Qt::Key_V, Qt::ControlModifier, "10 10", ""},
        {"Paste again", Qt::Key_V, Qt::ControlModifier, "10 10 10", ""},
        {"Shift-Left selects the last byte", Qt::Key_Left, Qt::ShiftModifier, "10 10 10", ""},
        {"Cut takes it away", Qt::Key_X, Qt::ControlModifier, "10 10", "10"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QTest::keyClick(field, static_cast<Qt::Key>(step.key), step.modifiers);
        EXPECT_EQ(bytes(), step.bytes);
        if (!step.clipboard.empty()) {
            EXPECT_EQ(QApplication::clipboard()->text().toStdString(), step.clipboard);
        }
        EXPECT_EQ(outline(), "A[t1]") << "the template itself was deleted or duplicated";
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(field->hasFocus());
    }
    // Text that is not hex pairs is not pasted.
    QApplication::clipboard()->setText("F0 4");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(bytes(), "10 10");
    // The window's own keys still work from the field: Undo takes back the cut.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(bytes(), "10 10 10");
    templatesui::screenshot(*window, "midi-template-editor-in-pane");
}

// Whatever control of the template editor a person last clicked, the pane's edit keys leave the
// outline's template alone, even with both deletion warnings silenced; from the outline they act.
TEST_F(MIDITemplatesPane, EditKeysActOnTheOutlineOnlyWhileItHasTheFocus) {
    defaults->setBool(true, Pane::kDontWarnOnDeletionKey);
    defaults->setBool(true, ParametersViewController::kDontWarnOnUsageKey);
    addCollection("A", {"CC 7"}, {0xB0, 0x07, 0x40, 0x00});
    select({{0, 0}});
    auto* editor = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(editor, nullptr);
    editor->messageField()->setSelectionRange({2, 1});
    editor->addNumberSubstitution();
    editor->messageField()->setSelectionRange({1, 2});
    editor->addChecksumSubstitution();
    ASSERT_EQ(editor->midiTemplate()->substitutions().size(), 2u);
    QWidget* window = parameters->window();
    window->resize(900, 560);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QApplication::processEvents();
    answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "Yes"); });
    auto row = [&](size_t index) { return editor->substitutionsView()->itemAtIndex(index); };
    auto* number = dynamic_cast<ui::QRBMIDINumberSubstitutionController*>(row(0));
    auto* checksum = dynamic_cast<ui::QRBMIDIChecksumSubstitutionController*>(row(1));
    ASSERT_TRUE(number && checksum);

    // A click opens a pop-up's menu, which Escape closes again; Escape then goes to the control.
    const auto clickAndLeave = [](QWidget* control) {
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
        });
        closer.start();
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
        closer.stop();
        QApplication::processEvents();
        if (QWidget* focus = QApplication::focusWidget()) QTest::keyClick(focus, Qt::Key_Escape);
    };
    struct Control {
        const char* name;
        QWidget* widget;
    };
    const Control controls[] = {
        {"trigger pop-up", editor->triggerModeButton()},
        {"redundant values check box", editor->toggleTolerateRedundantOutputButton()},
        {"input matching check box", editor->toggleInputMatchingButton()},
        {"number byte pop-up", number->byteButton()},
        {"slice bit selector", number->sliceSelector()},
        {"position bit selector", number->positionSelector()},
        {"checksum method pop-up", checksum->kindButton()},
        {"checksum from pop-up", checksum->fromIndexButton()},
        {"checksum to pop-up", checksum->toIndexButton()},
        {"checksum byte pop-up", checksum->byteButton()},
    };
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier}, {"Delete", Qt::Key_Delete, Qt::NoModifier},
        {"Copy", Qt::Key_C, Qt::ControlModifier},         {"Paste", Qt::Key_V, Qt::ControlModifier},
        {"Cut", Qt::Key_X, Qt::ControlModifier},          {"Duplicate", Qt::Key_D, Qt::ControlModifier},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        ASSERT_NE(control.widget, nullptr);
        // The outline had the focus before: the click is what takes it away.
        pane()->outlineView()->setFocus(Qt::MouseFocusReason);
        clickAndLeave(control.widget);
        EXPECT_FALSE(pane()->outlineView()->hasFocus());
        for (const Key& key : keys) {
            SCOPED_TRACE(key.name);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, key.key, key.modifiers);
            QApplication::processEvents();
            ASSERT_EQ(outline(), "A[CC 7]") << "the template was deleted or duplicated";
        }
    }
    EXPECT_TRUE(alerts.empty());
    templatesui::screenshot(*window, "midi-templates-pane-keys-from-the-editor");

    // From the outline: Copy and Paste duplicate the template, Delete takes the copy away.
    selectInOutline({{0, 0}});
    pane()->outlineView()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(uitest::spinUntil([&] { return pane()->outlineView()->hasFocus(); }, 5));
    QTest::keyClick(pane()->outlineView(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(pane()->outlineView(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(outline(), "A[CC 7 CC 8]");
    pane()->endEditing();
    pane()->outlineView()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(pane()->outlineView(), Qt::Key_Backspace);
    EXPECT_EQ(outline(), "A[CC 7]");
}

// A second click on the selected template opens its name editor; a click on a control of the
// template editor that takes no focus then ends the edit. The focus stays in the editor where the
// person clicked, so Escape and the pane's edit keys pressed next leave the template alone.
TEST_F(MIDITemplatesPane, EditKeysLeaveTheTemplateAfterItsNameEditorWasEndedByAClickInTheEditor) {
    defaults->setBool(true, Pane::kDontWarnOnDeletionKey);
    defaults->setBool(true, ParametersViewController::kDontWarnOnUsageKey);
    addCollection("A", {"CC 7", "Bare"}, {0xB0, 0x07, 0x40, 0x00});
    select({{0, 0}});
    auto* first = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(first, nullptr);
    first->messageField()->setSelectionRange({2, 1});
    first->addNumberSubstitution();
    QWidget* window = parameters->window();
    window->resize(900, 560);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QApplication::processEvents();
    answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "Yes"); });
    auto* outlineView = pane()->outlineView();
    // A template on the clipboard, so that a stray Paste would show as a new template.
    selectInOutline({{0, 0}});
    outlineView->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(uitest::spinUntil([&] { return outlineView->hasFocus(); }, 5));
    QTest::keyClick(outlineView, Qt::Key_C, Qt::ControlModifier);
    // The second click opens the editor once the time for a double click has passed: kept short.
    const int doubleClickInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(120);
    const auto restoreInterval =
        qScopeGuard([&] { QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickInterval); });

    using Editor = ui::QRBMIDITemplateController;
    const auto numberRow = [](Editor& editor) {
        return dynamic_cast<ui::QRBMIDINumberSubstitutionController*>(editor.substitutionsView()->itemAtIndex(0));
    };
    struct Control {
        const char* name;
        QRBIndexPath path;  // the template whose editor shows the control
        std::function<QWidget*(Editor&)> widget;
    };
    const Control controls[] = {
        {"trigger pop-up", {0, 0}, [](Editor& e) { return e.triggerModeButton(); }},
        {"redundant values check box", {0, 0}, [](Editor& e) { return e.toggleTolerateRedundantOutputButton(); }},
        {"input matching check box", {0, 0}, [](Editor& e) { return e.toggleInputMatchingButton(); }},
        {"add substitution button", {0, 0}, [](Editor& e) { return e.addSubstitutionButton(); }},
        {"title", {0, 0}, [](Editor& e) { return e.templateNameField(); }},
        {"number byte pop-up", {0, 0}, [&](Editor& e) { return numberRow(e)->byteButton(); }},
        {"bit selector", {0, 0}, [&](Editor& e) { return numberRow(e)->sliceSelector(); }},
        {"into bits selector", {0, 0}, [&](Editor& e) { return numberRow(e)->positionSelector(); }},
        {"empty substitution list", {0, 1}, [](Editor& e) { return e.noSubstitutionView(); }},
    };
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier}, {"Delete", Qt::Key_Delete, Qt::NoModifier},
        {"Copy", Qt::Key_C, Qt::ControlModifier},         {"Paste", Qt::Key_V, Qt::ControlModifier},
        {"Cut", Qt::Key_X, Qt::ControlModifier},          {"Duplicate", Qt::Key_D, Qt::ControlModifier},
    };
    const auto clickRow = [&](const QRBIndexPath& path) {
        const QModelIndex index =
            pane()->outlineModel()->indexForNode(pane()->treeController().treeNodeAtIndexPath(path));
        QTest::mouseClick(outlineView->viewport(), Qt::LeftButton, {}, outlineView->visualRect(index).center());
    };
    // A click opens a pop-up's menu, which Escape closes again; Escape then goes where the focus is.
    const auto clickAndLeave = [](QWidget* control) {
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
        });
        closer.start();
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
        closer.stop();
        QApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : control->window(), Qt::Key_Escape);
    };
    bool pictured = false;
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        for (const Key& key : keys) {
            SCOPED_TRACE(key.name);
            clickRow(control.path);
            clickRow(control.path);
            ASSERT_TRUE(uitest::spinUntil([&] { return outlineView->isEditing(); }, 5))
                << "the second click opened no name editor";
            auto* editor = detail<Editor>();
            ASSERT_NE(editor, nullptr);
            QWidget* widget = control.widget(*editor);
            ASSERT_NE(widget, nullptr);
            ASSERT_TRUE(widget->isVisible());
            clickAndLeave(widget);
            EXPECT_FALSE(outlineView->isEditing());
            EXPECT_FALSE(outlineView->hasFocus()) << "the end of the edit gave the outline the focus";
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, key.key, key.modifiers);
            QApplication::processEvents();
            ASSERT_EQ(outline(), "A[CC 7 Bare]") << "the template was deleted or duplicated";
            if (!pictured) templatesui::screenshot(*window, "midi-templates-pane-keys-after-the-name-editor");
            pictured = true;
        }
    }
    EXPECT_TRUE(alerts.empty());
}

// Names of any length, imported or typed, neither widen the window past the screen nor keep it
// from being made smaller, and selecting one leaves a window the user sized where it is.
TEST_F(MIDITemplatesPane, LongNamesKeepTheWindowWithinTheScreen) {
    const std::string huge(100000, 'W');
    auto collection = std::make_shared<QRBMIDICollection>();
    collection->setName(huge);
    auto imported = std::make_shared<QRBMIDITemplate>();
    imported->setName(huge);
    imported->setTemplateBytes(foundation::Data{0xB0, 0x07, 0x40});
    collection->insertTemplates({imported}, {0});
    const std::string path = dir.file("long.qmidi");
    foundation::writeFileAtomically(path, QRBMIDICollection::exchangeDataWithCollections({collection}));
    ASSERT_TRUE(pane()->importFile(path));
    auto typed = addCollection("A", {"t1"})->templateList()[0];

    QWidget* window = parameters->window();
    const QRect screen = window->screen()->availableGeometry();
    window->resize(900, 560);
    window->move(screen.topLeft() + QPoint(40, 40));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QApplication::processEvents();
    const QRect sized = window->geometry();

    struct Case {
        const char* what;
        QRBIndexPath path;
    };
    const Case cases[] = {
        {"the imported collection", {0}},
        {"the imported template", {0, 0}},
        {"the typed template", {1, 0}},
    };
    // Typed: as the outline's editor stores it.
    const auto rename = [&](size_t length) {
        undo->disableUndoRegistration();
        typed->setName(std::string(length, 'M'));
        undo->enableUndoRegistration();
    };
    rename(380);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        selectInOutline({c.path});
        QApplication::processEvents();
        EXPECT_EQ(window->geometry(), sized) << "selecting moved or resized the window";
        EXPECT_LE(window->minimumSizeHint().width(), screen.width());
        EXPECT_LE(window->minimumWidth(), screen.width());
        templatesui::screenshot(*window, std::string("midi-templates-pane-long-name-") +
                                             std::to_string(c.path.length()) + "-" +
                                             std::to_string(c.path.firstIndex()));
        // The user makes it smaller.
        window->resize(640, 480);
        QApplication::processEvents();
        EXPECT_LE(window->width(), 700);
        window->setGeometry(sized);
        QApplication::processEvents();
    }
    auto* editor = detail<ui::QRBMIDITemplateController>();
    ASSERT_NE(editor, nullptr);
    // The whole name, in lines a tip shows on the screen.
    EXPECT_EQ(editor->templateNameField()->toolTip().remove('\n').toStdString(), std::string(380, 'M'));
    // The typed name grows while its template is shown; its tip is cut short.
    rename(2000);
    QApplication::processEvents();
    EXPECT_EQ(window->geometry(), sized);
    const QString tip = editor->templateNameField()->toolTip();
    EXPECT_TRUE(tip.endsWith(QChar(0x2026))) << tip.size();
    EXPECT_LT(tip.size(), 500);
}

// While the name of a pasted template or of a collection made by grouping is being typed, the
// detail shows that element.
TEST_F(MIDITemplatesPane, TheDetailShowsAnElementWhoseNameIsBeingEdited) {
    addCollection("A", {"t1", "t2"});
    QWidget* window = parameters->window();
    window->resize(900, 560);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto shown = [&](QWidget* detail) {
        return detail && detail->isVisible() && detail->width() > 100 && detail->height() > 100;
    };

    // Copy and Paste from the outline, by their keys.
    selectInOutline({{0, 0}});
    pane()->outlineView()->setFocus();
    ASSERT_TRUE(uitest::spinUntil([&] { return pane()->outlineView()->hasFocus(); }, 5));
    QTest::keyClick(pane()->outlineView(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(pane()->outlineView(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(outline(), "A[t1 t 2 t2]");
    ASSERT_TRUE(uitest::spinUntil([&] { return pane()->outlineView()->isEditing(); }, 5));
    QApplication::processEvents();
    auto* editor = detail<ui::QRBMIDITemplateController>();
    templatesui::screenshot(*window, "midi-templates-pane-pasted-name-edited");
    ASSERT_NE(editor, nullptr) << "the detail does not show the pasted template";
    EXPECT_EQ(editor->midiTemplate()->name(), "t 2");
    EXPECT_TRUE(shown(editor));
    templatesui::screenshot(*window, "midi-templates-pane-pasted-name-edited");
    pane()->endEditing();

    // Grouping: Control held down while the add button is clicked, and still down while the new
    // collection's name is put up for editing.
    selectInOutline({{0, 0}, {0, 1}});
    QTest::keyPress(pane()->outlineView(), Qt::Key_Control, Qt::ControlModifier);
    pane()->flagsChanged(Qt::ControlModifier);
    pane()->addMIDIElement();
    ASSERT_EQ(outline(), "A[t2] Collection 1[t1 t 2]");
    ASSERT_TRUE(uitest::spinUntil([&] { return pane()->outlineView()->isEditing(); }, 5));
    QApplication::processEvents();
    QWidget* detail = pane()->currentDetailView();
    ASSERT_NE(detail, nullptr);
    EXPECT_NE(dynamic_cast<ui::QRBMIDIElementController*>(detail), nullptr)
        << "the detail does not show the new collection";
    EXPECT_TRUE(shown(detail));
    templatesui::screenshot(*window, "midi-templates-pane-grouped-name-edited");
    pane()->endEditing();
    QTest::keyRelease(pane()->outlineView(), Qt::Key_Control, Qt::NoModifier);
    pane()->flagsChanged(Qt::NoModifier);
}

TEST_F(MIDITemplatesPane, ScreenshotsOfThePane) {
    QWidget* window = parameters->window();
    window->resize(900, 560);
    templatesui::screenshot(*window, "midi-templates-pane-empty");

    addCollection("Synth", {"Volume", "Cutoff", "Program"}, {0xB0, 0x07, 0x40});
    addCollection("Drum machine", {"Kick", "Snare"}, {0x99, 0x24, 0x7F});
    auto sysex = addCollection("SysEx", {"Identity request"}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    sysex->setIsExpanded(false);
    select({{0, 1}});
    QApplication::processEvents();
    templatesui::screenshot(*window, "midi-templates-pane-template");
    select({{1}});
    QApplication::processEvents();
    templatesui::screenshot(*window, "midi-templates-pane-collection");
    select({{0, 0}, {1, 1}});
    QApplication::processEvents();
    templatesui::screenshot(*window, "midi-templates-pane-multiple");
}

}  // namespace
