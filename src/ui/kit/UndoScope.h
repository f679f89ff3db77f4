#pragma once
// One user command's undo step: opens a group when made; when it goes (also by an exception),
// names the step after the command only when the command registered something, and closes the
// group. A command that changed nothing leaves no step and renames none.
//
// Main thread only.

#include "foundation/UndoManager.h"

#include <memory>
#include <string>

namespace ui {

class UndoScope {
public:
    UndoScope(foundation::UndoManager& undo, std::string actionName) : undo_(undo), actionName_(std::move(actionName)) {
        undo_.beginUndoGrouping();
        registrationsBefore_ = undo_.openGroupRegistrationCount();
    }
    ~UndoScope() {
        if (undo_.openGroupRegistrationCount() > registrationsBefore_) undo_.setActionName(actionName_);
        undo_.endUndoGrouping();
    }
    UndoScope(const UndoScope&) = delete;
    UndoScope& operator=(const UndoScope&) = delete;

private:
    foundation::UndoManager& undo_;
    std::string actionName_;
    size_t registrationsBefore_ = 0;
};

// A command's step where there may be no undo manager (a model outside a document): none then.
inline std::unique_ptr<UndoScope> scopeFor(const std::shared_ptr<foundation::UndoManager>& undo,
                                           const std::string& actionName) {
    return undo ? std::make_unique<UndoScope>(*undo, actionName) : nullptr;
}

// One undo step without a name of its own: the command around it, or the model, names it. Does
// nothing without an undo manager.
class UndoGroup {
public:
    explicit UndoGroup(std::shared_ptr<foundation::UndoManager> undo) : undo_(std::move(undo)) {
        if (undo_) undo_->beginUndoGrouping();
    }
    ~UndoGroup() {
        if (undo_) undo_->endUndoGrouping();
    }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

private:
    std::shared_ptr<foundation::UndoManager> undo_;
};

}  // namespace ui
