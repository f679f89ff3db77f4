// The outline panes' tree: index paths, the walks over nodes, where a new item goes, lookup by
// object identity, and a selection that follows insertions, over a small two-level content of
// collections and their items; and the outline pane base deleting a collection whose items
// actions use.
#include "ParametersTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/Object.h"
#include "ui/parameters/QRBTreeController.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Item : foundation::Object {
    explicit Item(std::string n, bool group = false) : name(std::move(n)) {
        if (group) children.emplace();
    }
    std::string name;
    // Groups hold items or outputs; anything but a group is a leaf.
    std::optional<std::vector<foundation::ObjectPtr>> children;
};
using ItemPtr = std::shared_ptr<Item>;

class Content : public QRBTreeContent {
public:
    std::vector<foundation::ObjectPtr> roots;

    std::vector<foundation::ObjectPtr> rootObjects() const override { return roots; }
    std::optional<std::vector<foundation::ObjectPtr>> childrenOfObject(
        const foundation::ObjectPtr& object) const override {
        auto item = std::dynamic_pointer_cast<Item>(object);
        if (!item) return std::nullopt;
        return item->children;
    }
    std::vector<foundation::ObjectPtr>* levelAt(const QRBIndexPath& parent) {
        std::vector<foundation::ObjectPtr>* level = &roots;
        for (size_t index : parent.indexes()) {
            auto item = index < level->size() ? std::dynamic_pointer_cast<Item>((*level)[index]) : nullptr;
            if (!item || !item->children) return nullptr;
            level = &*item->children;
        }
        return level;
    }
    bool insertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) override {
        std::vector<foundation::ObjectPtr>* level = levelAt(path.indexPathByRemovingLastIndex());
        if (!level || path.lastIndex() > level->size()) return false;
        level->insert(level->begin() + static_cast<long>(path.lastIndex()), object);
        return true;
    }
    void removeObjectAtIndexPath(const QRBIndexPath& path) override {
        std::vector<foundation::ObjectPtr>* level = levelAt(path.indexPathByRemovingLastIndex());
        if (level && path.lastIndex() < level->size())
            level->erase(level->begin() + static_cast<long>(path.lastIndex()));
    }
    foundation::ObjectPtr newObject() const override { return std::make_shared<Item>("new", true); }
};

// Drums: [kick, snare]; Empty: []; loose (a leaf at the top level).
struct Fixture {
    Content content;
    ItemPtr drums = std::make_shared<Item>("Drums", true);
    ItemPtr kick = std::make_shared<Item>("kick");
    ItemPtr snare = std::make_shared<Item>("snare");
    ItemPtr empty = std::make_shared<Item>("Empty", true);
    ItemPtr loose = std::make_shared<Item>("loose");
    Fixture() {
        drums->children = {kick, snare};
        content.roots = {drums, empty, loose};
    }
};

std::vector<std::string> names(const std::vector<QRBTreeNode*>& nodes) {
    std::vector<std::string> out;
    for (QRBTreeNode* node : nodes) {
        if (auto item = std::dynamic_pointer_cast<Item>(node->representedObject()))
            out.push_back(item->name);
        else if (auto route = std::dynamic_pointer_cast<QRBRouteEventSource>(node->representedObject()))
            out.push_back(route->rewriteAddress().value_or("route"));
    }
    return out;
}

}  // namespace

TEST(ParametersTree, InsertionPointAndDescendantsFollowTheSelection) {
    struct Case {
        const char* what;
        bool emptyTree;
        std::vector<QRBIndexPath> selection;
        QRBIndexPath insertion;
        bool multipleDescendants;
    };
    const std::vector<Case> cases = {
        {"nothing selected in an empty tree", true, {}, {0}, false},
        {"nothing selected", false, {}, {3}, false},
        {"an empty collection", false, {{1}}, {1, 0}, false},
        {"a collection with items", false, {{0}}, {0, 0}, true},
        {"an item inside a collection", false, {{0, 0}}, {0, 1}, false},
        {"a leaf at the top level", false, {{2}}, {3}, false},
        {"two items: after the last", false, {{0, 0}, {0, 1}}, {0, 2}, true},
        {"an empty collection and a leaf", false, {{1}, {2}}, {3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.emptyTree) f.content.roots.clear();
        QRBTreeController tree(f.content);
        tree.setSelectionIndexPaths(c.selection);
        EXPECT_EQ(tree.indexPathForInsertion(), c.insertion);
        EXPECT_EQ(tree.selectionHasMultipleDescendants(), c.multipleDescendants);
    }
}

TEST(ParametersTree, WalksAndLookupsOfTheNodes) {
    Fixture f;
    QRBTreeController tree(f.content);
    const QRBTreeNode& root = tree.arrangedObjects();
    EXPECT_EQ(names(root.descendants()), (std::vector<std::string>{"Drums", "kick", "snare", "Empty", "loose"}));
    EXPECT_EQ(names(root.groupDescendants()), (std::vector<std::string>{"Drums", "Empty"}));
    EXPECT_EQ(names(root.leafDescendants()), (std::vector<std::string>{"kick", "snare", "loose"}));
    EXPECT_EQ(names(tree.flattenedNodes()), (std::vector<std::string>{"Drums", "kick", "snare", "Empty", "loose"}));
    EXPECT_EQ(tree.flattenedContent().size(), 5u);

    QRBTreeNode* kick = tree.treeNodeForObject(f.kick);
    QRBTreeNode* snare = tree.treeNodeForObject(f.snare);
    QRBTreeNode* drums = tree.treeNodeAtIndexPath({0});
    ASSERT_TRUE(kick && snare && drums);
    EXPECT_EQ(kick->indexPath(), (QRBIndexPath{0, 0}));
    // Lookup is by identity: an equal-looking object is not the one in the tree.
    EXPECT_EQ(tree.treeNodeForObject(std::make_shared<Item>("kick")), nullptr);
    EXPECT_EQ(tree.treeNodeForObject(nullptr), nullptr);
    EXPECT_EQ(tree.treeNodeAtIndexPath({0, 5}), nullptr);

    EXPECT_TRUE(kick->isDescendantOfNode(*drums));
    EXPECT_FALSE(drums->isDescendantOfNode(*kick));
    EXPECT_TRUE(kick->isSiblingOfNode(*snare));
    EXPECT_FALSE(kick->isSiblingOfNode(*drums));
    EXPECT_TRUE(kick->isSiblingOfOrDescendantOfNode(*drums));
    EXPECT_EQ(names(kick->siblings()), (std::vector<std::string>{"kick", "snare"}));
    EXPECT_EQ(kick->adjacentIndexPath(), (QRBIndexPath{0, 1}));
    EXPECT_EQ(kick->nextSiblingIndexPath(), (QRBIndexPath{0, 2}));
    EXPECT_EQ(kick->nextChildIndexPath(), (QRBIndexPath{0, 2}));
    EXPECT_EQ(drums->nextChildIndexPath(), (QRBIndexPath{0, 2}));
    EXPECT_EQ(drums->nextSiblingIndexPath(), (QRBIndexPath{3}));
    EXPECT_EQ(tree.nextSiblingOfNode(*kick), snare);
    EXPECT_EQ(tree.nextSiblingOfNode(*snare), nullptr);
    EXPECT_EQ(tree.indexPathForInsertionAtEnd(), (QRBIndexPath{3}));

    const QRBIndexPath path{2, 7};
    EXPECT_EQ(path.firstIndex(), 2u);
    EXPECT_EQ(path.lastIndex(), 7u);
    EXPECT_EQ(path.indexPathByIncrementingLastIndex(), (QRBIndexPath{2, 8}));
    EXPECT_EQ(path.indexPathByDecrementingLastIndex(), (QRBIndexPath{2, 6}));
    EXPECT_EQ((QRBIndexPath{0}).indexPathByDecrementingLastIndex(), (QRBIndexPath{0}));
}

TEST(ParametersTree, MovesKeepTheOrderAndImpossibleOnesChangeNothing) {
    // The tree as text: "Drums[kick snare] Empty[] loose".
    auto text = [](const QRBTreeController& tree) {
        std::string out;
        for (QRBTreeNode* node : tree.rootNodes()) {
            if (!out.empty()) out += " ";
            out += names({node}).front();
            if (node->isLeaf()) continue;
            std::string inside;
            for (const std::string& name : names(node->childNodes())) inside += (inside.empty() ? "" : " ") + name;
            out += "[" + inside + "]";
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<QRBIndexPath> paths;
        QRBIndexPath destination;
        bool moved;
        std::string after;
        std::vector<std::string> selected;
    };
    const std::string before = "Drums[kick snare] Empty[] loose";
    const std::vector<Case> cases = {
        {"an item down its own group", {{0, 0}}, {0, 2}, true, "Drums[snare kick] Empty[] loose", {"kick"}},
        {"two items into another group",
         {{0, 1}, {0, 0}},
         {1, 0},
         true,
         "Drums[] Empty[kick snare] loose",
         {"kick", "snare"}},
        {"a group below another", {{0}}, {2}, true, "Empty[] Drums[kick snare] loose", {"Drums"}},
        {"a group with one of its items: the group alone",
         {{0}, {0, 1}},
         {3},
         true,
         "Empty[] loose Drums[kick snare]",
         {"Drums"}},
        {"a group into itself", {{0}}, {0, 1}, false, before, {}},
        {"a path that is not there", {{5}}, {0}, false, before, {}},
        {"nowhere", {{0, 0}}, {}, false, before, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        QRBTreeController tree(f.content);
        EXPECT_EQ(tree.moveNodes(c.paths, c.destination), c.moved);
        EXPECT_EQ(text(tree), c.after);
        if (c.moved) {
            EXPECT_EQ(names(tree.selectedNodes()), c.selected);
        }
    }
}

TEST(ParametersTree, InsertionSelectsWhatWasInsertedAndRemovalTakesGroupsWhole) {
    Fixture f;
    QRBTreeController tree(f.content);
    tree.setSelectionIndexPath({0, 0});
    auto hat = std::make_shared<Item>("hat");
    ASSERT_TRUE(tree.insertObject(hat, tree.indexPathForInsertion()));
    EXPECT_EQ(tree.selectionIndexPaths(), (std::vector<QRBIndexPath>{{0, 1}}));
    EXPECT_EQ(tree.selectedObjects(), (std::vector<foundation::ObjectPtr>{hat}));

    tree.selectParentFromSelection();
    EXPECT_EQ(tree.selectionIndexPaths(), (std::vector<QRBIndexPath>{{0}}));
    tree.selectParentFromSelection();  // a top-level node has no parent to select
    EXPECT_EQ(tree.selectionIndexPaths(), (std::vector<QRBIndexPath>{{0}}));

    // The group and one of its own items: the group goes whole, the loose leaf too.
    tree.setSelectionIndexPaths({{0}, {0, 2}, {2}});
    tree.remove();
    EXPECT_EQ(names(tree.rootNodes()), (std::vector<std::string>{"Empty"}));
    EXPECT_TRUE(tree.selectionIndexPaths().empty());

    // A path with no node is not selected; selectNone clears.
    tree.setSelectionIndexPaths({{0}, {4}});
    EXPECT_EQ(tree.selectionIndexPaths(), (std::vector<QRBIndexPath>{{0}}));
    tree.selectNone();
    EXPECT_FALSE(tree.canRemove());
}

namespace {

// An outline pane over the fixture's content, whose items are routes.
class OutlinePane : public ParametersTreeViewController {
public:
    OutlinePane(QRBParametersController& parameters, Content& content)
        : ParametersTreeViewController(parameters, "OutlinePane"), tree(content) {
        setObjectTreeController(&tree);
    }
    std::shared_ptr<foundation::UndoManager> undoManager() const override { return oscManager()->undoManager(); }
    QRBTreeController tree;
};

}  // namespace

using OutlinePaneTest = paramtest::ParametersFixture;

TEST_F(OutlinePaneTest, AnOutlinePaneAsksAboutTheOutputsInsideADeletedCollection) {
    // Drums: [kick, snare]; Routes: [/a, /b] (routes, which actions use); loose.
    Fixture f;
    auto group = std::make_shared<Item>("Routes", true);
    auto a = std::make_shared<QRBRouteEventSource>();
    a->setRewriteAddress(std::string("/a"));
    auto b = std::make_shared<QRBRouteEventSource>();
    b->setRewriteAddress(std::string("/b"));
    group->children = {a, b};
    f.content.roots = {f.drums, group, f.loose};
    OutlinePane outline(*parameters, f.content);
    QRBContextPtr usesA = contextUsing("/x", a);
    QRBContextPtr alsoUsesA = contextUsing("/y", a);
    answerAlerts([](ZZAlert& alert) { paramtest::press(alert, "No"); });

    // A collection without outputs in use goes without a word.
    outline.tree.setSelectionIndexPath({0});
    EXPECT_TRUE(outline.validateCommand(ParametersViewController::kDuplicate));
    outline.deleteSelection();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(names(outline.tree.rootNodes()), (std::vector<std::string>{"Routes", "loose"}));

    // The collection's two routes count as two outputs deleted; refused, nothing changes.
    outline.tree.setSelectionIndexPath({0});
    outline.deleteSelection();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        alerts[0],
        "These 2 parameters are currently in use by 2 messages or arguments.  Are you sure you want to delete them?");
    EXPECT_EQ(names(outline.tree.rootNodes()), (std::vector<std::string>{"Routes", "loose"}));
    EXPECT_EQ(usesA->eventSource(), a);

    // editEventSource finds an output by identity, inside its collection.
    outline.editEventSource(b);
    EXPECT_EQ(outline.tree.selectionIndexPaths(), (std::vector<QRBIndexPath>{{0, 1}}));
    EXPECT_THROW(outline.editEventSource(std::make_shared<QRBRouteEventSource>()), foundation::Exception);
    // A new output goes after the selected one and becomes the selection.
    auto c = std::make_shared<QRBRouteEventSource>();
    outline.insertEventSource(c);
    EXPECT_EQ(outline.tree.selectedObjects(), (std::vector<foundation::ObjectPtr>{c}));
    EXPECT_EQ(outline.tree.selectionIndexPaths(), (std::vector<QRBIndexPath>{{0, 2}}));
}
