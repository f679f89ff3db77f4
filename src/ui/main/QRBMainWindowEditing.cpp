#include "ui/main/QRBMainWindowEditing.h"

#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBManager.h"
#include "document/QuorbitalCore.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "ui/kit/Clipboard.h"
#include "ui/main/QRBPasteboard.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace {

// One command's undo step. A menu command is an event of its own: whatever the events before it
// left open is closed first, so the command never shares a step with an earlier edit. The step
// gets the command's name only when the command registered something.
class CommandStep {
public:
    CommandStep(const std::shared_ptr<foundation::UndoManager>& undo, std::string name)
        : undo_(undo), name_(std::move(name)) {
        if (!undo_) return;
        undo_->closeEventGroup();
        if (undo_->groupingLevel() != 0) {
            // Inside a group someone else opened: the command joins it.
            undo_.reset();
            return;
        }
        undo_->beginUndoGrouping();
        before_ = undo_->openGroupRegistrationCount();
    }
    ~CommandStep() { close(); }
    CommandStep(const CommandStep&) = delete;
    CommandStep& operator=(const CommandStep&) = delete;

    // Names and ends the step; YES when it registered something.
    bool close() {
        if (!undo_) return false;
        const bool registered = undo_->openGroupRegistrationCount() > before_;
        if (registered && !name_.empty()) undo_->setActionName(name_);
        undo_->endUndoGrouping();
        undo_.reset();
        return registered;
    }
    // Ends the step and takes back what it did.
    void rollBack() {
        auto undo = undo_;
        if (close() && undo && undo->canUndo()) undo->undo();
    }
    void setName(std::string name) { name_ = std::move(name); }

private:
    std::shared_ptr<foundation::UndoManager> undo_;
    std::string name_;
    size_t before_ = 0;
};

bool isTopLevelMultiArgument(const QRBAction& action) { return action.isTopLevel() && action.isMultiArgument(); }

}  // namespace

QRBMainWindowEditing::QRBMainWindowEditing(QRBEditingHost& host, std::shared_ptr<QRBManager> manager,
                                           QRBPasteboard& pasteboard)
    : host_(host), manager_(std::move(manager)), pasteboard_(pasteboard) {}

bool QRBMainWindowEditing::isInputLocked() const { return manager_ && manager_->isInputLocked(); }

// ---- the Edit menu ---------------------------------------------------------------------------

bool QRBMainWindowEditing::validateMenuItem(Command command) const {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    const bool locked = isInputLocked();
    switch (command) {
    case Command::Copy: return !selection.empty();
    case Command::Paste: return !locked && pasteboard_.hasType(kActionsPBoardType);
    case Command::Delete:
    case Command::Enable:
    case Command::Disable:
    case Command::Solo:
    case Command::InvertOutputScaling: return !locked && !selection.empty();
    case Command::Duplicate:
    case Command::Split:
        return !locked && !selection.empty() && selection.back() && !isTopLevelMultiArgument(*selection.back());
    case Command::Demux:
        return !locked && selection.size() == 1 && selection.front() && !isTopLevelMultiArgument(*selection.front());
    case Command::ExpandCollapse:
        return std::any_of(selection.begin(), selection.end(),
                           [](const QRBActionPtr& a) { return a && a->isMultiArgument(); });
    case Command::NextMapping:
    case Command::PreviousMapping: return true;
    }
    return true;
}

std::string QRBMainWindowEditing::titleForCommand(Command command) const {
    if (command != Command::ExpandCollapse) return {};
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    return !selection.empty() && selection.back() && selection.back()->isExpanded() ? kCollapseTitle : kExpandTitle;
}

void QRBMainWindowEditing::perform(Command command) {
    switch (command) {
    case Command::Copy: copy(); break;
    case Command::Paste: pasteWhenRead(); break;
    case Command::Delete: deleteSelection(); break;
    case Command::Duplicate: dup(); break;
    case Command::Split: split(); break;
    case Command::Demux: demux(); break;
    case Command::InvertOutputScaling: invertOutputScaling(); break;
    case Command::Enable: routingsToggleEnable(); break;
    case Command::Disable: routingsToggleDisable(); break;
    case Command::Solo: routingsToggleSolo(); break;
    case Command::ExpandCollapse: expandCollapse(); break;
    case Command::NextMapping: restoreNextMappingAction(); break;
    case Command::PreviousMapping: restorePreviousMappingAction(); break;
    }
}

// ---- copy and paste --------------------------------------------------------------------------

foundation::Data QRBMainWindowEditing::archiveContexts(const std::vector<QRBContextPtr>& contexts) {
    foundation::Array list;
    for (const QRBContextPtr& context : contexts) list.emplace_back(context);
    foundation::Dictionary root;
    root[kContextsKey] = foundation::Value(std::move(list));
    return foundation::KeyedArchiver::archivedDataWithRootObject(foundation::Value(std::move(root)));
}

std::vector<QRBContextPtr> QRBMainWindowEditing::decodeContexts(const foundation::Data& data) {
    auto unarchiver = QuorbitalCore::newUnarchiverForCompatibleDecodingOfQuorbitalDocumentUsingData(data);
    const foundation::Value root = unarchiver->decodeObject("root");
    const foundation::Dictionary* dictionary = root.dictionaryValue();
    if (!dictionary) throw foundation::ArchiveError("the root is not a dictionary");
    auto found = dictionary->find(kContextsKey);
    if (found == dictionary->end()) throw foundation::ArchiveError("no contexts");
    const foundation::Array* list = found->second.arrayValue();
    if (!list) throw foundation::ArchiveError("the contexts are not a set");
    if (list->size() > kMostPastedContexts) throw TooManyContexts(list->size());
    std::vector<QRBContextPtr> contexts;
    std::unordered_set<const QRBContext*> seen;
    std::set<std::string> names;
    for (const foundation::Value& entry : *list) {
        auto context = entry.object<QRBContext>();
        if (!context) throw foundation::ArchiveError("an entry is not a context");
        if (!context->isTopLevel()) throw foundation::ArchiveError("a context is not a top-level context");
        if (!context->name() || context->name()->empty()) throw foundation::ArchiveError("a context has no address");
        if (!seen.insert(context.get()).second) continue;
        // Two of one address would both go into the mapping: the first stands for the address.
        if (!names.insert(*context->name()).second) continue;
        contexts.push_back(std::move(context));
    }
    if (contexts.empty()) throw foundation::ArchiveError("no contexts");
    return contexts;
}

void QRBMainWindowEditing::copy() {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    if (selection.empty()) return;
    // A context and its own actions put the context on the pasteboard once.
    std::vector<QRBContextPtr> contexts;
    std::unordered_set<const QRBContext*> seen;
    for (const QRBActionPtr& item : selection) {
        if (!item) continue;
        QRBContextPtr context = item->topLevelContext();
        if (context && seen.insert(context.get()).second) contexts.push_back(context);
    }
    if (contexts.empty()) return;
    std::optional<std::string> text;
    if (selection.size() == 1 && selection.front()) text = selection.front()->address();
    pasteboard_.write(kActionsPBoardType, archiveContexts(contexts), text);
}

bool QRBMainWindowEditing::paste() {
    if (!manager_ || isInputLocked()) return false;
    return pasteData(pasteboard_.dataForType(kActionsPBoardType));
}

void QRBMainWindowEditing::pasteWhenRead(std::function<void()> done) {
    if (!manager_ || isInputLocked()) return;
    pasteboard_.readDataForType(kActionsPBoardType, [this, alive = std::weak_ptr<bool>(alive_),
                                                     done = std::move(done)](ui::ClipboardData answer) {
        if (alive.expired()) return;
        // An owner that did not answer, or sent more than is kept, is told of once, here.
        if (const std::string problem = ui::Clipboard::problemText(answer); !problem.empty())
            host_.displayNotice(problem);
        else
            pasteData(answer.ok() ? std::optional<foundation::Data>(std::move(answer.bytes)) : std::nullopt);
        if (done) done();
    });
}

bool QRBMainWindowEditing::pasteData(const std::optional<foundation::Data>& data) {
    // The document may have been locked while the data was on its way.
    if (!manager_ || isInputLocked()) return false;
    const QRBPresetPtr preset = manager_->presetManager() ? manager_->presetManager()->currentPreset() : nullptr;
    if (!preset) return false;
    if (!data) return false;
    // More than anyone copies: refused before it is read.
    if (data->size() > ui::ClipboardReader::kMostBytes) {
        host_.displayNotice(ui::Clipboard::problemText({ui::ClipboardData::Outcome::TooLarge, {}}));
        host_.beep();
        return false;
    }

    // Everything is decoded and checked before the mapping changes.
    std::vector<QRBContextPtr> contexts;
    try {
        contexts = decodeContexts(*data);
    } catch (const TooManyContexts& e) {
        host_.displayNotice(foundation::format(kTooManyContextsFormat, e.count, kMostPastedContexts));
    } catch (const foundation::Exception& e) {
        foundation::logf(kPasteRefusedFormat, e.reason().c_str());
    } catch (const std::exception& e) {
        foundation::logf(kPasteRefusedFormat, e.what());
    }
    // A manager that came with the data (a context archived with its document) is not this
    // document's: it lets go of what it opened.
    for (const QRBContextPtr& context : contexts) {
        auto other = std::dynamic_pointer_cast<QRBManager>(context->oscManager());
        if (other && other != manager_) other->close(false);
    }
    if (contexts.empty()) {
        host_.beep();
        return false;
    }

    CommandStep step(manager_->undoManager(), kPasteName);
    try {
        // Thousands of contexts go in slices between which messages are routed, as a document is
        // read; a context that came for a pasted address meanwhile is replaced like the others.
        foundation::SliceSteps slices(16);
        for (const QRBContextPtr& context : contexts) {
            // A pasted context replaces the context of its address.
            if (QRBContextPtr existing = preset->contextWithName(*context->name())) existing->invalidate();
            context->setOscManager(manager_);
            context->mergeEventSourceFromOSCManager(manager_, manager_);
            preset->addObject(context);
            slices.step();
        }
    } catch (const foundation::Exception& e) {
        // Never half a paste: what was done is taken back.
        foundation::logf(kPasteRefusedFormat, e.reason().c_str());
        step.rollBack();
        manager_->registerAllMethodsInSlices();
        host_.reloadData();
        host_.beep();
        return false;
    }
    step.close();
    manager_->registerAllMethodsInSlices();
    host_.reloadData();
    return true;
}

// ---- delete, duplicate, split, demux, invert ----------------------------------------------------

void QRBMainWindowEditing::deleteSelection() {
    std::vector<QRBActionPtr> affected = QRBContext::actionsWithHigherRankThan(host_.selectedActions());
    if (affected.empty() || !manager_) return;
    // The rows of the mapping's last contexts go first: each leaves the list at its end, and its
    // undo puts it back there, where deleting thousands of rows from the top moved the rest of the
    // list for each of them, and undoing it again. Within one context's rows the order stays as
    // it is (its arguments before the context).
    if (const QRBPresetPtr preset = manager_->presetManager()->currentPreset()) {
        std::unordered_map<const QRBContext*, size_t> position;
        const std::vector<QRBContextPtr>& contexts = preset->objects();
        for (size_t i = 0; i < contexts.size(); ++i) position.emplace(contexts[i].get(), i);
        std::vector<std::pair<size_t, QRBActionPtr>> keyed;
        keyed.reserve(affected.size());
        for (QRBActionPtr& item : affected) {
            const QRBContextPtr top = item->topLevelContext();
            const auto found = top ? position.find(top.get()) : position.end();
            keyed.emplace_back(found == position.end() ? contexts.size() : found->second, std::move(item));
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) affected[i] = std::move(keyed[i].second);
    }
    {
        CommandStep step(manager_->undoManager(), kDeleteName);
        // Thousands of rows take a while: the documents' messages are routed between slices of
        // the delete, each reaching the rows not yet deleted. It stays one undo step.
        foundation::SliceSteps slices(32);  // the clock is read every 32 rows
        for (const QRBActionPtr& item : affected) {
            routingsStates_.erase(item.get());
            item->invalidate();
            slices.step();
        }
    }
    manager_->registerAllMethodsInSlices();
    host_.deselectAll();
    host_.reloadData();
}

void QRBMainWindowEditing::dup() {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    if (selection.empty() || !manager_) return;
    {
        CommandStep step(manager_->undoManager(), kDuplicateName);
        for (const QRBActionPtr& action : selection) {
            if (!action) continue;
            action->dup();
            // The new row shows under its context.
            if (QRBContextPtr context = action->context()) context->expand(true);
        }
    }
    host_.reloadData();
}

void QRBMainWindowEditing::split() {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    if (selection.empty() || !manager_) return;
    {
        CommandStep step(manager_->undoManager(), kSplitName);
        for (const QRBActionPtr& action : selection) {
            if (!action) continue;
            action->split();
            if (QRBContextPtr context = action->context()) context->expand(true);
        }
    }
    host_.reloadData();
}

bool QRBMainWindowEditing::demux() {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    if (selection.empty() || !selection.front() || !manager_) return false;
    CommandStep step(manager_->undoManager(), "");
    if (!selection.front()->demux()) return false;
    step.setName(kDemuxName);
    step.close();
    host_.reloadData();
    return true;
}

void QRBMainWindowEditing::invertOutputScaling() {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    if (!manager_) return;
    CommandStep step(manager_->undoManager(), kInvertOutputScalingName);
    for (const QRBActionPtr& action : selection) {
        if (!action) continue;
        const double min = action->outputMin();
        const double max = action->outputMax();
        action->setOutputMin(max);
        action->setOutputMax(min);
    }
}

// ---- enable, disable, solo -------------------------------------------------------------------

bool QRBMainWindowEditing::changeSelectedActionsEnabledState(bool enabled) {
    bool changed = false;
    for (const QRBActionPtr& action : host_.selectedActions()) {
        if (!action || action->isEnabled() == enabled) continue;
        action->setEnabled(enabled);
        changed = true;
    }
    if (!changed) host_.beep();
    return changed;
}

void QRBMainWindowEditing::routingsToggleEnable() {
    lastCommand_ = kRestoreCommand;
    if (!manager_) return;
    CommandStep step(manager_->undoManager(), kEnableName);
    changeSelectedActionsEnabledState(true);
}

void QRBMainWindowEditing::routingsToggleDisable() {
    lastCommand_ = kRestoreCommand;
    if (!manager_) return;
    CommandStep step(manager_->undoManager(), kDisableName);
    changeSelectedActionsEnabledState(false);
}

void QRBMainWindowEditing::routingsToggleSolo() {
    if (!manager_) return;
    CommandStep step(manager_->undoManager(), kToggleSoloName);
    toggleEnableAction(kSoloCommand);
}

std::optional<bool> QRBMainWindowEditing::recordedState(const QRBAction& action) const {
    auto found = routingsStates_.find(&action);
    if (found == routingsStates_.end()) return std::nullopt;
    // Another action may have come to live where a recorded one was.
    if (found->second.action.lock().get() != &action) return std::nullopt;
    return found->second.enabled;
}

bool QRBMainWindowEditing::toggleEnableAction(unsigned command) {
    const unsigned effective = command == lastCommand_ ? kRestoreCommand : command;
    const std::vector<QRBActionPtr> all = manager_ ? manager_->allActions() : std::vector<QRBActionPtr>{};
    std::unordered_set<const QRBAction*> selected;
    for (const QRBActionPtr& action : host_.selectedActions())
        if (action) selected.insert(action.get());

    std::map<const QRBAction*, Recorded> states;
    for (const QRBActionPtr& action : all) states[action.get()] = {action, action->isEnabled()};
    bool changed = false;
    for (const QRBActionPtr& action : all) {
        std::optional<bool> wanted;
        const bool isSelected = selected.count(action.get()) != 0;
        switch (effective) {
        case kEnableCommand:
            if (isSelected) wanted = true;
            break;
        case kDisableCommand:
            if (isSelected) wanted = false;
            break;
        case kSoloCommand: wanted = isSelected; break;
        default: wanted = recordedState(*action); break;
        }
        if (!wanted || *wanted == action->isEnabled()) continue;
        action->setEnabled(*wanted);
        changed = true;
    }
    if (!changed) {
        host_.beep();
        return false;
    }
    lastCommand_ = effective;
    routingsStates_ = std::move(states);
    return true;
}

// ---- expansion and mappings -------------------------------------------------------------------

void QRBMainWindowEditing::expandCollapse() {
    const std::vector<QRBActionPtr> selection = host_.selectedActions();
    if (selection.empty() || !selection.front()) return;
    const bool expand = !selection.front()->isExpanded();
    for (const QRBActionPtr& action : selection)
        if (action) action->expand(expand);
    host_.restoreAllExpandsCollapses();
}

void QRBMainWindowEditing::changeMapping(bool next) {
    if (!manager_ || !manager_->presetManager()) return;
    const auto& presets = manager_->presetManager();
    const QRBPresetPtr current = presets->currentPreset();
    const QRBPresetPtr other = next ? presets->presetAfter(current) : presets->presetBefore(current);
    if (!other || other == current) {
        host_.beep();
        return;
    }
    CommandStep step(manager_->undoManager(), next ? kNextMappingName : kPreviousMappingName);
    presets->setCurrentPreset(other);
}

void QRBMainWindowEditing::restoreNextMappingAction() { changeMapping(true); }

void QRBMainWindowEditing::restorePreviousMappingAction() { changeMapping(false); }
