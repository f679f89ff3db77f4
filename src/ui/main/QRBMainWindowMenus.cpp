#include "ui/main/QRBMainWindowMenus.h"

#include "core/osc/QRBArg.h"
#include "core/osc/QRBMessageEndpoint.h"
#include "core/osc/QRBOSCMessage.h"
#include "core/outputs/QRBEventSource.h"
#include "document/LibloCallbacks.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "ui/main/QRBMainWindowToolbar.h"

#include <algorithm>

namespace QRBMainWindowMenus {

namespace {

ItemState toggleTitle(bool shown, const char* hide, const char* show) {
    ItemState state;
    state.title = shown ? hide : show;
    return state;
}

ItemState documentItem(const char* action, const Facts& facts) {
    ItemState state;
    QRBDocumentMenuItem item{action, {}, false};
    state.enabled = facts.document && facts.document->validateMenuItem(item);
    state.title = item.title;
    if (item.action == QRBDocumentMenuItem::kConnectToSpaceNavigatorAction) {
        state.checkable = true;
        state.checked = item.on;
    }
    return state;
}

}  // namespace

bool canEditSelectedEventSource(const std::vector<QRBActionPtr>& selection) {
    if (selection.size() != 1 || !selection.front()) return false;
    const QRBEventSourcePtr& source = selection.front()->eventSource();
    return source && source->canBeEditedByUser();
}

ItemState validate(Command command, const Facts& facts) {
    const bool selected = !facts.selection.empty();
    switch (command) {
    case Command::ManuallyRegisterMessage: {
        ItemState state;
        state.enabled = !facts.inputLocked;
        return state;
    }
    case Command::EditSelectedEventSource: {
        ItemState state;
        state.enabled = canEditSelectedEventSource(facts.selection);
        return state;
    }
    case Command::DebugSelection: {
        ItemState state;
        state.visible = facts.showDebuggingTools;
        state.enabled = facts.showDebuggingTools && selected;
        return state;
    }
    case Command::ToggleLocked: return documentItem(QRBDocumentMenuItem::kToggleLockedAction, facts);
    case Command::ConnectToSpaceNavigator:
        return documentItem(QRBDocumentMenuItem::kConnectToSpaceNavigatorAction, facts);
    case Command::ToggleOnTop: {
        ItemState state;
        state.checkable = true;
        state.checked = facts.keepWindowsOnTop;
        return state;
    }
    case Command::ToggleMessageMonitor:
        return toggleTitle(facts.messageMonitorVisible, "Hide Message Monitor", "Show Message Monitor");
    case Command::ToggleFilterBar: return toggleTitle(facts.filterBarVisible, "Hide Filter Bar", "Show Filter Bar");
    case Command::ToggleParameters: return toggleTitle(facts.parametersVisible, "Hide Parameters", "Show Parameters");
    case Command::ToggleRouting: return toggleTitle(facts.routingRunning, "Pause Routing", "Start Routing");
    case Command::FlipPage:
        return toggleTitle(facts.scalingsPageCurrent, "Flip to Routings Page", "Flip to Scalings Page");
    case Command::ShowLiveMonitor: {
        ItemState state;
        state.enabled = QRBMainToolbar::shouldEnableLiveMonitorAction(facts.selection);
        return state;
    }
    }
    return {};
}

std::optional<std::string> refusalOfAddress(const std::string& address) {
    if (address.empty() || address.front() != '/') return std::string("it does not start with \u201c/\u201d");
    // The same set the server's catch-all refuses to receive: an address with one of these would
    // be a pattern, matched against other contexts' addresses, never an address of its own.
    if (!QRBPathHasNoPatternCharacters(address)) return std::string("it holds a pattern character or a blank");
    if (std::any_of(address.begin(), address.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        }))
        return std::string("it holds a control character");
    // The application's commands live there; a context would never receive them.
    if (QRBIsCommandPath(address.c_str())) return std::string("it lies in the application's command space");
    return std::nullopt;
}

bool registerManualMessage(QRBManager& manager, const std::string& address, foundation::Date date) {
    if (refusalOfAddress(address)) return false;
    if (manager.isInputLocked()) return false;
    manager.receive(QRBOSCMessage::OSCMessageWithPath(address, {QRBArg::argWithFloatValue(0.0f)}),
                    QRBMessageEndpoint::appEndpoint(), date);
    return manager.contextWithName(address) != nullptr;
}

}  // namespace QRBMainWindowMenus
