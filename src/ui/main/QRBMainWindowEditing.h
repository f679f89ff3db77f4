#pragma once
// The edit commands of the main window: copy and paste of contexts through the pasteboard,
// delete, duplicate, split, demultiplex, inverting the output range, enabling, disabling and solo
// of actions, expand or collapse, stepping to the next or previous mapping; and, for the Edit
// menu, which of them may run now and what the changing titles read.
//
// The commands act on the selected rows of the pane that has the focus (the host answers them).
// Each command that changes the model is one undo step named after it on the document's undo
// manager; a command that changes nothing leaves no step and renames none.
//
// Enable, Disable and Solo share a small machine: Solo enables exactly the selection, the next
// Solo puts back the enabled states from before it, and a third solos again; Enable and Disable
// end a solo, so the Solo after them solos. The states recorded for that are the window's own
// (not saved with the document), and hold their actions weakly.
//
// Pasted data comes from anywhere: it is decoded completely and checked before anything of the
// mapping changes, and a clipboard that is damaged or holds anything but top-level contexts
// changes nothing.
//
// Plain class, main thread only.

#include "core/mapping/QRBAction.h"
#include "core/mapping/QRBContext.h"
#include "foundation/KeyedArchiver.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRBManager;
class QRBPasteboard;

// What the commands ask of the window.
class QRBEditingHost {
public:
    virtual ~QRBEditingHost() = default;
    // The items of the selected rows of the focused pane, in row order.
    virtual std::vector<QRBActionPtr> selectedActions() const = 0;
    virtual void reloadData() = 0;
    // The rows follow the expansion states stored in the actions.
    virtual void restoreAllExpandsCollapses() = 0;
    virtual void deselectAll() = 0;
    virtual void beep() = 0;
    // Says `text` where the person looks (the window's status line).
    virtual void displayNotice(const std::string& text) { (void)text; }
};

class QRBMainWindowEditing {
public:
    static constexpr const char* kActionsPBoardType = "QRBActionsPBoardType";
    static constexpr const char* kContextsKey = "contexts";

    static constexpr const char* kPasteName = "Paste";
    static constexpr const char* kDeleteName = "Delete";
    static constexpr const char* kDuplicateName = "Duplicate";
    static constexpr const char* kSplitName = "Split";
    static constexpr const char* kDemuxName = "Demux";
    static constexpr const char* kInvertOutputScalingName = "Invert Output Scaling";
    static constexpr const char* kEnableName = "Enable";
    static constexpr const char* kDisableName = "Disable";
    static constexpr const char* kToggleSoloName = "Toggle Solo";
    static constexpr const char* kNextMappingName = "Change Mapping To Next";
    static constexpr const char* kPreviousMappingName = "Change Mapping To Previous";
    static constexpr const char* kExpandTitle = "Expand";
    static constexpr const char* kCollapseTitle = "Collapse";
    static constexpr const char* kPasteRefusedFormat = "Paste: the clipboard holds nothing that can be pasted (%s)";
    // The most contexts one Paste takes: as many as a document's control API may make in all
    // (a live set-up holds some hundreds). Small contexts fit the clipboard's 16 MB by the tens
    // of thousands, and each costs the mapping, its method tables and the outline their share of
    // the work; beyond this count the paste is refused whole, with a sentence, before the
    // mapping changes.
    static constexpr size_t kMostPastedContexts = 20000;
    static constexpr const char* kTooManyContextsFormat =
        "The clipboard holds %zu contexts, more than one Paste takes (%zu): nothing was pasted.";
    // What decodeContexts raises for an archive of more than kMostPastedContexts entries.
    struct TooManyContexts : foundation::ArchiveError {
        explicit TooManyContexts(size_t entries)
            : foundation::ArchiveError("more contexts than one Paste takes"), count(entries) {}
        size_t count;
    };

    enum class Command {
        Copy,
        Paste,
        Delete,
        Duplicate,
        Split,
        Demux,
        InvertOutputScaling,
        Enable,
        Disable,
        Solo,
        ExpandCollapse,
        NextMapping,
        PreviousMapping,
    };
    // The commands of toggleEnableAction().
    enum : unsigned { kEnableCommand = 0, kDisableCommand = 1, kSoloCommand = 2, kRestoreCommand = 3 };

    QRBMainWindowEditing(QRBEditingHost& host, std::shared_ptr<QRBManager> manager, QRBPasteboard& pasteboard);

    // ---- the Edit menu
    // Whether the command may run now.
    bool validateMenuItem(Command command) const;
    // The title the command's item shows now ("Expand" or "Collapse"); empty for a fixed title.
    std::string titleForCommand(Command command) const;
    // Runs the command.
    void perform(Command command);

    // ---- the commands
    // Nothing without a selection.
    void copy();
    // YES when contexts were pasted.
    bool paste();
    // Pastes `data` (what the pasteboard held under the actions' type, if anything).
    bool pasteData(const std::optional<foundation::Data>& data);
    // Paste as the Edit menu runs it: the pasteboard's data is read without waiting for another
    // program's answer, and pasted when it comes; `done` runs then (not once this is gone).
    void pasteWhenRead(std::function<void()> done = {});
    // `delete:`: the selection with what depends on it.
    void deleteSelection();
    void dup();
    void split();
    // YES when the model demultiplexed.
    bool demux();
    void invertOutputScaling();
    void routingsToggleEnable();
    void routingsToggleDisable();
    void routingsToggleSolo();
    void expandCollapse();
    void restoreNextMappingAction();
    void restorePreviousMappingAction();

    // ---- the enable, disable and solo machine
    // Each selected action whose state differs gets `enabled`. NO (with a beep) when none
    // changed.
    bool changeSelectedActionsEnabledState(bool enabled);
    // One of the four commands above; the command given twice in a row restores. NO (with a beep,
    // nothing recorded) when no action changed.
    bool toggleEnableAction(unsigned command);
    unsigned lastCommand() const { return lastCommand_; }
    // The state recorded for the action before the last step of the machine, or none.
    std::optional<bool> recordedState(const QRBAction& action) const;

    // ---- the pasteboard's data
    // The archive of these contexts under "contexts".
    static foundation::Data archiveContexts(const std::vector<QRBContextPtr>& contexts);
    // The contexts of such an archive: top-level, named, each once (the first of a name). Raises
    // TooManyContexts for a list of more than kMostPastedContexts entries, and
    // foundation::Exception, with what is wrong, for anything else.
    static std::vector<QRBContextPtr> decodeContexts(const foundation::Data& data);

private:
    bool isInputLocked() const;
    void changeMapping(bool next);

    QRBEditingHost& host_;
    std::shared_ptr<QRBManager> manager_;
    QRBPasteboard& pasteboard_;
    // Lets an answer that comes after this is gone know it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned lastCommand_ = kRestoreCommand;
    struct Recorded {
        std::weak_ptr<QRBAction> action;
        bool enabled = false;
    };
    std::map<const QRBAction*, Recorded> routingsStates_;
};
