#include "ui/parameters/QRBRoutesViewController.h"

#include "core/osc/QRBTarget.h"
#include "core/osc/QRBTransport.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/UndoScope.h"
#include "ui/kit/ZZAlert.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBRoutesExchange.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

using ui::scopeFor;

namespace {

constexpr int kTargetsMinimumHeight = 96;
constexpr int kTargetsMaximumHeight = 343;
constexpr int kRoutesMinimumHeight = 120;
// The width of the arrow at a destination cell's right end that opens the target menu.
constexpr int kMenuArrowWidth = 18;

struct CommonTarget {
    const char* address;
    const char* application;
};
constexpr CommonTarget kCommonTargets[] = {
    {"localhost:1234", " (VDMX)"},
    {"localhost:3819", " (Ardour)"},
    {"localhost:9000", " (Max/MSP or Pure Data)"},
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The routes table: a click on a route's target opens the target menu without touching the
// selection, so that the choice can apply to every selected route.
class RoutesTableView : public QRBParametersTableView {
public:
    RoutesTableView(QRBRoutesViewController& pane, QWidget* parent) : QRBParametersTableView(parent), pane_(pane) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        const int targetColumn = pane_.routesModel()->columnOf(QRBRoutesTableModel::kTargetIdentifierColumn);
        if (event->button() == Qt::LeftButton && index.isValid() && index.column() == targetColumn) {
            if (!selectionModel()->isRowSelected(index.row(), {})) QRBParametersTableView::mousePressEvent(event);
            if (QMenu* menu = pane_.routeTargetMenuForRow(index.row())) {
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(viewport()->mapToGlobal(visualRect(index).bottomLeft()));
            }
            return;
        }
        QRBParametersTableView::mousePressEvent(event);
    }
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
        if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
            !pane_.routesTableShouldSelectRow())
            return QItemSelectionModel::NoUpdate;
        return QRBParametersTableView::selectionCommand(index, event);
    }

private:
    QRBRoutesViewController& pane_;
};

// The targets table: the arrow at a destination cell's end, or the context menu, opens the
// target menu.
class TargetsTableView : public QRBParametersTableView {
public:
    TargetsTableView(QRBRoutesViewController& pane, QWidget* parent) : QRBParametersTableView(parent), pane_(pane) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        const int specColumn = pane_.targetsModel()->columnOf(QRBTargetsTableModel::kTargetSpecColumn);
        if (event->button() == Qt::LeftButton && index.isValid() && index.column() == specColumn &&
            event->position().x() >= visualRect(index).right() - kMenuArrowWidth) {
            popUp(index);
            return;
        }
        QRBParametersTableView::mousePressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid()) popUp(index);
    }
    void paintEvent(QPaintEvent* event) override {
        QRBParametersTableView::paintEvent(event);
        // The arrow of the destination cells' menus.
        QPainter painter(viewport());
        const int specColumn = pane_.targetsModel()->columnOf(QRBTargetsTableModel::kTargetSpecColumn);
        painter.setPen(palette().color(QPalette::Text));
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QRect cell = visualRect(model()->index(row, specColumn));
            if (!cell.isValid() || !viewport()->rect().intersects(cell)) continue;
            const QRect arrow(cell.right() - kMenuArrowWidth + 4, cell.top(), kMenuArrowWidth - 6, cell.height());
            painter.drawText(arrow, Qt::AlignCenter, QString::fromUtf8("\u25BE"));
        }
    }

private:
    void popUp(const QModelIndex& index) {
        if (QMenu* menu = pane_.targetMenuForRow(index.row())) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(viewport()->mapToGlobal(visualRect(index).bottomLeft()));
        }
    }

    QRBRoutesViewController& pane_;
};

}  // namespace

// ---- the routes as content ---------------------------------------------------------------------

std::vector<foundation::ObjectPtr> QRBRoutesContent::contentObjects() const {
    std::vector<foundation::ObjectPtr> objects;
    if (auto manager = manager_.lock())
        for (const QRBEventSourcePtr& route : manager->oscRoutes()) objects.push_back(route);
    return objects;
}

void QRBRoutesContent::insertContentObject(const foundation::ObjectPtr& object, size_t index) {
    auto manager = manager_.lock();
    auto route = std::dynamic_pointer_cast<QRBRouteEventSource>(object);
    if (manager && route) manager->insertObject(route, std::min(index, manager->countOfOscRoutes()));
}

void QRBRoutesContent::removeContentObjectAtIndex(size_t index) {
    if (auto manager = manager_.lock(); manager && index < manager->countOfOscRoutes())
        manager->removeObjectFromOscRoutesAtIndex(index);
}

bool QRBRoutesContent::acceptsObject(const foundation::Object& object) const {
    return dynamic_cast<const QRBRouteEventSource*>(&object) != nullptr;
}

foundation::ObjectPtr QRBRoutesContent::newContentObject() const { return std::make_shared<QRBRouteEventSource>(); }

std::vector<foundation::ObjectPtr> QRBRoutesContent::sortedObjects(
    std::vector<foundation::ObjectPtr> objects, const std::vector<foundation::SortDescriptorPtr>& descriptors) const {
    std::vector<QRBEventSourcePtr> routes;
    for (const foundation::ObjectPtr& object : objects)
        if (auto route = std::dynamic_pointer_cast<QRBEventSource>(object)) routes.push_back(route);
    std::vector<foundation::ObjectPtr> sorted;
    for (const QRBEventSourcePtr& route : QRBRouteEventSource::sortedRoutes(routes, descriptors))
        sorted.push_back(route);
    return sorted;
}

std::vector<foundation::SortDescriptorPtr> QRBRoutesContent::contentSortDescriptors() const {
    auto manager = manager_.lock();
    return manager ? manager->oscRoutesSortDescriptors() : std::vector<foundation::SortDescriptorPtr>{};
}

void QRBRoutesContent::setContentSortDescriptors(const std::vector<foundation::SortDescriptorPtr>& descriptors) {
    if (auto manager = manager_.lock()) manager->setOscRoutesSortDescriptors(descriptors);
}

// ---- targets table ----------------------------------------------------------------------------

const std::vector<std::string>& QRBTargetsTableModel::columns() {
    static const std::vector<std::string> list = {kIdentifierColumn, kDefaultColumn, kTargetSpecColumn, kMemoColumn};
    return list;
}

QRBTargetsTableModel::QRBTargetsTableModel(std::weak_ptr<QRBManager> manager, QObject* parent)
    : QAbstractTableModel(parent), manager_(std::move(manager)) {}

int QRBTargetsTableModel::columnOf(const std::string& identifier) const {
    const auto& list = columns();
    const auto at = std::find(list.begin(), list.end(), identifier);
    return at == list.end() ? -1 : static_cast<int>(at - list.begin());
}

std::shared_ptr<QRBTarget> QRBTargetsTableModel::targetAtRow(int row) const {
    auto manager = manager_.lock();
    if (!manager || row < 0 || row >= static_cast<int>(manager->oscTargets().size())) return nullptr;
    return manager->oscTargets()[static_cast<size_t>(row)];
}

foundation::Value QRBTargetsTableModel::objectValue(const std::string& column, int rowIndex) const {
    FND_PARAMETER_ASSERT(rowIndex >= 0);
    auto manager = manager_.lock();
    if (!manager) return {};
    const QRBTargetPtr target = targetAtRow(rowIndex);
    const long index = target ? manager->indexOfTarget(target) : QRBManager::kNotFound;
    if (index == QRBManager::kNotFound || index < 0) FND_INTERNAL_ERROR("invalid target index");
    if (column == kIdentifierColumn) return foundation::Value(index + 1);
    if (column == kDefaultColumn) return foundation::Value(index == manager->defaultTargetIndex());
    return {};
}

std::optional<std::string> QRBTargetsTableModel::refusalOfTargetSpec(const std::string& text) {
    std::string error;
    const std::optional<QRBTarget::Spec> spec = QRBTarget::parseTargetSpec(text, &error);
    if (!spec) return error.empty() ? std::string(kQRBOSCAddressNeedsHostAndPort) : error;
    if (spec->port <= 0 || spec->port > 65535)
        return std::string("The port number must be between 1 and 65535.\n") + kQRBOSCAddressNeedsHostAndPort;
    return std::nullopt;
}

void QRBTargetsTableModel::reload() {
    beginResetModel();
    endResetModel();
}

int QRBTargetsTableModel::rowCount(const QModelIndex& parent) const {
    auto manager = manager_.lock();
    return parent.isValid() || !manager ? 0 : static_cast<int>(manager->oscTargets().size());
}

int QRBTargetsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns().size());
}

QVariant QRBTargetsTableModel::data(const QModelIndex& index, int role) const {
    const QRBTargetPtr target = targetAtRow(index.row());
    if (!target || index.column() < 0) return {};
    const std::string& column = columns()[static_cast<size_t>(index.column())];
    if (column == kIdentifierColumn) {
        if (role == Qt::DisplayRole) return static_cast<int>(*objectValue(column, index.row()).integerValue());
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    } else if (column == kDefaultColumn) {
        if (role == Qt::CheckStateRole)
            return objectValue(column, index.row()).boolValue().value_or(false) ? Qt::Checked : Qt::Unchecked;
    } else if (column == kTargetSpecColumn) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) return qs(target->targetSpec().value_or(""));
        if (role == Qt::ToolTipRole) return QObject::tr("Type a destination, or click the arrow for nearby services");
    } else if (column == kMemoColumn) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) return qs(target->memo().value_or(""));
    }
    return {};
}

QVariant QRBTargetsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columns().size()))
        return {};
    static const char* titles[] = {"#", "Default", "Destination", "Memo"};
    return QObject::tr(titles[section]);
}

Qt::ItemFlags QRBTargetsTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    const std::string& column = columns()[static_cast<size_t>(index.column())];
    if (column == kDefaultColumn) flags |= Qt::ItemIsUserCheckable;
    if (column == kTargetSpecColumn || column == kMemoColumn) flags |= Qt::ItemIsEditable;
    return flags;
}

bool QRBTargetsTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    auto manager = manager_.lock();
    const QRBTargetPtr target = targetAtRow(index.row());
    if (!manager || !target) return false;
    const std::string& column = columns()[static_cast<size_t>(index.column())];
    if (column == kDefaultColumn && role == Qt::CheckStateRole) {
        // Whatever the value: a click on a ticked box leaves it ticked.
        const long slot = manager->indexOfTarget(target);
        if (slot == QRBManager::kNotFound || slot < 0) FND_INTERNAL_ERROR("invalid target index");
        auto scope = scopeFor(manager->undoManager(), QRBRoutesViewController::kSetDefaultTarget);
        manager->setDefaultTargetIndex(slot);
        scope.reset();
        reload();
        return true;
    }
    if (role != Qt::EditRole) return false;
    const std::string text = value.toString().trimmed().toStdString();
    if (column == kTargetSpecColumn) {
        if (text == target->targetSpec().value_or("")) return false;
        if (!text.empty())
            if (std::optional<std::string> refusal = refusalOfTargetSpec(text)) {
                if (targetSpecRefused) targetSpecRefused(text, *refusal);
                return false;
            }
        auto scope = scopeFor(manager->undoManager(), QRBRoutesViewController::kSetTargetURL);
        target->setTargetSpec(text.empty() ? std::nullopt : std::optional<std::string>(text));
    } else if (column == kMemoColumn) {
        auto scope = scopeFor(manager->undoManager(), QRBTarget::kEditMemoActionName);
        target->setMemo(text.empty() ? std::nullopt : std::optional<std::string>(text));
    } else {
        return false;
    }
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
    return true;
}

// ---- routes table -----------------------------------------------------------------------------

namespace {

std::vector<QRBListTableModel::Column> routeColumns(const std::weak_ptr<QRBManager>& manager) {
    using Model = QRBRoutesTableModel;
    const auto route = [](const foundation::ObjectPtr& object) {
        return std::dynamic_pointer_cast<QRBRouteEventSource>(object);
    };
    const auto shown = [](int role) {
        return role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole;
    };
    const QString editorHint = QObject::tr("Double-click to edit in the route editor");
    return {
        {Model::kTargetIdentifierColumn, QObject::tr("Target"), Model::kTargetIdentifierColumn,
         [=](const foundation::ObjectPtr& object, int role) -> QVariant {
             const QRBRouteEventSourcePtr r = route(object);
             auto owner = manager.lock();
             if (!r || !shown(role) || !owner) return {};
             for (const auto& [tag, title] : QRBRoutesViewController::routeTargetItems(*owner))
                 if (tag == r->targetIdentifier()) return qs(title + " \u25BE");
             return qs(std::to_string(r->targetIdentifier() + 1) + " \u25BE");
         },
         nullptr},
        {Model::kRewriteAddressColumn, QObject::tr("Address"), Model::kRewriteAddressColumn,
         [=](const foundation::ObjectPtr& object, int role) -> QVariant {
             const QRBRouteEventSourcePtr r = route(object);
             if (!r || !shown(role)) return {};
             return role == Qt::ToolTipRole ? editorHint : qs(r->rewriteAddress().value_or(""));
         },
         nullptr},
        {Model::kArgumentsRewriteColumn, QObject::tr("Arguments"), Model::kArgumentsRewriteColumn,
         [=](const foundation::ObjectPtr& object, int role) -> QVariant {
             const QRBRouteEventSourcePtr r = route(object);
             if (!r || !shown(role)) return {};
             return role == Qt::ToolTipRole ? editorHint : qs(r->argumentsRewrite());
         },
         nullptr},
        {Model::kMemoColumn, QObject::tr("Memo"), Model::kMemoColumn,
         [=](const foundation::ObjectPtr& object, int role) -> QVariant {
             const QRBRouteEventSourcePtr r = route(object);
             if (!r || !shown(role)) return {};
             return qs(r->memo().value_or(""));
         },
         [=](const foundation::ObjectPtr& object, const QVariant& value) {
             const QRBRouteEventSourcePtr r = route(object);
             if (!r) return false;
             const std::string text = value.toString().toStdString();
             auto owner = manager.lock();
             auto scope = scopeFor(owner ? owner->undoManager() : nullptr, QRBRoutesViewController::kEditRouteMemo);
             r->setMemo(text.empty() ? std::nullopt : std::optional<std::string>(text));
             return true;
         }},
    };
}

}  // namespace

QRBRoutesTableModel::QRBRoutesTableModel(QRBArrayController& routes, std::weak_ptr<QRBManager> manager, QObject* parent)
    : QRBListTableModel(routes, routeColumns(manager), parent) {}

std::shared_ptr<QRBRouteEventSource> QRBRoutesTableModel::routeAtRow(int row) const {
    return std::dynamic_pointer_cast<QRBRouteEventSource>(objectAtRow(row));
}

// ---- menus ------------------------------------------------------------------------------------

std::string QRBRoutesViewController::serviceTitle(const foundation::NetService& service) {
    if (service.domain() == kLocalDomain) return service.name();
    if (service.domain().find(kCloudDomain) != std::string::npos) return service.name() + " (iCloud)";
    return service.name() + " (" + service.domain() + ")";
}

std::vector<QRBTargetMenuItem> QRBRoutesViewController::targetMenuItems(
    const std::vector<std::shared_ptr<foundation::NetService>>& services) {
    std::vector<QRBTargetMenuItem> items;
    auto header = [&](const char* title) {
        QRBTargetMenuItem item;
        item.title = title;
        item.small = true;
        items.push_back(item);
    };
    auto separator = [&] {
        QRBTargetMenuItem item;
        item.kind = QRBTargetMenuItem::Kind::Separator;
        items.push_back(item);
    };
    header(kNearbyServices);
    for (const auto& service : services) {
        if (!service) continue;
        QRBTargetMenuItem item;
        item.title = serviceTitle(*service) + "\t";
        item.action = kChooseServiceAction;
        item.service = service;
        item.small = true;
        item.indentationLevel = 1;
        if (service->type().find("udp") != std::string::npos)
            item.protocolText = "UDP";
        else if (service->type().find("tcp") != std::string::npos)
            item.protocolText = "TCP";
        items.push_back(item);
    }
    if (services.empty()) {
        QRBTargetMenuItem item;
        item.title = kNoServiceFound;
        item.small = true;
        item.indentationLevel = 1;
        items.push_back(item);
    }
    separator();
    header(kCommonlyUsed);
    for (const CommonTarget& common : kCommonTargets) {
        QRBTargetMenuItem item;
        item.title = std::string(common.address) + common.application;
        item.action = kChooseTargetSpecAction;
        item.address = common.address;
        item.small = true;
        item.indentationLevel = 1;
        items.push_back(item);
    }
    separator();
    QRBTargetMenuItem clear;
    clear.title = kClearTarget;
    clear.action = ParametersViewController::kDelete;
    clear.small = true;
    clear.bold = true;
    clear.keyEquivalent = "\b";
    clear.indentationLevel = 1;
    items.push_back(clear);
    return items;
}

std::vector<std::pair<int64_t, std::string>> QRBRoutesViewController::routeTargetItems(const QRBManager& manager) {
    std::vector<std::pair<int64_t, std::string>> items;
    items.emplace_back(QRBManager::kDefaultTargetIdentifier, "Default");
    items.emplace_back(QRBManager::kLocalTargetIdentifier, "Local");
    for (size_t i = 0; i < manager.oscTargets().size(); ++i) {
        std::string title = std::to_string(i + 1);
        if (auto spec = manager.oscTargets()[i]->targetSpec()) title += "  " + *spec;
        items.emplace_back(static_cast<int64_t>(i), title);
    }
    return items;
}

// ---- the pane ---------------------------------------------------------------------------------

QRBRoutesViewController::QRBRoutesViewController(QRBParametersController& parameters, QWidget* parent)
    : ParametersArrayViewController(parameters, kIdentifier, parent),
      content_(parameters.oscManager()),
      routes_(content_) {
    setObjectArrayController(&routes_);
    buildInterface();
    observeModel();
    if (defaults().boolForKey(QRBRouteEditorController::kWindowIsVisibleKey)) showOSCRouteEditor(false);
}

QRBRoutesViewController::~QRBRoutesViewController() {
    routes_.setChangeHandler(nullptr);
    observations_.clear();
}

void QRBRoutesViewController::buildInterface() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    splitView_ = new QSplitter(Qt::Vertical, this);
    splitView_->setObjectName("splitView");
    splitView_->setChildrenCollapsible(false);
    splitView_->setHandleWidth(1);
    layout->addWidget(splitView_, 1);

    targetsModel_ = new QRBTargetsTableModel(oscManager(), this);
    // A typed address that cannot be used is not taken: the target keeps its address, and the
    // user is told why (after the cell's editor has closed).
    targetsModel_->targetSpecRefused = [this](const std::string& text, const std::string& reason) {
        QTimer::singleShot(0, this, [this, text, reason] {
            ZZAlert alert(window());
            alert.setObjectName("targetRefusedAlert");
            alert.setMessageText(foundation::format(kTargetRefusedFormat, text.c_str()));
            alert.setInformativeText(reason);
            alert.addButtonWithTitle("OK");
            alert.runModal();
        });
    };
    targetsView_ = new TargetsTableView(*this, splitView_);
    targetsView_->setObjectName("oscTargetsTableView");
    targetsView_->setModel(targetsModel_);
    targetsView_->setSelectionMode(QAbstractItemView::SingleSelection);
    targetsView_->setMinimumHeight(kTargetsMinimumHeight);
    targetsView_->setMaximumHeight(kTargetsMaximumHeight);
    targetsView_->horizontalHeader()->setSectionResizeMode(
        targetsModel_->columnOf(QRBTargetsTableModel::kTargetSpecColumn), QHeaderView::Stretch);
    targetsView_->setColumnWidth(targetsModel_->columnOf(QRBTargetsTableModel::kIdentifierColumn), 32);
    targetsView_->setColumnWidth(targetsModel_->columnOf(QRBTargetsTableModel::kDefaultColumn), 60);
    targetsView_->setColumnWidth(targetsModel_->columnOf(QRBTargetsTableModel::kMemoColumn), 160);
    targetsView_->verticalHeader()->setDefaultSectionSize(20);
    if (auto manager = oscManager()) targetsView_->undoSuspension().setUndoManager(manager->undoManager());
    // Delete clears the chosen target; the clipboard commands are the routes' only.
    attachCommandsTo(*targetsView_, {kDelete});
    splitView_->addWidget(targetsView_);

    auto* routesBox = new QWidget(splitView_);
    auto* routesLayout = new QVBoxLayout(routesBox);
    routesLayout->setContentsMargins(0, 6, 0, 0);
    routesModel_ = new QRBRoutesTableModel(routes_, oscManager(), this);
    routesView_ = new RoutesTableView(*this, routesBox);
    routesView_->setObjectName("oscRoutesTableView");
    routesView_->setModel(routesModel_);
    routesView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    routesView_->horizontalHeader()->setSectionResizeMode(
        routesModel_->columnOf(QRBRoutesTableModel::kRewriteAddressColumn), QHeaderView::Stretch);
    routesView_->setColumnWidth(routesModel_->columnOf(QRBRoutesTableModel::kTargetIdentifierColumn), 220);
    routesView_->setColumnWidth(routesModel_->columnOf(QRBRoutesTableModel::kArgumentsRewriteColumn), 140);
    routesView_->setColumnWidth(routesModel_->columnOf(QRBRoutesTableModel::kMemoColumn), 120);
    routesView_->verticalHeader()->setDefaultSectionSize(20);
    routesView_->setDropDelegate(this);
    routesView_->setMinimumHeight(kRoutesMinimumHeight);
    if (auto manager = oscManager()) routesView_->undoSuspension().setUndoManager(manager->undoManager());
    attachCommandsTo(*routesView_);
    routesLayout->addWidget(routesView_, 1);
    // The sort the document keeps shows on the header. The indicator is set before sorting is
    // enabled, which sorts by it at once: the document's own order must not be replaced.
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    if (!routes_.sortDescriptors().empty()) {
        sortColumn = routesModel_->columnOf(routes_.sortDescriptors().front()->key());
        if (!routes_.sortDescriptors().front()->ascending()) sortOrder = Qt::DescendingOrder;
    }
    routesView_->horizontalHeader()->setSortIndicator(sortColumn, sortOrder);
    routesView_->horizontalHeader()->setSortIndicatorShown(true);
    routesView_->setSortingEnabled(true);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    const auto [add, remove] = makeAddRemoveButtons(routesBox, "newRouteButton", tr("New OSC routing"),
                                                    "deleteRouteButton", tr("Delete the selected OSC routings"),
                                                    [this] { routesView_->setFocus(Qt::OtherFocusReason); });
    auto* edit = new QPushButton(tr("Edit Routing..."), routesBox);
    edit->setObjectName("editRouteButton");
    connect(edit, &QPushButton::clicked, this, [this] { showOSCRouteEditor(true); });
    importButton_ = new QToolButton(routesBox);
    importButton_->setObjectName("importButton");
    importButton_->setText(tr("Import"));
    importButton_->setPopupMode(QToolButton::InstantPopup);
    auto* importMenu = new QMenu(importButton_);
    QAction* fromFile = importMenu->addAction(tr(kImportTitle));
    fromFile->setData(kImportFromFileTag);
    connect(fromFile, &QAction::triggered, this, [this] { importOSCRoutes(kImportFromFileTag); });
    importButton_->setMenu(importMenu);
    auto* exportButton = new QPushButton(tr("Export..."), routesBox);
    exportButton->setObjectName("exportButton");
    connect(exportButton, &QPushButton::clicked, this, [this] {
        if (validateCommand(kExportAction)) exportOSCRoutes();
    });
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(8);
    buttons->addWidget(edit);
    buttons->addStretch(1);
    buttons->addWidget(importButton_);
    buttons->addWidget(exportButton);
    routesLayout->addLayout(buttons);
    splitView_->addWidget(routesBox);
    // The routes grow first; the targets keep their height between their limits.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({200, 300});

    connect(routesView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncingSelection_) return;
        std::set<size_t> rows;
        for (const QModelIndex& index : routesView_->selectionModel()->selectedRows())
            rows.insert(static_cast<size_t>(index.row()));
        syncingSelection_ = true;
        routes_.setSelectionIndexes(rows);
        syncingSelection_ = false;
        selectionChanged();
    });
    connect(routesView_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const std::string& column = routesModel_->columns()[static_cast<size_t>(index.column())].identifier;
        // The address and the arguments are edited in the route editor, not in the cell.
        if (column == QRBRoutesTableModel::kRewriteAddressColumn ||
            column == QRBRoutesTableModel::kArgumentsRewriteColumn)
            showOSCRouteEditor(true);
    });
    routes_.setChangeHandler([this] {
        if (syncingSelection_) return;
        // The table follows the controller: its rows and its selection.
        syncingSelection_ = true;
        routesModel_->reload();
        const QItemSelection selection = rowRangesSelection(*routesModel_, routes_.selectionIndexes());
        routesView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        if (!selection.isEmpty())
            routesView_->selectionModel()->setCurrentIndex(selection.front().topLeft(), QItemSelectionModel::NoUpdate);
        syncingSelection_ = false;
        selectionChanged();
    });
}

void QRBRoutesViewController::observeModel() {
    auto manager = oscManager();
    if (!manager) return;
    observations_.push_back(manager->addObserver(QRBManager::kOscRoutesKey, [this](const foundation::KeyValueChange&) {
        followModelChange(&routes_, [this] { routes_.contentDidChange(); });
    }));
    observations_.push_back(manager->addObserver(
        "defaultTargetIndex", [this](const foundation::KeyValueChange&) { targetsModel_->reload(); }));
    for (size_t row = 0; row < manager->oscTargets().size(); ++row)
        for (const char* key : {QRBTarget::kTargetSpecKey, QRBTarget::kConfiguredKey, QRBTarget::kMemoKey})
            observations_.push_back(
                manager->oscTargets()[row]->addObserver(key, [this, row](const foundation::KeyValueChange&) {
                    emit targetsModel_->dataChanged(
                        targetsModel_->index(static_cast<int>(row), 0),
                        targetsModel_->index(static_cast<int>(row), targetsModel_->columnCount() - 1));
                    routesView_->viewport()->update();
                }));
    routeChanges_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kQRBEventSourceChangedNotification, foundation::NotificationObject(manager.get()),
        [this](const foundation::Notification&) { routesView_->viewport()->update(); });
}

void QRBRoutesViewController::selectionChanged() {
    // The editor always edits the selected route (none for several).
    QRBRouteEditorController& editor = parametersController().routeEditor();
    editor.setContentObject(nullptr);
    const std::vector<QRBRouteEventSourcePtr> selected = selectedRoutes();
    if (selected.size() == 1) editor.setContentObject(selected.front());
}

void QRBRoutesViewController::refreshTables() {
    targetsView_->viewport()->update();
    routesView_->viewport()->update();
}

void QRBRoutesViewController::changeEvent(QEvent* event) {
    // Undo and redo from another window change what the cells show.
    if (event->type() == QEvent::ActivationChange) refreshTables();
    ParametersArrayViewController::changeEvent(event);
}

std::shared_ptr<foundation::UndoManager> QRBRoutesViewController::undoManager() const {
    auto manager = oscManager();
    return manager ? manager->undoManager() : nullptr;
}

bool QRBRoutesViewController::targetsTableIsFirstResponder() const {
    const QWidget* focus = window() ? window()->focusWidget() : nullptr;
    for (const QWidget* w = focus; w; w = w->parentWidget())
        if (w == targetsView_) return true;
    return false;
}

std::shared_ptr<QRBTarget> QRBRoutesViewController::selectedTarget() const {
    const QModelIndexList rows = targetsView_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    return targetsModel_->targetAtRow(rows.front().row());
}

std::vector<QRBRouteEventSourcePtr> QRBRoutesViewController::selectedRoutes() const {
    std::vector<QRBRouteEventSourcePtr> routes;
    for (const foundation::ObjectPtr& object : routes_.selectedObjects())
        if (auto route = std::dynamic_pointer_cast<QRBRouteEventSource>(object)) routes.push_back(route);
    return routes;
}

void QRBRoutesViewController::newEventSource() {
    routesView_->setFocus(Qt::OtherFocusReason);
    auto scope = scopeFor(undoManager(), kCreateRoute);
    ParametersArrayViewController::newEventSource();
}

void QRBRoutesViewController::deleteSelection() {
    if (targetsTableIsFirstResponder()) {
        resetSelectedTarget();
        return;
    }
    auto scope = scopeFor(undoManager(), kDeleteRoute);
    ParametersArrayViewController::deleteSelection();
}

bool QRBRoutesViewController::validateCommand(const std::string& command) const {
    if (command == kDelete && targetsTableIsFirstResponder()) {
        const QRBTargetPtr target = selectedTarget();
        return target && target->isConfigured();
    }
    if (command == kExportAction) return routes_.count() > 0;
    return ParametersArrayViewController::validateCommand(command);
}

void QRBRoutesViewController::windowWillClose() { parametersController().routeEditor().close(); }

// ---- targets ----------------------------------------------------------------------------------

void QRBRoutesViewController::setDefaultTargetAtRow(int row) {
    const int column = targetsModel_->columnOf(QRBTargetsTableModel::kDefaultColumn);
    targetsModel_->setData(targetsModel_->index(row, column), Qt::Checked, Qt::CheckStateRole);
}

QMenu* QRBRoutesViewController::makeTargetMenu(const std::vector<QRBTargetMenuItem>& items) {
    auto* menu = new QMenu(this);
    menu->setObjectName("targetSpecMenu");
    QFont small = menu->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    for (const QRBTargetMenuItem& item : items) {
        if (item.kind == QRBTargetMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        // The tab puts the protocol at the menu's right edge, where shortcuts stand.
        std::string title = std::string(item.indentationLevel * 3, ' ') + item.title;
        if (!item.protocolText.empty())
            title += item.protocolText;
        else if (!title.empty() && title.back() == '\t')
            title.pop_back();
        QAction* action = menu->addAction(qs(title));
        QFont font = small;
        font.setBold(item.bold);
        action->setFont(font);
        if (item.action.empty()) {
            action->setEnabled(false);
            continue;
        }
        if (item.keyEquivalent == "\b") action->setShortcut(QKeySequence(Qt::Key_Backspace));
        if (item.action == kChooseServiceAction) {
            auto service = item.service;
            connect(action, &QAction::triggered, this, [this, service] { chooseOSCService(service); });
        } else if (item.action == kChooseTargetSpecAction) {
            const std::string address = item.address;
            connect(action, &QAction::triggered, this, [this, address] { chooseTargetSpec(address); });
        } else {
            connect(action, &QAction::triggered, this, [this] { resetSelectedTarget(); });
        }
    }
    return menu;
}

QMenu* QRBRoutesViewController::targetMenuForRow(int row) {
    auto manager = oscManager();
    if (!manager || !targetsModel_->targetAtRow(row)) return nullptr;
    targetsView_->selectRow(row);
    targetsView_->setFocus(Qt::OtherFocusReason);
    return makeTargetMenu(targetMenuItems(manager->oscFoundServices()));
}

void QRBRoutesViewController::chooseOSCService(const std::shared_ptr<foundation::NetService>& service) {
    const QRBTargetPtr target = selectedTarget();
    if (!target || !service) return;
    auto scope = scopeFor(undoManager(), kSetTargetService);
    target->setService(service, true);
}

void QRBRoutesViewController::chooseTargetSpec(const std::string& address) {
    const QRBTargetPtr target = selectedTarget();
    if (!target) return;
    auto scope = scopeFor(undoManager(), kSetTargetURL);
    target->setTargetSpec(address);
}

void QRBRoutesViewController::resetSelectedTarget() {
    const QRBTargetPtr target = selectedTarget();
    // Only a configured target has anything to reset.
    if (!target || !target->isConfigured()) return;
    auto scope = scopeFor(undoManager(), kResetTarget);
    target->setTargetSpec(std::nullopt);
}

// ---- routes -----------------------------------------------------------------------------------

QMenu* QRBRoutesViewController::routeTargetMenuForRow(int row) {
    auto manager = oscManager();
    if (!manager || !routesModel_->routeAtRow(row)) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName("routeTargetMenu");
    const int current = routeTargetPositionForRow(row);
    const auto items = routeTargetItems(*manager);
    for (size_t position = 0; position < items.size(); ++position) {
        QAction* action = menu->addAction(qs(items[position].second));
        action->setData(QVariant::fromValue<qlonglong>(items[position].first));
        // Only the current target carries a mark: boxes on every slot would crowd the list.
        if (static_cast<int>(position) == current) {
            action->setCheckable(true);
            action->setChecked(true);
            menu->setActiveAction(action);
        }
        // The two targets that are no slot stand apart from the slots.
        if (items[position].first == QRBManager::kLocalTargetIdentifier) menu->addSeparator();
        connect(action, &QAction::triggered, this,
                [this, row, position] { setRouteTargetPosition(row, static_cast<int>(position)); });
    }
    // The click that ends the choice must not collapse the selection; the next one may.
    connect(menu, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, [this] { multipleItemChangeOccured_ = false; }); });
    return menu;
}

int QRBRoutesViewController::routeTargetPositionForRow(int rowIndex) const {
    FND_PARAMETER_ASSERT(rowIndex >= 0);
    auto manager = oscManager();
    const QRBRouteEventSourcePtr route = routesModel_->routeAtRow(rowIndex);
    if (!manager || !route) return -1;
    const auto items = routeTargetItems(*manager);
    for (size_t position = 0; position < items.size(); ++position)
        if (items[position].first == route->targetIdentifier()) return static_cast<int>(position);
    return -1;
}

void QRBRoutesViewController::setRouteTargetPosition(int rowIndex, int position) {
    FND_PARAMETER_ASSERT(rowIndex >= 0);
    auto manager = oscManager();
    const QRBRouteEventSourcePtr edited = routesModel_->routeAtRow(rowIndex);
    if (!manager || !edited) return;
    const auto items = routeTargetItems(*manager);
    if (position < 0 || position >= static_cast<int>(items.size())) return;
    const int64_t tag = items[static_cast<size_t>(position)].first;
    auto scope = scopeFor(undoManager(), kSetRouteTarget);
    edited->setTargetIdentifier(tag);
    for (const QRBRouteEventSourcePtr& route : selectedRoutes())
        if (route != edited) route->setTargetIdentifier(tag);
    multipleItemChangeOccured_ = true;
    routesView_->viewport()->update();
}

bool QRBRoutesViewController::routesTableShouldSelectRow() {
    if (multipleItemChangeOccured_) {
        multipleItemChangeOccured_ = false;
        return false;
    }
    return true;
}

void QRBRoutesViewController::showOSCRouteEditor(bool userInitiated) {
    QRBRouteEditorController& editor = parametersController().routeEditor();
    const std::vector<QRBRouteEventSourcePtr> selected = selectedRoutes();
    editor.setContentObject(selected.size() == 1 ? selected.front() : nullptr);
    editor.show();
    editor.raise();
    if (userInitiated) defaults().setBool(true, QRBRouteEditorController::kWindowIsVisibleKey);
}

// ---- files ------------------------------------------------------------------------------------

bool QRBRoutesViewController::importFile(const std::string& path, std::string* error, std::string* notice) {
    std::vector<QRBRouteEventSourcePtr> routes = QRBRoutesExchange::routesFromFile(path, error, notice);
    if (routes.empty()) return false;
    std::vector<QRBEventSourcePtr> sorted(routes.begin(), routes.end());
    sorted = QRBRouteEventSource::sortedRoutes(std::move(sorted), routes_.sortDescriptors());
    return routes_.addObjects(std::vector<foundation::ObjectPtr>(sorted.begin(), sorted.end()));
}

void QRBRoutesViewController::reportImportError(const std::string& text) {
    ZZAlert alert(window());
    alert.setObjectName("importErrorAlert");
    alert.setMessageText("The OSC routings could not be imported.");
    alert.setInformativeText(text);
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

void QRBRoutesViewController::reportImportNotice(const std::string& text) {
    ZZAlert alert(window());
    alert.setObjectName("importNoticeAlert");
    alert.setAlertStyle(ZZAlert::Style::Informational);
    alert.setMessageText("Some controls of the layout were left out.");
    alert.setInformativeText(text);
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

bool QRBRoutesViewController::acceptFilenameDrag(const std::string& path) {
    std::string error;
    std::string notice;
    bool accepted = false;
    {
        auto scope = scopeFor(undoManager(), kImportRoutes);
        accepted = importFile(path, &error, &notice);
    }
    if (!error.empty()) reportImportError(error);
    if (!notice.empty()) reportImportNotice(notice);
    return accepted;
}

void QRBRoutesViewController::importOSCRoutes(int tag, const std::string& path) {
    std::string chosen = path;
    if (tag == kImportFromFileTag) {
        ui::FileChooserOptions options;
        options.title = kImportTitle;
        options.prompt = "Import";
        options.allowedFileTypes = {QRBRoutesExchange::kRoutesExtension, QRBRoutesExchange::kLayoutExtension};
        const auto files = ui::runOpenPanel(options, window());
        if (!files || files->empty()) return;
        chosen = files->front();
    }
    std::string error;
    std::string notice;
    {
        auto scope = scopeFor(undoManager(), kImportRoutes);
        importFile(chosen, &error, &notice);
    }
    if (!error.empty()) reportImportError(error);
    if (!notice.empty()) reportImportNotice(notice);
}

void QRBRoutesViewController::exportOSCRoutes() {
    ui::FileChooserOptions options;
    options.title = kExportTitle;
    options.prompt = "Export";
    options.allowedFileTypes = {QRBRoutesExchange::kRoutesExtension};
    const std::optional<std::string> path = ui::runSavePanel(options, window());
    if (!path) return;
    std::vector<QRBRouteEventSourcePtr> routes;
    for (const foundation::ObjectPtr& object : routes_.arrangedObjects())
        if (auto route = std::dynamic_pointer_cast<QRBRouteEventSource>(object)) routes.push_back(route);
    std::string error;
    // A failed export is said: the user would otherwise think the file is there.
    if (!QRBRoutesExchange::writeRoutesFile(routes, *path, &error)) {
        ZZAlert alert(window());
        alert.setObjectName("exportErrorAlert");
        alert.setMessageText("The OSC routings could not be exported.");
        alert.setInformativeText(error);
        alert.addButtonWithTitle("OK");
        alert.runModal();
    }
}
