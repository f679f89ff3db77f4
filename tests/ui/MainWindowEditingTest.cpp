// The edit commands of the main window over a document without windows: the enable / disable /
// solo machine, copy and paste of contexts (one context per copy, replacing by address, damaged
// clipboards refused whole), delete with the later arguments, the enabling of the Edit menu, and
// one named undo step per command that undo and redo take back and forth exactly.
#include "ContextsFixture.h"
#include "EverySlice.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBDupAction.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/RunLoop.h"
#include "ui/main/QRBMainWindowEditing.h"
#include "ui/main/QRBPasteboard.h"
#include "ui/model/QRBContextsDataSource.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using Command = QRBMainWindowEditing::Command;

class MemoryPasteboard : public QRBPasteboard {
public:
    void write(const std::string& type, const foundation::Data& data, const std::optional<std::string>& text) override {
        types.clear();
        types[type] = data;
        this->text = text;
    }
    std::optional<foundation::Data> dataForType(const std::string& type) const override {
        auto found = types.find(type);
        if (found == types.end()) return std::nullopt;
        return found->second;
    }
    bool hasType(const std::string& type) const override { return types.count(type) != 0; }
    std::optional<std::string> string() const override { return text; }

    std::map<std::string, foundation::Data> types;
    std::optional<std::string> text;
};

class FakeHost : public QRBEditingHost {
public:
    std::vector<QRBActionPtr> selectedActions() const override { return selection; }
    void reloadData() override { ++reloads; }
    void restoreAllExpandsCollapses() override {}
    void deselectAll() override { selection.clear(); }
    void beep() override { ++beeps; }
    void displayNotice(const std::string& text) override { notices.push_back(text); }

    std::vector<QRBActionPtr> selection;
    std::vector<std::string> notices;
    int reloads = 0;
    int beeps = 0;
};

class Editing : public uitest::ContextsFixture {
protected:
    void SetUp() override {
        ContextsFixture::SetUp();
        editing = std::make_unique<QRBMainWindowEditing>(host, manager(), pasteboard);
    }

    QRBContextPtr context(const std::string& address) const { return preset()->contextWithName(address); }
    foundation::Data archive() const { return document().dataOfType(kQRBDocumentType); }
    // Input is not an edit: the undo history starts after it.
    void settle() { undo().closeEventGroup(); }

    FakeHost host;
    MemoryPasteboard pasteboard;
    std::unique_ptr<QRBMainWindowEditing> editing;
};

std::vector<bool> enabledStates(const std::vector<QRBContextPtr>& contexts) {
    std::vector<bool> states;
    for (const auto& c : contexts) states.push_back(c->isEnabled());
    return states;
}

}  // namespace

TEST_F(Editing, EnableDisableAndSoloFollowTheirMachine) {
    for (const char* address : {"/a", "/b", "/c", "/d", "/e"}) receive(address, 0.5f);
    settle();
    std::vector<QRBContextPtr> rows;
    for (const char* address : {"/a", "/b", "/c", "/d", "/e"}) rows.push_back(context(address));
    auto pick = [&](std::initializer_list<int> indexes) {
        std::vector<QRBActionPtr> chosen;
        for (int i : indexes) chosen.push_back(rows[i]);
        return chosen;
    };
    struct Step {
        const char* name;
        Command command;
        std::vector<QRBActionPtr> selection;
        std::vector<bool> expected;
        bool beeps;            // nothing changed: a beep, and no undo step
        const char* undoName;  // the step's name when something changed
        unsigned lastCommand;
    };
    const std::vector<Step> steps = {
        {"solo two of five", Command::Solo, pick({0, 1}), {1, 1, 0, 0, 0}, false, "Toggle Solo", 2},
        {"solo again restores all five", Command::Solo, pick({0, 1}), {1, 1, 1, 1, 1}, false, "Toggle Solo", 3},
        {"a third solo solos again", Command::Solo, pick({0, 1}), {1, 1, 0, 0, 0}, false, "Toggle Solo", 2},
        {"enable of enabled rows", Command::Enable, pick({0, 1}), {1, 1, 0, 0, 0}, true, nullptr, 3},
        {"disable", Command::Disable, pick({1, 2}), {1, 0, 0, 0, 0}, false, "Disable", 3},
        {"solo after disable solos", Command::Solo, pick({3}), {0, 0, 0, 1, 0}, false, "Toggle Solo", 2},
        {"the restore brings back the disabled rows",
         Command::Solo,
         pick({3}),
         {1, 0, 0, 0, 0},
         false,
         "Toggle Solo",
         3},
        {"enable", Command::Enable, pick({2, 3}), {1, 0, 1, 1, 0}, false, "Enable", 3},
        {"solo of what is already solo", Command::Solo, pick({0, 2, 3}), {1, 0, 1, 1, 0}, true, nullptr, 3},
        {"disable with nothing selected", Command::Disable, {}, {1, 0, 1, 1, 0}, true, nullptr, 3},
    };
    for (const Step& step : steps) {
        host.selection = step.selection;
        const int beeps = host.beeps;
        const bool couldUndo = undo().canUndo();
        const std::string nameBefore = undo().undoActionName();
        editing->perform(step.command);
        EXPECT_EQ(enabledStates(rows), step.expected) << step.name;
        EXPECT_EQ(host.beeps - beeps, step.beeps ? 1 : 0) << step.name;
        EXPECT_EQ(editing->lastCommand(), step.lastCommand) << step.name;
        if (step.beeps) {
            EXPECT_EQ(undo().canUndo(), couldUndo) << step.name;
            EXPECT_EQ(undo().undoActionName(), nameBefore) << step.name << ": no step and no rename";
        } else {
            EXPECT_EQ(undo().undoActionName(), step.undoName) << step.name;
        }
    }
}

TEST_F(Editing, DeletedRowsLeaveTheRecordedStatesAndAreNotKeptAliveByThem) {
    for (const char* address : {"/a", "/b", "/c"}) receive(address, 0.5f);
    settle();
    const QRBContextPtr a = context("/a"), b = context("/b");
    QRBContextPtr c = context("/c");
    host.selection = {a};
    ASSERT_TRUE(editing->toggleEnableAction(QRBMainWindowEditing::kSoloCommand));
    ASSERT_FALSE(b->isEnabled());
    ASSERT_EQ(editing->recordedState(*b), true);

    // Deleted and brought back by undo: the restore no longer knows it and leaves it disabled.
    host.selection = {b};
    editing->deleteSelection();
    EXPECT_FALSE(editing->recordedState(*b));
    undo().undo();
    ASSERT_EQ(context("/b"), b);
    host.selection = {a};
    ASSERT_TRUE(editing->toggleEnableAction(QRBMainWindowEditing::kSoloCommand));
    EXPECT_TRUE(c->isEnabled()) << "restored";
    EXPECT_FALSE(b->isEnabled()) << "not recorded any more";

    // The recorded states hold their actions weakly: a row replaced by a paste (not deleted, so
    // still recorded) goes once nothing else holds it.
    ASSERT_TRUE(editing->toggleEnableAction(QRBMainWindowEditing::kSoloCommand));
    ASSERT_TRUE(editing->recordedState(*c));
    host.selection = {c};
    editing->copy();
    ASSERT_TRUE(editing->paste());
    ASSERT_NE(context("/c"), c);
    std::weak_ptr<QRBContext> gone = c;
    undo().removeAllActions();
    host.selection.clear();
    c.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(Editing, SoloOfAMappingWithoutActionsBeepsAndRecordsNothing) {
    EXPECT_FALSE(editing->toggleEnableAction(QRBMainWindowEditing::kSoloCommand));
    EXPECT_EQ(host.beeps, 1);
    EXPECT_EQ(editing->lastCommand(), QRBMainWindowEditing::kRestoreCommand);
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(Editing, CommandsThatChangeNothingBeepAndLeaveTheOutlineAndTheUndoHistoryAlone) {
    receive("/z", 0.5f);
    settle();
    // A single mapping has no next or previous one; the row is enabled already.
    for (const Command command : {Command::NextMapping, Command::PreviousMapping, Command::Enable}) {
        host.selection = {context("/z")};
        ASSERT_TRUE(editing->validateMenuItem(command)) << static_cast<int>(command);
        const int reloads = host.reloads;
        const int beeps = host.beeps;
        const foundation::Data before = archive();
        editing->perform(command);
        EXPECT_EQ(host.reloads, reloads) << static_cast<int>(command);
        EXPECT_EQ(host.beeps, beeps + 1) << static_cast<int>(command);
        EXPECT_FALSE(undo().canUndo()) << static_cast<int>(command);
        EXPECT_EQ(archive(), before) << static_cast<int>(command);
    }
}

TEST_F(Editing, CopyingAContextWithOneOfItsActionsPutsTheContextOnce) {
    receive("/xy", 0.1f, 0.9f);
    receive("/z", 0.5f);
    settle();
    const QRBContextPtr xy = context("/xy");
    host.selection = {xy, xy->actions()[1]};
    editing->copy();
    ASSERT_TRUE(pasteboard.hasType("QRBActionsPBoardType"));
    const auto copied = QRBMainWindowEditing::decodeContexts(*pasteboard.dataForType("QRBActionsPBoardType"));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0]->name(), "/xy");
    EXPECT_EQ(copied[0]->actions().size(), 2u);
    EXPECT_FALSE(pasteboard.string()) << "the address goes as text only for a single row";

    host.selection = {xy->actions()[1]};
    editing->copy();
    EXPECT_EQ(pasteboard.string(), xy->actions()[1]->address());
    EXPECT_EQ(QRBMainWindowEditing::decodeContexts(*pasteboard.dataForType("QRBActionsPBoardType")).size(), 1u);

    host.selection.clear();
    pasteboard.types.clear();
    editing->copy();
    EXPECT_FALSE(pasteboard.hasType("QRBActionsPBoardType")) << "nothing selected, nothing copied";
}

TEST_F(Editing, PastingAContextReplacesTheContextOfItsAddress) {
    receive("/fader", 0.5f);
    receive("/other", 0.5f);
    settle();
    const QRBContextPtr original = context("/fader");
    original->setOutputMax(100.0);
    settle();
    host.selection = {original};
    editing->copy();
    original->setOutputMax(5.0);
    settle();

    ASSERT_TRUE(editing->paste());
    EXPECT_EQ(preset()->countOfObjects(), 2u) << "replaced, not added";
    const QRBContextPtr pasted = context("/fader");
    ASSERT_NE(pasted, original);
    EXPECT_DOUBLE_EQ(pasted->outputMax(), 100.0);
    EXPECT_EQ(pasted->oscManager(), manager());
    EXPECT_TRUE(pasted->isTopLevel());
    EXPECT_EQ(undo().undoActionName(), "Paste");
    EXPECT_GT(host.reloads, 0);

    undo().undo();
    EXPECT_EQ(context("/fader"), original);
    EXPECT_EQ(preset()->countOfObjects(), 2u);
}

TEST_F(Editing, DeletingTheSecondOfFourArgumentsRemovesTheThirdAndFourthToo) {
    receiveAt("/quad", {0.1f, 0.2f, 0.3f, 0.4f}, 1);
    settle();
    const QRBContextPtr quad = context("/quad");
    ASSERT_EQ(quad->actions().size(), 4u);
    const QRBActionPtr first = quad->actions()[0];
    host.selection = {quad->actions()[1]};
    editing->deleteSelection();
    ASSERT_EQ(quad->actions().size(), 1u);
    EXPECT_EQ(quad->actions()[0], first);
    EXPECT_TRUE(host.selection.empty()) << "the rows are deselected";
    EXPECT_EQ(undo().undoActionName(), "Delete");
    undo().undo();
    EXPECT_EQ(quad->actions().size(), 4u);
}

TEST_F(Editing, ADeleteOfRowsAnywhereIsUndoneAndRedoneToTheSameMapping) {
    // Eight contexts, one of them with three arguments.
    const std::vector<std::string> addresses = {"/a", "/b", "/c", "/tri", "/d", "/e", "/f", "/g"};
    for (const std::string& address : addresses) {
        if (address == "/tri")
            receive(address, 0.1f, 0.2f, 0.3f);
        else
            receive(address, 0.5f);
    }
    settle();
    // What the mapping holds, in order: each context with its arguments.
    const auto mapping = [&] {
        std::vector<std::string> rows;
        for (const QRBContextPtr& c : preset()->objects()) {
            rows.push_back(*c->name());
            for (size_t i = 0; i < c->actions().size(); ++i) rows.push_back(*c->name() + "#" + std::to_string(i));
        }
        return rows;
    };
    const std::vector<std::string> before = mapping();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> selection;  // address, argument (-1: the context)
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"every context",
         {{"/a", -1}, {"/b", -1}, {"/c", -1}, {"/tri", -1}, {"/d", -1}, {"/e", -1}, {"/f", -1}, {"/g", -1}},
         {}},
        {"scattered, the last first",
         {{"/g", -1}, {"/a", -1}, {"/d", -1}},
         {"/b", "/c", "/tri", "/tri#0", "/tri#1", "/tri#2", "/e", "/f"}},
        {"a context and the second argument of another",
         {{"/b", -1}, {"/tri", 1}},
         {"/a", "/c", "/tri", "/tri#0", "/d", "/e", "/f", "/g"}},
        {"a context with one of its own arguments",
         {{"/tri", 0}, {"/tri", -1}, {"/e", -1}},
         {"/a", "/b", "/c", "/d", "/f", "/g"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(mapping(), before) << c.name;
        undo().removeAllActions();
        host.selection.clear();
        for (const auto& [address, index] : c.selection) {
            const QRBContextPtr row = context(address);
            host.selection.push_back(index < 0 ? QRBActionPtr(row) : row->actions()[static_cast<size_t>(index)]);
        }
        editing->deleteSelection();
        EXPECT_EQ(mapping(), c.after) << c.name;
        undo().undo();
        EXPECT_EQ(mapping(), before) << c.name << " (undone)";
        undo().redo();
        EXPECT_EQ(mapping(), c.after) << c.name << " (redone)";
        undo().undo();
    }
}

// A delete of many rows, its undo and an edit of every row give way to routing between slices:
// input arriving in between reaches the mapping as it then is, and each command's result and its
// one undo step are those of the same command done at once.
TEST_F(Editing, CommandsOnManyRowsRouteInputBetweenSlicesAndKeepTheirResultAndOneUndoStep) {
    for (int i = 0; i < 40; ++i) receive("/r" + std::to_string(i), 0.5f);
    receive("/keep", 0.5f);
    settle();
    const auto mapping = [&] {
        std::vector<std::string> rows;
        for (const QRBContextPtr& c : preset()->objects()) rows.push_back(*c->name());
        return rows;
    };
    const auto maxima = [&] {
        std::vector<double> values;
        for (const QRBContextPtr& c : preset()->objects()) values.push_back(c->userOutputMax());
        return values;
    };
    const std::vector<std::string> before = mapping();
    const std::vector<double> maximaBefore = maxima();
    // Every step is a slice; between two, a message arrives for the row no command touches.
    int slices = 0;
    const uitest::EverySlice everySlice([&] {
        ++slices;
        receive("/keep", 0.25f);
    });
    const auto everyRowBut = [&](const std::string& kept) {
        std::vector<QRBActionPtr> rows;
        for (const QRBContextPtr& c : preset()->objects())
            if (*c->name() != kept) rows.push_back(c);
        return rows;
    };
    const auto inputArrived = [&](int slicesBefore, const std::optional<foundation::Date>& dateBefore) {
        return slices > slicesBefore && context("/keep")->lastReceivedDate() != dateBefore;
    };

    // Delete every row but one.
    host.selection = everyRowBut("/keep");
    int slicesBefore = slices;
    auto dateBefore = context("/keep")->lastReceivedDate();
    editing->deleteSelection();
    EXPECT_TRUE(inputArrived(slicesBefore, dateBefore)) << "the delete routed nothing between its slices";
    EXPECT_EQ(mapping(), std::vector<std::string>{"/keep"});
    // Its undo brings every row back where it was, in one step.
    slicesBefore = slices;
    dateBefore = context("/keep")->lastReceivedDate();
    undo().undo();
    EXPECT_TRUE(inputArrived(slicesBefore, dateBefore)) << "the undo routed nothing between its slices";
    EXPECT_EQ(mapping(), before);
    EXPECT_FALSE(undo().canUndo()) << "the delete was more than one undo step";
    undo().redo();
    EXPECT_EQ(mapping(), std::vector<std::string>{"/keep"});
    undo().undo();
    ASSERT_EQ(mapping(), before);
    undo().removeAllActions();

    // An edit of every row's output maximum but one's.
    const std::vector<QRBActionPtr> edited = everyRowBut("/keep");
    slicesBefore = slices;
    dateBefore = context("/keep")->lastReceivedDate();
    ASSERT_TRUE(QRBContextsDataSource::setObjectValue(foundation::Value(7.0), QRBContextsDataSource::kOutputMaxColumn,
                                                      edited, QRBContextsDataSource::Page::Scalings,
                                                      manager()->undoManager()));
    EXPECT_TRUE(inputArrived(slicesBefore, dateBefore)) << "the edit routed nothing between its slices";
    for (const QRBActionPtr& row : edited) EXPECT_DOUBLE_EQ(row->userOutputMax(), 7.0) << *row->name();
    EXPECT_DOUBLE_EQ(context("/keep")->userOutputMax(), maximaBefore.back());
    undo().undo();
    EXPECT_EQ(maxima(), maximaBefore);
    EXPECT_FALSE(undo().canUndo()) << "the edit was more than one undo step";
}

TEST_F(Editing, TheEditMenuFollowsTheSelectionAndTheLock) {
    receive("/xy", 0.1f, 0.9f);
    receive("/z", 0.5f);
    settle();
    const QRBContextPtr xy = context("/xy");
    const QRBContextPtr z = context("/z");
    host.selection = {z};
    editing->copy();
    struct Case {
        const char* name;
        std::vector<QRBActionPtr> selection;
        bool locked;
        std::map<Command, bool> expected;
    };
    const std::vector<Case> cases = {
        {"one single-argument context",
         {z},
         false,
         {{Command::Copy, true},
          {Command::Paste, true},
          {Command::Delete, true},
          {Command::Duplicate, true},
          {Command::Split, true},
          {Command::Demux, true},
          {Command::InvertOutputScaling, true},
          {Command::Enable, true},
          {Command::Disable, true},
          {Command::Solo, true},
          {Command::ExpandCollapse, false}}},
        {"input locked: only Copy of the selection's commands",
         {z},
         true,
         {{Command::Copy, true},
          {Command::Paste, false},
          {Command::Delete, false},
          {Command::Duplicate, false},
          {Command::Split, false},
          {Command::Demux, false},
          {Command::InvertOutputScaling, false},
          {Command::Enable, false},
          {Command::Disable, false},
          {Command::Solo, false}}},
        {"nothing selected",
         {},
         false,
         {{Command::Copy, false},
          {Command::Paste, true},
          {Command::Delete, false},
          {Command::Duplicate, false},
          {Command::Demux, false},
          {Command::Solo, false},
          {Command::ExpandCollapse, false},
          {Command::NextMapping, true}}},
        {"two selected: no demux; duplicate when the last qualifies",
         {xy, xy->actions()[0]},
         false,
         {{Command::Demux, false},
          {Command::Duplicate, true},
          {Command::Split, true},
          {Command::ExpandCollapse, true}}},
        {"a multi-argument context last: no duplicate",
         {xy->actions()[0], xy},
         false,
         {{Command::Duplicate, false}, {Command::Split, false}}},
        {"an argument action alone", {xy->actions()[1]}, false, {{Command::Demux, true}}},
        {"a multi-argument context alone", {xy}, false, {{Command::Demux, false}, {Command::ExpandCollapse, true}}},
    };
    for (const Case& c : cases) {
        host.selection = c.selection;
        manager()->setInputLocked(c.locked);
        for (const auto& [command, enabled] : c.expected)
            EXPECT_EQ(editing->validateMenuItem(command), enabled)
                << c.name << ", command " << static_cast<int>(command);
    }
    manager()->setInputLocked(false);

    host.selection = {xy};
    xy->markAsExpanded(false);
    EXPECT_EQ(editing->titleForCommand(Command::ExpandCollapse), "Expand");
    editing->expandCollapse();
    EXPECT_TRUE(xy->isExpanded());
    EXPECT_EQ(editing->titleForCommand(Command::ExpandCollapse), "Collapse");
}

TEST_F(Editing, EveryCommandIsOneNamedStepThatUndoAndRedoTakeBackAndForth) {
    // Two mappings, so that stepping between them changes something.
    undo().disableUndoRegistration();
    manager()->presetManager()->addPresetsObject(manager()->presetManager()->createPreset());
    undo().enableUndoRegistration();
    // Rows by address, with the index of an argument action (-1: the context itself).
    using Rows = std::vector<std::pair<const char*, int>>;
    struct Case {
        const char* name;
        Command command;
        Rows selection;
        const char* undoName;
    };
    const std::vector<Case> cases = {
        {"paste", Command::Paste, {}, "Paste"},
        {"delete", Command::Delete, {{"/xyz", 1}, {"/z", -1}}, "Delete"},
        {"duplicate", Command::Duplicate, {{"/z", -1}, {"/xyz", 0}}, "Duplicate"},
        {"split", Command::Split, {{"/z", -1}}, "Split"},
        {"demux", Command::Demux, {{"/xyz", 0}}, "Demux"},
        {"invert", Command::InvertOutputScaling, {{"/z", -1}, {"/xyz", 2}}, "Invert Output Scaling"},
        {"disable", Command::Disable, {{"/z", -1}}, "Disable"},
        {"enable", Command::Enable, {{"/z", -1}}, "Enable"},
        {"solo", Command::Solo, {{"/z", -1}}, "Toggle Solo"},
        {"next mapping", Command::NextMapping, {}, "Change Mapping To Next"},
        {"previous mapping", Command::PreviousMapping, {}, "Change Mapping To Previous"},
    };
    for (const Case& c : cases) {
        // Each case on the same small mapping.
        undo().disableUndoRegistration();
        for (const QRBContextPtr& old : std::vector<QRBContextPtr>(preset()->objects())) old->invalidate();
        undo().enableUndoRegistration();
        undo().removeAllActions();
        receiveAt("/xyz", {0.1f, 0.2f, 0.3f}, 1);
        receiveAt("/z", {0.5f}, 2);
        receiveAt("/y", {0.5f}, 3);
        settle();
        // Rows the user opened: the expansion is the outline's state, kept with the rows but no edit
        // of the mapping (it is not undone), and duplicating or splitting opens the row it acts on.
        for (const char* address : {"/xyz", "/z"}) context(address)->markAsExpanded(true);
        if (c.command == Command::Enable) {
            context("/z")->setEnabled(false);
            settle();
        }
        if (c.command == Command::Paste) {
            host.selection = {context("/y")};
            editing->copy();
            context("/y")->setOutputMin(0.25);
            settle();
        }
        undo().removeAllActions();
        host.selection.clear();
        for (const auto& [address, index] : c.selection) {
            const QRBContextPtr row = context(address);
            host.selection.push_back(index < 0 ? QRBActionPtr(row) : row->actions()[static_cast<size_t>(index)]);
        }
        const foundation::Data before = archive();
        editing->perform(c.command);
        settle();
        const foundation::Data after = archive();
        EXPECT_NE(after, before) << c.name << " changed nothing";
        EXPECT_EQ(undo().undoActionName(), c.undoName) << c.name;
        undo().undo();
        EXPECT_FALSE(undo().canUndo()) << c.name << " is more than one step";
        EXPECT_EQ(archive(), before) << c.name << ": undo";
        undo().redo();
        EXPECT_EQ(archive(), after) << c.name << ": redo";
        if (c.command == Command::NextMapping || c.command == Command::PreviousMapping) {
            undo().undo();
            undo().removeAllActions();
        }
    }
}

// More contexts than one Paste takes, in far fewer bytes than the clipboard's bound: the person
// is told why nothing came, and the mapping and its undo history stay as they were.
TEST_F(Editing, APasteOfMoreContextsThanOnePasteTakesIsRefusedWithASentence) {
    receive("/keep", 0.5f);
    settle();
    undo().removeAllActions();
    const size_t count = QRBMainWindowEditing::kMostPastedContexts + 1;
    {
        // One context over and over: the archive holds it once, and the list its entries.
        const std::vector<QRBContextPtr> copied(count, QRBContext::create("/many", QRBManager::create()));
        pasteboard.types["QRBActionsPBoardType"] = QRBMainWindowEditing::archiveContexts(copied);
    }
    ASSERT_LT(pasteboard.types["QRBActionsPBoardType"].size(), ui::ClipboardReader::kMostBytes);
    const foundation::Data before = archive();

    EXPECT_FALSE(editing->paste());
    EXPECT_EQ(host.notices, std::vector<std::string>{"The clipboard holds 20001 contexts, more than one Paste takes "
                                                     "(20000): nothing was pasted."});
    EXPECT_EQ(host.beeps, 1);
    EXPECT_EQ(preset()->countOfObjects(), 1u);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(archive(), before);
}

TEST_F(Editing, ADamagedClipboardChangesNothing) {
    receive("/keep", 0.5f);
    receive("/also", 0.5f);
    settle();
    // A context that is not top-level: a demultiplexed part, archived beside its context.
    receiveAt("/pair", {0.1f, 0.2f}, 5);
    settle();
    const QRBContextPtr pair = context("/pair");
    pair->demux(0);
    pair->ensureChildContext("left");
    settle();
    const QRBContextPtr child = pair->contextWithName("left");
    ASSERT_TRUE(child);
    undo().removeAllActions();

    const foundation::Data good = QRBMainWindowEditing::archiveContexts({context("/also")});
    auto archiveRoot = [](foundation::Value root) {
        return foundation::KeyedArchiver::archivedDataWithRootObject(root);
    };
    auto withContexts = [&](foundation::Array list) {
        foundation::Dictionary root;
        root["contexts"] = foundation::Value(std::move(list));
        return archiveRoot(foundation::Value(std::move(root)));
    };
    auto unnamed = std::make_shared<QRBContext>();
    struct Case {
        const char* name;
        foundation::Data data;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"garbage", foundation::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}},
        {"truncated archive", foundation::Data(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"a plain property list", foundation::binaryPropertyListData(foundation::Value("contexts"))},
        {"root not a dictionary",
         archiveRoot(foundation::Value(foundation::Array{foundation::Value(context("/also"))}))},
        {"contexts not a set",
         archiveRoot(foundation::Value(foundation::Dictionary{{"contexts", foundation::Value(7)}}))},
        {"no contexts", withContexts({})},
        {"a good context and a number", withContexts({foundation::Value(context("/also")), foundation::Value(3)})},
        {"a good context and a mapping",
         withContexts({foundation::Value(context("/also")), foundation::Value(preset())})},
        {"a child context",
         withContexts({foundation::Value(context("/also")), foundation::Value(child), foundation::Value(pair)})},
        {"a context without address", withContexts({foundation::Value(unnamed)})},
    };
    // The first good context of each case would replace "/also": it must not.
    const QRBContextPtr also = context("/also");
    for (const Case& c : cases) {
        pasteboard.types.clear();
        pasteboard.types["QRBActionsPBoardType"] = c.data;
        const foundation::Data before = archive();
        const size_t count = preset()->countOfObjects();
        const int beeps = host.beeps;
        EXPECT_TRUE(editing->validateMenuItem(Command::Paste)) << c.name << ": the type is there";
        EXPECT_FALSE(editing->paste()) << c.name;
        EXPECT_EQ(host.beeps, beeps + 1) << c.name;
        EXPECT_EQ(preset()->countOfObjects(), count) << c.name;
        EXPECT_EQ(context("/also"), also) << c.name;
        EXPECT_FALSE(undo().canUndo()) << c.name;
        EXPECT_EQ(archive(), before) << c.name;
    }
    // The good archive itself pastes.
    pasteboard.types["QRBActionsPBoardType"] = good;
    EXPECT_TRUE(editing->paste());
    EXPECT_NE(context("/also"), also);
}
