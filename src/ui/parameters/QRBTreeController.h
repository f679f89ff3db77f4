#pragma once
// A tree of content objects for the outline panes, with the helpers those panes walk it with:
// index paths, the nodes that stand for the objects, where a new item goes, and a selection
// that follows what is inserted.
//
// The content is the pane's own model (collections holding templates, say): the controller only
// asks it for the objects of each level and hands it insertions and removals, so that the model
// registers their undo. After a change of the content the controller rebuilds its nodes
// (rearrangeObjects); node pointers are valid until then.
//
// No Qt here: the item model of a pane's outline reads these nodes. Main thread only.

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// A position in the tree: the index in the top level, then in each level below.
class QRBIndexPath {
public:
    QRBIndexPath() = default;
    QRBIndexPath(std::initializer_list<size_t> indexes) : indexes_(indexes) {}
    explicit QRBIndexPath(std::vector<size_t> indexes) : indexes_(std::move(indexes)) {}

    const std::vector<size_t>& indexes() const { return indexes_; }
    size_t length() const { return indexes_.size(); }
    size_t indexAtPosition(size_t position) const { return indexes_.at(position); }
    size_t firstIndex() const { return indexes_.at(0); }
    size_t lastIndex() const { return indexes_.at(indexes_.size() - 1); }
    QRBIndexPath indexPathByAddingIndex(size_t index) const;
    QRBIndexPath indexPathByRemovingLastIndex() const;
    QRBIndexPath indexPathByIncrementingLastIndex() const;
    // The last index less one; a last index of 0 stays 0 (there is nothing before it).
    QRBIndexPath indexPathByDecrementingLastIndex() const;

    bool operator==(const QRBIndexPath& other) const = default;
    auto operator<=>(const QRBIndexPath& other) const = default;

private:
    std::vector<size_t> indexes_;
};

class QRBTreeNode {
public:
    QRBTreeNode(foundation::ObjectPtr object, bool leaf) : object_(std::move(object)), leaf_(leaf) {}
    QRBTreeNode(const QRBTreeNode&) = delete;
    QRBTreeNode& operator=(const QRBTreeNode&) = delete;

    const foundation::ObjectPtr& representedObject() const { return object_; }
    // A leaf holds no children list at all; a group may hold an empty one.
    bool isLeaf() const { return leaf_; }
    QRBTreeNode* parentNode() const { return parent_; }
    std::vector<QRBTreeNode*> childNodes() const;
    size_t childCount() const { return children_.size(); }
    QRBTreeNode* childAt(size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }
    QRBTreeNode& appendChild(std::unique_ptr<QRBTreeNode> child);
    // The root of the arranged objects has the empty path.
    QRBIndexPath indexPath() const;
    // The node at `path` below this one (this one for the empty path); null when there is none.
    QRBTreeNode* descendantNodeAtIndexPath(const QRBIndexPath& path) const;

    // Every node below, depth first, each followed by its own descendants.
    std::vector<QRBTreeNode*> descendants() const;
    std::vector<QRBTreeNode*> groupDescendants() const;
    std::vector<QRBTreeNode*> leafDescendants() const;
    // The parent's children (this one among them); none without a parent.
    std::vector<QRBTreeNode*> siblings() const;
    bool isDescendantOfNode(const QRBTreeNode& node) const;
    bool isSiblingOfNode(const QRBTreeNode& node) const;
    bool isSiblingOfOrDescendantOfNode(const QRBTreeNode& node) const;
    // The path with the last index plus one.
    QRBIndexPath adjacentIndexPath() const;
    // The end of this node's level: the parent's path plus the parent's child count.
    QRBIndexPath nextSiblingIndexPath() const;
    // A leaf: nextSiblingIndexPath; a group: the end of its own children.
    QRBIndexPath nextChildIndexPath() const;

private:
    foundation::ObjectPtr object_;
    bool leaf_;
    QRBTreeNode* parent_ = nullptr;
    std::vector<std::unique_ptr<QRBTreeNode>> children_;
};

// What the controller shows and edits: the pane's model.
class QRBTreeContent {
public:
    virtual ~QRBTreeContent() = default;
    virtual std::vector<foundation::ObjectPtr> rootObjects() const = 0;
    // The children of a group; none for a leaf.
    virtual std::optional<std::vector<foundation::ObjectPtr>> childrenOfObject(
        const foundation::ObjectPtr& object) const = 0;
    // Puts `object` at `path` (its parent's children or the top level); false when it cannot go
    // there (a template outside a collection, say).
    virtual bool insertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) = 0;
    virtual void removeObjectAtIndexPath(const QRBIndexPath& path) = 0;
    // Whether `object` may go at `path`, asked before a move takes anything out, so that a move
    // that cannot end never starts.
    virtual bool canInsertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) const {
        return true;
    }
    // A new object for the add command; null when the content makes none.
    virtual foundation::ObjectPtr newObject() const { return nullptr; }
};

class QRBTreeController {
public:
    explicit QRBTreeController(QRBTreeContent& content);

    QRBTreeContent& content() const { return content_; }
    // Rebuilds the nodes from the content; the selection keeps the paths that still exist.
    void rearrangeObjects();
    const QRBTreeNode& arrangedObjects() const { return *root_; }

    // ---- selection, in path order
    const std::vector<QRBIndexPath>& selectionIndexPaths() const { return selection_; }
    // Paths with no node are dropped.
    void setSelectionIndexPaths(std::vector<QRBIndexPath> paths);
    void setSelectionIndexPath(const QRBIndexPath& path) { setSelectionIndexPaths({path}); }
    std::vector<QRBTreeNode*> selectedNodes() const;
    std::vector<foundation::ObjectPtr> selectedObjects() const;
    bool canRemove() const { return !selection_.empty(); }

    // ---- editing
    // Inserts into the content, then selects what was inserted.
    bool insertObject(const foundation::ObjectPtr& object, const QRBIndexPath& path);
    bool insertObjects(const std::vector<foundation::ObjectPtr>& objects, const std::vector<QRBIndexPath>& paths);
    // A new object of the content at the end of the top level; false when the content makes none.
    bool add();
    // Removes the selected objects (those inside a removed group go with it).
    void remove();
    // Moves the objects at `paths` (those inside another moved group go with it) to `destination`,
    // a path of the tree as it stands before the move, keeping their order; they are selected
    // afterwards. Nothing moves, and the answer is false, when a path has no node, when the
    // destination lies inside a moved node, or when the content refuses an object there.
    bool moveNodes(std::vector<QRBIndexPath> paths, QRBIndexPath destination);
    // Changes each time the nodes are rebuilt: node pointers kept from an older value are stale.
    size_t generation() const { return generation_; }

    // ---- helpers
    std::vector<QRBTreeNode*> rootNodes() const { return root_->childNodes(); }
    QRBTreeNode* treeNodeAtIndexPath(const QRBIndexPath& path) const { return root_->descendantNodeAtIndexPath(path); }
    // Content objects: each group followed by its children (two levels).
    std::vector<foundation::ObjectPtr> flattenedContent() const;
    // Root nodes, each group followed by all its descendants.
    std::vector<QRBTreeNode*> flattenedNodes() const;
    // The first node of flattenedNodes that holds this very object; null when none does.
    QRBTreeNode* treeNodeForObject(const foundation::ObjectPtr& object) const;
    QRBTreeNode* nextSiblingOfNodeAtIndexPath(const QRBIndexPath& path) const;
    QRBTreeNode* nextSiblingOfNode(const QRBTreeNode& node) const;
    void selectParentFromSelection();
    void selectNone() { selection_.clear(); }
    bool selectionHasMultipleDescendants() const;
    // Where a new item goes, from the selection.
    QRBIndexPath indexPathForInsertion() const;
    // After the last root node ([0] in an empty tree).
    QRBIndexPath indexPathForInsertionAtEnd() const;

private:
    void build(QRBTreeNode& node, const std::vector<foundation::ObjectPtr>& objects, size_t depth);

    QRBTreeContent& content_;
    std::unique_ptr<QRBTreeNode> root_;
    std::vector<QRBIndexPath> selection_;
    size_t generation_ = 0;
};
