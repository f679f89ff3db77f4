#include "ui/parameters/QRBTreeController.h"

#include <algorithm>

namespace {
// A content that nests deeper than this is treated as a loop (a collection holding itself).
constexpr size_t kMaximumDepth = 64;
}  // namespace

// ---- index paths ------------------------------------------------------------------------------

QRBIndexPath QRBIndexPath::indexPathByAddingIndex(size_t index) const {
    std::vector<size_t> next = indexes_;
    next.push_back(index);
    return QRBIndexPath(std::move(next));
}

QRBIndexPath QRBIndexPath::indexPathByRemovingLastIndex() const {
    std::vector<size_t> next = indexes_;
    if (!next.empty()) next.pop_back();
    return QRBIndexPath(std::move(next));
}

QRBIndexPath QRBIndexPath::indexPathByIncrementingLastIndex() const {
    std::vector<size_t> next = indexes_;
    if (!next.empty()) ++next.back();
    return QRBIndexPath(std::move(next));
}

QRBIndexPath QRBIndexPath::indexPathByDecrementingLastIndex() const {
    std::vector<size_t> next = indexes_;
    if (!next.empty() && next.back() > 0) --next.back();
    return QRBIndexPath(std::move(next));
}

// ---- nodes ------------------------------------------------------------------------------------

std::vector<QRBTreeNode*> QRBTreeNode::childNodes() const {
    std::vector<QRBTreeNode*> nodes;
    nodes.reserve(children_.size());
    for (const auto& child : children_) nodes.push_back(child.get());
    return nodes;
}

QRBTreeNode& QRBTreeNode::appendChild(std::unique_ptr<QRBTreeNode> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

QRBIndexPath QRBTreeNode::indexPath() const {
    std::vector<size_t> indexes;
    for (const QRBTreeNode* node = this; node->parent_; node = node->parent_) {
        const auto& siblings = node->parent_->children_;
        const auto at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == node; });
        indexes.push_back(static_cast<size_t>(at - siblings.begin()));
    }
    std::reverse(indexes.begin(), indexes.end());
    return QRBIndexPath(std::move(indexes));
}

QRBTreeNode* QRBTreeNode::descendantNodeAtIndexPath(const QRBIndexPath& path) const {
    const QRBTreeNode* node = this;
    for (size_t index : path.indexes()) {
        node = node->childAt(index);
        if (!node) return nullptr;
    }
    return const_cast<QRBTreeNode*>(node);
}

std::vector<QRBTreeNode*> QRBTreeNode::descendants() const {
    std::vector<QRBTreeNode*> nodes;
    for (const auto& child : children_) {
        nodes.push_back(child.get());
        const std::vector<QRBTreeNode*> below = child->descendants();
        nodes.insert(nodes.end(), below.begin(), below.end());
    }
    return nodes;
}

std::vector<QRBTreeNode*> QRBTreeNode::groupDescendants() const {
    std::vector<QRBTreeNode*> nodes = descendants();
    std::erase_if(nodes, [](const QRBTreeNode* n) { return n->isLeaf(); });
    return nodes;
}

std::vector<QRBTreeNode*> QRBTreeNode::leafDescendants() const {
    std::vector<QRBTreeNode*> nodes = descendants();
    std::erase_if(nodes, [](const QRBTreeNode* n) { return !n->isLeaf(); });
    return nodes;
}

std::vector<QRBTreeNode*> QRBTreeNode::siblings() const {
    return parent_ ? parent_->childNodes() : std::vector<QRBTreeNode*>{};
}

bool QRBTreeNode::isDescendantOfNode(const QRBTreeNode& node) const {
    for (const QRBTreeNode* up = parent_; up; up = up->parent_)
        if (up == &node) return true;
    return false;
}

bool QRBTreeNode::isSiblingOfNode(const QRBTreeNode& node) const { return parent_ && parent_ == node.parent_; }

bool QRBTreeNode::isSiblingOfOrDescendantOfNode(const QRBTreeNode& node) const {
    return isSiblingOfNode(node) || isDescendantOfNode(node);
}

QRBIndexPath QRBTreeNode::adjacentIndexPath() const { return indexPath().indexPathByIncrementingLastIndex(); }

QRBIndexPath QRBTreeNode::nextSiblingIndexPath() const {
    if (!parent_) return QRBIndexPath{0};
    return parent_->indexPath().indexPathByAddingIndex(parent_->childCount());
}

QRBIndexPath QRBTreeNode::nextChildIndexPath() const {
    if (isLeaf()) return nextSiblingIndexPath();
    return indexPath().indexPathByAddingIndex(childCount());
}

// ---- the controller ---------------------------------------------------------------------------

QRBTreeController::QRBTreeController(QRBTreeContent& content) : content_(content) { rearrangeObjects(); }

void QRBTreeController::build(QRBTreeNode& node, const std::vector<foundation::ObjectPtr>& objects, size_t depth) {
    for (const foundation::ObjectPtr& object : objects) {
        std::optional<std::vector<foundation::ObjectPtr>> children =
            depth < kMaximumDepth ? content_.childrenOfObject(object) : std::nullopt;
        QRBTreeNode& child = node.appendChild(std::make_unique<QRBTreeNode>(object, !children.has_value()));
        if (children) build(child, *children, depth + 1);
    }
}

void QRBTreeController::rearrangeObjects() {
    root_ = std::make_unique<QRBTreeNode>(nullptr, false);
    ++generation_;
    build(*root_, content_.rootObjects(), 0);
    setSelectionIndexPaths(selection_);
}

void QRBTreeController::setSelectionIndexPaths(std::vector<QRBIndexPath> paths) {
    std::erase_if(paths, [&](const QRBIndexPath& p) { return p.length() == 0 || !treeNodeAtIndexPath(p); });
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    selection_ = std::move(paths);
}

std::vector<QRBTreeNode*> QRBTreeController::selectedNodes() const {
    std::vector<QRBTreeNode*> nodes;
    for (const QRBIndexPath& path : selection_)
        if (QRBTreeNode* node = treeNodeAtIndexPath(path)) nodes.push_back(node);
    return nodes;
}

std::vector<foundation::ObjectPtr> QRBTreeController::selectedObjects() const {
    std::vector<foundation::ObjectPtr> objects;
    for (QRBTreeNode* node : selectedNodes()) objects.push_back(node->representedObject());
    return objects;
}

bool QRBTreeController::insertObject(const foundation::ObjectPtr& object, const QRBIndexPath& path) {
    return insertObjects({object}, {path});
}

bool QRBTreeController::insertObjects(const std::vector<foundation::ObjectPtr>& objects,
                                      const std::vector<QRBIndexPath>& paths) {
    std::vector<foundation::ObjectPtr> inserted;
    for (size_t i = 0; i < objects.size() && i < paths.size(); ++i)
        if (objects[i] && paths[i].length() > 0 && content_.insertObjectAtIndexPath(objects[i], paths[i]))
            inserted.push_back(objects[i]);
    rearrangeObjects();
    if (inserted.empty()) return false;
    std::vector<QRBIndexPath> selected;
    for (const foundation::ObjectPtr& object : inserted)
        if (QRBTreeNode* node = treeNodeForObject(object)) selected.push_back(node->indexPath());
    setSelectionIndexPaths(std::move(selected));
    return true;
}

bool QRBTreeController::add() {
    foundation::ObjectPtr object = content_.newObject();
    return object && insertObject(object, indexPathForInsertionAtEnd());
}

void QRBTreeController::remove() {
    std::vector<QRBIndexPath> paths = selection_;
    // A node inside a selected group goes with the group.
    std::erase_if(paths, [&](const QRBIndexPath& p) {
        return std::any_of(paths.begin(), paths.end(), [&](const QRBIndexPath& other) {
            return other.length() < p.length() &&
                   std::equal(other.indexes().begin(), other.indexes().end(), p.indexes().begin());
        });
    });
    // From the last, so that the paths before stay valid.
    std::sort(paths.rbegin(), paths.rend());
    for (const QRBIndexPath& path : paths) content_.removeObjectAtIndexPath(path);
    selection_.clear();
    rearrangeObjects();
}

namespace {
bool isPrefixOf(const QRBIndexPath& prefix, const QRBIndexPath& path) {
    return prefix.length() < path.length() &&
           std::equal(prefix.indexes().begin(), prefix.indexes().end(), path.indexes().begin());
}
}  // namespace

bool QRBTreeController::moveNodes(std::vector<QRBIndexPath> paths, QRBIndexPath destination) {
    if (destination.length() == 0) return false;
    for (const QRBIndexPath& path : paths)
        if (path.length() == 0 || !treeNodeAtIndexPath(path)) return false;
    std::erase_if(paths, [&](const QRBIndexPath& p) {
        return std::any_of(paths.begin(), paths.end(), [&](const QRBIndexPath& other) { return isPrefixOf(other, p); });
    });
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.empty()) return false;
    // Into itself or below itself: there would be nowhere left to put it.
    for (const QRBIndexPath& path : paths)
        if (path == destination.indexPathByRemovingLastIndex() || isPrefixOf(path, destination)) return false;
    std::vector<foundation::ObjectPtr> objects;
    for (const QRBIndexPath& path : paths) objects.push_back(treeNodeAtIndexPath(path)->representedObject());
    // The destination once the moved objects are out: each one taken from before it on its way
    // down shifts it back by one.
    std::vector<size_t> target = destination.indexes();
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        const size_t level = path->length() - 1;
        if (target.size() > level &&
            std::equal(path->indexes().begin(), path->indexes().begin() + static_cast<long>(level), target.begin()) &&
            target[level] > path->lastIndex())
            --target[level];
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        std::vector<size_t> at = target;
        at.back() += i;
        if (!content_.canInsertObjectAtIndexPath(objects[i], QRBIndexPath(at))) return false;
    }
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) content_.removeObjectAtIndexPath(*path);
    std::vector<QRBIndexPath> destinations;
    for (size_t i = 0; i < objects.size(); ++i) {
        std::vector<size_t> at = target;
        at.back() += i;
        destinations.emplace_back(std::move(at));
    }
    selection_.clear();
    return insertObjects(objects, destinations);
}

std::vector<foundation::ObjectPtr> QRBTreeController::flattenedContent() const {
    std::vector<foundation::ObjectPtr> objects;
    for (QRBTreeNode* node : rootNodes()) {
        objects.push_back(node->representedObject());
        for (QRBTreeNode* child : node->childNodes()) objects.push_back(child->representedObject());
    }
    return objects;
}

std::vector<QRBTreeNode*> QRBTreeController::flattenedNodes() const {
    std::vector<QRBTreeNode*> nodes;
    for (QRBTreeNode* node : rootNodes()) {
        nodes.push_back(node);
        if (!node->isLeaf()) {
            const std::vector<QRBTreeNode*> below = node->descendants();
            nodes.insert(nodes.end(), below.begin(), below.end());
        }
    }
    return nodes;
}

QRBTreeNode* QRBTreeController::treeNodeForObject(const foundation::ObjectPtr& object) const {
    if (!object) return nullptr;
    for (QRBTreeNode* node : flattenedNodes())
        if (node->representedObject() == object) return node;
    return nullptr;
}

QRBTreeNode* QRBTreeController::nextSiblingOfNodeAtIndexPath(const QRBIndexPath& path) const {
    if (path.length() == 0) return nullptr;
    return treeNodeAtIndexPath(path.indexPathByIncrementingLastIndex());
}

QRBTreeNode* QRBTreeController::nextSiblingOfNode(const QRBTreeNode& node) const {
    return nextSiblingOfNodeAtIndexPath(node.indexPath());
}

void QRBTreeController::selectParentFromSelection() {
    const std::vector<QRBTreeNode*> nodes = selectedNodes();
    if (nodes.empty()) return;
    QRBTreeNode* parent = nodes.front()->parentNode();
    if (!parent || parent == root_.get()) return;
    setSelectionIndexPath(parent->indexPath());
}

bool QRBTreeController::selectionHasMultipleDescendants() const {
    for (QRBTreeNode* node : selectedNodes())
        if (!node->isLeaf()) {
            if (node->childCount() > 0) return true;
            break;
        }
    return selection_.size() > 1;
}

QRBIndexPath QRBTreeController::indexPathForInsertion() const {
    const std::vector<QRBTreeNode*> nodes = selectedNodes();
    if (nodes.empty()) return QRBIndexPath{root_->childCount()};
    if (nodes.size() > 1) return nodes.back()->adjacentIndexPath();
    QRBTreeNode* node = nodes.front();
    if (!node->isLeaf()) return node->indexPath().indexPathByAddingIndex(0);
    return node->parentNode() ? node->adjacentIndexPath() : QRBIndexPath{root_->childCount()};
}

QRBIndexPath QRBTreeController::indexPathForInsertionAtEnd() const {
    const std::vector<QRBTreeNode*> roots = rootNodes();
    if (roots.empty()) return QRBIndexPath{0};
    return roots.back()->adjacentIndexPath();
}
