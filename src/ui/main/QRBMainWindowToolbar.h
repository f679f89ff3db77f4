#pragma once
// The main window's toolbar beyond routing and the port field (the mappings button, Quick Look,
// Filter, Parameters) and the live plot commands: Quick Look, the Space key in the outline and
// the plots' own keys open and close a plot window for each selected single-value numeric
// action, and keep the outline's selection and the plots in step.
//
// The rules (which items exist, how each is shown, which actions can be plotted, which row a
// plot moves to) are plain functions of QRBMainToolbar, tested without a window. The filter bar
// and the parameters window belong to other parts of the window: their items call hooks, and do
// nothing while no hook is set.
//
// Main thread only.

#include "core/mapping/QRBAction.h"
#include "foundation/Value.h"
#include "ui/plot/QRBLivePlotWindowController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MainWindowController;
class QAction;
class QMenu;
class QRBMappingsController;
class QToolBar;

namespace QRBMainToolbar {
inline constexpr const char* kToolbarIdentifier = "MainToolbar";
inline constexpr const char* kToggleRouting = "Toolbar Toggle Routing";
inline constexpr const char* kOSCInputPort = "Toolbar OSC Input Port";
inline constexpr const char* kMappingsMenu = "Toolbar Mappings Menu";
inline constexpr const char* kQuickLook = "Toolbar Quick Look";
inline constexpr const char* kParameters = "Toolbar Parameters";
inline constexpr const char* kFilter = "Toolbar Filter";
inline constexpr const char* kSeparator = "NSToolbarSeparatorItem";
inline constexpr const char* kSpace = "NSToolbarSpaceItem";
inline constexpr const char* kFlexibleSpace = "NSToolbarFlexibleSpaceItem";
inline constexpr const char* kCustomize = "NSToolbarCustomizeToolbarItem";
inline constexpr const char* kGoRightImage = "NSImageNameGoRightTemplate";
inline constexpr const char* kPauseImage = "ToolbarPauseTemplate";

// What a user may add (the filter is not among them) and what a new window shows.
std::vector<std::string> allowedItemIdentifiers();
std::vector<std::string> defaultItemIdentifiers();

// Customisation: the user shows and hides items from the toolbar's context menu; the set shown
// is saved in the user defaults under kConfigurationKey. Items keep the default order.
inline constexpr const char* kConfigurationKey = "NSToolbar Configuration MainToolbar";
struct CustomisationEntry {
    std::string identifier;
    std::string paletteLabel;
    bool shown = false;
};
// The palette label of an item ("Start & Pause Routing", ...); empty for spaces and unknown ones.
std::string paletteLabel(const std::string& identifier);
// One entry per item that may be added or removed: the allowed items, and the filter only while
// it is shown (it can be removed, not added back).
std::vector<CustomisationEntry> customisationEntries(const std::vector<std::string>& shown);
// The items shown after the user toggles one: removed when shown, else added in its default
// place (an item that is not allowed is not added).
std::vector<std::string> toggledItem(const std::vector<std::string>& shown, const std::string& identifier);
// A saved configuration as read back: unknown and repeated identifiers are dropped, the filter
// stays only when it was kept, the rest take their default order; none when it is no list.
std::optional<std::vector<std::string>> configurationFromValue(const foundation::Value& saved);

// What validation reads.
struct Facts {
    long routingState = 1;
    // Some selected action already shows a plot.
    bool anySelectedPlotted = false;
    // Some selected action can be plotted.
    bool canPlot = false;
    bool parametersVisible = false;
    bool filterBarVisible = false;
};
struct ItemState {
    std::string label;  // empty: unchanged
    std::string image;  // empty: unchanged
    bool pressed = false;
    bool enabled = true;
};
// By the item's command: "toggleRouting:", "showLiveMonitor:", "toggleParameters:",
// "toggleFilterBar:"; anything else is enabled.
ItemState validate(const std::string& command, const Facts& facts);
// "Start" and the go-right image unless routing runs; "Pause" and the pause image while it does.
std::string startRoutingImage(long routingState);

// A single-value action with a numeric value.
bool shouldShowLiveMonitorForAction(const QRBAction* action);
bool shouldEnableLiveMonitorAction(const std::vector<QRBActionPtr>& selected);
// From `from` in the list of visible rows, one step down (direction 1) or up (otherwise) at a time
// to the first row that can be plotted; none when the search runs off either end.
std::optional<size_t> adjacentPlottableRow(const std::vector<QRBActionPtr>& rows, size_t from, int direction);
}  // namespace QRBMainToolbar

class QRBMainWindowToolbar : public QRBLivePlotParent {
public:
    // Hooks of the other parts of the window; unset ones make their items do nothing.
    struct Hooks {
        std::function<void()> toggleFilterBar;
        std::function<bool()> isFilterBarVisible;
        std::function<void()> toggleParameters;
        std::function<bool()> isParametersVisible;
    };

    // Adds the items to the window's toolbar, sets the outlines' Space key, and shows again the
    // plots the document's actions hold.
    explicit QRBMainWindowToolbar(MainWindowController& controller);
    ~QRBMainWindowToolbar() override;
    QRBMainWindowToolbar(const QRBMainWindowToolbar&) = delete;
    QRBMainWindowToolbar& operator=(const QRBMainWindowToolbar&) = delete;

    Hooks& hooks() { return hooks_; }
    QRBMappingsController* mappingsController() const { return mappings_.get(); }
    QAction* quickLookAction() const { return quickLook_; }
    QAction* filterAction() const { return filter_; }
    QAction* parametersAction() const { return parameters_; }
    // The identifiers of the items the toolbar shows, in order.
    std::vector<std::string> itemIdentifiers() const { return shown_; }
    // Shows or hides an item, as the toolbar's context menu does, and saves the configuration.
    void toggleItem(const std::string& identifier);
    // The context menu of the toolbar (the caller's).
    QMenu* customisationMenu();

    // Every item as its rule says.
    void validateToolbarItems();

    // ---- live plots
    // For each selected action: its plot closes when it has one, else a plot opens.
    void showLiveMonitor();
    void showLiveMonitorForItem(const std::shared_ptr<QRBLivePlotWindowController>& plot, const QRBActionPtr& action,
                                bool animate);
    // The action's row becomes the only selection, scrolled into view.
    void selectAction(const QRBActionPtr& action);
    // The plot that a selected action holds (null for none).
    static std::shared_ptr<QRBLivePlotWindowController> plotOf(const QRBActionPtr& action);
    // The plots held by actions of every mapping are made windows of this window; those of the
    // current mapping are shown.
    void reopenPlots();

    // ---- QRBLivePlotParent
    void livePlotControllerWantsAdjacentSelection(QRBLivePlotWindowController& plot, int direction) override;
    void livePlotControllerDidBecomeKey(QRBLivePlotWindowController& plot) override;
    bool keepsWindowsOnTop() const override;
    foundation::NotificationObject windowLevelSender() const override;
    QWidget* parentWindow() const override;
    std::vector<QAction*> documentActions() const override;

private:
    void applyConfiguration();
    QRBMainToolbar::Facts facts() const;
    // The rows the current outline shows (children of collapsed rows are not shown).
    std::vector<QRBActionPtr> visibleRows() const;

    MainWindowController& controller_;
    Hooks hooks_;
    std::unique_ptr<QRBMappingsController> mappings_;
    QPointer<QToolBar> toolbar_;
    QPointer<QAction> quickLook_;
    QPointer<QAction> filter_;
    QPointer<QAction> parameters_;
    std::vector<std::string> shown_;
    // The toolbar's actions of each item (the port has its label and its field).
    std::vector<std::pair<std::string, QPointer<QAction>>> itemActions_;
    std::unique_ptr<QObject> guard_;
};
