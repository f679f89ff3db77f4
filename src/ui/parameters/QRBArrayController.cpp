#include "ui/parameters/QRBArrayController.h"

#include "foundation/RunLoop.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

QRBArrayController::QRBArrayController(QRBArrayContent& content)
    : content_(content), sortDescriptors_(content.contentSortDescriptors()) {
    rearrangeObjects();
}

std::optional<size_t> QRBArrayController::indexOfObject(const foundation::ObjectPtr& object) const {
    const auto at = std::find(arranged_.begin(), arranged_.end(), object);
    if (at == arranged_.end()) return std::nullopt;
    return static_cast<size_t>(at - arranged_.begin());
}

std::set<size_t> QRBArrayController::selectionIndexes() const {
    std::set<size_t> indexes;
    // A few selected rows are looked up one by one; a whole import's worth through one map, so
    // that selecting what was added stays linear.
    if (selection_.size() < 16) {
        for (const foundation::ObjectPtr& object : selection_)
            if (auto index = indexOfObject(object)) indexes.insert(*index);
        return indexes;
    }
    std::unordered_set<const foundation::Object*> selected;
    selected.reserve(selection_.size());
    for (const foundation::ObjectPtr& object : selection_) selected.insert(object.get());
    for (size_t i = 0; i < arranged_.size(); ++i)
        if (selected.count(arranged_[i].get())) indexes.insert(indexes.end(), i);
    return indexes;
}

void QRBArrayController::setSelectionIndexes(const std::set<size_t>& indexes) {
    std::vector<foundation::ObjectPtr> objects;
    for (size_t index : indexes)
        if (index < arranged_.size()) objects.push_back(arranged_[index]);
    if (objects == selection_) return;
    selection_ = std::move(objects);
    notify();
}

std::vector<foundation::ObjectPtr> QRBArrayController::selectedObjects() const {
    std::vector<foundation::ObjectPtr> objects;
    for (size_t index : selectionIndexes()) objects.push_back(arranged_[index]);
    return objects;
}

void QRBArrayController::setSelectedObjects(const std::vector<foundation::ObjectPtr>& objects) {
    std::unordered_map<const foundation::Object*, size_t> rows;
    if (objects.size() >= 16) {
        rows.reserve(arranged_.size());
        for (size_t i = 0; i < arranged_.size(); ++i) rows.emplace(arranged_[i].get(), i);
    }
    std::set<size_t> indexes;
    for (const foundation::ObjectPtr& object : objects) {
        if (rows.empty()) {
            if (auto index = indexOfObject(object)) indexes.insert(*index);
        } else if (auto at = rows.find(object.get()); at != rows.end()) {
            indexes.insert(at->second);
        }
    }
    setSelectionIndexes(indexes);
}

bool QRBArrayController::addObjects(const std::vector<foundation::ObjectPtr>& objects) {
    // Linear in what is added and what is there: the model list is read once (each read copies
    // it), what it holds and what this call added are one set, and the content's change notices,
    // each of which would rebuild the arranged objects, are taken once at the end. An object
    // named twice (an exchange file may reference one combination a million times) goes in once.
    std::unordered_set<const foundation::Object*> present;
    size_t end = 0;
    {
        const std::vector<foundation::ObjectPtr> now = content_.contentObjects();
        end = now.size();
        present.reserve(now.size() + objects.size());
        for (const foundation::ObjectPtr& object : now) present.insert(object.get());
    }
    std::vector<foundation::ObjectPtr> added;
    {
        const bool wasBatching = batching_;
        batching_ = true;
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{batching_, wasBatching};
        // An import of thousands goes in slices between which messages are routed, as a paste of
        // contexts does; it stays one undo step.
        foundation::SliceSteps slices(16);
        for (const foundation::ObjectPtr& object : objects) {
            slices.step();
            if (!object || !content_.acceptsObject(*object) || !present.insert(object.get()).second) continue;
            content_.insertContentObject(object, end++);
            added.push_back(object);
        }
    }
    contentDidChange();
    if (added.empty()) return false;
    selection_ = std::move(added);
    notify();
    return true;
}

void QRBArrayController::remove() {
    // The model indexes of the selected objects, removed from the last one back: every index stays
    // valid, nothing is searched for twice, and the change notices are followed once at the end.
    std::unordered_set<const foundation::Object*> doomed;
    for (const foundation::ObjectPtr& object : selection_) doomed.insert(object.get());
    std::vector<size_t> indexes;
    {
        const std::vector<foundation::ObjectPtr> now = content_.contentObjects();
        for (size_t i = 0; i < now.size(); ++i)
            if (doomed.erase(now[i].get())) indexes.push_back(i);
    }
    {
        const bool wasBatching = batching_;
        batching_ = true;
        foundation::SliceSteps slices(16);
        for (auto at = indexes.rbegin(); at != indexes.rend(); ++at) {
            content_.removeContentObjectAtIndex(*at);
            slices.step();
        }
        batching_ = wasBatching;
    }
    selection_.clear();
    contentDidChange();
}

void QRBArrayController::setSortDescriptors(std::vector<foundation::SortDescriptorPtr> descriptors) {
    sortDescriptors_ = std::move(descriptors);
    content_.setContentSortDescriptors(sortDescriptors_);
    rearrangeObjects();
}

void QRBArrayController::rearrangeObjects() {
    arranged_ = content_.sortedObjects(content_.contentObjects(), sortDescriptors_);
    std::unordered_set<const foundation::Object*> arranged;
    arranged.reserve(arranged_.size());
    for (const foundation::ObjectPtr& object : arranged_) arranged.insert(object.get());
    std::erase_if(selection_, [&](const foundation::ObjectPtr& o) { return !arranged.count(o.get()); });
    notify();
}

void QRBArrayController::contentDidChange() {
    // Inside addObjects: it follows the content once, when it has added everything.
    if (batching_) return;
    const std::vector<foundation::ObjectPtr> now = content_.contentObjects();
    std::unordered_set<const foundation::Object*> inModel;
    inModel.reserve(now.size());
    for (const foundation::ObjectPtr& object : now) inModel.insert(object.get());
    std::vector<foundation::ObjectPtr> arranged;
    arranged.reserve(now.size());
    std::unordered_set<const foundation::Object*> kept;
    kept.reserve(now.size());
    for (const foundation::ObjectPtr& object : arranged_)
        if (inModel.count(object.get()) && kept.insert(object.get()).second) arranged.push_back(object);
    for (const foundation::ObjectPtr& object : now)
        if (kept.insert(object.get()).second) arranged.push_back(object);
    arranged_ = std::move(arranged);
    std::erase_if(selection_, [&](const foundation::ObjectPtr& o) { return !kept.count(o.get()); });
    notify();
}
