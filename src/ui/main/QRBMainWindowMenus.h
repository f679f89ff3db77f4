#pragma once
// The main window's menu items beyond the edit commands: creating a message by hand, editing the
// selected row's output, the debugging item, the document's lock and 3D mouse connection, keeping
// windows on top, and showing or hiding the message monitor, the filter bar, the parameters window
// and the live plots. Plain rules (what each item reads, whether it may run now) and the one
// model operation of the window that is not a command of another part: registering a message
// typed by the user. Tested without a window; MainWindowController builds the items from them.
//
// Main thread only.

#include "core/mapping/QRBAction.h"
#include "foundation/Date.h"

#include <optional>
#include <string>
#include <vector>

class QRBDocument;
class QRBManager;

namespace QRBMainWindowMenus {

inline constexpr const char* kManualMessageTitle = "Manually Create Message";
// The menu item asks before it acts, so its title ends with an ellipsis.
inline constexpr const char* kManualMessageMenuTitle = "Manually Create Message\u2026";
inline constexpr const char* kManualMessagePrompt = "Message address:";
inline constexpr const char* kManualMessageHint =
    "Hint: once created, trigger this message by clicking on the activity monitor led.";
// Shown in the status line when no message was made for a typed address: the address, then why.
inline constexpr const char* kManualMessageRefusedFormat = "Message not created: %s (%s)";
inline constexpr const char* kNotReceivingReason = "the document is not receiving";
inline constexpr double kManualMessageRefusedTimeout = 5.0;
// The user default that shows the debugging items.
inline constexpr const char* kShowDebuggingToolsKey = "ShowDebuggingTools";

enum class Command {
    ManuallyRegisterMessage,
    EditSelectedEventSource,
    DebugSelection,
    ToggleLocked,
    ConnectToSpaceNavigator,
    ToggleOnTop,
    ToggleMessageMonitor,
    ToggleFilterBar,
    ToggleParameters,
    ShowLiveMonitor,
    ToggleRouting,
    FlipPage,
};

// What the items read.
struct Facts {
    bool inputLocked = false;
    // The items of the selected rows of the focused outline page, in row order.
    std::vector<QRBActionPtr> selection;
    bool messageMonitorVisible = false;
    bool filterBarVisible = false;
    bool parametersVisible = false;
    bool keepWindowsOnTop = false;
    bool routingRunning = false;
    bool scalingsPageCurrent = false;
    bool showDebuggingTools = false;
    // Answers the lock and 3D mouse items (their titles, check mark and enabling are the
    // document's); those items are disabled without one.
    const QRBDocument* document = nullptr;
};

struct ItemState {
    // Empty: the item keeps the title it was made with.
    std::string title;
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
};

ItemState validate(Command command, const Facts& facts);

// Exactly one item is selected and the user can edit its output.
bool canEditSelectedEventSource(const std::vector<QRBActionPtr>& selection);

// Why a typed address cannot be a message's (it does not start with "/", holds a pattern
// character or a blank, or lies in the application's command space); none when it can.
std::optional<std::string> refusalOfAddress(const std::string& address);

// The typed address as a received message (one float 0.0, from the application): its context is
// made, or the existing one receives it. False, with nothing received, for an address that is
// refused (see refusalOfAddress) or when the manager made no context (input locked, routing
// stopped).
bool registerManualMessage(QRBManager& manager, const std::string& address, foundation::Date date);

}  // namespace QRBMainWindowMenus
