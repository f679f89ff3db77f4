#include "ui/parameters/QRBArrayController.h"

#include <algorithm>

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
    for (const foundation::ObjectPtr& object : selection_)
        if (auto index = indexOfObject(object)) indexes.insert(*index);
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
    std::set<size_t> indexes;
    for (const foundation::ObjectPtr& object : objects)
        if (auto index = indexOfObject(object)) indexes.insert(*index);
    setSelectionIndexes(indexes);
}

bool QRBArrayController::addObjects(const std::vector<foundation::ObjectPtr>& objects) {
    std::vector<foundation::ObjectPtr> added;
    for (const foundation::ObjectPtr& object : objects) {
        if (!object || !content_.acceptsObject(*object) || indexOfObject(object)) continue;
        content_.insertContentObject(object, content_.contentObjects().size());
        added.push_back(object);
    }
    contentDidChange();
    if (added.empty()) return false;
    selection_ = added;
    notify();
    return true;
}

void QRBArrayController::remove() {
    const std::vector<foundation::ObjectPtr> doomed = selectedObjects();
    for (const foundation::ObjectPtr& object : doomed) {
        const std::vector<foundation::ObjectPtr> now = content_.contentObjects();
        const auto at = std::find(now.begin(), now.end(), object);
        if (at != now.end()) content_.removeContentObjectAtIndex(static_cast<size_t>(at - now.begin()));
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
    std::erase_if(selection_, [&](const foundation::ObjectPtr& o) { return !indexOfObject(o); });
    notify();
}

void QRBArrayController::contentDidChange() {
    const std::vector<foundation::ObjectPtr> now = content_.contentObjects();
    std::vector<foundation::ObjectPtr> arranged;
    arranged.reserve(now.size());
    for (const foundation::ObjectPtr& object : arranged_)
        if (std::find(now.begin(), now.end(), object) != now.end()) arranged.push_back(object);
    for (const foundation::ObjectPtr& object : now)
        if (std::find(arranged.begin(), arranged.end(), object) == arranged.end()) arranged.push_back(object);
    arranged_ = std::move(arranged);
    std::erase_if(selection_, [&](const foundation::ObjectPtr& o) { return !indexOfObject(o); });
    notify();
}
