#pragma once
// The pop-up cells of the routings page (type, event, channel): the menu a cell offers for its
// row, as plain items, and what a choice does to the actions it acts on.
//
// The actions are captured when the menu opens (the selection, or the clicked row): a reload or
// re-sort while the menu is open never moves a choice onto another row. With the step modifier
// held (Alt, which stands for Option here, or Ctrl), successive actions get successive outputs or
// channels; Shift steps downward.
//
// Main thread only.

#include "core/mapping/QRBAction.h"
#include "ui/kit/QRBMenuBuilder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class UndoManager;
}

struct QRBStepModifiers {
    bool step = false;      // Option (Alt or Ctrl)
    bool downward = false;  // Shift
};

class QRBOutlinePopUps {
public:
    static constexpr const char* kResetEvent = "Reset Event";
    static constexpr const char* kAssignEventFormat = "Assign Event %s";
    static constexpr const char* kSetChannel = "Set Channel";
    static constexpr const char* kSetType = "Set Type";
    static constexpr const char* kChannelBelowOne = "channel can not be below 1.";
    static constexpr const char* kNoChannels =
        "Can't pop-up the channels menu if the type doesn't suport multiple-channels!";
    static constexpr const char* kSelectTypeAction = "selectItemType:";
    static constexpr const char* kSelectEventAction = "selectItemEventSource:";
    static constexpr const char* kSelectChannelAction = "selectItemChannel:";

    // ---- menus
    // The item's output types; the item of its current type is marked (`selected`).
    static std::vector<QRBMenuItem> typeMenu(const QRBAction& item, std::optional<size_t>* selected = nullptr);
    // "—" (no output), a separator and the proposed outputs of the item's type; the item's output
    // (by identity) is marked, or the first entry when it has none.
    static std::vector<QRBMenuItem> eventMenu(const QRBAction& item, std::optional<size_t>* selected = nullptr);
    // Channels 1 to the type's count, the current one marked. A type without channels is an
    // internal inconsistency (the cell is disabled for it).
    static std::vector<QRBMenuItem> channelMenu(QRBAction& item, std::optional<size_t>* selected = nullptr);

    // ---- choices, each one undo step on `undo` (when given)
    // The type by its description; each action keeps an output of the same name when the new
    // type proposes one.
    static void selectItemType(const std::string& typeDescription, const std::vector<QRBActionPtr>& actions,
                               const std::shared_ptr<foundation::UndoManager>& undo);
    // Null resets. Actions of another type than the output's are left alone. Answers the undo
    // name given.
    static std::string selectItemEventSource(QRBEventSourcePtr source, const std::vector<QRBActionPtr>& actions,
                                             QRBStepModifiers modifiers,
                                             const std::shared_ptr<foundation::UndoManager>& undo);
    // Channel `channel` (1 at least) on each action whose type has that many channels.
    static void selectItemChannel(int64_t channel, const std::vector<QRBActionPtr>& actions, QRBStepModifiers modifiers,
                                  const std::shared_ptr<foundation::UndoManager>& undo);
};
