// The Edit menu of the main window: its items run the edit commands (QRBMainWindowEditing) on the
// selection of the focused outline page, and follow the selection, the focus, the page, the
// document's lock and the clipboard with their titles and enabling.
#include "ui/main/MainWindowController.h"

#include "document/QRBManager.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBPasteboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTabWidget>

namespace {

using Command = QRBMainWindowEditing::Command;

// The pane the commands act on: the outline page that has the focus, else the page shown (the
// focus may sit in the port field while the menu is used).
QRBContextsOutlineView* focusedOutline(const MainWindowController& controller) {
    QRBDocumentWindow* window = controller.window();
    if (!window) return nullptr;
    if (QWidget* focus = QApplication::focusWidget())
        for (QRBContextsOutlineView* view : {window->outlineView(), window->scalingsView()})
            if (focus == view || view->isAncestorOf(focus)) return view;
    return controller.currentOutlineView();
}

class WindowEditingHost : public QRBEditingHost {
public:
    explicit WindowEditingHost(MainWindowController& controller) : controller_(controller) {}
    std::vector<QRBActionPtr> selectedActions() const override {
        QRBContextsOutlineView* view = focusedOutline(controller_);
        return view ? view->selectedActions() : std::vector<QRBActionPtr>{};
    }
    void reloadData() override { controller_.reloadData(); }
    void restoreAllExpandsCollapses() override { controller_.restoreAllExpandsCollapses(); }
    void deselectAll() override {
        if (QRBContextsOutlineView* view = controller_.currentOutlineView()) view->clearSelection();
    }
    void beep() override { QApplication::beep(); }
    void displayNotice(const std::string& text) override {
        if (QRBDocumentWindow* window = controller_.window())
            window->statusBarController().displayNotice(text, kNoticeSeconds);
    }

private:
    static constexpr double kNoticeSeconds = 5.0;
    MainWindowController& controller_;
};

struct EditItem {
    Command command;
    const char* title;
    const char* name;
    QKeySequence shortcut;
    bool separatorBefore;
};

}  // namespace

void MainWindowController::installEditMenu() {
    if (!window_ || editing_) return;
    editingHost_ = std::make_unique<WindowEditingHost>(*this);
    pasteboard_ = std::make_unique<QRBGeneralPasteboard>();
    editing_ = std::make_unique<QRBMainWindowEditing>(*editingHost_, manager_, *pasteboard_);

    const std::vector<EditItem> items = {
        {Command::Copy, "Copy", "copy", QKeySequence::Copy, true},
        {Command::Paste, "Paste", "paste", QKeySequence::Paste, false},
        {Command::Delete, "Delete", "delete", QKeySequence::Delete, false},
        {Command::Duplicate, "Duplicate", "dup", QKeySequence(Qt::CTRL | Qt::Key_D), true},
        {Command::Split, "Split", "split", QKeySequence(), false},
        {Command::Demux, "Demux", "demux", QKeySequence(), false},
        {Command::InvertOutputScaling, "Invert Output Scaling", "invertOutputScaling", QKeySequence(), false},
        {Command::Enable, "Enable", "routingsToggleEnable", QKeySequence(), true},
        {Command::Disable, "Disable", "routingsToggleDisable", QKeySequence(), false},
        {Command::Solo, "Solo", "routingsToggleSolo", QKeySequence(), false},
        {Command::ExpandCollapse, "Expand", "expandCollapse", QKeySequence(), true},
        {Command::NextMapping, "Next Mapping", "restoreNextMappingAction", QKeySequence(Qt::CTRL | Qt::Key_PageDown),
         true},
        {Command::PreviousMapping, "Previous Mapping", "restorePreviousMappingAction",
         QKeySequence(Qt::CTRL | Qt::Key_PageUp), false},
    };
    QMenu* menu = window_->editMenu();
    for (const EditItem& item : items) {
        if (item.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(QObject::tr(item.title));
        action->setObjectName(item.name);
        if (!item.shortcut.isEmpty()) action->setShortcut(item.shortcut);
        const Command command = item.command;
        QObject::connect(action, &QAction::triggered, guard_.get(), [this, command] {
            if (closed_ || !editing_) return;
            // The item's enabling may be older than the clipboard or the lock: asked again.
            if (!editing_->validateMenuItem(command)) return validateEditMenu();
            if (command == Command::Paste) {
                // Another program's data comes when it answers, routing going on meanwhile.
                editing_->pasteWhenRead([this] { validateEditMenu(); });
                return;
            }
            editing_->perform(command);
            validateEditMenu();
        });
        editActions_[command] = action;
    }

    // What the clipboard holds is asked when the menu opens, the user being about to choose; the
    // menu shows what was last learned until the answer comes. The changes of focus, selection,
    // page and clipboard owner below answer from what was last learned, so that a slow program
    // owning the clipboard never holds routing.
    QObject::connect(menu, &QMenu::aboutToShow, guard_.get(), [this] {
        if (pasteboard_) pasteboard_->learnTypes([this] { validateEditMenu(); });
        validateEditMenu();
    });
    QObject::connect(qApp, &QApplication::focusChanged, guard_.get(), [this] { validateEditMenu(); });
    QObject::connect(window_->tabView(), &QTabWidget::currentChanged, guard_.get(), [this] { validateEditMenu(); });
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, guard_.get(), [this] { validateEditMenu(); });
    validateEditMenu();
}

QAction* MainWindowController::editMenuAction(QRBMainWindowEditing::Command command) const {
    auto found = editActions_.find(command);
    return found == editActions_.end() ? nullptr : found->second;
}

void MainWindowController::validateEditMenu() {
    if (closed_ || !window_ || !editing_) return;
    for (const auto& [command, action] : editActions_) {
        const std::string title = editing_->titleForCommand(command);
        if (!title.empty()) action->setText(QObject::tr(title.c_str()));
        action->setEnabled(editing_->validateMenuItem(command));
    }
    validateWindowMenus();
}
