#pragma once
// The list behind a list pane: the pane's model objects in the order the table shows them
// (arranged), the selection, and the edits a user makes (add, insert, remove), which go to the
// model so that it registers their undo.
//
// The arranged order is the model's sorted by the sort descriptors when they are set or the
// objects are rearranged. Objects added afterwards (new ones, pasted or imported ones) are shown
// after the others, in the order added, until the next rearrangement; objects the model gains
// or loses by other means (undo, redo) are appended or dropped the same way. The selection is
// kept by object, so it follows its objects through such changes.
//
// No Qt here: a pane's table model reads it. Main thread only.

#include "foundation/Object.h"
#include "foundation/SortDescriptor.h"
#include "foundation/Value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The model list an array controller edits.
class QRBArrayContent {
public:
    virtual ~QRBArrayContent() = default;
    virtual std::vector<foundation::ObjectPtr> contentObjects() const = 0;
    virtual void insertContentObject(const foundation::ObjectPtr& object, size_t index) = 0;
    virtual void removeContentObjectAtIndex(size_t index) = 0;
    // Whether the list holds objects of this kind (what add and paste may put there).
    virtual bool acceptsObject(const foundation::Object& object) const = 0;
    // A new object of the list's kind, as plain construction makes it.
    virtual foundation::ObjectPtr newContentObject() const = 0;
    // The objects in the order the descriptors give (stable).
    virtual std::vector<foundation::ObjectPtr> sortedObjects(
        std::vector<foundation::ObjectPtr> objects,
        const std::vector<foundation::SortDescriptorPtr>& descriptors) const {
        return objects;
    }
    virtual std::vector<foundation::SortDescriptorPtr> contentSortDescriptors() const { return {}; }
    virtual void setContentSortDescriptors(const std::vector<foundation::SortDescriptorPtr>& descriptors) {}
};

class QRBArrayController {
public:
    explicit QRBArrayController(QRBArrayContent& content);

    QRBArrayContent& content() const { return content_; }
    const std::vector<foundation::ObjectPtr>& arrangedObjects() const { return arranged_; }
    size_t count() const { return arranged_.size(); }
    // Arranged index of the object (identity); none when absent.
    std::optional<size_t> indexOfObject(const foundation::ObjectPtr& object) const;

    // ---- selection (arranged indexes)
    std::set<size_t> selectionIndexes() const;
    void setSelectionIndexes(const std::set<size_t>& indexes);
    std::vector<foundation::ObjectPtr> selectedObjects() const;
    // Objects that are not arranged are ignored.
    void setSelectedObjects(const std::vector<foundation::ObjectPtr>& objects);
    bool canRemove() const { return !selection_.empty(); }

    // ---- edits (all go to the content)
    // At the end of the model and of the arranged objects; selects what was added. Objects the
    // content does not accept, objects it holds already and repeats are left out; answers whether
    // anything was added. Linear in the objects given and held.
    bool addObject(const foundation::ObjectPtr& object) { return addObjects({object}); }
    bool addObjects(const std::vector<foundation::ObjectPtr>& objects);
    // Removes the selected objects.
    void remove();

    // ---- order
    const std::vector<foundation::SortDescriptorPtr>& sortDescriptors() const { return sortDescriptors_; }
    // Stores them in the content too, then rearranges.
    void setSortDescriptors(std::vector<foundation::SortDescriptorPtr> descriptors);
    void rearrangeObjects();
    // The model changed by other means: arranged objects and selection follow (see above).
    void contentDidChange();

    // Called after every change of the arranged objects or of the selection.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void notify() {
        if (changed_) changed_();
    }

    QRBArrayContent& content_;
    std::vector<foundation::ObjectPtr> arranged_;
    std::vector<foundation::ObjectPtr> selection_;
    std::vector<foundation::SortDescriptorPtr> sortDescriptors_;
    std::function<void()> changed_;
    bool batching_ = false;
};
