// The outline panes' tree: index paths, the walks over nodes, where a new item goes, lookup by
// object identity, and a selection that follows insertions, over a small two-level content of
// collections and their items.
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
    std::optional<std::vector<std::shared_ptr<Item>>> children;
};
using ItemPtr = std::shared_ptr<Item>;

class Content : public QRBTreeContent {
public:
    std::vector<ItemPtr> roots;

    std::vector<foundation::ObjectPtr> rootObjects() const override { return {roots.begin(), roots.end()}; }
    std::optional<std::vector<foundation::ObjectPtr>> childrenOfObject(
        const foundation::ObjectPtr& object) const override {
        auto item = std::static_pointer_cast<Item>(object);
        if (!item->children) return std::nullopt;
        return std::vector<foundation::ObjectPtr>(item->children->begin(), item->children->end());
    }
    std::vector<ItemPtr>* levelAt(const QRBIndexPath& parent) {
        std::vector<ItemPtr>* level = &roots;
        for (size_t index : parent.indexes()) {
            if (index >= level->size() || !(*level)[index]->children) return nullptr;
            level = &*(*level)[index]->children;
        }
        return level;
    }
    bool insertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) override {
        std::vector<ItemPtr>* level = levelAt(path.indexPathByRemovingLastIndex());
        if (!level || path.lastIndex() > level->size()) return false;
        level->insert(level->begin() + static_cast<long>(path.lastIndex()), std::static_pointer_cast<Item>(object));
        return true;
    }
    void removeObjectAtIndexPath(const QRBIndexPath& path) override {
        std::vector<ItemPtr>* level = levelAt(path.indexPathByRemovingLastIndex());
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
    for (QRBTreeNode* node : nodes) out.push_back(static_cast<Item&>(*node->representedObject()).name);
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
