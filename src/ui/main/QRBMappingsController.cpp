#include "ui/main/QRBMappingsController.h"

#include "core/monitor/QRBActivityTimer.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Format.h"
#include "foundation/UndoManager.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NameToolTip.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/QRBSimplePrompt.h"
#include "ui/main/QRBStatusBarController.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace {

using Item = QRBMappingsMenuItem;

Item command(const char* title, const char* action, int tag = 0) {
    Item item;
    item.title = title;
    item.action = action;
    item.tag = tag;
    return item;
}

// Snapshots keep no undo manager of their own: the rename registers its inverse here, and the
// inverse registers the rename again, so that both undo and redo work.
void setSnapshotNameUndoably(const QRBSnapshotPtr& snapshot, const std::string& name,
                             const std::shared_ptr<foundation::UndoManager>& undo) {
    const std::string old = snapshot->name();
    if (old == name) return;
    if (undo) {
        std::weak_ptr<QRBSnapshot> weak = snapshot;
        std::weak_ptr<foundation::UndoManager> weakUndo = undo;
        undo->registerUndo(snapshot.get(), [weak, weakUndo, old] {
            if (auto s = weak.lock()) setSnapshotNameUndoably(s, old, weakUndo.lock());
        });
    }
    snapshot->setName(name);
}

Item separator(int tag = 0) {
    Item item;
    item.kind = Item::Kind::Separator;
    item.tag = tag;
    return item;
}

}  // namespace

// ---- the menus' contents -----------------------------------------------------------------------

std::vector<Item> QRBMappingsMenus::presetItems(const QRBPresetManager& presets) {
    std::vector<Item> items;
    const QRBPresetPtr current = presets.currentPreset();
    for (const QRBPresetPtr& preset : presets.presets()) {
        Item item;
        item.title = preset->name();
        item.action = "selectMapping:";
        item.preset = preset;
        item.checked = preset == current;
        items.push_back(item);
    }
    return items;
}

std::vector<Item> QRBMappingsMenus::snapshotItems(const QRBPreset* preset) {
    std::vector<Item> items;
    if (!preset || preset->countOfSnapshots() == 0) return items;
    const QRBSnapshotPtr last = preset->lastRecalledSnapshot();
    for (size_t i = 0; i < preset->countOfSnapshots(); ++i) {
        const QRBSnapshotPtr snapshot = preset->objectInSnapshotsAtIndex(i);
        Item item;
        item.title = snapshot->name();
        item.action = "recallSnapshot:";
        item.snapshot = snapshot;
        item.indentationLevel = i == 0 ? 0 : 1;
        item.checked = snapshot == last;
        items.push_back(item);
        if (i == 0) {
            items.push_back(separator());
            Item header;
            header.title = preset->countOfSnapshots() == 1 ? kNoSnapshotTitle : kRecallSnapshotTitle;
            header.enabled = false;
            items.push_back(header);
        }
    }
    return items;
}

std::vector<Item> QRBMappingsMenus::fixedPresetItems() {
    return {separator(kFixedItemsTag),
            command("New Mapping\u2026", "createMapping:"),
            command("Rename Mapping\u2026", "renameMapping:"),
            command("Delete Mapping\u2026", "deleteMapping:"),
            separator(),
            command("Move Mapping Up", "moveMappingUp:"),
            command("Move Mapping Down", "moveMappingDown:"),
            separator(),
            command("Send Mapping Name on Restore", "changeSendMappingMessageOption:"),
            separator(),
            command("Import Mappings\u2026", "displayMappingImportWindow:")};
}

std::vector<Item> QRBMappingsMenus::fixedSnapshotItems() {
    return {separator(kFixedItemsTag), command("New Snapshot", "createSnapshot:"),
            command("Update Snapshot", "updateSnapshot:"), command("Rename Snapshot\u2026", "renameSnapshot:"),
            command("Delete Snapshot\u2026", "deleteSnapshot:")};
}

void QRBMappingsMenus::validate(Item& item, const QRBPresetManager& presets) {
    const QRBPresetPtr current = presets.currentPreset();
    const QRBSnapshotPtr last = current ? current->lastRecalledSnapshot() : nullptr;
    const std::string& a = item.action;
    if (a == "changeSendMappingMessageOption:") {
        item.checked = presets.shouldSendPresetNameOnPresetRestore();
        item.enabled = true;
    } else if (a == "deleteMapping:" || a == "moveMappingUp:" || a == "moveMappingDown:") {
        item.enabled = presets.countOfPresets() > 1;
    } else if (a == "deleteSnapshot:" || a == "renameSnapshot:") {
        item.enabled = current && last && current->canRenameOrDelegateSnapshot(last);
    } else if (a == "updateSnapshot:") {
        item.enabled = current && last && current->canUpdateSnapshot(last);
    } else if (!a.empty() || item.kind == Item::Kind::Separator) {
        item.enabled = true;
    }
}

std::vector<Item> QRBMappingsMenus::presetsMenu(const QRBPresetManager& presets) {
    std::vector<Item> items = presetItems(presets);
    for (Item item : fixedPresetItems()) {
        validate(item, presets);
        items.push_back(item);
    }
    return items;
}

std::vector<Item> QRBMappingsMenus::snapshotsMenu(const QRBPresetManager& presets) {
    const QRBPresetPtr current = presets.currentPreset();
    std::vector<Item> items = snapshotItems(current.get());
    for (Item item : fixedSnapshotItems()) {
        validate(item, presets);
        items.push_back(item);
    }
    return items;
}

// ---- the button --------------------------------------------------------------------------------

QRBMappingsButton::QRBMappingsButton(QRBMappingsController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName("mappingsButton");
    setFixedSize(285, 24);
}

void QRBMappingsButton::setLabel(int segment, const QString& label) {
    QString& stored = labels_[segment == 0 ? 0 : 1];
    if (stored == label) return;
    stored = label;
    setToolTip(ui::nameToolTip(labels_[0] + QStringLiteral(" \u203a ") + labels_[1]));
    update();
}

void QRBMappingsButton::setSelectedSegment(int segment) {
    selected_ = segment;
    update();
}

QRect QRBMappingsButton::rectForSegment(int segment) const {
    const int half = width() / 2;
    return segment == 0 ? QRect(0, 0, half, height()) : QRect(half, 0, width() - half, height());
}

int QRBMappingsButton::segmentAt(const QPoint& point) const { return rectForSegment(0).contains(point) ? 0 : 1; }

QSize QRBMappingsButton::sizeHint() const { return {285, 24}; }

void QRBMappingsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One rounded button for both segments, pressed while a menu is open.
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect();
    if (selected_ != -1)
        option.state |= QStyle::State_Sunken;
    else
        option.state |= QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    // The chevron between the segments.
    const QRect r0 = rectForSegment(0);
    const QRect r1 = rectForSegment(1);
    const int cx = r0.right() + 1;
    const int cy = height() / 2;
    painter.setPen(QPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid), 1.4));
    painter.drawLine(QPointF(cx - 3, cy - 6), QPointF(cx + 3, cy));
    painter.drawLine(QPointF(cx + 3, cy), QPointF(cx - 3, cy + 6));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    const QFontMetrics metrics(font());
    for (int s = 0; s < 2; ++s) {
        const QRect area = (s == 0 ? r0 : r1).adjusted(10, 0, -10, 0);
        // A small down arrow says that the segment opens a menu.
        const QString text = metrics.elidedText(labels_[s], Qt::ElideRight, area.width() - 10);
        painter.drawText(area.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignHCenter, text);
        const QPointF tip(area.right() - 2, cy + 2);
        QPolygonF arrow;
        arrow << QPointF(tip.x() - 3, tip.y() - 3) << QPointF(tip.x() + 3, tip.y() - 3) << tip;
        painter.setBrush(painter.pen().color());
        painter.drawPolygon(arrow);
    }
}

void QRBMappingsButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int segment = segmentAt(event->position().toPoint());
    setSelectedSegment(segment);
    const Qt::KeyboardModifiers held = event->modifiers();
    // Option is Alt here, or Ctrl, since many desktops keep Alt with a click for moving windows.
    controller_.segmentedControlAction(
        segment, {(held & (Qt::AltModifier | Qt::ControlModifier)) != 0, (held & Qt::ShiftModifier) != 0});
}

void QRBMappingsButton::mouseReleaseEvent(QMouseEvent*) {
    // A popped-up menu deselects when it closes.
    if (!QApplication::activePopupWidget()) setSelectedSegment(-1);
}

// ---- the controller ----------------------------------------------------------------------------

QRBMappingsController::QRBMappingsController(QRBDocument& document, QRBStatusBarController& status, QWidget* parent)
    : document_(&document), manager_(document.oscManager()), status_(status) {
    presetManager_ = manager_ ? manager_->presetManager() : nullptr;
    if (!presetManager_) FND_INTERNAL_ERROR("Invalid parameter not satisfying: presetManager");
    importController_.setDelegate(this);
    importController_.setErrorPresenter([this](const foundation::DocumentError& error) {
        ZZAlert alert(parentWindow());
        alert.setAlertStyle(ZZAlert::Style::Critical);
        alert.setMessageText("The mappings could not be imported.");
        alert.setInformativeText(error.reason());
        alert.addButtonWithTitle("OK");
        alert.runModal();
    });

    button_ = new QRBMappingsButton(*this, parent);
    presetsMenu_ = new QMenu(button_);
    presetsMenu_->setObjectName("mappingsMenu");
    snapshotsMenu_ = new QMenu(button_);
    snapshotsMenu_->setObjectName("snapshotsMenu");
    for (QMenu* menu : {presetsMenu_, snapshotsMenu_}) {
        QFont small = menu->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        menu->setFont(small);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            if (builtForPopUp_ != menu) menuNeedsUpdate(menu);
        });
        QObject::connect(menu, &QMenu::aboutToHide, menu, [this] {
            if (button_) button_->setSelectedSegment(-1);
        });
    }
    menuNeedsUpdate(presetsMenu_);
    menuNeedsUpdate(snapshotsMenu_);

    // The labels follow the current mapping, its name and its snapshots.
    currentToken_ = presetManager_->addObserver(
        QRBPresetManager::kCurrentPresetKey, [this](const foundation::KeyValueChange&) { observeCurrentPreset(); },
        foundation::ObservingInitial);
    auto& center = foundation::NotificationCenter::defaultCenter();
    notifications_.push_back(
        center.addObserver(kQRBSnapshotNameChangedNotification, nullptr, [this](const auto&) { updateLabels(); }));
    // The dirty mark comes with input: the activity ticks are when it may have changed.
    if (manager_->activityMonitor())
        notifications_.push_back(center.addObserver(QRBActivityTimer::kActivityNotified,
                                                    foundation::NotificationObject(manager_->activityMonitor()),
                                                    [this](const auto&) { updateLabels(); }));
}

QRBMappingsController::~QRBMappingsController() {
    notifications_.clear();
    currentToken_.invalidate();
    nameToken_.invalidate();
    importController_.setDelegate(nullptr);
    if (button_) {
        QRBMappingsButton* button = button_;
        button_ = nullptr;
        button->hide();
        button->deleteLater();
    }
}

std::shared_ptr<foundation::UndoManager> QRBMappingsController::undoManager() const {
    return presetManager_->undoManager();
}

std::shared_ptr<QRBActionHost> QRBMappingsController::oscManager() const { return manager_; }

void QRBMappingsController::observeCurrentPreset() {
    nameToken_.invalidate();
    if (const QRBPresetPtr current = presetManager_->currentPreset())
        nameToken_ =
            current->addObserver(QRBPreset::kNameKey, [this](const foundation::KeyValueChange&) { updateLabels(); });
    updateLabels();
}

void QRBMappingsController::updateLabels() {
    if (!button_) return;
    const QRBPresetPtr current = presetManager_->currentPreset();
    button_->setLabel(0, current ? QString::fromStdString(current->name()) : QString());
    button_->setLabel(1, current ? QString::fromStdString(current->lastRecalledSnapshotDisplayName()) : QString());
}

void QRBMappingsController::menuNeedsUpdate(QMenu* menu) {
    std::vector<QRBMappingsMenuItem> items;
    if (menu == presetsMenu_)
        items = QRBMappingsMenus::presetsMenu(*presetManager_);
    else if (menu == snapshotsMenu_)
        items = QRBMappingsMenus::snapshotsMenu(*presetManager_);
    else
        FND_INTERNAL_ERROR("Unhandled menu");
    menu->clear();
    for (const QRBMappingsMenuItem& item : items) {
        if (item.kind == QRBMappingsMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        // Names are the user's: an "&" in one is shown, not taken as a mnemonic marker.
        QAction* action = menu->addAction(QString(static_cast<int>(item.indentationLevel) * 4, QChar(' ')) +
                                          QString::fromStdString(item.title).replace('&', "&&"));
        action->setObjectName(QString::fromStdString(item.action));
        action->setEnabled(item.enabled);
        action->setData(item.tag);
        // Only the current mapping or snapshot carries a mark; the option shows its box either way.
        if (item.checked || item.action == "changeSendMappingMessageOption:") {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        const std::string name = item.action;
        const QRBPresetPtr preset = item.preset;
        const QRBSnapshotPtr snapshot = item.snapshot;
        QObject::connect(action, &QAction::triggered, menu, [this, name, preset, snapshot] {
            // The two items that carry an object; every other one names a plain command.
            if (name == "selectMapping:")
                selectMapping(preset);
            else if (name == "recallSnapshot:")
                recallSnapshot(snapshot);
            else if (const auto command = menuCommands().find(name); command != menuCommands().end())
                (this->*command->second)();
        });
    }
}

const std::map<std::string, void (QRBMappingsController::*)()>& QRBMappingsController::menuCommands() {
    static const std::map<std::string, void (QRBMappingsController::*)()> commands = {
        {"createMapping:", &QRBMappingsController::createMapping},
        {"renameMapping:", &QRBMappingsController::renameMapping},
        {"deleteMapping:", &QRBMappingsController::deleteMapping},
        {"moveMappingUp:", &QRBMappingsController::moveMappingUp},
        {"moveMappingDown:", &QRBMappingsController::moveMappingDown},
        {"changeSendMappingMessageOption:", &QRBMappingsController::changeSendMappingMessageOption},
        {"displayMappingImportWindow:", &QRBMappingsController::displayMappingImportWindow},
        {"createSnapshot:", &QRBMappingsController::createSnapshot},
        {"updateSnapshot:", &QRBMappingsController::updateSnapshot},
        {"renameSnapshot:", &QRBMappingsController::renameSnapshot},
        {"deleteSnapshot:", &QRBMappingsController::deleteSnapshot},
    };
    return commands;
}

void QRBMappingsController::setUndoActionName(const std::string& name) {
    if (auto undo = undoManager()) undo->setActionName(name);
}

void QRBMappingsController::makeWindowKey() {
    if (button_ && button_->window()) button_->window()->activateWindow();
}

QWidget* QRBMappingsController::parentWindow() const { return button_ ? button_->window() : nullptr; }

void QRBMappingsController::promptForName(const char* title, const char* label, const std::string& current,
                                          const std::function<void(const std::string&)>& apply) {
    QRBSimplePrompt prompt(parentWindow());
    prompt.setWindowTitleText(title);
    prompt.setPromptLabelText(label);
    prompt.setHintsLabelText(nullptr);
    prompt.setDisplayString(current);
    prompt.setCompletionBlock([&](bool confirmed, const std::string& text) {
        // Cancelled or emptied: nothing changes.
        if (!confirmed || text.empty()) return;
        apply(text);
    });
    prompt.showWindow();
    updateLabels();
    makeWindowKey();
}

bool QRBMappingsController::confirmDeletion(const char* alertName, const char* title, const std::string& text) {
    ZZAlert alert(parentWindow());
    alert.setObjectName(alertName);
    alert.setAlertStyle(ZZAlert::Style::Warning);
    alert.setMessageText(title);
    alert.setInformativeText(text);
    alert.addButtonWithTitle("Yes");
    alert.setEscapeButton(alert.addButtonWithTitle("No"));
    return alert.runModal() == ZZAlert::kFirstButtonReturn;
}

void QRBMappingsController::exchangeCurrentMappingWith(const QRBPresetPtr& other, const char* actionName) {
    const QRBPresetPtr current = presetManager_->currentPreset();
    if (!current || !other || other == current) return;
    presetManager_->exchange(current, other);
    setUndoActionName(actionName);
}

QAction* QRBMappingsController::checkedItem(QMenu* menu, const char* action) {
    QAction* at = nullptr;
    for (QAction* a : menu->actions())
        if (a->isChecked() && a->objectName() == action) at = a;
    return at;
}

// ---- mappings ----------------------------------------------------------------------------------

void QRBMappingsController::selectMapping(const QRBPresetPtr& preset) {
    if (!preset) return;
    presetManager_->setCurrentPreset(preset);
    setUndoActionName(foundation::format(kRestoreMappingFormat, preset->name().c_str()));
    updateLabels();
}

void QRBMappingsController::changeSendMappingMessageOption() {
    presetManager_->setShouldSendPresetNameOnPresetRestore(!presetManager_->shouldSendPresetNameOnPresetRestore());
}

void QRBMappingsController::createMapping() {
    // The copy is not an edit yet: only adding it is, once it has a name.
    QRBPresetPtr preset;
    if (auto undo = undoManager()) {
        undo->disableUndoRegistration();
        try {
            preset = presetManager_->createPreset();
        } catch (...) {
            undo->enableUndoRegistration();
            throw;
        }
        undo->enableUndoRegistration();
    } else {
        preset = presetManager_->createPreset();
    }
    // Cancelled or empty: the copy is dropped, as if never made.
    promptForName("Create Mapping", "Mapping Name:", preset->name(), [&](const std::string& text) {
        preset->setName(text);
        presetManager_->addPresetsObject(preset);
        presetManager_->setCurrentPreset(preset);
        setUndoActionName("Create Mapping");
        menuNeedsUpdate(snapshotsMenu_);
    });
}

void QRBMappingsController::renameMapping() {
    const QRBPresetPtr preset = presetManager_->currentPreset();
    if (!preset) return;
    promptForName("Rename Mapping", "Mapping Name:", preset->name(), [&](const std::string& text) {
        preset->setName(text);
        setUndoActionName("Rename Mapping");
    });
}

void QRBMappingsController::deleteMapping() {
    const QRBPresetPtr preset = presetManager_->currentPreset();
    if (!preset || presetManager_->countOfPresets() < 2) return;
    if (!confirmDeletion("deleteMappingAlert", "Delete Mapping",
                         foundation::format(kDeleteMappingFormat, preset->name().c_str())))
        return;
    presetManager_->removePresetsObject(preset);
    setUndoActionName("Delete Mapping");
    updateLabels();
}

void QRBMappingsController::moveMappingUp() {
    exchangeCurrentMappingWith(presetManager_->presetBefore(presetManager_->currentPreset()), "Move Mapping Up");
}

void QRBMappingsController::moveMappingDown() {
    exchangeCurrentMappingWith(presetManager_->presetAfter(presetManager_->currentPreset()), "Move Mapping Down");
}

void QRBMappingsController::displayMappingImportWindow() {
    ui::FileChooserOptions options;
    options.title = "Import Mappings";
    options.prompt = "Choose";
    options.allowedFileTypes = {"qrbd", "qrb3"};
    const auto files = ui::runOpenPanel(options, parentWindow());
    if (!files || files->empty()) return;
    importMappingsFromFile(files->front());
}

bool QRBMappingsController::importMappingsFromFile(const std::string& path) {
    if (!importController_.setImportFileURL(path)) return false;
    runImportSheet();
    return true;
}

void QRBMappingsController::runImportSheet() {
    QDialog sheet(parentWindow());
    sheet.setObjectName("mappingImportSheet");
    sheet.setWindowTitle(QObject::tr("Import Mappings"));
    auto* layout = new QVBoxLayout(&sheet);
    auto* list = new QListWidget(&sheet);
    list->setObjectName("mappingImportList");
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    for (const QRBPresetPtr& preset : importController_.mappings())
        list->addItem(QString::fromStdString(preset ? preset->name() : std::string()));
    auto* count = new QLabel(&sheet);
    count->setObjectName("mappingImportCount");
    auto* button = new QPushButton(&sheet);
    button->setObjectName("mappingImportButton");
    button->setDefault(true);
    layout->addWidget(new QLabel(QObject::tr("Choose the mappings to import:"), &sheet));
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout();
    row->addWidget(count, 1);
    row->addWidget(button);
    layout->addLayout(row);

    // The selection in the order it was made, as the import takes it.
    std::vector<size_t> order;
    const auto refresh = [&] {
        count->setText(QString::fromStdString(importController_.selectedCountText()));
        button->setText(QString::fromStdString(importController_.buttonText()));
    };
    for (size_t index : importController_.selectionIndexes()) {
        if (QListWidgetItem* item = list->item(static_cast<int>(index))) item->setSelected(true);
        order.push_back(index);
    }
    QObject::connect(list, &QListWidget::itemSelectionChanged, &sheet, [&] {
        std::vector<size_t> kept;
        for (size_t index : order)
            if (QListWidgetItem* item = list->item(static_cast<int>(index)); item && item->isSelected())
                kept.push_back(index);
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected() &&
                std::find(kept.begin(), kept.end(), static_cast<size_t>(i)) == kept.end())
                kept.push_back(static_cast<size_t>(i));
        order = kept;
        importController_.setSelectionIndexes(order);
        refresh();
    });
    QObject::connect(button, &QPushButton::clicked, &sheet, [&] { sheet.accept(); });
    refresh();
    sheet.resize(320, 280);
    const int result = ui::ModalPresenter::current().runModal(sheet);
    // Closing the window imports nothing; the button imports what is selected.
    if (result != QDialog::Accepted) importController_.setSelectionIndexes({});
    importController_.closeImportSheet();
}

void QRBMappingsController::mappingImporterDidFinish(QRBMappingImportController*,
                                                     const std::vector<std::shared_ptr<QRBPreset>>& mappings) {
    if (mappings.empty()) return;
    setUndoActionName(undoActionNameForImportCount(mappings.size()));
    status_.displayNotice(noticeForImportCount(mappings.size()), kImportNoticeTimeout);
}

// ---- snapshots ---------------------------------------------------------------------------------

void QRBMappingsController::recallSnapshot(const QRBSnapshotPtr& snapshot) {
    const QRBPresetPtr current = presetManager_->currentPreset();
    if (!current) return;
    const QRBSnapshotPtr chosen = snapshot ? snapshot : current->lastRecalledSnapshot();
    if (!chosen) return;
    current->recallSnapshot(chosen);
    updateLabels();
}

void QRBMappingsController::createSnapshot() {
    const QRBPresetPtr current = presetManager_->currentPreset();
    if (!current) return;
    current->addSnapshotsObject(current->createSnapshot());
    setUndoActionName("New Snapshot");
    menuNeedsUpdate(snapshotsMenu_);
    updateLabels();
}

void QRBMappingsController::renameSnapshot() {
    const QRBPresetPtr current = presetManager_->currentPreset();
    const QRBSnapshotPtr snapshot = current ? current->lastRecalledSnapshot() : nullptr;
    if (!snapshot || !current->canRenameOrDelegateSnapshot(snapshot)) return;
    promptForName("Rename Snapshot", "Snapshot Name:", snapshot->name(), [&](const std::string& text) {
        setSnapshotNameUndoably(snapshot, text, undoManager());
        setUndoActionName("Rename Snapshot");
    });
}

void QRBMappingsController::deleteSnapshot() {
    const QRBPresetPtr current = presetManager_->currentPreset();
    const QRBSnapshotPtr snapshot = current ? current->lastRecalledSnapshot() : nullptr;
    if (!snapshot || !current->canRenameOrDelegateSnapshot(snapshot)) return;
    if (!confirmDeletion("deleteSnapshotAlert", "Delete Snapshot", kDeleteSnapshotText)) return;
    current->removeSnapshotsObject(snapshot);
    setUndoActionName("Delete Snapshot");
    updateLabels();
}

void QRBMappingsController::updateSnapshot() {
    const QRBPresetPtr current = presetManager_->currentPreset();
    const QRBSnapshotPtr snapshot = current ? current->lastRecalledSnapshot() : nullptr;
    if (!snapshot) return;
    current->replaceSnapshotsObject(snapshot, current->createSnapshot());
    updateLabels();
}

void QRBMappingsController::popUp(QMenu* menu, int segment, QAction* at) {
    if (!button_) return;
    // Built just now (the item to open at is one of its items): not again while it opens.
    builtForPopUp_ = menu;
    const QRect r = button_->rectForSegment(segment);
    // The current item lies over the segment, highlighted, as the user left it.
    menu->popup(button_->mapToGlobal(r.topLeft()), at);
    builtForPopUp_ = nullptr;
    if (at) menu->setActiveAction(at);
}

void QRBMappingsController::segmentedControlAction(int segment, Modifiers modifiers) {
    const QRBPresetPtr current = presetManager_->currentPreset();
    if (segment == 0) {
        menuNeedsUpdate(presetsMenu_);
        popUp(presetsMenu_, 0, checkedItem(presetsMenu_, "selectMapping:"));
    } else if (segment == 1) {
        const QRBSnapshotPtr last = current ? current->lastRecalledSnapshot() : nullptr;
        if (modifiers.option) {
            if (current && last && current->canUpdateSnapshot(last))
                updateSnapshot();
            else
                QApplication::beep();
            if (button_) button_->setSelectedSegment(-1);
        } else if (modifiers.shift) {
            recallSnapshot(nullptr);
            if (button_) button_->setSelectedSegment(-1);
        } else {
            menuNeedsUpdate(snapshotsMenu_);
            popUp(snapshotsMenu_, 1, checkedItem(snapshotsMenu_, "recallSnapshot:"));
        }
    }
}

bool QRBMappingsController::validateToolbarItem() const { return !(manager_ && manager_->isInputLocked()); }
