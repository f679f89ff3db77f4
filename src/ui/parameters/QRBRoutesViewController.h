#pragma once
// The pane of OSC output: the document's 16 targets above its routes. A target's destination is
// typed, or chosen from a menu of the OSC services Bonjour found nearby and of commonly used
// local addresses; a route's target is chosen from a menu that applies to every selected route.
// Routes are created, deleted (after the in-use warning), edited in the route editor window,
// exported to and imported from ".qroutes" files, and made from dropped or imported layout
// files (".touchosc").
//
// The menus are plain item lists (targetMenuItems, routeTargetItems), tested without a display.
//
// Main thread only.

#include "foundation/NetService.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Observation.h"
#include "ui/kit/ZZDragDropTableView.h"
#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBArrayController.h"
#include "ui/parameters/QRBListPaneSupport.h"

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QSplitter;
class QToolButton;
class QRBParametersTableView;
class QRBRouteEventSource;
class QRBTarget;

// One entry of the target menu.
struct QRBTargetMenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string title;
    // "chooseOSCService:", "chooseTargetSpec:", "delete:"; empty for a header.
    std::string action;
    std::shared_ptr<foundation::NetService> service;
    // The address a commonly used entry stands for.
    std::string address;
    // Shown right-aligned after the title ("UDP", "TCP").
    std::string protocolText;
    unsigned indentationLevel = 0;
    bool small = false;
    bool bold = false;
    // "\b": backspace without modifiers.
    std::string keyEquivalent;
};

// The routes of the document, for the pane's array controller.
class QRBRoutesContent : public QRBArrayContent {
public:
    explicit QRBRoutesContent(std::weak_ptr<QRBManager> manager) : manager_(std::move(manager)) {}
    std::vector<foundation::ObjectPtr> contentObjects() const override;
    void insertContentObject(const foundation::ObjectPtr& object, size_t index) override;
    void removeContentObjectAtIndex(size_t index) override;
    bool acceptsObject(const foundation::Object& object) const override;
    foundation::ObjectPtr newContentObject() const override;
    std::vector<foundation::ObjectPtr> sortedObjects(
        std::vector<foundation::ObjectPtr> objects,
        const std::vector<foundation::SortDescriptorPtr>& descriptors) const override;
    std::vector<foundation::SortDescriptorPtr> contentSortDescriptors() const override;
    void setContentSortDescriptors(const std::vector<foundation::SortDescriptorPtr>& descriptors) override;

private:
    std::weak_ptr<QRBManager> manager_;
};

class QRBTargetsTableModel : public QAbstractTableModel {
public:
    static constexpr const char* kIdentifierColumn = "identifier";
    static constexpr const char* kDefaultColumn = "default";
    static constexpr const char* kTargetSpecColumn = "targetSpec";
    static constexpr const char* kMemoColumn = "memo";
    static const std::vector<std::string>& columns();

    explicit QRBTargetsTableModel(std::weak_ptr<QRBManager> manager, QObject* parent = nullptr);
    int columnOf(const std::string& identifier) const;
    std::shared_ptr<QRBTarget> targetAtRow(int row) const;
    // The objectValue of the data source: the slot number, the default flag; null elsewhere.
    foundation::Value objectValue(const std::string& column, int row) const;
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Why a typed target address cannot be used (no host, no port, a port beyond 65535, a
    // transport other than UDP and TCP); none when it can. An empty text clears the target.
    static std::optional<std::string> refusalOfTargetSpec(const std::string& text);
    // Told of a typed address that was refused (the target keeps the one it had).
    std::function<void(const std::string& text, const std::string& reason)> targetSpecRefused;

private:
    std::weak_ptr<QRBManager> manager_;
};

// The routes as the list model shows them: the target pop-up, the address and the arguments
// (edited in the route editor, not in their cells) and the memo; every column sorts by its key.
class QRBRoutesTableModel : public QRBListTableModel {
public:
    static constexpr const char* kTargetIdentifierColumn = "targetIdentifier";
    static constexpr const char* kRewriteAddressColumn = "rewriteAddress";
    static constexpr const char* kArgumentsRewriteColumn = "argumentsRewrite";
    static constexpr const char* kMemoColumn = "memo";

    QRBRoutesTableModel(QRBArrayController& routes, std::weak_ptr<QRBManager> manager, QObject* parent = nullptr);
    std::shared_ptr<QRBRouteEventSource> routeAtRow(int row) const;
};

class QRBRoutesViewController : public ParametersArrayViewController, public ZZDragDropTableViewDelegate {
public:
    static constexpr const char* kIdentifier = "QRBRoutesViewController";
    static constexpr const char* kNearbyServices = "Nearby OSC Services";
    static constexpr const char* kNoServiceFound = "No OSC service found";
    static constexpr const char* kCommonlyUsed = "Commonly Used";
    static constexpr const char* kClearTarget = "Clear Target";
    static constexpr const char* kLocalDomain = "local.";
    // The domain of the cloud service's wide-area Bonjour.
    static constexpr const char* kCloudDomain = "members.btmm.icloud.com";
    static constexpr const char* kChooseServiceAction = "chooseOSCService:";
    static constexpr const char* kChooseTargetSpecAction = "chooseTargetSpec:";
    static constexpr const char* kExportAction = "exportOSCRoutes:";
    static constexpr int kImportFromFileTag = 1001;
    // Undo names.
    static constexpr const char* kCreateRoute = "Create OSC Routing";
    static constexpr const char* kDeleteRoute = "Delete OSC Routing";
    static constexpr const char* kResetTarget = "Reset OSC Target";
    static constexpr const char* kSetDefaultTarget = "Set Default OSC Target";
    static constexpr const char* kSetRouteTarget = "Set OSC Routing Target";
    static constexpr const char* kSetTargetService = "Set OSC Target Service";
    static constexpr const char* kSetTargetURL = "Set OSC Target URL";
    static constexpr const char* kTargetRefusedFormat = "\u201c%s\u201d cannot be an OSC target.";
    static constexpr const char* kImportRoutes = "Import OSC Routings";
    static constexpr const char* kEditRouteMemo = "Edit OSC Routing Memo";
    static constexpr const char* kImportTitle = "Import OSC Routings...";
    static constexpr const char* kExportTitle = "Export OSC Routings...";

    // The target menu for these services, as the pane rebuilds it each time it opens.
    static std::vector<QRBTargetMenuItem> targetMenuItems(
        const std::vector<std::shared_ptr<foundation::NetService>>& services);
    static std::string serviceTitle(const foundation::NetService& service);
    // The route target menu: (tag, title) — the local target, the default one, then each slot.
    static std::vector<std::pair<int64_t, std::string>> routeTargetItems(const QRBManager& manager);

    explicit QRBRoutesViewController(QRBParametersController& parameters, QWidget* parent = nullptr);
    ~QRBRoutesViewController() override;

    std::shared_ptr<foundation::UndoManager> undoManager() const override;
    void newEventSource() override;
    void deleteSelection() override;
    bool validateCommand(const std::string& command) const override;
    void windowWillClose() override;

    QRBArrayController& routesController() { return routes_; }
    QRBParametersTableView* oscTargetsTableView() const { return targetsView_; }
    QRBParametersTableView* oscRoutesTableView() const { return routesView_; }
    QRBTargetsTableModel* targetsModel() const { return targetsModel_; }
    QRBRoutesTableModel* routesModel() const { return routesModel_; }
    QSplitter* splitView() const { return splitView_; }
    QToolButton* importButton() const { return importButton_; }

    std::shared_ptr<QRBTarget> selectedTarget() const;
    std::vector<std::shared_ptr<QRBRouteEventSource>> selectedRoutes() const;
    bool targetsTableIsFirstResponder() const;

    // ---- targets
    // Makes the row's target the default one.
    void setDefaultTargetAtRow(int row);
    // Rebuilds the menu of the target at `row` (selecting the row); the menu is the caller's.
    QMenu* targetMenuForRow(int row);
    void chooseOSCService(const std::shared_ptr<foundation::NetService>& service);
    void chooseTargetSpec(const std::string& address);
    void resetSelectedTarget();

    // ---- routes
    // The row's target menu: choosing an item retargets that route and every selected one.
    QMenu* routeTargetMenuForRow(int row);
    // The position of the route's target in that menu.
    int routeTargetPositionForRow(int row) const;
    void setRouteTargetPosition(int row, int position);
    bool multipleItemChangeOccured() const { return multipleItemChangeOccured_; }
    // Whether a click may change the routes' selection now (false once after a target choice).
    bool routesTableShouldSelectRow();
    void showOSCRouteEditor(bool userInitiated);

    // ---- files
    // tag kImportFromFileTag asks for a file; any other imports `path`.
    void importOSCRoutes(int tag, const std::string& path = {});
    void exportOSCRoutes();
    // Adds the file's routes, sorted as the table is, after the others; false when none came.
    // `error` tells why a routes file gave none.
    // `notice`: what the import left out, for the user (empty when nothing).
    bool importFile(const std::string& path, std::string* error = nullptr, std::string* notice = nullptr);
    bool acceptFilenameDrag(const std::string& path) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildInterface();
    void observeModel();
    void selectionChanged();
    void refreshTables();
    void reportImportError(const std::string& text);
    void reportImportNotice(const std::string& text);
    QMenu* makeTargetMenu(const std::vector<QRBTargetMenuItem>& items);

    QRBRoutesContent content_;
    QRBArrayController routes_;
    QRBTargetsTableModel* targetsModel_ = nullptr;
    QRBRoutesTableModel* routesModel_ = nullptr;
    QRBParametersTableView* targetsView_ = nullptr;
    QRBParametersTableView* routesView_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QToolButton* importButton_ = nullptr;
    bool multipleItemChangeOccured_ = false;
    bool syncingSelection_ = false;
    std::vector<foundation::ObservationToken> observations_;
    foundation::ObserverToken routeChanges_;
};
