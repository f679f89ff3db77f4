#include "ui/main/QRBMainWindowToolbar.h"

#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBArg.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/UserDefaults.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowRouting.h"
#include "ui/main/QRBMappingsController.h"
#include "ui/model/QRBContextsModel.h"

#include <QAction>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSizePolicy>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace T = QRBMainToolbar;

// ---- the rules ---------------------------------------------------------------------------------

std::vector<std::string> QRBMainToolbar::allowedItemIdentifiers() {
    return {kToggleRouting, kOSCInputPort, kMappingsMenu,  kQuickLook, kParameters,
            kSeparator,     kSpace,        kFlexibleSpace, kCustomize};
}

std::vector<std::string> QRBMainToolbar::defaultItemIdentifiers() {
    return {kToggleRouting, kOSCInputPort, kFlexibleSpace, kMappingsMenu,
            kFlexibleSpace, kQuickLook,    kFilter,        kParameters};
}

std::string QRBMainToolbar::paletteLabel(const std::string& identifier) {
    if (identifier == kToggleRouting) return "Start & Pause Routing";
    if (identifier == kOSCInputPort) return "OSC Input Port";
    if (identifier == kMappingsMenu) return "Mappings & Snapshots Menus";
    if (identifier == kQuickLook) return "Quick Look";
    if (identifier == kParameters) return "Show Parameters Window";
    if (identifier == kFilter) return "Filter";
    return {};
}

std::vector<QRBMainToolbar::CustomisationEntry> QRBMainToolbar::customisationEntries(
    const std::vector<std::string>& shown) {
    const auto isShown = [&](const std::string& id) {
        return std::find(shown.begin(), shown.end(), id) != shown.end();
    };
    std::vector<CustomisationEntry> entries;
    for (const std::string& id : defaultItemIdentifiers()) {
        if (paletteLabel(id).empty()) continue;
        const auto allowed = allowedItemIdentifiers();
        const bool isAllowed = std::find(allowed.begin(), allowed.end(), id) != allowed.end();
        if (!isAllowed && !isShown(id)) continue;
        entries.push_back({id, paletteLabel(id), isShown(id)});
    }
    return entries;
}

std::vector<std::string> QRBMainToolbar::toggledItem(const std::vector<std::string>& shown,
                                                     const std::string& identifier) {
    std::vector<std::string> result = shown;
    if (auto at = std::find(result.begin(), result.end(), identifier); at != result.end()) {
        result.erase(at);
        return result;
    }
    const auto allowed = allowedItemIdentifiers();
    if (paletteLabel(identifier).empty() || std::find(allowed.begin(), allowed.end(), identifier) == allowed.end())
        return result;
    // Back in its default place: after the items that come before it there.
    const auto defaults = defaultItemIdentifiers();
    const auto rank = [&](const std::string& id) {
        return std::find(defaults.begin(), defaults.end(), id) - defaults.begin();
    };
    auto position =
        std::find_if(result.begin(), result.end(), [&](const std::string& id) { return rank(id) > rank(identifier); });
    result.insert(position, identifier);
    return result;
}

std::optional<std::vector<std::string>> QRBMainToolbar::configurationFromValue(const foundation::Value& saved) {
    const foundation::Array* list = saved.arrayValue();
    if (!list) return std::nullopt;
    std::vector<std::string> wanted;
    for (const foundation::Value& entry : *list)
        if (const auto* id = entry.stringValue();
            id && !paletteLabel(*id).empty() && std::find(wanted.begin(), wanted.end(), *id) == wanted.end())
            wanted.push_back(*id);
    // The spaces stay where the default puts them.
    std::vector<std::string> result;
    for (const std::string& id : defaultItemIdentifiers())
        if (paletteLabel(id).empty() || std::find(wanted.begin(), wanted.end(), id) != wanted.end())
            result.push_back(id);
    return result;
}

std::string QRBMainToolbar::startRoutingImage(long routingState) {
    return routingState != QRBMainWindowRouting::kRunning ? kGoRightImage : kPauseImage;
}

QRBMainToolbar::ItemState QRBMainToolbar::validate(const std::string& command, const Facts& facts) {
    ItemState state;
    if (command == "toggleRouting:") {
        const bool running = facts.routingState == QRBMainWindowRouting::kRunning;
        state.image = startRoutingImage(facts.routingState);
        state.label = running ? "Pause" : "Start";
        state.pressed = running;
    } else if (command == "showLiveMonitor:") {
        state.pressed = facts.anySelectedPlotted;
        state.enabled = facts.canPlot;
    } else if (command == "toggleParameters:") {
        state.pressed = facts.parametersVisible;
    } else if (command == "toggleFilterBar:") {
        state.pressed = facts.filterBarVisible;
    }
    return state;
}

bool QRBMainToolbar::shouldShowLiveMonitorForAction(const QRBAction* action) {
    return action && !action->isMultiArgument() && QRBArgTypeIsNumeric(action->internalArgType());
}

bool QRBMainToolbar::shouldEnableLiveMonitorAction(const std::vector<QRBActionPtr>& selected) {
    return std::any_of(selected.begin(), selected.end(),
                       [](const QRBActionPtr& a) { return shouldShowLiveMonitorForAction(a.get()); });
}

std::optional<size_t> QRBMainToolbar::adjacentPlottableRow(const std::vector<QRBActionPtr>& rows, size_t from,
                                                           int direction) {
    if (from >= rows.size()) return std::nullopt;
    size_t row = from;
    while (true) {
        if (direction == 1) {
            if (row + 1 >= rows.size()) return std::nullopt;
            ++row;
        } else {
            if (row == 0) return std::nullopt;
            --row;
        }
        if (shouldShowLiveMonitorForAction(rows[row].get())) return row;
    }
}

// ---- the toolbar -------------------------------------------------------------------------------

namespace {

// The routing button's two icons, made once per style: a style looks its standard icons up in
// the desktop's icon themes on every call, milliseconds that the opening of every window and each
// validation of its toolbar (every change of the selection) would spend again.
// (Kept for the life of the process: icons must not be freed after the application object.)
QIcon routingIcon(QStyle* style, bool start) {
    struct Made {
        QPointer<QStyle> style;
        QIcon play, pause;
    };
    static Made* const made = new Made;
    if (made->style != style || made->play.isNull()) {
        made->style = style;
        made->play = style->standardIcon(QStyle::SP_MediaPlay);
        made->pause = style->standardIcon(QStyle::SP_MediaPause);
    }
    return start ? made->play : made->pause;
}

// The three panel buttons' pictures, drawn in the palette's text colour so they follow the
// desktop's theme: a curve in a frame (the live plot), a funnel (the filter bar), and three sliders
// (the parameters window).
enum class Glyph { Plot, Filter, Parameters };

QPixmap drawGlyph(Glyph glyph, int size, const QColor& ink) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double u = size / 20.0;  // drawn on a 20-unit grid
    painter.scale(u, u);
    QPen pen(ink, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    switch (glyph) {
    case Glyph::Plot: {
        painter.drawRoundedRect(QRectF(2, 3, 16, 14), 2, 2);
        QPainterPath wave;
        wave.moveTo(4, 10);
        wave.cubicTo(6, 3, 8, 3, 10, 10);
        wave.cubicTo(12, 17, 14, 17, 16, 10);
        painter.drawPath(wave);
        break;
    }
    case Glyph::Filter: {
        QPainterPath funnel;
        funnel.moveTo(2.5, 3.5);
        funnel.lineTo(17.5, 3.5);
        funnel.lineTo(11.5, 10.5);
        funnel.lineTo(11.5, 16.5);
        funnel.lineTo(8.5, 17.5);
        funnel.lineTo(8.5, 10.5);
        funnel.closeSubpath();
        painter.drawPath(funnel);
        break;
    }
    case Glyph::Parameters: {
        const double knobs[] = {6, 13, 9};
        for (int i = 0; i < 3; ++i) {
            const double y = 4.5 + i * 5.5;
            painter.drawLine(QPointF(2.5, y), QPointF(17.5, y));
            painter.setBrush(ink);
            painter.drawEllipse(QPointF(knobs[i], y), 2.2, 2.2);
            painter.setBrush(Qt::NoBrush);
        }
        break;
    }
    }
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor& ink) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 40, 48}) icon.addPixmap(drawGlyph(glyph, size, ink));
    return icon;
}

QWidget* flexibleSpace(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setObjectName(QRBMainToolbar::kFlexibleSpace);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

}  // namespace

QRBMainWindowToolbar::QRBMainWindowToolbar(MainWindowController& controller)
    : controller_(controller), guard_(std::make_unique<QObject>()) {
    QRBDocumentWindow* window = controller.window();
    if (!window || !controller.document()) return;
    mappings_ = std::make_unique<QRBMappingsController>(*controller.document(), window->statusBarController(), window);
    toolbar_ = window->findChild<QToolBar*>("routingToolbar");
    if (!toolbar_) return;
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setIconSize(QSize(20, 20));
    QAction* toggle = window->toggleRoutingAction();
    toggle->setCheckable(true);
    // The toggle keeps its own state: a click asks routing, and validation shows the answer.
    QObject::connect(toggle, &QAction::triggered, guard_.get(), [this] { validateToolbarItems(); });
    itemActions_.push_back({T::kToggleRouting, toggle});
    // The port's label and field are the actions after the toggle (and its separator).
    const QList<QAction*> existing = toolbar_->actions();
    for (QAction* action : existing)
        if (action != toggle && !action->isSeparator()) itemActions_.push_back({T::kOSCInputPort, action});

    toolbar_->addWidget(flexibleSpace(toolbar_));
    itemActions_.push_back({T::kMappingsMenu, toolbar_->addWidget(mappings_->view())});
    toolbar_->addWidget(flexibleSpace(toolbar_));

    const QColor ink = window->palette().color(QPalette::WindowText);
    const auto addButton = [&](const char* identifier, const QString& label, Glyph glyph, const QString& tip) {
        QAction* action = toolbar_->addAction(glyphIcon(glyph, ink), label);
        action->setObjectName(identifier);
        action->setCheckable(true);
        // The buttons show only their pictures: the tip says what each does.
        action->setToolTip(tip);
        itemActions_.push_back({identifier, action});
        return action;
    };
    quickLook_ = addButton(T::kQuickLook, QObject::tr("Quick Look"), Glyph::Plot,
                           QObject::tr("Plot the selected row's output live"));
    filter_ = addButton(T::kFilter, QObject::tr("Filter"), Glyph::Filter, QObject::tr("Show or hide the filter bar"));
    parameters_ = addButton(T::kParameters, QObject::tr("Parameters"), Glyph::Parameters,
                            QObject::tr("Show or hide the parameters window"));
    QObject::connect(quickLook_, &QAction::triggered, guard_.get(), [this] { showLiveMonitor(); });
    QObject::connect(filter_, &QAction::triggered, guard_.get(), [this] {
        if (hooks_.toggleFilterBar) hooks_.toggleFilterBar();
        validateToolbarItems();
    });
    QObject::connect(parameters_, &QAction::triggered, guard_.get(), [this] {
        if (hooks_.toggleParameters) hooks_.toggleParameters();
        validateToolbarItems();
    });

    // The user's choice of items, from the last window.
    shown_ = T::configurationFromValue(foundation::UserDefaults::standard().objectForKey(T::kConfigurationKey))
                 .value_or(T::defaultItemIdentifiers());
    applyConfiguration();
    toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(toolbar_, &QToolBar::customContextMenuRequested, guard_.get(), [this](const QPoint& at) {
        QMenu* menu = customisationMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(toolbar_->mapToGlobal(at));
    });

    for (QRBContextsOutlineView* view : {window->outlineView(), window->scalingsView()})
        view->spaceKeyHandler = [this] { showLiveMonitor(); };
    reopenPlots();
    validateToolbarItems();
}

QRBMainWindowToolbar::~QRBMainWindowToolbar() {
    guard_.reset();
    if (QRBDocumentWindow* window = controller_.window())
        for (QRBContextsOutlineView* view : {window->outlineView(), window->scalingsView()})
            view->spaceKeyHandler = nullptr;
    // The plots outlive the window only with their actions: they hide and forget this parent.
    if (const QRBManagerPtr& manager = controller_.oscManager())
        if (const auto& presets = manager->presetManager())
            for (const QRBPresetPtr& preset : presets->presets())
                for (const QRBActionPtr& action : preset->allActions())
                    if (auto plot = plotOf(action); plot && plot->parentController() == this) {
                        plot->setParentController(nullptr);
                        plot->stop();
                    }
}

void QRBMainWindowToolbar::applyConfiguration() {
    for (const auto& [identifier, action] : itemActions_)
        if (action) action->setVisible(std::find(shown_.begin(), shown_.end(), identifier) != shown_.end());
}

void QRBMainWindowToolbar::toggleItem(const std::string& identifier) {
    shown_ = T::toggledItem(shown_, identifier);
    applyConfiguration();
    foundation::Array saved;
    for (const std::string& id : shown_) saved.emplace_back(id);
    foundation::UserDefaults::standard().setObject(foundation::Value(std::move(saved)), T::kConfigurationKey);
}

QMenu* QRBMainWindowToolbar::customisationMenu() {
    auto* menu = new QMenu(toolbar_);
    menu->setObjectName("toolbarCustomisation");
    for (const T::CustomisationEntry& entry : T::customisationEntries(shown_)) {
        // "&" is a mnemonic marker in a menu title: doubled, it shows as itself.
        QAction* action = menu->addAction(QString::fromStdString(entry.paletteLabel).replace('&', "&&"));
        action->setObjectName(QString::fromStdString(entry.identifier));
        action->setCheckable(true);
        action->setChecked(entry.shown);
        const std::string identifier = entry.identifier;
        QObject::connect(action, &QAction::triggered, menu, [this, identifier] { toggleItem(identifier); });
    }
    return menu;
}

QRBMainToolbar::Facts QRBMainWindowToolbar::facts() const {
    T::Facts f;
    f.routingState = controller_.routingState();
    const std::vector<QRBActionPtr> selected = controller_.selectedActions();
    f.canPlot = T::shouldEnableLiveMonitorAction(selected);
    f.anySelectedPlotted =
        std::any_of(selected.begin(), selected.end(), [](const QRBActionPtr& a) { return plotOf(a) != nullptr; });
    f.parametersVisible = hooks_.isParametersVisible && hooks_.isParametersVisible();
    f.filterBarVisible = hooks_.isFilterBarVisible && hooks_.isFilterBarVisible();
    return f;
}

void QRBMainWindowToolbar::validateToolbarItems() {
    QRBDocumentWindow* window = controller_.window();
    if (!window) return;
    const T::Facts f = facts();
    QStyle* style = window->style();
    {
        const T::ItemState state = T::validate("toggleRouting:", f);
        QAction* toggle = window->toggleRoutingAction();
        toggle->setText(QObject::tr(state.label.c_str()));
        toggle->setIcon(routingIcon(style, state.image == T::kGoRightImage));
        toggle->setChecked(state.pressed);
    }
    const auto apply = [&](QAction* action, const char* command) {
        if (!action) return;
        const T::ItemState state = T::validate(command, f);
        action->setChecked(state.pressed);
        action->setEnabled(state.enabled);
    };
    apply(quickLook_, "showLiveMonitor:");
    apply(filter_, "toggleFilterBar:");
    apply(parameters_, "toggleParameters:");
    if (mappings_ && mappings_->view()) mappings_->view()->setEnabled(mappings_->validateToolbarItem());
}

// ---- live plots --------------------------------------------------------------------------------

std::shared_ptr<QRBLivePlotWindowController> QRBMainWindowToolbar::plotOf(const QRBActionPtr& action) {
    return action ? std::dynamic_pointer_cast<QRBLivePlotWindowController>(action->logger()) : nullptr;
}

void QRBMainWindowToolbar::showLiveMonitor() {
    for (const QRBActionPtr& action : controller_.selectedActions()) {
        if (auto logger = action->logger()) {
            logger->close();
        } else if (T::shouldShowLiveMonitorForAction(action.get())) {
            showLiveMonitorForItem(std::make_shared<QRBLivePlotWindowController>(), action, true);
        }
    }
    validateToolbarItems();
}

void QRBMainWindowToolbar::showLiveMonitorForItem(const std::shared_ptr<QRBLivePlotWindowController>& plot,
                                                  const QRBActionPtr& action, bool animate) {
    if (!plot || !T::shouldShowLiveMonitorForAction(action.get())) return;
    plot->setParentController(this);
    plot->setAction(action);
    plot->showWindow(animate);
    plot->start();
    validateToolbarItems();
}

void QRBMainWindowToolbar::reopenPlots() {
    const QRBManagerPtr& manager = controller_.oscManager();
    if (!manager || !manager->presetManager()) return;
    const QRBPresetPtr current = manager->presetManager()->currentPreset();
    for (const QRBPresetPtr& preset : manager->presetManager()->presets()) {
        for (const QRBActionPtr& action : preset->allActions()) {
            const auto& logger = action->logger();
            if (!logger) continue;
            auto plot = std::dynamic_pointer_cast<QRBLivePlotWindowController>(logger);
            if (!plot) {
                // A plot read from the document: a window takes its place, at the frame it had.
                plot = std::make_shared<QRBLivePlotWindowController>();
                if (auto archived = std::dynamic_pointer_cast<QRBHeadlessLivePlotController>(logger))
                    plot->setSavedStringFrame(archived->savedStringFrame());
                action->setLogger(nullptr);
            }
            if (!T::shouldShowLiveMonitorForAction(action.get())) {
                action->setLogger(plot);  // kept for the document, not shown
                continue;
            }
            if (preset == current) {
                showLiveMonitorForItem(plot, action, false);
            } else {
                plot->setParentController(this);
                plot->setAction(action);
            }
        }
    }
}

std::vector<QRBActionPtr> QRBMainWindowToolbar::visibleRows() const {
    std::vector<QRBActionPtr> rows;
    QRBContextsOutlineView* view = controller_.currentOutlineView();
    QRBContextsModel* model = controller_.currentModel();
    if (!view || !model) return rows;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            rows.push_back(model->actionAt(index));
            if (model->rowCount(index) > 0 && view->isExpanded(index)) walk(index);
        }
    };
    walk(QModelIndex());
    return rows;
}

void QRBMainWindowToolbar::selectAction(const QRBActionPtr& action) {
    QRBContextsOutlineView* view = controller_.currentOutlineView();
    QRBContextsModel* model = controller_.currentModel();
    if (!view || !model || !action) return;
    const QModelIndex index = model->indexForAction(action.get());
    if (!index.isValid()) return;
    view->selectActions({action});
    view->scrollTo(index);
}

void QRBMainWindowToolbar::livePlotControllerWantsAdjacentSelection(QRBLivePlotWindowController& plot, int direction) {
    const QRBActionPtr current = plot.action();
    const std::vector<QRBActionPtr> rows = visibleRows();
    const auto at = std::find(rows.begin(), rows.end(), current);
    if (at == rows.end()) return;
    const auto found = T::adjacentPlottableRow(rows, static_cast<size_t>(at - rows.begin()), direction);
    if (!found) return;
    const QRBActionPtr next = rows[*found];
    // An action shows one plot: one that has its own stays as it is.
    if (next->logger()) return;
    plot.setAction(next);
    selectAction(next);
    validateToolbarItems();
}

void QRBMainWindowToolbar::livePlotControllerDidBecomeKey(QRBLivePlotWindowController& plot) {
    if (const QRBActionPtr action = plot.action()) selectAction(action);
}

bool QRBMainWindowToolbar::keepsWindowsOnTop() const { return controller_.keepWindowsOnTop(); }

foundation::NotificationObject QRBMainWindowToolbar::windowLevelSender() const {
    return foundation::NotificationObject(&controller_);
}

QWidget* QRBMainWindowToolbar::parentWindow() const { return controller_.window(); }

std::vector<QAction*> QRBMainWindowToolbar::documentActions() const {
    QRBDocumentWindow* window = controller_.window();
    if (!window) return {};
    return {window->saveAction(), window->saveAsAction(), window->quitAction()};
}
