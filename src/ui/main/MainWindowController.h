#pragma once
// The controller of a document's main window. It owns the window, the routing state and the
// port field (QRBMainWindowRouting), the outline's data source and item models, and the
// observations that keep the window in step with the document: the current mapping and its
// contexts, the filter, the actions' changes and activity, receive errors, Wii remotes found,
// the document's lock. It answers the document's questions about the window (its parameters,
// closing it), and runs the document commands of the window: Save, Save As, Close with the
// "save changes?" question, and the pop-up cells of the outline.
//
// The observation tokens live as long as the controller and go with it (or at close(), which
// also stops the delayed work aimed at it). Delayed reloads and re-sorts run in the run loop's
// default mode only: they wait while a menu or a modal dialog is open.
//
// Main thread only. Made by the document through the window-controller factory
// (QRBQtWindowControllerFactory); the document holds it.

#include "core/mapping/QRBAction.h"
#include "core/mapping/QRBPreset.h"
#include "core/monitor/QRBMainWindowServices.h"
#include "foundation/Document.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Observation.h"
#include "foundation/RunLoop.h"
#include "ui/main/QRBMainWindowEditing.h"
#include "ui/main/QRBMainWindowMenus.h"
#include "ui/main/QRBMainWindowRouting.h"
#include "ui/model/QRBContextsDataSource.h"

#include <QtCore/qcontainerfwd.h>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QModelIndex;
class QRect;
class QRBContextsModel;
class QRBContextsOutlineView;
class QRBDocument;
class QRBDocumentWindow;
class QRBMainWindowToolbar;
class QRBManager;
class QRBPasteboard;
class QRBParametersController;
class QRBFilterBarController;
class QRBMonitorViewWidgetController;
class QRBParametersWindowService;
namespace foundation {
class UserDefaults;
}
namespace ui {
class UndoActions;
}

// What the windows ask of the application: the commands that are not one document's.
class QRBApplicationCommands {
public:
    virtual ~QRBApplicationCommands() = default;
    virtual void newDocument() = 0;
    virtual void openDocument() = 0;
    virtual void quit() = 0;
    // A document's window closed and the document with it.
    virtual void documentDidClose() = 0;
};

class MainWindowController : public QRBMainWindowInterface,
                             public QRBRoutingHost,
                             public std::enable_shared_from_this<MainWindowController> {
public:
    static constexpr const char* kReceiveErrorFormat = "Receive error occurred (%s)";
    static constexpr double kReceiveErrorTimeout = 10.0;
    static constexpr const char* kWiimoteConnectedFormat = "Wiimote %lld connected";
    static constexpr double kWiimoteConnectedTimeout = 5.0;
    static constexpr double kReloadDelay = 0.1;
    static constexpr const char* kWindowLevelChangedNotification = "QRBWindowLevelChanged";
    static constexpr const char* kSaveChangesFormat =
        "Do you want to save the changes made to the document \u201c%s\u201d?";
    static constexpr const char* kSaveChangesInformative = "Your changes will be lost if you don't save them.";
    static constexpr const char* kDocumentFilter = "Quorbital Document (*.qrb3)";
    // View ▸ the document's notes window.
    static constexpr const char* kShowNotesTitle = "Show Notes";

    // `loop` runs the delayed reloads and the re-sort (the main loop unless given).
    explicit MainWindowController(QRBDocument& document, foundation::RunLoop* loop = nullptr);
    ~MainWindowController() override;
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    // The commands of File ▸ New, Open and Quit (not owned; may be null).
    static void setApplicationCommands(QRBApplicationCommands* commands);
    // Adds the application's own menu items (preferences, help) to each new main window; none
    // when not set.
    static void setApplicationMenus(std::function<void(QRBDocumentWindow&)> fill);

    // Sets the window up (once) and shows it; set-up ends by booting routing.
    void showWindow();
    void windowDidLoad();
    QRBDocumentWindow* window() const { return window_; }
    QRBDocument* document() const { return document_; }
    std::shared_ptr<QRBManager> oscManager() const { return manager_; }
    std::shared_ptr<foundation::UndoManager> undoManager() const;

    // ---- QRBMainWindowInterface
    foundation::Dictionary userInterfaceParameters() const override;
    // Teardown: delayed work cancelled, observations removed, the window goes.
    void close() override;

    // ---- routing (QRBRoutingHost: what the routing state acts on)
    QRBMainWindowRouting& routing() { return routing_; }
    long routingState() const { return routing_.routingState(); }
    long startRouting() override;
    long stopRouting() override;
    long serverPort() const override;
    void setServerPort(long port) override;
    std::optional<std::string> lastOSCError() const override;
    // The port field's text was committed: a valid port moves routing, anything else is refused
    // with an alert and the field shows the port again.
    void portFieldEdited(const std::string& text);

    // ---- keep windows on top
    bool keepWindowsOnTop() const { return keepOnTop_; }
    void setKeepWindowsOnTop(bool onTop);

    // ---- the outline
    QRBContextsDataSource& dataSource();
    // The scalings outline when its page is current, else the routings outline.
    QRBContextsOutlineView* currentOutlineView() const;
    QRBContextsOutlineView* otherOutlineView() const;
    QRBContextsModel* currentModel() const;
    std::vector<QRBActionPtr> selectedActions() const;
    bool hasSelectedActions() const { return !selectedActions().empty(); }
    // Sort, reload the current outline, restore expansions, show the no-message view exactly
    // when the mapping is empty.
    void reloadData();
    // How many times reloadData ran (the coalescing of bursts is seen through it).
    int reloadCount() const { return reloadCount_; }
    void restoreAllExpandsCollapses();
    void flipMainWindowPage();
    // The lock of the document: cells and the port field follow it.
    void updateInputLockingState();

    // ---- pop-up cells
    // Builds the menu of the cell and the actions its choice acts on (captured now); the menu is
    // the caller's. Null for a cell without a menu.
    QMenu* popUpMenuForCell(const QModelIndex& index);
    // Shows it under the cell (viewport rectangle of `view`) and applies the choice.
    void popUpCell(QRBContextsOutlineView& view, const QModelIndex& index, const QRect& cell);
    // The click on an activity cell: each selected action fires (a numeric one its input
    // maximum, then its minimum a moment later), as if its message came in.
    void activityMonitorClicked();

    // ---- the parameters window (made when first shown; closed with this window)
    QRBParametersController* parametersController() const { return parametersController_.get(); }
    bool isParametersWindowVisible() const;
    void setParametersWindowVisible(bool visible);
    // The new output of an output menu, added to its pane; an existing one, shown in its pane.
    void insertEventSource(const QRBEventSourcePtr& source);
    void editEventSource(const QRBEventSourcePtr& source);
    // ---- the toolbar's items beyond routing and the port, the mappings menus and the live plots
    QRBMainWindowToolbar* mainToolbar() const { return toolbar_.get(); }

    // ---- document commands
    // Save to the document's file, or Save As for a document never saved. False when not saved.
    // These wait for the disk (within the save's deadline, routing meanwhile): closing needs to
    // know. The menus' Save and Save As do not wait: the window goes on while the writer writes,
    // the status line says the document is being saved, and the outcome is said when it comes.
    bool saveDocument();
    bool saveDocumentAs();
    void saveDocumentInBackground();
    void saveDocumentAsInBackground();
    static constexpr const char* kSavingFormat = "Saving \u201c%s\u201d\u2026";
    static constexpr const char* kCouldNotBeSavedFormat = "The document \u201c%s\u201d could not be saved.";
    // Close as the user asked: an edited document asks "save changes?" first; Cancel (or a
    // failed save) keeps it open. True when the document closed.
    bool performClose();

    // ---- the Edit menu (QRBMainWindowEditMenu.cpp): the edit commands on the selection of the
    // focused outline page, through the desktop's clipboard
    QRBMainWindowEditing& editing() { return *editing_; }
    // The Edit menu's item of a command.
    QAction* editMenuAction(QRBMainWindowEditing::Command command) const;
    // Titles and enabling of the Edit menu's items for the selection, focus, lock and clipboard
    // of now; run whenever one of them changes.
    void validateEditMenu();

    // ---- panes: the message monitor, the filter bar, the view of an empty mapping
    static constexpr const char* kMonitorSplitViewPositionKey = "MonitorSplitViewPosition";
    static constexpr double kFilterBarDelay = 0.1;
    // Subview 1 of the split view is not collapsed.
    bool isMessageMonitorVisible() const;
    void setMessageMonitorVisible(bool visible);
    void toggleMessageMonitorVisibility();
    void splitViewDidResizeSubviews();
    void statusBarButtonChanged();
    // While the monitor shows, else null.
    std::shared_ptr<QRBMonitorViewWidgetController> messageMonitorController() const;
    // While the bar shows (and a moment after it was hidden), else null.
    std::shared_ptr<QRBFilterBarController> filterBarController() const;
    bool isFilterBarVisible() const;
    void setFilterBarController(const std::shared_ptr<QRBFilterBarController>& controller);
    void setFilterBarVisible(bool visible);
    void toggleFilterBar();
    void updateFilterBarMessageCount();
    bool isNoMessageViewVisible() const;
    void setNoMessageViewVisible(bool visible);
    // The parameters window the monitor's templates go to (not owned; may be null).
    void setParametersWindow(QRBParametersWindowService* parameters);
    // Where the divider position is kept (the standard defaults unless set; not owned).
    void setPaneUserDefaults(foundation::UserDefaults* defaults);

    // ---- the further menu items (MainWindowMenuItems.cpp): File ▸ Lock and the 3D mouse, Edit ▸
    // "Manually Create Message", Edit Output and the debugging item, and the View menu (the panes,
    // the parameters window, Quick Look, keep windows on top)
    // Asks for an address and receives a message to it as if it had come in: its context is made.
    void manuallyRegisterMessage();
    // The parameters window shows the output of the selected row, selected in its pane.
    void editSelectedEventSource();
    // Each selected action writes its description to the log.
    void debugSelection();
    void toggleOnTop() { setKeepWindowsOnTop(!keepWindowsOnTop()); }
    QAction* menuAction(QRBMainWindowMenus::Command command) const;
    QRBMainWindowMenus::Facts menuFacts() const;
    // Titles, check marks, enabling and visibility of those items for now.
    void validateWindowMenus();
    // Where "ShowDebuggingTools" is read (the standard defaults unless set; not owned).
    void setMenuUserDefaults(foundation::UserDefaults* defaults) { menuDefaults_ = defaults; }

private:
    void installEditMenu();
    void installWindowMenus();
    class ParametersService;
    struct Panes;
    void setUpPanes();
    void tearDownPanes();
    Panes& panes() const;

    void registerObservers();
    void observeCurrentPreset(const QRBPresetPtr& preset);
    void contextsChanged();
    void scheduleReload(double delay);
    // Hands the mapping's contexts to the data source if they changed since: a change of many
    // contexts (a delete of many rows, its undo) is heard once per context, and copying the list
    // at each would take the thread that routes for as long as the list is long, times its length.
    void syncContexts();
    void actionsCollectionChanged(const foundation::Notification& notification);
    void actionChanged(const foundation::Notification& notification);
    void wiimoteDiscovered(const foundation::Notification& notification);
    void validateToolbarItems();
    void synchronizeWindowTitle();
    void expandItem(const QRBActionPtr& action, bool expanded);
    // Each of `rows` expanded or collapsed as its action stores, and so the rows below the
    // expanded ones; a row under a collapsed one is left as the whole tree's walk leaves it.
    void restoreExpandsCollapses(const QList<QModelIndex>& rows, bool topLevel);
    void setUpOutline(QRBContextsOutlineView& view, QRBContextsModel& model);
    void sortTimerFired();
    void syncSortIndicator();
    void presentAlert(const std::string& text, const std::string& informative);
    // Saves, or tells the user why it could not; true when saved.
    bool saveDocumentTo(const std::string& path, foundation::Document::SaveOperation operation);
    // The same without waiting for the disk.
    void startSave(const std::string& path, foundation::Document::SaveOperation operation);
    // Where Save As goes, as the person chose it; nothing when cancelled.
    std::optional<std::string> chooseSaveAsPath();
    // The document as its list holds it (none when it is in no list).
    std::shared_ptr<QRBDocument> listedDocument() const;
    void savedOrNot(const std::optional<foundation::DocumentError>& error, const std::string& name);

    QRBDocument* document_;
    std::shared_ptr<QRBManager> manager_;
    foundation::RunLoop& loop_;
    QPointer<QRBDocumentWindow> window_;
    QRBMainWindowRouting routing_;
    QRBContextsDataSource dataSource_;
    std::unique_ptr<QRBContextsModel> routingsModel_;
    std::unique_ptr<QRBContextsModel> scalingsModel_;
    ui::UndoActions* undoActions_ = nullptr;
    foundation::Dictionary loadedParameters_;
    // The context of the controller's connections to its widgets: they end with it.
    std::unique_ptr<QObject> guard_;
    bool loaded_ = false;
    bool closed_ = false;
    bool settingUp_ = false;  // windowDidLoad runs: reloads wait for its one reload
    bool keepOnTop_ = false;
    int reloadCount_ = 0;
    bool reloading_ = false;           // reloadData runs (and may be giving way to routing)
    bool reloadAgain_ = false;         // reloadData was asked for meanwhile
    bool reloadAgainAsked_ = false;    // the next reloadData runs for one asked for during another
    bool filterChangedAlone_ = false;  // the next reloadData follows a change of the filter alone
    // Set while an expansion is restored: the tree's signals then store nothing.
    bool restoringExpansion_ = false;

    std::vector<foundation::ObserverToken> notifications_;
    foundation::ObservationToken currentPresetToken_;
    foundation::ObservationToken objectsToken_;
    foundation::ObservationToken filterToken_;
    foundation::ObservationToken lockedToken_;
    std::weak_ptr<QRBPreset> observedPreset_;
    bool contextsStale_ = false;     // the data source's contexts are not yet the mapping's
    bool reloadScheduled_ = false;   // contextsChanged set a reload that has not run
    double lastContextsChange_ = 0;  // the run loop's time of the last

    std::unique_ptr<QRBEditingHost> editingHost_;
    std::unique_ptr<QRBPasteboard> pasteboard_;
    std::unique_ptr<QRBMainWindowEditing> editing_;
    std::map<QRBMainWindowEditing::Command, QAction*> editActions_;
    std::map<QRBMainWindowMenus::Command, QAction*> menuActions_;
    foundation::UserDefaults* menuDefaults_ = nullptr;
    std::unique_ptr<QRBParametersController> parametersController_;
    std::unique_ptr<QRBMainWindowToolbar> toolbar_;
    // The parameters window as the monitor's templates reach it (made with the window).
    std::unique_ptr<QRBParametersWindowService> parametersService_;
    mutable std::shared_ptr<Panes> panes_;  // made when first needed (MainWindowPanes.cpp)
};
