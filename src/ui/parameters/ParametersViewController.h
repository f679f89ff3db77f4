#pragma once
// The panes of the parameters window. Each pane edits one list of the document's outputs; the
// base gives every pane its document (held weakly), its undo manager, the edit commands that
// the window's keys reach (Copy, Cut, Paste, Delete, Duplicate, enabled by validateCommand), the
// pane's own clipboard type so that each pane pastes only its own kind of object, and the check
// that warns before an output that actions still use is deleted.
//
// ParametersArrayViewController stands over a flat list (QRBArrayController) and
// ParametersTreeViewController over a two-level outline (QRBTreeController). Both keep each
// command to one undo step named after it; a subclass that names the step itself opens its own
// step around the base's, so its name is the one that stays.
//
// Main thread only.

#include "foundation/Value.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QAction;
class QMenu;
class QPushButton;
class QRBParametersTableView;
class QRBArrayController;
class QRBEventSource;
class QRBManager;
class QRBParametersController;
class QRBTreeController;
namespace foundation {
class UndoManager;
class UserDefaults;
}  // namespace foundation

class ParametersViewController : public QWidget {
public:
    static constexpr const char* kPasteboardTypeFormat = "%s_pbtype";
    static constexpr const char* kDontWarnOnUsageKey = "DontWarnOnEventSourceUsageBeforeDeletion";
    static constexpr const char* kDontShowAgain = "Don't show this warning again";
    static constexpr const char* kUsedByOne = "an OSC message or argument";
    static constexpr const char* kUsedByManyFormat = "%li messages or arguments";
    static constexpr const char* kInUseOneFormat =
        "This parameter is currently in use by %s.  Are you sure you want to delete it?";
    static constexpr const char* kInUseManyFormat =
        "These %li parameters are currently in use by %s.  Are you sure you want to delete them?";
    static constexpr const char* kYes = "Yes";
    static constexpr const char* kNo = "No";
    static constexpr const char* kEditedObjectNotFound =
        "Trying to edit an object not found in the parameters collection";
    static constexpr const char* kFailedToWriteFormat = "Failed to write data of type '%s' to the pasteboard.";
    // Command names (the selectors of the edit menu).
    static constexpr const char* kCopy = "copy:";
    static constexpr const char* kCut = "cut:";
    static constexpr const char* kPaste = "paste:";
    static constexpr const char* kDelete = "delete:";
    static constexpr const char* kDuplicate = "dup:";

    // `identifier` is the pane's class name, which the toolbar and the clipboard type use.
    ParametersViewController(QRBParametersController& parameters, std::string identifier, QWidget* parent = nullptr);
    ~ParametersViewController() override;

    const std::string& identifier() const { return identifier_; }
    QRBParametersController& parametersController() const { return parameters_; }
    std::shared_ptr<QRBManager> oscManager() const { return manager_.lock(); }
    foundation::UserDefaults& defaults() const;

    // The undo manager of what the pane edits; the base has none to give (subclass responsibility).
    virtual std::shared_ptr<foundation::UndoManager> undoManager() const;
    // Hooks the list panes extend: an output to add, an output to show, a new output.
    virtual void insertEventSource(const foundation::ObjectPtr& object) {}
    virtual void editEventSource(const foundation::ObjectPtr& object) {}
    virtual void newEventSource() {}

    // ---- edit commands; a pane without a list ignores them
    virtual void copy() {}
    virtual void paste() {}
    virtual void cut() {}
    virtual void deleteSelection() {}
    virtual void dup() {}
    // Whether the command (kCopy, ..., or a pane's own) may run now.
    virtual bool validateCommand(const std::string& command) const { return true; }
    // The action of an edit command. Its keys work only while one of the pane's lists (see
    // attachCommandsTo) has the focus, since the commands act on a list's selection. The actions
    // stay enabled, so that their keys always reach the pane; a command runs only when it validates.
    QAction* commandAction(const std::string& command) const;

    // The parameters window is closing.
    virtual void windowWillClose() {}

    // Ends the edit of a cell, keeping the keyboard focus where it was.
    void endEditingSavingCurrentResponder();
    // Pops the menu up at the control's own origin, as its context menu.
    static void popupMenu(QWidget* control, QMenu* menu);

    // "<identifier>_pbtype".
    std::string currentPasteboardType() const;
    // The archive of the objects under the pane's type on the clipboard; logs a refusal.
    void writeObjectsToPasteboard(const std::vector<foundation::ObjectPtr>& objects) const;
    // The objects archived under the pane's type, handed to `done`: at once when the data is at
    // hand, else when another program that owns the clipboard answered; none when there are none,
    // they do not read or no answer came. Not called once the pane is gone.
    void readObjectsFromPasteboard(std::function<void(std::optional<std::vector<foundation::ObjectPtr>>)> done);
    // Whether the clipboard may hold the pane's type: another program is not asked (it may be slow
    // to answer), so its data counts as there, and Paste finds out when it runs.
    bool pasteboardHasPaneType() const;

    // Before outputs are deleted: the actions that use them are detached (each registering its
    // undo), after a warning the user may refuse. False: nothing changed, nothing may be deleted.
    bool checkAndClearUsageOfEventSources(const std::vector<std::shared_ptr<QRBEventSource>>& sources);
    // The warning's text for `outputs` outputs deleted that `actions` actions use.
    static std::string usageWarningText(size_t outputs, size_t actions);

    // The "+" and "\u2212" buttons under a list, children of `parent` for the caller to lay out:
    // "+" makes a new output, "\u2212" deletes the selection where the Delete command may
    // (after `beforeDelete`, when given).
    std::pair<QPushButton*, QPushButton*> makeAddRemoveButtons(QWidget* parent, const char* addName,
                                                               const QString& addToolTip, const char* removeName,
                                                               const QString& removeToolTip,
                                                               std::function<void()> beforeDelete = {});

protected:
    // The edit commands' keys (all, or those named in `only`) work while `list` has the focus (a
    // table or outline whose selection the commands act on), and from no other control of the pane.
    void attachCommandsTo(QWidget& list, const std::vector<std::string>& only = {});
    // Runs `follow` (what shows one of the pane's lists again once its model changed) now; while
    // an undo or redo is under way, once its whole step is done, however often it is asked
    // meanwhile. A step may change a list thousands of times (the undo of a large import), and
    // following the list at each change made the step's cost grow with the square of its size.
    // `list` tells the pane's lists apart.
    void followModelChange(const void* list, std::function<void()> follow);

private:
    void addCommand(const char* command, const QString& title, const QList<QKeySequence>& keys);

    QRBParametersController& parameters_;
    std::string identifier_;
    std::weak_ptr<QRBManager> manager_;
    std::vector<std::pair<std::string, QAction*>> commands_;
    std::set<const void*> followingAfterStep_;
};

class ParametersArrayViewController : public ParametersViewController {
public:
    using ParametersViewController::ParametersViewController;

    QRBArrayController* objectArrayController() const { return objectArrayController_; }

    void insertEventSource(const foundation::ObjectPtr& object) override;
    void editEventSource(const foundation::ObjectPtr& object) override;
    void newEventSource() override;
    void copy() override;
    // The objects go in when the clipboard's data came (see pasteObjects).
    void paste() override;
    void deleteSelection() override;
    void cut() override;
    void dup() override;

protected:
    // Adds pasted objects, as one Paste step; refuses them all when one is of another kind.
    virtual void pasteObjects(const std::vector<foundation::ObjectPtr>& objects);

public:
    bool validateCommand(const std::string& command) const override;

protected:
    // Not owned; the subclass keeps it for the pane's life.
    void setObjectArrayController(QRBArrayController* controller) { objectArrayController_ = controller; }
    // Inserts `object` as one undo step named `actionName`, then opens the first cell of the last
    // selected row (the new one) for typing, with undo registration suspended, so that creating
    // it and typing its first value are one step.
    void insertEventSourceAndEditIt(const foundation::ObjectPtr& object, const char* actionName,
                                    QRBParametersTableView& table);
    // A list table as the list panes show them: rows of 20 pixels, several selectable, undo
    // suspended while a new row's cell is edited.
    void setUpListTable(QRBParametersTableView& table, const char* name, QAbstractItemModel* model);

private:
    QRBArrayController* objectArrayController_ = nullptr;
};

class ParametersTreeViewController : public ParametersViewController {
public:
    using ParametersViewController::ParametersViewController;

    QRBTreeController* objectTreeController() const { return objectTreeController_; }

    void insertEventSource(const foundation::ObjectPtr& object) override;
    void editEventSource(const foundation::ObjectPtr& object) override;
    void newEventSource() override;
    void selectObject(const foundation::ObjectPtr& object);
    void copy() override;
    void paste() override;
    // Puts pasted items in; the base takes none (a subclass knows where its items go).
    virtual void pasteItems(const std::vector<foundation::ObjectPtr>& items, bool insertAtEnd) {}
    void deleteSelection() override;
    void cut() override;
    void dup() override;
    bool validateCommand(const std::string& command) const override;

protected:
    void setObjectTreeController(QRBTreeController* controller) { objectTreeController_ = controller; }
    // The tree or its selection changed: the outline shows it again.
    virtual void treeDidChange() {}

private:
    QRBTreeController* objectTreeController_ = nullptr;
};
