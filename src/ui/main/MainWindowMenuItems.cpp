// The main window's menu items beyond the edit commands: File ▸ Lock and the 3D mouse connection,
// Edit ▸ "Manually Create Message", Edit Output and the debugging item, and the View menu. Each
// runs a command that exists elsewhere (the document's, the panes', the toolbar's); their titles,
// check marks and enabling follow QRBMainWindowMenus and are refreshed whenever the Edit menu's
// are, and when a menu opens.
#include "ui/main/MainWindowController.h"

#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/main/QRBMessageListView.h"
#include "ui/main/QRBSimplePrompt.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>

namespace {

using Command = QRBMainWindowMenus::Command;

}  // namespace

void MainWindowController::installWindowMenus() {
    if (!window_ || !menuActions_.empty()) return;
    QRBDocumentWindow& window = *window_;
    const auto add = [this](QMenu* menu, QAction* before, Command command, const char* title, const char* name,
                            std::function<void()> perform) {
        auto* action = new QAction(QObject::tr(title), menu);
        action->setObjectName(name);
        if (before)
            menu->insertAction(before, action);
        else
            menu->addAction(action);
        QObject::connect(action, &QAction::triggered, guard_.get(), [this, command, perform = std::move(perform)] {
            if (closed_ || !window_) return;
            // The item's enabling may be older than the selection or the lock: asked again.
            if (!QRBMainWindowMenus::validate(command, menuFacts()).enabled) return;
            perform();
            validateWindowMenus();
        });
        menuActions_[command] = action;
        return action;
    };

    // File: the document's lock and its 3D mouse, before Close.
    QMenu* file = window.fileMenu();
    QAction* close = window.closeAction();
    // Routing from the keyboard as well as from the toolbar: a musician pauses it mid-set.
    add(file, close, Command::ToggleRouting, "Start Routing", "toggleRouting", [this] {
        routing_.toggleRouting();
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    add(file, close, Command::ToggleLocked, "Lock", "toggleLocked", [this] {
        if (document_) document_->toggleLocked();
    });
    add(file, close, Command::ConnectToSpaceNavigator, "Connect 3D Mouse", "connectToSpaceNavigator", [this] {
        if (document_) document_->connectToSpaceNavigator();
    });
    file->insertSeparator(close);

    // Edit: after the edit commands.
    QMenu* edit = window.editMenu();
    edit->addSeparator();
    add(edit, nullptr, Command::ManuallyRegisterMessage, QRBMainWindowMenus::kManualMessageMenuTitle,
        "manuallyRegisterMessage", [this] { manuallyRegisterMessage(); });
    add(edit, nullptr, Command::EditSelectedEventSource, "Edit Output", "editSelectedEventSource",
        [this] { editSelectedEventSource(); });
    add(edit, nullptr, Command::DebugSelection, "Debug Selection", "debugSelection", [this] { debugSelection(); });

    // View: the panes and the windows that go with this one.
    QMenu* view = window.viewMenu();
    add(view, nullptr, Command::FlipPage, "Flip to Scalings Page", "flipMainWindowPage", [this] {
        flipMainWindowPage();
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    view->addSeparator();
    add(view, nullptr, Command::ToggleMessageMonitor, "Show Message Monitor", "toggleMessageMonitorVisibility",
        [this] { toggleMessageMonitorVisibility(); });
    add(view, nullptr, Command::ToggleFilterBar, "Show Filter Bar", "toggleFilterBar", [this] { toggleFilterBar(); });
    add(view, nullptr, Command::ToggleParameters, "Show Parameters", "toggleParameters",
        [this] { setParametersWindowVisible(!isParametersWindowVisible()); });
    add(view, nullptr, Command::ShowLiveMonitor, "Quick Look", "showLiveMonitor", [this] {
        if (toolbar_) toolbar_->showLiveMonitor();
    });
    // The document's notes, in a window of their own; always there to open.
    QAction* notes = view->addAction(QObject::tr(kShowNotesTitle));
    notes->setObjectName("showNotes");
    QObject::connect(notes, &QAction::triggered, guard_.get(), [this] {
        if (!closed_ && document_) document_->showNotes();
    });
    view->addSeparator();
    add(view, nullptr, Command::ToggleOnTop, "Keep Windows on Top", "toggleOnTop", [this] { toggleOnTop(); });

    for (QMenu* menu : {file, edit, view})
        QObject::connect(menu, &QMenu::aboutToShow, guard_.get(), [this] { validateWindowMenus(); });
    validateWindowMenus();
}

QAction* MainWindowController::menuAction(QRBMainWindowMenus::Command command) const {
    auto found = menuActions_.find(command);
    return found == menuActions_.end() ? nullptr : found->second;
}

QRBMainWindowMenus::Facts MainWindowController::menuFacts() const {
    QRBMainWindowMenus::Facts facts;
    facts.inputLocked = manager_ && manager_->isInputLocked();
    // The selection the Edit menu acts on: the focused outline page's.
    facts.selection = editingHost_ ? editingHost_->selectedActions() : selectedActions();
    if (window_) {
        facts.messageMonitorVisible = isMessageMonitorVisible();
        // Shown, not merely held: a hidden bar is let go of a moment later.
        facts.filterBarVisible = window_->messageListView()->isFilterBarShown();
    }
    facts.parametersVisible = isParametersWindowVisible();
    facts.keepWindowsOnTop = keepWindowsOnTop();
    facts.routingRunning = routingState() == QRBMainWindowRouting::kRunning;
    facts.scalingsPageCurrent = window_ && window_->tabView()->currentIndex() != 0;
    const foundation::UserDefaults& defaults = menuDefaults_ ? *menuDefaults_ : foundation::UserDefaults::standard();
    facts.showDebuggingTools = defaults.boolForKey(QRBMainWindowMenus::kShowDebuggingToolsKey);
    facts.document = document_;
    return facts;
}

void MainWindowController::validateWindowMenus() {
    if (closed_ || !window_ || menuActions_.empty()) return;
    const QRBMainWindowMenus::Facts facts = menuFacts();
    for (const auto& [command, action] : menuActions_) {
        const QRBMainWindowMenus::ItemState state = QRBMainWindowMenus::validate(command, facts);
        if (!state.title.empty()) action->setText(QObject::tr(state.title.c_str()));
        action->setCheckable(state.checkable);
        if (state.checkable) action->setChecked(state.checked);
        action->setEnabled(state.enabled);
        action->setVisible(state.visible);
    }
}

void MainWindowController::manuallyRegisterMessage() {
    if (closed_ || !window_ || !manager_ || manager_->isInputLocked()) return;
    // The controller stays until this returns, whatever the document does meanwhile; the prompt, a
    // child of the window, is deleted here unless the window took it along.
    auto self = shared_from_this();
    std::string address;
    QPointer<QRBSimplePrompt> prompt = new QRBSimplePrompt(window_);
    prompt->setObjectName("manualMessagePrompt");
    prompt->setWindowTitleText(QRBMainWindowMenus::kManualMessageTitle);
    prompt->setPromptLabelText(QRBMainWindowMenus::kManualMessagePrompt);
    const std::string hint = QRBMainWindowMenus::kManualMessageHint;
    prompt->setHintsLabelText(&hint);
    prompt->setCompletionBlock([&address](bool confirmed, const std::string& text) {
        if (confirmed) address = text;
    });
    prompt->showWindow();
    delete prompt.data();
    // The window may have closed while the prompt was up.
    if (closed_ || !window_ || !manager_) return;
    window_->activateWindow();
    if (address.empty()) return;
    // Typed text: an address a message cannot have gets a word in the status line, and nothing is
    // received. So does one the document took no context for (routing paused).
    std::optional<std::string> refusal = QRBMainWindowMenus::refusalOfAddress(address);
    if (!refusal && !QRBMainWindowMenus::registerManualMessage(*manager_, address, foundation::Date::now()))
        refusal = QRBMainWindowMenus::kNotReceivingReason;
    if (refusal)
        window_->statusBarController().displayNotice(
            foundation::format(QRBMainWindowMenus::kManualMessageRefusedFormat, address.c_str(), refusal->c_str()),
            QRBMainWindowMenus::kManualMessageRefusedTimeout);
}

void MainWindowController::editSelectedEventSource() {
    const std::vector<QRBActionPtr> selection = menuFacts().selection;
    if (!QRBMainWindowMenus::canEditSelectedEventSource(selection)) return;
    editEventSource(selection.front()->eventSource());
}

void MainWindowController::debugSelection() {
    for (const QRBActionPtr& action : menuFacts().selection)
        if (action) action->logDebugDescription();
}
