#include "ui/parameters/KeyCombosViewController.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "controllers/devices/EventPoster.h"
#include "core/mapping/QRBAction.h"
#include "document/QRBManager.h"
#include "foundation/UndoManager.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/KeyComboTextWidth.h"
#include "ui/kit/QRBKeyComboDialogWindow.h"
#include "ui/kit/UndoScope.h"
#include "ui/kit/ZZAlert.h"
#include "ui/parameters/QRBKeyCombosExchange.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using ui::scopeFor;

namespace {

KeyCombosViewController::RunningApplicationsSource& runningSource() {
    static KeyCombosViewController::RunningApplicationsSource source;
    return source;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::shared_ptr<QRBKeyEventManager> keysOf(QRBParametersController& parameters) {
    auto manager = parameters.oscManager();
    return manager ? manager->keyEventManager() : nullptr;
}

constexpr detail::KeyCombo kEmptyCombo{0, QRBKeyComboEventSource::kNoKeyCode};

// The 16-point icon of an application, when the desktop's theme has one by its name.
QIcon applicationIcon(const std::string& name) {
    QString themeName = qs(name).toLower();
    themeName.replace(' ', '-');
    return QIcon::fromTheme(themeName);
}

QRBListContent::Functions combosFunctions(std::weak_ptr<QRBKeyEventManager> weak) {
    QRBListContent::Functions f;
    f.objects = [weak] {
        std::vector<foundation::ObjectPtr> objects;
        if (auto manager = weak.lock())
            for (const auto& combo : manager->keyCombos()) objects.push_back(combo);
        return objects;
    };
    f.insert = [weak](const foundation::ObjectPtr& object, size_t index) {
        auto manager = weak.lock();
        auto combo = std::dynamic_pointer_cast<QRBKeyComboEventSource>(object);
        if (manager && combo) manager->insertObject(combo, std::min(index, manager->countOfKeyCombos()));
    };
    f.remove = [weak](size_t index) {
        if (auto manager = weak.lock(); manager && index < manager->countOfKeyCombos())
            manager->removeObjectFromKeyCombosAtIndex(index);
    };
    f.accepts = [](const foundation::Object& object) {
        return dynamic_cast<const QRBKeyComboEventSource*>(&object) != nullptr;
    };
    f.make = [] { return std::make_shared<QRBKeyComboEventSource>(); };
    f.sortValue = [](const foundation::Object& object, const std::string& key) -> foundation::Value {
        const auto* combo = dynamic_cast<const QRBKeyComboEventSource*>(&object);
        if (!combo) return {};
        if (key == "keyComboString") return foundation::Value(combo->keyComboString());
        if (key == "memo" && combo->memo()) return foundation::Value(*combo->memo());
        if (key == "targetApp" && combo->targetApp()) return foundation::Value(*combo->targetApp());
        if (key == "name" && combo->name()) return foundation::Value(*combo->name());
        return {};
    };
    f.sortDescriptors = [weak] {
        auto manager = weak.lock();
        return manager ? manager->keyCombosSortDescriptors() : std::vector<foundation::SortDescriptorPtr>{};
    };
    f.setSortDescriptors = [weak](const std::vector<foundation::SortDescriptorPtr>& descriptors) {
        if (auto manager = weak.lock()) manager->setKeyCombosSortDescriptors(descriptors);
    };
    return f;
}

// The combinations table: a click on a row's application opens its menu without touching the
// selection (so that the choice can apply to every selected row); a double click on a
// combination opens the recording dialog instead of a text editor.
class KeyCombosTableView : public QRBParametersTableView {
public:
    KeyCombosTableView(KeyCombosViewController& pane, QWidget* parent) : QRBParametersTableView(parent), pane_(pane) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        const int appColumn = pane_.tableModel()->columnOf(KeyCombosViewController::kTargetAppColumn);
        if (event->button() == Qt::LeftButton && index.isValid() && index.column() == appColumn) {
            if (!selectionModel()->isRowSelected(index.row(), {})) QRBParametersTableView::mousePressEvent(event);
            if (QMenu* menu = pane_.targetAppMenuForRow(index.row())) {
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(viewport()->mapToGlobal(visualRect(index).bottomLeft()));
            }
            return;
        }
        QRBParametersTableView::mousePressEvent(event);
    }
    // A combination is never typed into its cell: what would edit it records it instead.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        if (index.isValid() && index.column() == pane_.tableModel()->columnOf(KeyCombosViewController::kComboColumn) &&
            (trigger == DoubleClicked || trigger == EditKeyPressed)) {
            pane_.editKeyCombo();
            return false;
        }
        return QRBParametersTableView::edit(index, trigger, event);
    }
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
        if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
            !pane_.tableShouldSelectRow())
            return QItemSelectionModel::NoUpdate;
        return QRBParametersTableView::selectionCommand(index, event);
    }

private:
    KeyCombosViewController& pane_;
};

}  // namespace

// ---- applications ------------------------------------------------------------------------------

void KeyCombosViewController::setRunningApplicationsSource(RunningApplicationsSource source) {
    runningSource() = std::move(source);
}

std::vector<std::string> KeyCombosViewController::runningApplications() {
    std::vector<std::string> names;
    if (runningSource())
        names = runningSource()();
    else if (const auto& events = devices::DeviceLayers::current().events)
        names = events->runningApplicationNames();
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return QString::localeAwareCompare(qs(a), qs(b)) < 0; });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<QRBTargetAppMenuItem> KeyCombosViewController::targetAppMenuItems(
    const std::vector<std::string>& applications, const std::optional<std::string>& named) {
    std::vector<QRBTargetAppMenuItem> items;
    items.push_back({false, kFrontmostApplication, std::nullopt});
    items.push_back({true, {}, std::nullopt});
    for (const std::string& application : applications) items.push_back({false, application, application});
    if (named && !named->empty() && std::find(applications.begin(), applications.end(), *named) == applications.end())
        items.push_back({false, *named, *named});
    return items;
}

// ---- the pane ----------------------------------------------------------------------------------

KeyCombosViewController::KeyCombosViewController(QRBParametersController& parameters, QWidget* parent)
    : ParametersArrayViewController(parameters, kIdentifier, parent),
      keyEventManager_(keysOf(parameters)),
      content_(combosFunctions(keyEventManager_)),
      combos_(content_) {
    setObjectArrayController(&combos_);
    combos_.setSortDescriptors(content_.contentSortDescriptors());
    keyComboDialog_.setDelegate(this);

    std::vector<QRBListTableModel::Column> columns;
    columns.push_back({kComboColumn, tr("Key Combo"), "keyComboString",
                       [](const foundation::ObjectPtr& object, int role) -> QVariant {
                           auto combo = std::static_pointer_cast<QRBKeyComboEventSource>(object);
                           if (role == Qt::ToolTipRole) return tr("Double-click to record the key combination");
                           if (role != Qt::DisplayRole) return {};
                           return qs(combo->keyComboString());
                       },
                       nullptr});
    columns.push_back({kMemoColumn, tr("Memo"), "memo",
                       [](const foundation::ObjectPtr& object, int role) -> QVariant {
                           auto combo = std::static_pointer_cast<QRBKeyComboEventSource>(object);
                           if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
                           return qs(combo->memo().value_or(""));
                       },
                       [this](const foundation::ObjectPtr& object, const QVariant& value) {
                           auto combo = std::static_pointer_cast<QRBKeyComboEventSource>(object);
                           const std::string text = value.toString().toStdString();
                           auto scope = scopeFor(undoManager(), kEditMemo);
                           combo->setMemo(text.empty() ? std::nullopt : std::optional<std::string>(text));
                           return true;
                       }});
    columns.push_back({kTargetAppColumn, tr("Application"), "targetApp",
                       [](const foundation::ObjectPtr& object, int role) -> QVariant {
                           auto combo = std::static_pointer_cast<QRBKeyComboEventSource>(object);
                           const bool named = combo->targetApp() && !combo->targetApp()->empty();
                           if (role == Qt::DecorationRole && named) return applicationIcon(*combo->targetApp());
                           if (role != Qt::DisplayRole) return {};
                           return qs((named ? *combo->targetApp() : std::string(kFrontmostApplication)) + " \u25BE");
                       },
                       nullptr});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* defaultRow = new QHBoxLayout;
    auto* defaultLabel = new QLabel(tr("Default application:"), this);
    targetAppPopup_ = new QToolButton(this);
    targetAppPopup_->setObjectName("targetAppPopup");
    targetAppPopup_->setPopupMode(QToolButton::InstantPopup);
    targetAppPopup_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    targetAppPopup_->setMinimumWidth(200);
    auto* defaultMenu = new QMenu(targetAppPopup_);
    defaultMenu->setObjectName("targetAppMenu");
    targetAppPopup_->setMenu(defaultMenu);
    // The list of applications is rebuilt every time it opens.
    connect(defaultMenu, &QMenu::aboutToShow, this, [this] { updateTargetAppMenu(); });
    defaultRow->addWidget(defaultLabel);
    defaultRow->addWidget(targetAppPopup_);
    defaultRow->addStretch(1);
    layout->addLayout(defaultRow);

    model_ = new QRBListTableModel(combos_, std::move(columns), this);
    tableView_ = new KeyCombosTableView(*this, this);
    setUpListTable(*tableView_, "keyComboTableView", model_);
    // The longest combination shows whole, with the cell's margins and the sort indicator.
    tableView_->setColumnWidth(0, std::max(140, ui::widestKeyComboTextWidth(tableView_->fontMetrics()) + 24));
    tableView_->setColumnWidth(2, 220);
    tableView_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    tableView_->setDropDelegate(this);
    layout->addWidget(tableView_, 1);
    binding_ = new QRBListTableBinding(*tableView_, *model_, combos_, nullptr, this);
    binding_->enableSorting();

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    const auto [add, remove] = makeAddRemoveButtons(this, "newKeyComboButton", tr("New key combo"),
                                                    "deleteKeyComboButton", tr("Delete the selected key combos"));
    auto* record = new QPushButton(tr("Record..."), this);
    record->setObjectName("editKeyComboButton");
    connect(record, &QPushButton::clicked, this, [this] {
        if (validateCommand(kEditAction)) editKeyCombo();
    });
    importButton_ = new QToolButton(this);
    importButton_->setObjectName("importButton");
    importButton_->setText(tr("Import"));
    importButton_->setPopupMode(QToolButton::InstantPopup);
    importMenu_ = new QMenu(importButton_);
    importMenu_->setObjectName("importMenu");
    QAction* fromFile = importMenu_->addAction(tr(kImportTitle));
    fromFile->setData(kImportFromFileTag);
    connect(fromFile, &QAction::triggered, this, [this] { importKeyCombos(kImportFromFileTag); });
    const std::vector<QRBKeyCombosExchange::SetFile> sets = QRBKeyCombosExchange::bundledSetFiles();
    if (!sets.empty()) importMenu_->addSeparator();
    for (const QRBKeyCombosExchange::SetFile& set : sets) {
        // Indented under the file item, as the sets are offered apart from it.
        QAction* item = importMenu_->addAction(QStringLiteral("    ") + qs(set.title));
        item->setData(qs(set.path));
        const std::string path = set.path;
        connect(item, &QAction::triggered, this, [this, path] { importKeyCombos(0, path); });
    }
    importButton_->setMenu(importMenu_);
    auto* exportButton = new QPushButton(tr("Export..."), this);
    exportButton->setObjectName("exportButton");
    connect(exportButton, &QPushButton::clicked, this, [this] {
        if (validateCommand(kExportAction)) exportKeyCombos();
    });
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(8);
    buttons->addWidget(record);
    buttons->addStretch(1);
    buttons->addWidget(importButton_);
    buttons->addWidget(exportButton);
    layout->addLayout(buttons);

    if (auto manager = keyEventManager())
        observations_.push_back(
            manager->addObserver(QRBKeyEventManager::kKeyCombosKey, [this](const foundation::KeyValueChange&) {
                followModelChange(&combos_, [this] { combos_.contentDidChange(); });
            }));
    updateTargetAppMenu();
}

KeyCombosViewController::~KeyCombosViewController() {
    keyComboDialog_.setDelegate(nullptr);
    observations_.clear();
}

std::shared_ptr<foundation::UndoManager> KeyCombosViewController::undoManager() const {
    auto manager = keyEventManager();
    return manager ? manager->undoManager() : nullptr;
}

std::vector<std::shared_ptr<QRBKeyComboEventSource>> KeyCombosViewController::selectedKeyCombos() const {
    std::vector<std::shared_ptr<QRBKeyComboEventSource>> combos;
    for (const foundation::ObjectPtr& object : combos_.selectedObjects())
        if (auto combo = std::dynamic_pointer_cast<QRBKeyComboEventSource>(object)) combos.push_back(combo);
    return combos;
}

void KeyCombosViewController::refresh() {
    tableView_->viewport()->update();
    const auto manager = keyEventManager();
    const std::optional<std::string> name = manager ? manager->targetAppName() : std::nullopt;
    const bool named = name && !name->empty();
    targetAppPopup_->setText(qs(named ? *name : std::string(kFrontmostApplication)));
    targetAppPopup_->setIcon(named ? applicationIcon(*name) : QIcon());
}

void KeyCombosViewController::changeEvent(QEvent* event) {
    // Undo and redo from another window change what the cells and the pop-up show.
    if (event->type() == QEvent::ActivationChange) refresh();
    ParametersArrayViewController::changeEvent(event);
}

// ---- the dialog --------------------------------------------------------------------------------

void KeyCombosViewController::insertEventSource(const foundation::ObjectPtr& object) {
    auto combo = std::dynamic_pointer_cast<QRBKeyComboEventSource>(object);
    if (!combo) return;
    // The new row and the combination recorded for it are one step. The row enters the undo
    // history with its first combination: a row that never gets one goes again, and its going
    // must not leave an undo step that brings it back only to take it away.
    auto undo = undoManager();
    auto scope = scopeFor(undo, kCreateKeyCombo);
    if (undo) undo->disableUndoRegistration();
    ParametersArrayViewController::insertEventSource(object);
    if (undo) undo->enableUndoRegistration();
    created_ = combo;
    createdIsRegistered_ = false;
    keyComboDialog_.setKeyCombo(kEmptyCombo);
    runDialog(kCreateKeyCombo);
}

void KeyCombosViewController::editEventSource(const foundation::ObjectPtr& object) {
    ParametersArrayViewController::editEventSource(object);
    editKeyCombo();
}

void KeyCombosViewController::editKeyCombo() {
    const auto selected = selectedKeyCombos();
    if (selected.empty()) return;
    created_.reset();
    keyComboDialog_.setKeyCombo(selected.back()->keyCombo());
    runDialog(kUpdateShortcut);
}

void KeyCombosViewController::runDialog(const char* undoName) {
    futureUndoActionName_ = undoName;
    runKeyComboDialog(keyComboDialog_, window());
}

void KeyCombosViewController::keyComboDialogDidReceiveKeyCombo(ZZKeyComboDialog& dialog) {
    const auto selected = selectedKeyCombos();
    if (selected.empty()) return;
    // Each combination typed during the run is a step of the run's name.
    auto undo = undoManager();
    auto scope = scopeFor(undo, futureUndoActionName_.value_or(kUpdateShortcut));
    auto created = created_.lock();
    if (undo && created && created == selected.back() && !createdIsRegistered_) {
        // Undoing the creation takes the row away (and registers putting it back, for redo).
        undo->registerUndo(this, [weakManager = keyEventManager_, weakCombo = created_] {
            auto manager = weakManager.lock();
            auto combo = weakCombo.lock();
            if (!manager || !combo) return;
            const auto& combos = manager->keyCombos();
            const auto at = std::find(combos.begin(), combos.end(), combo);
            if (at != combos.end()) manager->removeObjectFromKeyCombosAtIndex(static_cast<size_t>(at - combos.begin()));
        });
        createdIsRegistered_ = true;
    }
    selected.back()->setKeyCombo(dialog.keyCombo());
    refresh();
}

void KeyCombosViewController::keyComboDialogDidFinishEditing(ZZKeyComboDialog& dialog) {
    // Only a combination this run made and that is still empty goes: closing the dialog on an
    // existing combination, even after a refused key, must not delete what was selected.
    auto created = created_.lock();
    created_.reset();
    // Its users let go of it and it goes, both undoably, so that undo never leaves an action
    // with an output the document does not hold.
    if (created && created->keyCombo() == kEmptyCombo && combos_.indexOfObject(created)) {
        if (auto manager = oscManager())
            for (const QRBActionPtr& action : manager->actionsUsingEventSources({created}))
                action->setEventSource(nullptr);
        combos_.setSelectedObjects({created});
        combos_.remove();
    }
    endEditingSavingCurrentResponder();
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    futureUndoActionName_.reset();
}

// ---- edit commands ------------------------------------------------------------------------------

void KeyCombosViewController::pasteObjects(const std::vector<foundation::ObjectPtr>& objects) {
    auto scope = scopeFor(undoManager(), kPasteKeyCombo);
    ParametersArrayViewController::pasteObjects(objects);
}

void KeyCombosViewController::deleteSelection() {
    auto scope = scopeFor(undoManager(), kDeleteKeyCombo);
    ParametersArrayViewController::deleteSelection();
}

void KeyCombosViewController::cut() {
    auto scope = scopeFor(undoManager(), kCutKeyCombo);
    ParametersArrayViewController::cut();
}

bool KeyCombosViewController::validateCommand(const std::string& command) const {
    if (command == kEditAction) return combos_.canRemove();
    if (command == kExportAction) return combos_.count() > 0;
    return ParametersArrayViewController::validateCommand(command);
}

// ---- applications ------------------------------------------------------------------------------

void KeyCombosViewController::updateTargetAppMenu() {
    QMenu* menu = targetAppPopup_->menu();
    menu->clear();
    const auto manager = keyEventManager();
    const std::optional<std::string> current = manager ? manager->targetAppName() : std::nullopt;
    for (const QRBTargetAppMenuItem& item : targetAppMenuItems(runningApplications(), current)) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(qs(item.title));
        if (item.application) action->setIcon(applicationIcon(*item.application));
        action->setCheckable(true);
        action->setChecked(item.application == current || (!item.application && (!current || current->empty())));
        const std::optional<std::string> application = item.application;
        connect(action, &QAction::triggered, this, [this, application] { chooseTargetApp(application); });
    }
    refresh();
}

void KeyCombosViewController::chooseTargetApp(const std::optional<std::string>& application) {
    auto manager = keyEventManager();
    if (!manager) return;
    {
        auto scope = scopeFor(undoManager(), kChooseDefaultApp);
        manager->setTargetAppName(application);
    }
    refresh();
}

std::vector<QRBTargetAppMenuItem> KeyCombosViewController::targetAppItemsForRow(int row) const {
    auto combo = std::dynamic_pointer_cast<QRBKeyComboEventSource>(model_->objectAtRow(row));
    return targetAppMenuItems(runningApplications(), combo ? combo->targetApp() : std::nullopt);
}

int KeyCombosViewController::targetAppPositionForRow(int row) const {
    auto combo = std::dynamic_pointer_cast<QRBKeyComboEventSource>(model_->objectAtRow(row));
    if (!combo) return -1;
    const std::optional<std::string> named =
        combo->targetApp() && !combo->targetApp()->empty() ? combo->targetApp() : std::nullopt;
    const auto items = targetAppItemsForRow(row);
    for (size_t position = 0; position < items.size(); ++position)
        if (!items[position].separator && items[position].application == named) return static_cast<int>(position);
    return -1;
}

void KeyCombosViewController::setTargetAppPosition(int row, int position) {
    auto edited = std::dynamic_pointer_cast<QRBKeyComboEventSource>(model_->objectAtRow(row));
    const auto items = targetAppItemsForRow(row);
    if (!edited || position < 0 || position >= static_cast<int>(items.size()) ||
        items[static_cast<size_t>(position)].separator)
        return;
    const std::optional<std::string> application = items[static_cast<size_t>(position)].application;
    {
        // One choice, one undo step, however many rows it set.
        auto scope = scopeFor(undoManager(), "");
        edited->setTargetApp(application);
        for (const auto& combo : selectedKeyCombos())
            if (combo != edited) combo->setTargetApp(application);
    }
    multipleItemChangeOccured_ = true;
    model_->reload();
    // The reload dropped the view's selection; the controller still has it.
    combos_.setSelectedObjects(combos_.selectedObjects());
}

QMenu* KeyCombosViewController::targetAppMenuForRow(int row) {
    if (!model_->objectAtRow(row)) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName("rowTargetAppMenu");
    const int current = targetAppPositionForRow(row);
    const auto items = targetAppItemsForRow(row);
    for (size_t position = 0; position < items.size(); ++position) {
        if (items[position].separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(qs(items[position].title));
        if (items[position].application) action->setIcon(applicationIcon(*items[position].application));
        if (static_cast<int>(position) == current) {
            action->setCheckable(true);
            action->setChecked(true);
            menu->setActiveAction(action);
        }
        connect(action, &QAction::triggered, this,
                [this, row, position] { setTargetAppPosition(row, static_cast<int>(position)); });
    }
    // The click that ends the choice must not collapse the selection; the next one may.
    connect(menu, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, [this] { multipleItemChangeOccured_ = false; }); });
    return menu;
}

bool KeyCombosViewController::tableShouldSelectRow() {
    if (multipleItemChangeOccured_) {
        multipleItemChangeOccured_ = false;
        return false;
    }
    return true;
}

// ---- files -------------------------------------------------------------------------------------

void KeyCombosViewController::alert(const std::string& message, const std::string& information) {
    ZZAlert box(window());
    box.setObjectName("keyCombosFileAlert");
    box.setMessageText(message);
    box.setInformativeText(information);
    box.addButtonWithTitle("OK");
    box.runModal();
}

bool KeyCombosViewController::importFile(const std::string& path) {
    std::string error;
    const auto combos = QRBKeyCombosExchange::keyCombosFromFile(path, &error);
    if (!combos) {
        alert("The key combos could not be imported.", error);
        return false;
    }
    if (combos->empty()) return false;
    auto scope = scopeFor(undoManager(), kImportKeyCombos);
    return combos_.addObjects(std::vector<foundation::ObjectPtr>(combos->begin(), combos->end()));
}

void KeyCombosViewController::importKeyCombos(int tag, const std::string& path) {
    std::string chosen = path;
    if (tag == kImportFromFileTag) {
        ui::FileChooserOptions options;
        options.title = kImportTitle;
        options.prompt = "Import";
        options.allowedFileTypes = {QRBKeyCombosExchange::kExtension};
        const auto files = ui::runOpenPanel(options, window());
        if (!files || files->empty()) return;
        chosen = files->front();
    }
    if (chosen.empty()) return;
    importFile(chosen);
}

void KeyCombosViewController::exportKeyCombos() {
    ui::FileChooserOptions options;
    options.title = kExportTitle;
    options.prompt = "Export";
    options.allowedFileTypes = {QRBKeyCombosExchange::kExtension};
    const std::optional<std::string> path = ui::runSavePanel(options, window());
    if (!path) return;
    std::vector<std::shared_ptr<QRBKeyComboEventSource>> combos;
    for (const foundation::ObjectPtr& object : combos_.arrangedObjects())
        if (auto combo = std::dynamic_pointer_cast<QRBKeyComboEventSource>(object)) combos.push_back(combo);
    std::string error;
    // A failed export is said: the user would otherwise think the file is there.
    if (!QRBKeyCombosExchange::writeKeyCombosFile(combos, *path, &error))
        alert("The key combos could not be exported.", error);
}

bool KeyCombosViewController::acceptFilenameDrag(const std::string& path) {
    if (!QRBKeyCombosExchange::hasExchangeExtension(path)) return false;
    return importFile(path);
}
