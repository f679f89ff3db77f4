#include "ui/main/MainWindowController.h"

#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/monitor/QRBActivityTimer.h"
#include "core/osc/QRBArg.h"
#include "document/QRBDocument.h"
#include "document/QRBDocumentController.h"
#include "document/QRBManager.h"
#include "features/QRBContextFilterManager.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/SortDescriptor.h"
#include "foundation/UndoManager.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBValuesMenuDelegate.h"
#include "ui/kit/UndoActions.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/main/QRBMessageListView.h"
#include "ui/main/QRBOutlineColumnFitter.h"
#include "ui/main/QRBOutlinePopUps.h"
#include "ui/main/QRBParametersWindowService.h"
#include "ui/main/QRBPasteboard.h"
#include "ui/model/QRBContextsModel.h"
#include "ui/parameters/QRBParametersController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>

#include <filesystem>
#include <utility>

namespace {

using DS = QRBContextsDataSource;

QRBApplicationCommands* applicationCommands = nullptr;
std::function<void(QRBDocumentWindow&)> applicationMenus;

QRBActionPtr actionFromNotification(const foundation::Notification& notification) {
    auto found = notification.userInfo.find(kQRBNotificationObjectKey);
    if (found == notification.userInfo.end()) return nullptr;
    return std::dynamic_pointer_cast<QRBAction>(found->second.objectValue());
}

// The spec's Option is Alt here; Ctrl is taken as Option too, since many desktops keep Alt with a
// click for moving windows.
QRBStepModifiers currentStepModifiers() {
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return {(held & (Qt::AltModifier | Qt::ControlModifier)) != 0, (held & Qt::ShiftModifier) != 0};
}

}  // namespace

void MainWindowController::setApplicationCommands(QRBApplicationCommands* commands) { applicationCommands = commands; }

void MainWindowController::setApplicationMenus(std::function<void(QRBDocumentWindow&)> fill) {
    applicationMenus = std::move(fill);
}

// What the monitor asks of the document's parameters window, which is made when first needed.
class MainWindowController::ParametersService : public QRBParametersWindowService {
public:
    explicit ParametersService(MainWindowController& owner) : owner_(owner) {}
    void showWindow() override { owner_.setParametersWindowVisible(true); }
    void createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message) override {
        owner_.setParametersWindowVisible(true);
        if (QRBParametersController* parameters = owner_.parametersController())
            parameters->createMIDITemplateWithMessage(message);
    }

private:
    MainWindowController& owner_;
};

MainWindowController::MainWindowController(QRBDocument& document, foundation::RunLoop* loop)
    : document_(&document),
      manager_(document.oscManager()),
      loop_(loop ? *loop : foundation::RunLoop::main()),
      window_(new QRBDocumentWindow()),
      routing_(*this, window_->statusBarController()),
      dataSource_(loop_),
      loadedParameters_(document.mainWindowUserInterfaceParameters()),
      guard_(std::make_unique<QObject>()) {
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    routingsModel_ = std::make_unique<QRBContextsModel>(dataSource_, DS::Page::Routings);
    scalingsModel_ = std::make_unique<QRBContextsModel>(dataSource_, DS::Page::Scalings);
}

MainWindowController::~MainWindowController() { close(); }

std::shared_ptr<foundation::UndoManager> MainWindowController::undoManager() const {
    return document_ ? document_->undoManager() : nullptr;
}

// ---- set-up ----------------------------------------------------------------------------------

void MainWindowController::setUpOutline(QRBContextsOutlineView& view, QRBContextsModel& model) {
    model.setSelectionProvider([&view] { return view.selectedActions(); });
    model.setUndoManagerProvider([this] { return undoManager(); });
    model.setInputLockedProvider([this] { return manager_ && manager_->isInputLocked(); });
    view.setModel(&model);
    QHeaderView* header = view.header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setMinimumSectionSize(24);
    // The tree's indentation goes into the address column, as in a list of addresses: the check
    // boxes and activity lights stay in their narrow columns at every depth.
    const int address = model.columnOf(DS::kAddressColumn);
    if (address >= 0) view.setTreePosition(address);
    // The pop-ups are wide enough for a type's name and an output such as "1 → /mixer/volume"
    // at the default size; the address takes the rest.
    const QFontMetrics metrics(view.font());
    const int popUp = std::max(150, metrics.horizontalAdvance(QStringLiteral("10 \u2192 /mixer/volume")) + 34);
    std::vector<QRBOutlineColumnFitter::Column> columns;
    for (int c = 0; c < model.columnCount(); ++c) {
        const std::string& id = model.columns()[c];
        QRBOutlineColumnFitter::Column column{id, 96, false};
        if (id == DS::kEnabledColumn || id == DS::kInputCapColumn)
            column.preferred = 40;
        else if (id == DS::kActivityColumn)
            column.preferred = 34;
        else if (id == DS::kAddressColumn)
            column.preferred = 220;
        else if (id == DS::kChannelColumn)
            column.preferred = 50;
        else if (id == DS::kTypeColumn || id == DS::kEventColumn)
            column = {id, popUp, true};
        header->resizeSection(c, column.preferred);
        columns.push_back(std::move(column));
    }
    new QRBOutlineColumnFitter(view, std::move(columns), address);
    // A header click orders the list by that column; the activity column orders by the most
    // recent input, newest first.
    QObject::connect(header, &QHeaderView::sectionClicked, guard_.get(), [this, &model, &view](int section) {
        if (section < 0 || section >= model.columnCount()) return;
        std::string key = model.columns()[section];
        bool ascending = view.header()->sortIndicatorOrder() == Qt::AscendingOrder;
        if (key == DS::kActivityColumn) {
            key = DS::kLastReceivedDateKey;
            ascending = false;
        }
        dataSource_.setSortDescriptors({foundation::SortDescriptor::create(key, ascending)});
        reloadData();
    });
    QObject::connect(&view, &QTreeView::expanded, guard_.get(), [this, &model](const QModelIndex& index) {
        if (restoringExpansion_) return;
        if (QRBActionPtr action = model.actionAt(index)) {
            action->markAsExpanded(true);
            // Its actions come back as they were left.
            for (const QRBActionPtr& child : action->actions()) expandItem(child, child->isExpanded());
        }
    });
    QObject::connect(&view, &QTreeView::collapsed, guard_.get(), [this, &model](const QModelIndex& index) {
        if (restoringExpansion_) return;
        if (QRBActionPtr action = model.actionAt(index)) action->markAsExpanded(false);
    });
    view.popUpHandler = [this, &view](const QModelIndex& index, const QRect& cell) { popUpCell(view, index, cell); };
    view.activityClickHandler = [this](const QModelIndex&) { activityMonitorClicked(); };
    QObject::connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, window_, [this] {
        validateToolbarItems();
        validateEditMenu();
    });
}

void MainWindowController::windowDidLoad() {
    if (loaded_ || closed_ || !window_) return;
    loaded_ = true;
    QRBDocumentWindow& window = *window_;
    std::weak_ptr<MainWindowController> weak = weak_from_this();
    window.shouldClose = [weak] {
        auto self = weak.lock();
        return self ? self->performClose() : true;
    };
    // The file may have been locked or unlocked while the person was elsewhere: it is asked
    // again, off this thread; the menus answer from what is known meanwhile.
    window.becameActive = [weak] {
        if (auto self = weak.lock(); self && self->document_) self->document_->refreshFileFacts();
    };

    setUpOutline(*window.outlineView(), *routingsModel_);
    setUpOutline(*window.scalingsView(), *scalingsModel_);
    dataSource_.setSortTimerHandler([this] { sortTimerFired(); });
    QObject::connect(window.tabView(), &QTabWidget::currentChanged, guard_.get(), [this](int) {
        // The incoming page takes the other's order, rows and scroll position. Loading and then
        // selecting thousands of rows takes a while: the documents' messages are routed between
        // the two, as between the pieces of the load itself.
        const double start = foundation::RunLoop::sliceClock();
        QRBContextsOutlineView* incoming = currentOutlineView();
        QRBContextsOutlineView* other = otherOutlineView();
        const std::vector<QRBActionPtr> selected = other->selectedActions();
        reloadData();
        foundation::RunLoop::betweenSlicesIfDue(start);
        if (closed_ || !window_ || currentOutlineView() != incoming) return;
        incoming->selectActions(selected);
        incoming->verticalScrollBar()->setValue(other->verticalScrollBar()->value());
    });

    // Menus and toolbar.
    undoActions_ = new ui::UndoActions(*document_, &window, &window);
    undoActions_->undoAction()->setObjectName("undo");
    window.editMenu()->addAction(undoActions_->undoAction());
    window.editMenu()->addAction(undoActions_->redoAction());
    installEditMenu();
    installWindowMenus();
    QObject::connect(window.toggleRoutingAction(), &QAction::triggered, guard_.get(),
                     [this] { routing_.toggleRouting(); });
    QObject::connect(window.portField(), &QLineEdit::editingFinished, guard_.get(), [this] {
        if (window_) portFieldEdited(window_->portField()->text().toStdString());
    });
    QObject::connect(window.saveAction(), &QAction::triggered, guard_.get(), [this] { saveDocumentInBackground(); });
    QObject::connect(window.saveAsAction(), &QAction::triggered, guard_.get(),
                     [this] { saveDocumentAsInBackground(); });
    QObject::connect(window.closeAction(), &QAction::triggered, guard_.get(), [this] {
        if (window_) window_->close();
    });
    QObject::connect(window.newAction(), &QAction::triggered, guard_.get(), [] {
        if (applicationCommands) applicationCommands->newDocument();
    });
    QObject::connect(window.openAction(), &QAction::triggered, guard_.get(), [] {
        if (applicationCommands) applicationCommands->openDocument();
    });
    QObject::connect(window.quitAction(), &QAction::triggered, guard_.get(), [] {
        if (applicationCommands)
            applicationCommands->quit();
        else
            QCoreApplication::quit();
    });
    if (applicationMenus) applicationMenus(window);
    routing_.setStateChangedHandler([this](long) { validateToolbarItems(); });

    if (!manager_ || !manager_->presetManager()) FND_INTERNAL_ERROR("Preset manager is nil");
    // The observers' first calls and the saved order would each reload the outline: with a
    // large document every reload sorts and builds all its rows, so the outline is loaded once,
    // below, when everything it shows is known.
    settingUp_ = true;
    registerObservers();
    setUpPanes();
    // Each drain below may run a quit (a command message) that closes this window.
    foundation::RunLoop::betweenSlices();
    if (closed_ || !window_) return;
    if (!parametersService_) parametersService_ = std::make_unique<ParametersService>(*this);
    setParametersWindow(parametersService_.get());

    // The window's parameters saved with the document.
    if (auto onTop = loadedParameters_.find(kKeepWindowsOnTopKey); onTop != loadedParameters_.end())
        setKeepWindowsOnTop(onTop->second.boolValue().value_or(false));
    std::vector<foundation::SortDescriptorPtr> descriptors;
    if (auto sort = loadedParameters_.find(kSortDescriptorsKey); sort != loadedParameters_.end())
        if (const foundation::Array* list = sort->second.arrayValue())
            for (const foundation::Value& entry : *list)
                if (auto descriptor = std::dynamic_pointer_cast<foundation::SortDescriptor>(entry.objectValue()))
                    descriptors.push_back(descriptor);
    if (descriptors.empty()) descriptors.push_back(foundation::SortDescriptor::create(DS::kAddressColumn, true));
    dataSource_.setSortDescriptors(descriptors);
    // The column widths the user set, saved with the document.
    if (auto saved = loadedParameters_.find(kColumnsWidthsKey); saved != loadedParameters_.end())
        if (const foundation::Dictionary* widths = saved->second.dictionaryValue())
            if (auto* fitter = window.outlineView()->findChild<QRBOutlineColumnFitter*>("outlineColumnFitter")) {
                std::map<std::string, double> given;
                for (const auto& [identifier, width] : *widths)
                    if (auto number = width.realValue()) given[identifier] = *number;
                fitter->setPreferredWidths(given);
            }

    settingUp_ = false;
    loop_.cancelPerforms(this);  // a reload asked for by the observers' first calls
    reloadScheduled_ = false;
    reloadData();
    synchronizeWindowTitle();
    // Messages for the documents already open are routed between the slices of a large
    // document's setting up, not held behind all of it.
    foundation::RunLoop::betweenSlices();
    if (closed_ || !window_) return;
    toolbar_ = std::make_unique<QRBMainWindowToolbar>(*this);
    toolbar_->hooks().toggleParameters = [this] { setParametersWindowVisible(!isParametersWindowVisible()); };
    toolbar_->hooks().isParametersVisible = [this] { return isParametersWindowVisible(); };
    toolbar_->hooks().toggleFilterBar = [this] { toggleFilterBar(); };
    // Shown, not merely held: a hidden bar is let go of a moment later.
    toolbar_->hooks().isFilterBarVisible = [this] { return window_ && window_->messageListView()->isFilterBarShown(); };
    // The parameters window comes back as the document was saved with it.
    if (auto visible = loadedParameters_.find(kParametersWindowIsVisibleKey); visible != loadedParameters_.end())
        setParametersWindowVisible(visible->second.boolValue().value_or(false));
    foundation::RunLoop::betweenSlices();
    if (closed_ || !window_) return;
    routing_.bootRouting();
    validateToolbarItems();
}

void MainWindowController::showWindow() {
    windowDidLoad();
    // The document's routing has just started, and showing lays the window out and makes it.
    foundation::RunLoop::betweenSlices();
    if (!window_ || closed_) return;
    // Keys go to the outline first, not to the port field.
    window_->outlineView()->setFocus();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void MainWindowController::registerObservers() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    const foundation::NotificationObject manager(manager_);
    notifications_.push_back(
        center.addObserver(kQRBManagerReceiveErrorOccurredNotification, manager, [this](const auto&) {
            if (!window_) return;
            const std::string error = lastOSCError().value_or(std::string());
            window_->statusBarController().displayNotice(foundation::format(kReceiveErrorFormat, error.c_str()),
                                                         kReceiveErrorTimeout);
        }));
    notifications_.push_back(center.addObserver("QRBActionsCollectionChanged", manager,
                                                [this](const auto& n) { actionsCollectionChanged(n); }));
    notifications_.push_back(
        center.addObserver("QRBActionChangedNotification", manager, [this](const auto& n) { actionChanged(n); }));
    notifications_.push_back(
        center.addObserver(kQRBEventSourceChangedNotification, manager, [this](const auto&) { reloadData(); }));
    if (manager_->activityMonitor())
        notifications_.push_back(center.addObserver(QRBActivityTimer::kActivityNotified,
                                                    foundation::NotificationObject(manager_->activityMonitor()),
                                                    [this](const auto&) {
                                                        // Only the activity column is drawn again, four times a second.
                                                        if (QRBContextsModel* model = currentModel())
                                                            model->redrawColumn(DS::kActivityColumn);
                                                    }));
    if (manager_->wiiManager())
        notifications_.push_back(center.addObserver(QRBWiiRemoteManager::kQRBWiimoteDiscoveredNotification,
                                                    foundation::NotificationObject(manager_->wiiManager()),
                                                    [this](const auto& n) { wiimoteDiscovered(n); }));

    currentPresetToken_ = manager_->presetManager()->addObserver(
        QRBPresetManager::kCurrentPresetKey,
        [this](const foundation::KeyValueChange&) {
            observeCurrentPreset(manager_->presetManager()->currentPreset());
            if (QRBContextsOutlineView* view = currentOutlineView()) view->clearSelection();
        },
        foundation::ObservingInitial);
    if (const auto& filters = manager_->contextFilterManager())
        filterToken_ = filters->addObserver(
            QRBContextFilterManager::kActiveFilterKey,
            [this](const foundation::KeyValueChange&) {
                dataSource_.setFilter(manager_->contextFilterManager()->activeFilter());
                filterChangedAlone_ = true;
                reloadData();
            },
            foundation::ObservingInitial);
    lockedToken_ =
        document_->addObserver("locked", [this](const foundation::KeyValueChange&) { updateInputLockingState(); });
}

void MainWindowController::observeCurrentPreset(const QRBPresetPtr& preset) {
    if (observedPreset_.lock() == preset && objectsToken_.isActive()) return;
    objectsToken_.invalidate();
    observedPreset_ = preset;
    if (!preset) {
        contextsStale_ = false;
        dataSource_.setContexts({});
        contextsChanged();
        return;
    }
    objectsToken_ = preset->addObserver(
        QRBPreset::kObjectsKey,
        [this](const foundation::KeyValueChange&) {
            contextsStale_ = true;
            contextsChanged();
        },
        foundation::ObservingInitial);
}

void MainWindowController::syncContexts() {
    if (!contextsStale_) return;
    contextsStale_ = false;
    const QRBPresetPtr current = observedPreset_.lock();
    dataSource_.setContexts(current ? current->objects() : std::vector<QRBContextPtr>{});
}

QRBContextsDataSource& MainWindowController::dataSource() {
    syncContexts();
    return dataSource_;
}

void MainWindowController::contextsChanged() {
    // A burst of changes (a flood of new addresses, a paste, an undo that brings back thousands of
    // rows) reloads once, kReloadDelay after the last. The timer is set once per burst and moved
    // on when it fires early: moving it at each change cost the thread that routes a system call
    // per row.
    lastContextsChange_ = loop_.now();
    if (reloadScheduled_) return;
    reloadScheduled_ = true;
    scheduleReload(kReloadDelay);
}

void MainWindowController::scheduleReload(double delay) {
    loop_.performAfter(delay, this, [this] {
        const double quiet = loop_.now() - lastContextsChange_;
        if (quiet < kReloadDelay) return scheduleReload(kReloadDelay - quiet);
        reloadScheduled_ = false;
        reloadData();
    });
}

// ---- teardown ----------------------------------------------------------------------------------

void MainWindowController::close() {
    if (closed_) return;
    closed_ = true;
    parametersController_.reset();
    toolbar_.reset();
    loop_.cancelPerforms(this);
    reloadScheduled_ = false;
    dataSource_.stopSortTimer();
    dataSource_.setSortTimerHandler(nullptr);
    notifications_.clear();
    tearDownPanes();
    // Every connection the controller made to its window's widgets goes with this.
    guard_.reset();
    currentPresetToken_.invalidate();
    objectsToken_.invalidate();
    filterToken_.invalidate();
    lockedToken_.invalidate();
    contextsStale_ = false;
    dataSource_.setContexts({});
    if (window_) {
        QRBDocumentWindow* window = window_;
        window_ = nullptr;
        // The views let go of the models before the models go.
        window->outlineView()->setModel(nullptr);
        window->scalingsView()->setModel(nullptr);
        window->outlineView()->popUpHandler = nullptr;
        window->scalingsView()->popUpHandler = nullptr;
        window->outlineView()->activityClickHandler = nullptr;
        window->scalingsView()->activityClickHandler = nullptr;
        window->hide();
        // Later: this may run inside one of the window's own event handlers.
        window->deleteLater();
    }
    routingsModel_.reset();
    scalingsModel_.reset();
    document_ = nullptr;
}

// ---- parameters ------------------------------------------------------------------------------

foundation::Dictionary MainWindowController::userInterfaceParameters() const {
    foundation::Dictionary parameters = loadedParameters_;
    if (window_) {
        foundation::Dictionary widths;
        // The widths the columns have with room enough (what the user set), not those a narrow
        // window squeezed them to.
        if (auto* fitter = window_->outlineView()->findChild<QRBOutlineColumnFitter*>("outlineColumnFitter"))
            for (const auto& [identifier, width] : fitter->preferredWidths())
                widths[identifier] = foundation::Value(width);
        parameters[kColumnsWidthsKey] = foundation::Value(std::move(widths));
        const QRect frame = window_->geometry();
        parameters[kWindowFrameKey] =
            foundation::Value(foundation::format("%d %d %d %d", frame.x(), frame.y(), frame.width(), frame.height()));
    }
    parameters[kKeepWindowsOnTopKey] = foundation::Value(keepOnTop_);
    foundation::Array descriptors;
    for (const auto& descriptor : dataSource_.sortDescriptors())
        if (descriptor) descriptors.emplace_back(descriptor);
    parameters[kSortDescriptorsKey] = foundation::Value(std::move(descriptors));
    parameters[kParametersWindowIsVisibleKey] = foundation::Value(isParametersWindowVisible());
    return parameters;
}

void MainWindowController::setKeepWindowsOnTop(bool onTop) {
    keepOnTop_ = onTop;
    if (window_) {
        const bool visible = window_->isVisible();
        window_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (visible) window_->show();
    }
    foundation::NotificationCenter::defaultCenter().post(kWindowLevelChangedNotification,
                                                         foundation::NotificationObject(this),
                                                         {{kQRBNotificationObjectKey, foundation::Value(onTop)}});
}

// ---- routing -----------------------------------------------------------------------------------

long MainWindowController::startRouting() { return document_ ? document_->startRouting() : -1; }

long MainWindowController::stopRouting() { return document_ ? document_->stopRouting() : 1; }

long MainWindowController::serverPort() const { return manager_ ? manager_->serverPort() : 0; }

void MainWindowController::setServerPort(long port) {
    if (manager_) manager_->setServerPort(port);
    if (window_) window_->portField()->setText(QString::number(serverPort()));
}

std::optional<std::string> MainWindowController::lastOSCError() const {
    return manager_ ? manager_->lastOSCError() : std::nullopt;
}

void MainWindowController::portFieldEdited(const std::string& text) {
    const auto result = QRBMainWindowRouting::validateOscServerPort(text);
    if (!result.port) {
        if (window_) window_->portField()->setText(QString::number(serverPort()));
        presentAlert(result.error, QRBMainWindowRouting::kPortRecoverySuggestion);
        return;
    }
    if (*result.port == serverPort()) return;
    routing_.setOscServerPort(*result.port);
}

void MainWindowController::validateToolbarItems() {
    if (!window_) return;
    QAction* toggle = window_->toggleRoutingAction();
    toggle->setText(routing_.routingState() == QRBMainWindowRouting::kRunning ? QObject::tr("Pause")
                                                                              : QObject::tr("Start"));
    window_->portField()->setText(QString::number(serverPort()));
    if (toolbar_) toolbar_->validateToolbarItems();
    validateWindowMenus();
}

void MainWindowController::updateInputLockingState() {
    if (!window_) return;
    window_->portField()->setEnabled(!(manager_ && manager_->isInputLocked()));
    validateToolbarItems();
    reloadData();
    validateEditMenu();
}

void MainWindowController::synchronizeWindowTitle() {
    if (!window_ || !document_) return;
    window_->setWindowTitle(QString::fromStdString(document_->displayName()) + QStringLiteral("[*]"));
    // Save As renames the document: its parameters window carries the new name as well.
    if (parametersController_) parametersController_->setDocumentDisplayName(document_->displayName());
}

void MainWindowController::wiimoteDiscovered(const foundation::Notification& notification) {
    auto found = notification.userInfo.find(QRBWiiRemoteManager::kDiscoveredRemoteKey);
    if (found == notification.userInfo.end() || !window_) return;
    auto remote = std::dynamic_pointer_cast<QRBWiiRemote>(found->second.objectValue());
    if (!remote) return;
    window_->statusBarController().displayNotice(
        foundation::format(kWiimoteConnectedFormat, static_cast<long long>(remote->slot())), kWiimoteConnectedTimeout);
}

// ---- the outline -----------------------------------------------------------------------------

QRBContextsOutlineView* MainWindowController::currentOutlineView() const {
    if (!window_) return nullptr;
    return window_->tabView()->currentIndex() != 0 ? window_->scalingsView() : window_->outlineView();
}

QRBContextsOutlineView* MainWindowController::otherOutlineView() const {
    if (!window_) return nullptr;
    return window_->tabView()->currentIndex() != 0 ? window_->outlineView() : window_->scalingsView();
}

QRBContextsModel* MainWindowController::currentModel() const {
    QRBContextsOutlineView* view = currentOutlineView();
    return view ? view->contextsModel() : nullptr;
}

std::vector<QRBActionPtr> MainWindowController::selectedActions() const {
    QRBContextsOutlineView* view = currentOutlineView();
    return view ? view->selectedActions() : std::vector<QRBActionPtr>{};
}

void MainWindowController::reloadData() {
    if (settingUp_) return;
    // A reload asked for while one gives way to routing (below) runs again once that one is done.
    if (reloading_) {
        reloadAgain_ = true;
        reloadAgainAsked_ = true;
        return;
    }
    // Only the filter changed since the last reload: the rows keep the order the last sort gave,
    // and those that stayed their expansion (unless another reload was asked for meanwhile, which
    // may come from an edit that expanded one).
    const bool filterAlone = std::exchange(filterChangedAlone_, false);
    const bool expansionsKept = filterAlone && !std::exchange(reloadAgainAsked_, false);
    ++reloadCount_;
    QRBContextsModel* model = currentModel();
    if (!model) return;
    const double start = foundation::RunLoop::sliceClock();
    struct Reloading {
        MainWindowController& controller;
        explicit Reloading(MainWindowController& c) : controller(c) { controller.reloading_ = true; }
        ~Reloading() { controller.reloading_ = false; }
    };
    {
        const Reloading reloading(*this);
        syncContexts();
        if (!filterAlone || !dataSource_.arrangeInLastOrder()) dataSource_.sort();
        // Sorting and then loading thousands of rows each take a while: the documents' messages
        // are routed between them, where nothing is half done. The rows are loaded from the list
        // just sorted; a context that came meanwhile comes with the next reload.
        foundation::RunLoop::betweenSlicesIfDue(start);
        if (closed_ || !window_ || currentModel() != model) return;
        model->reload();
        foundation::RunLoop::betweenSlicesIfDue(start);
        if (closed_ || !window_ || currentModel() != model) return;
    }
    if (reloadAgain_) {
        reloadAgain_ = false;
        return reloadData();
    }
    syncSortIndicator();
    // A filter key leaves the rows that stay as they were: only the rows it brought back are set.
    QModelIndexList made;
    if (expansionsKept && model->rowsMadeSinceReload(made))
        restoreExpandsCollapses(made, false);
    else
        restoreAllExpandsCollapses();
    const QRBPresetPtr preset = observedPreset_.lock();
    setNoMessageViewVisible(!preset || preset->objects().empty());
    updateFilterBarMessageCount();
    validateEditMenu();
}

void MainWindowController::syncSortIndicator() {
    // The header shows the order the list has: the first sort key's column (the most recent
    // input is the activity column's).
    const auto& descriptors = dataSource_.sortDescriptors();
    for (QRBContextsOutlineView* view : {window_->outlineView(), window_->scalingsView()}) {
        QRBContextsModel* model = view->contextsModel();
        if (!model) continue;
        int column = -1;
        Qt::SortOrder order = Qt::AscendingOrder;
        if (!descriptors.empty() && descriptors.front()) {
            const std::string& key = descriptors.front()->key();
            column = model->columnOf(key == DS::kLastReceivedDateKey ? std::string(DS::kActivityColumn) : key);
            order = descriptors.front()->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder;
        }
        const QSignalBlocker blocker(view->header());
        view->header()->setSortIndicator(column, order);
    }
}

void MainWindowController::sortTimerFired() {
    // Only the order moves: the rows keep their objects, selection and expansion.
    QRBContextsModel* model = currentModel();
    if (!model) return;
    syncContexts();
    if (dataSource_.sort()) model->reload();
}

void MainWindowController::expandItem(const QRBActionPtr& action, bool expanded) {
    QRBContextsOutlineView* view = currentOutlineView();
    QRBContextsModel* model = currentModel();
    if (!view || !model || !action) return;
    const QModelIndex index = model->indexForAction(action.get());
    if (!index.isValid() || !action->shouldExpand()) return;
    restoringExpansion_ = true;
    view->setExpanded(index, expanded);
    restoringExpansion_ = false;
}

void MainWindowController::restoreAllExpandsCollapses() {
    QRBContextsModel* model = currentModel();
    if (!model) return;
    QModelIndexList rows;
    rows.reserve(model->rowCount());
    for (int row = 0; row < model->rowCount(); ++row) rows.push_back(model->index(row, 0));
    restoreExpandsCollapses(rows, true);
}

void MainWindowController::restoreExpandsCollapses(const QModelIndexList& rows, bool topLevel) {
    QRBContextsOutlineView* view = currentOutlineView();
    QRBContextsModel* model = currentModel();
    if (!view || !model) return;
    restoringExpansion_ = true;
    std::function<void(const QModelIndex&)> restore = [&](const QModelIndex& index) {
        const QRBActionPtr action = model->actionAt(index);
        if (!action || !action->shouldExpand()) return;
        const bool expanded = action->isExpanded();
        if (view->isExpanded(index) != expanded) view->setExpanded(index, expanded);
        if (expanded)
            for (int row = 0; row < model->rowCount(index); ++row) restore(model->index(row, 0, index));
    };
    for (const QModelIndex& index : rows) {
        // The walk from the top reaches a row only through expanded rows.
        bool reached = true;
        if (!topLevel)
            for (QModelIndex above = index.parent(); above.isValid() && reached; above = above.parent())
                reached = view->isExpanded(above);
        if (reached) restore(index);
    }
    restoringExpansion_ = false;
}

void MainWindowController::flipMainWindowPage() {
    if (!window_) return;
    QTabWidget* tabs = window_->tabView();
    tabs->setCurrentIndex(tabs->currentIndex() != 0 ? 0 : tabs->count() - 1);
}

void MainWindowController::actionsCollectionChanged(const foundation::Notification& notification) {
    QRBActionPtr action = actionFromNotification(notification);
    if (!action) FND_INTERNAL_ERROR("action != nil");
    QRBContextPtr context = action->context();
    if (!context) FND_INTERNAL_ERROR("Context cannot be nil.");
    QRBContextsModel* model = currentModel();
    if (!model) return;
    model->reloadItem(action.get(), true);
    model->reloadItem(context.get(), true);
    const auto stored = [](const QRBAction& a) { return a.userInfoValueForKey(QRBAction::kExpandedKey).boolValue(); };
    if (stored(*context).value_or(true)) expandItem(context, true);
    if (stored(*action).value_or(true)) expandItem(action, true);
}

void MainWindowController::actionChanged(const foundation::Notification& notification) {
    QRBActionPtr action = actionFromNotification(notification);
    if (!action) FND_INTERNAL_ERROR("Action can't be nil.");
    if (QRBContextsModel* model = currentModel()) model->reloadItem(action.get(), true);
}

// ---- pop-up cells ------------------------------------------------------------------------------

QMenu* MainWindowController::popUpMenuForCell(const QModelIndex& index) {
    QRBContextsModel* model = currentModel();
    if (!model || !index.isValid() || index.model() != model) return nullptr;
    const QRBActionPtr item = model->actionAt(index);
    if (!item) return nullptr;
    const std::string column = model->columns()[index.column()];
    // What the choice acts on, fixed now: the selection when the clicked row is in it, else the
    // clicked row. Rows may move or reload while the menu is open; the objects do not.
    std::vector<QRBActionPtr> targets = selectedActions();
    if (std::find(targets.begin(), targets.end(), item) == targets.end()) targets = {item};

    std::optional<size_t> selected;
    std::vector<QRBMenuItem> items;
    if (column == DS::kTypeColumn)
        items = QRBOutlinePopUps::typeMenu(*item, &selected);
    else if (column == DS::kEventColumn)
        items = QRBOutlinePopUps::eventMenu(*item, &selected);
    else if (column == DS::kChannelColumn) {
        if (!item->type() || item->type()->channelCount() == 0) return nullptr;
        items = QRBOutlinePopUps::channelMenu(*item, &selected);
    } else
        return nullptr;

    auto* menu = new QMenu(window_);
    menu->setObjectName("outlinePopUp");
    std::weak_ptr<MainWindowController> weak = weak_from_this();
    for (size_t i = 0; i < items.size(); ++i) {
        const QRBMenuItem& entry = items[i];
        if (entry.kind == QRBMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        if (entry.alternate) continue;
        QAction* action = menu->addAction(QString(static_cast<int>(entry.indentationLevel) * 3, QChar(' ')) +
                                          QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled && !entry.action.empty());
        if (selected && *selected == i) {
            action->setCheckable(true);
            action->setChecked(true);
            menu->setActiveAction(action);
        }
        const foundation::Value represented = entry.representedObject;
        const std::string title = entry.title;
        const std::string command = entry.action;
        QObject::connect(action, &QAction::triggered, menu, [weak, column, represented, title, targets, command] {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            const QRBStepModifiers modifiers = currentStepModifiers();
            if (column == DS::kTypeColumn) {
                QRBOutlinePopUps::selectItemType(represented.stringValue() ? *represented.stringValue() : title,
                                                 targets, self->undoManager());
            } else if (column == DS::kEventColumn) {
                auto source = std::dynamic_pointer_cast<QRBEventSource>(represented.objectValue());
                QRBOutlinePopUps::selectItemEventSource(source, targets, modifiers, self->undoManager());
                // "New..." and "Edit..." also show the output in its pane of the parameters window.
                if (source && command == QRBValuesMenuDelegate::kInsertAction)
                    self->insertEventSource(source);
                else if (source && command == QRBValuesMenuDelegate::kEditAction)
                    self->editEventSource(source);
            } else if (auto channel = represented.integerValue()) {
                QRBOutlinePopUps::selectItemChannel(*channel, targets, modifiers, self->undoManager());
            }
            if (QRBContextsModel* m = self->currentModel())
                for (const QRBActionPtr& target : targets) m->reloadItem(target.get(), true);
        });
    }
    return menu;
}

void MainWindowController::popUpCell(QRBContextsOutlineView& view, const QModelIndex& index, const QRect& cell) {
    QMenu* menu = popUpMenuForCell(index);
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view.viewport()->mapToGlobal(cell.bottomLeft()), menu->activeAction());
}

void MainWindowController::activityMonitorClicked() {
    for (const QRBActionPtr& action : selectedActions()) {
        const int32_t type = action->internalArgType();
        if (QRBArgTypeIsNumeric(type)) {
            action->fire(QRBArg::argOfTypeWithDoubleValue(type, action->inputMax()).get());
            action->scheduleFire(QRBArg::argOfTypeWithDoubleValue(type, action->inputMin()));
        } else {
            action->fire(nullptr);
        }
    }
}

// ---- the parameters window ------------------------------------------------------------------

bool MainWindowController::isParametersWindowVisible() const {
    return parametersController_ && parametersController_->isWindowVisible();
}

void MainWindowController::setParametersWindowVisible(bool visible) {
    if (visible == isParametersWindowVisible()) return;
    if (!visible) {
        parametersController_->close();
        return;
    }
    if (!parametersController_) {
        parametersController_ = std::make_unique<QRBParametersController>();
        parametersController_->setOscManager(manager_);
        if (document_) parametersController_->setDocumentDisplayName(document_->displayName());
        parametersController_->setStatusBarController(&window_->statusBarController());
        parametersController_->setRoutingManagers([this] {
            std::vector<QRBManagerPtr> managers;
            if (QRBDocumentController* list = document_ ? document_->documentController() : nullptr)
                for (const QRBDocumentPtr& document : list->routingDocuments())
                    managers.push_back(document->oscManager());
            else if (manager_)
                managers.push_back(manager_);
            return managers;
        });
        // The document's commands keep their keys while this window is the active one: the main
        // window's own actions, so there is one Save and one Quit per document. Close closes this
        // window, as it does any window that is not the document's.
        QWidget* panel = parametersController_->window();
        for (QAction* action : {window_->saveAction(), window_->saveAsAction(), window_->quitAction()})
            panel->addAction(action);
        auto* closeAction = new QAction(panel);
        closeAction->setObjectName("closeParameters");
        closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        panel->addAction(closeAction);
        QObject::connect(closeAction, &QAction::triggered, panel, [panel] { panel->close(); });
    }
    parametersController_->showWindow();
}

void MainWindowController::insertEventSource(const QRBEventSourcePtr& source) {
    setParametersWindowVisible(true);
    parametersController_->insertEventSource(source);
}

void MainWindowController::editEventSource(const QRBEventSourcePtr& source) {
    setParametersWindowVisible(true);
    parametersController_->editEventSource(source);
}

// ---- document commands ------------------------------------------------------------------------

void MainWindowController::presentAlert(const std::string& text, const std::string& informative) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorbital"), QString::fromStdString(text), QMessageBox::Ok,
                    window_);
    box.setObjectName("alert");
    if (!informative.empty()) box.setInformativeText(QString::fromStdString(informative));
    ui::ModalPresenter::current().runModal(box);
}

bool MainWindowController::saveDocument() {
    if (!document_) return false;
    if (!document_->fileURL()) return saveDocumentAs();
    return saveDocumentTo(*document_->fileURL(), foundation::Document::SaveOperation::Save);
}

bool MainWindowController::saveDocumentAs() {
    const std::optional<std::string> path = chooseSaveAsPath();
    return path && saveDocumentTo(*path, foundation::Document::SaveOperation::SaveAs);
}

void MainWindowController::saveDocumentInBackground() {
    if (!document_) return;
    if (!document_->fileURL()) return saveDocumentAsInBackground();
    startSave(*document_->fileURL(), foundation::Document::SaveOperation::Save);
}

void MainWindowController::saveDocumentAsInBackground() {
    if (const std::optional<std::string> path = chooseSaveAsPath())
        startSave(*path, foundation::Document::SaveOperation::SaveAs);
}

std::optional<std::string> MainWindowController::chooseSaveAsPath() {
    if (!document_) return std::nullopt;
    QFileDialog chooser(window_, QObject::tr("Save As"));
    chooser.setObjectName("saveChooser");
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setNameFilter(QString::fromUtf8(kDocumentFilter));
    chooser.setDefaultSuffix(QString::fromUtf8(kQRBDocumentExtension));
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    const QString name = QString::fromStdString(document_->displayName()) + "." + kQRBDocumentExtension;
    // A saved document's copy goes beside it by default, wherever the program was started from.
    if (const auto& url = document_->fileURL(); url && !url->empty()) {
        const QDir folder = QFileInfo(QString::fromStdString(*url)).absoluteDir();
        chooser.setDirectory(folder);
        chooser.selectFile(folder.filePath(name));
    } else {
        chooser.selectFile(name);
    }
    if (ui::ModalPresenter::current().runModal(chooser) != QDialog::Accepted) return std::nullopt;
    const QStringList files = chooser.selectedFiles();
    if (files.isEmpty() || !document_) return std::nullopt;
    std::string path = files.front().toStdString();
    if (std::filesystem::path(path).extension().empty()) path += std::string(".") + kQRBDocumentExtension;
    return path;
}

bool MainWindowController::saveDocumentTo(const std::string& path, foundation::Document::SaveOperation operation) {
    const std::string name = document_->displayName();
    try {
        document_->saveToURL(path, kQRBDocumentType, operation);
    } catch (const foundation::DocumentError& error) {
        savedOrNot(error, name);
        return false;
    }
    savedOrNot(std::nullopt, name);
    return true;
}

QRBDocumentPtr MainWindowController::listedDocument() const {
    if (QRBDocumentController* list = document_ ? document_->documentController() : nullptr)
        for (const QRBDocumentPtr& d : list->documents())
            if (d.get() == document_) return d;
    return nullptr;
}

void MainWindowController::startSave(const std::string& path, foundation::Document::SaveOperation operation) {
    // Routing runs while the document's bytes are made, and a quit it brings closes the
    // documents: this one, and this controller, stay until the save has begun.
    const auto keepSelf = shared_from_this();
    const QRBDocumentPtr keep = listedDocument();
    const std::string name = document_->displayName();
    // Shown until the save is done, over the resting text (the routing's), which then comes back.
    if (window_) window_->statusBarController().displayInfo(foundation::format(kSavingFormat, name.c_str()), -1);
    std::weak_ptr<MainWindowController> self = weak_from_this();
    document_->saveToURLInBackground(path, kQRBDocumentType, operation,
                                     [self, name](const std::optional<foundation::DocumentError>& error) {
                                         if (const auto controller = self.lock(); controller && !controller->closed_)
                                             controller->savedOrNot(error, name);
                                     });
}

void MainWindowController::savedOrNot(const std::optional<foundation::DocumentError>& error, const std::string& name) {
    if (window_) window_->statusBarController().displayInfo(std::nullopt);
    if (error) {
        presentAlert(foundation::format(kCouldNotBeSavedFormat, name.c_str()), error->reason());
        return;
    }
    synchronizeWindowTitle();
    if (undoActions_) undoActions_->refresh();
}

bool MainWindowController::performClose() {
    if (closed_ || !document_) return true;
    // The document may hold the last reference to this controller, and its list the last to the
    // document: both stay until the close is done.
    auto self = shared_from_this();
    const QRBDocumentPtr keep = listedDocument();
    if (document_->isDocumentEdited()) {
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("Quorbital"),
            QString::fromStdString(foundation::format(kSaveChangesFormat, document_->displayName().c_str())),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window_);
        box.setObjectName("saveChanges");
        box.setInformativeText(QObject::tr(kSaveChangesInformative));
        box.setDefaultButton(QMessageBox::Save);
        box.button(QMessageBox::Discard)->setText(QObject::tr("Don't Save"));
        const int answer = ui::ModalPresenter::current().runModal(box);
        const QAbstractButton* clicked = box.clickedButton();
        const QMessageBox::StandardButton button = clicked ? box.standardButton(const_cast<QAbstractButton*>(clicked))
                                                           : static_cast<QMessageBox::StandardButton>(answer);
        if (button == QMessageBox::Save) {
            if (!saveDocument()) return false;
        } else if (button != QMessageBox::Discard) {
            return false;
        }
    }
    if (!document_) return true;
    document_->close();
    if (applicationCommands) applicationCommands->documentDidClose();
    return true;
}
