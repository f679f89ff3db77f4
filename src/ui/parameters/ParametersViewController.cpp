#include "ui/parameters/ParametersViewController.h"

#include "core/mapping/QRBAction.h"
#include "core/outputs/QRBEventSource.h"
#include "document/QRBManager.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "ui/kit/Clipboard.h"
#include "ui/kit/UndoScope.h"
#include "ui/kit/ZZAlert.h"
#include "ui/parameters/QRBArrayController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBTreeController.h"
#include "zz/ZZTime.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <set>

using ui::UndoGroup;

namespace {

std::string format(const char* pattern, long number, const std::string& text) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, number, text.c_str());
    return buffer;
}

std::unique_ptr<ui::UndoScope> commandScope(const ParametersViewController& pane, const char* name) {
    return ui::scopeFor(pane.undoManager(), name);
}

std::vector<QRBEventSourcePtr> eventSourcesOf(const std::vector<foundation::ObjectPtr>& objects) {
    std::vector<QRBEventSourcePtr> sources;
    for (const foundation::ObjectPtr& object : objects)
        if (auto source = std::dynamic_pointer_cast<QRBEventSource>(object)) sources.push_back(source);
    return sources;
}

}  // namespace

ParametersViewController::ParametersViewController(QRBParametersController& parameters, std::string identifier,
                                                   QWidget* parent)
    : QWidget(parent), parameters_(parameters), identifier_(std::move(identifier)), manager_(parameters.oscManager()) {
    setObjectName(QString::fromStdString(identifier_));
    addCommand(kCopy, tr("Copy"), {QKeySequence::Copy});
    addCommand(kCut, tr("Cut"), {QKeySequence::Cut});
    addCommand(kPaste, tr("Paste"), {QKeySequence::Paste});
    addCommand(kDelete, tr("Delete"), {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    addCommand(kDuplicate, tr("Duplicate"), {QKeySequence(Qt::CTRL | Qt::Key_D)});
}

ParametersViewController::~ParametersViewController() = default;

void ParametersViewController::followModelChange(const void* list, std::function<void()> follow) {
    const std::shared_ptr<foundation::UndoManager> undo = undoManager();
    if (!undo || (!undo->isUndoing() && !undo->isRedoing())) return follow();
    if (!followingAfterStep_.insert(list).second) return;
    undo->performAfterStep([pane = QPointer<ParametersViewController>(this), list, follow = std::move(follow)] {
        if (!pane) return;
        pane->followingAfterStep_.erase(list);
        follow();
    });
}

foundation::UserDefaults& ParametersViewController::defaults() const { return parameters_.defaults(); }

void ParametersViewController::addCommand(const char* command, const QString& title, const QList<QKeySequence>& keys) {
    auto* action = new QAction(title, this);
    action->setObjectName(QString::fromLatin1(command));
    action->setShortcuts(keys);
    // The keys reach the command only from the pane's lists (see attachCommandsTo): a pop-up,
    // check box or button of the pane that has the focus must never delete or duplicate the list's
    // selection, and a field keeps its own editing keys.
    action->setShortcutContext(Qt::WidgetShortcut);
    const std::string name = command;
    connect(action, &QAction::triggered, this, [this, name] {
        if (!validateCommand(name)) return;
        if (name == kCopy)
            copy();
        else if (name == kCut)
            cut();
        else if (name == kPaste)
            paste();
        else if (name == kDelete)
            deleteSelection();
        else if (name == kDuplicate)
            dup();
    });
    commands_.emplace_back(name, action);
}

void ParametersViewController::attachCommandsTo(QWidget& list, const std::vector<std::string>& only) {
    for (const auto& [name, action] : commands_)
        if (only.empty() || std::find(only.begin(), only.end(), name) != only.end()) list.addAction(action);
    // The window gives a pane it shows the focus: the list the commands work on takes it.
    if (only.empty() && !focusProxy()) setFocusProxy(&list);
}

QAction* ParametersViewController::commandAction(const std::string& command) const {
    for (const auto& [name, action] : commands_)
        if (name == command) return action;
    return nullptr;
}

std::shared_ptr<foundation::UndoManager> ParametersViewController::undoManager() const {
    ZZRaiseSubclassResponsibility("undoManager");
}

void ParametersViewController::endEditingSavingCurrentResponder() {
    QWidget* window = this->window();
    QWidget* responder = QApplication::focusWidget();
    // A cell's editor: the table it edits takes the focus back afterwards.
    if (responder)
        for (QWidget* up = responder->parentWidget(); up; up = up->parentWidget())
            if (auto* view = qobject_cast<QAbstractItemView*>(up)) {
                responder = view;
                break;
            }
    // Moving the focus away commits and closes an open editor.
    if (window) window->setFocus(Qt::OtherFocusReason);
    if (responder && !responder->hasFocus()) responder->setFocus(Qt::OtherFocusReason);
}

void ParametersViewController::popupMenu(QWidget* control, QMenu* menu) {
    if (!control || !menu) return;
    menu->popup(control->mapToGlobal(QPoint(0, 0)));
}

std::string ParametersViewController::currentPasteboardType() const {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, kPasteboardTypeFormat, identifier_.c_str());
    return buffer;
}

void ParametersViewController::writeObjectsToPasteboard(const std::vector<foundation::ObjectPtr>& objects) const {
    const std::string type = currentPasteboardType();
    foundation::Array list;
    for (const foundation::ObjectPtr& object : objects) list.push_back(foundation::Value(object));
    try {
        const foundation::Data data = foundation::KeyedArchiver::archivedDataWithRootObject(foundation::Value(list));
        auto* mime = new QMimeData;
        mime->setData(QString::fromStdString(type),
                      QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->setMimeData(mime);
        if (!clipboard->mimeData() || !clipboard->mimeData()->hasFormat(QString::fromStdString(type)))
            foundation::logf(kFailedToWriteFormat, type.c_str());
    } catch (const std::exception&) {
        foundation::logf(kFailedToWriteFormat, type.c_str());
    }
}

bool ParametersViewController::pasteboardHasPaneType() const {
    ui::Clipboard* clipboard = ui::Clipboard::shared();
    if (!clipboard) return false;
    if (clipboard->asksAnotherOwner()) return true;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    return mime && mime->hasFormat(QString::fromStdString(currentPasteboardType()));
}

void ParametersViewController::readObjectsFromPasteboard(
    std::function<void(std::optional<std::vector<foundation::ObjectPtr>>)> done) {
    ui::Clipboard* clipboard = ui::Clipboard::shared();
    if (!clipboard) return done(std::nullopt);
    const std::string type = currentPasteboardType();
    clipboard->readData(type, [pane = QPointer<ParametersViewController>(this), type,
                               done = std::move(done)](ui::ClipboardData answer) {
        if (!pane) return;
        if (const std::string problem = ui::Clipboard::problemText(answer); !problem.empty())
            foundation::log("Paste: " + problem);
        if (!answer.ok() || answer.bytes.empty()) return done(std::nullopt);
        // The clipboard is anyone's: what does not read as a list of objects is ignored.
        try {
            const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithData(answer.bytes);
            const foundation::Array* list = root.arrayValue();
            if (!list) return done(std::nullopt);
            std::vector<foundation::ObjectPtr> objects;
            for (const foundation::Value& entry : *list) {
                foundation::ObjectPtr object = entry.objectValue();
                if (!object) return done(std::nullopt);
                objects.push_back(std::move(object));
            }
            done(std::move(objects));
        } catch (const std::exception& error) {
            foundation::logf("Pasted data of type '%s' could not be read: %s", type.c_str(), error.what());
            done(std::nullopt);
        }
    });
}

std::string ParametersViewController::usageWarningText(size_t outputs, size_t actions) {
    const std::string users =
        actions < 2 ? std::string(kUsedByOne) : format(kUsedByManyFormat, static_cast<long>(actions), "");
    if (outputs < 2) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, kInUseOneFormat, users.c_str());
        return buffer;
    }
    return format(kInUseManyFormat, static_cast<long>(outputs), users);
}

bool ParametersViewController::checkAndClearUsageOfEventSources(const std::vector<QRBEventSourcePtr>& sources) {
    std::shared_ptr<QRBManager> manager = oscManager();
    if (!manager || sources.empty()) return true;
    const std::vector<QRBActionPtr> users = manager->actionsUsingEventSources(sources);
    size_t inUse = 0;
    for (const QRBEventSourcePtr& source : sources)
        if (std::any_of(users.begin(), users.end(), [&](const QRBActionPtr& a) { return a->eventSource() == source; }))
            ++inUse;
    if (inUse > 0) {
        ZZAlert alert(window());
        alert.setObjectName("parametersInUseAlert");
        alert.setMessageText(sources.size() < 2 ? "Delete a parameter in use?" : "Delete parameters in use?");
        alert.setInformativeText(usageWarningText(sources.size(), users.size()));
        alert.setDontWarnMessage(kDontShowAgain);
        alert.addButtonWithTitle(kYes);
        alert.setEscapeButton(alert.addButtonWithTitle(kNo));
        const std::optional<int> answer = runAlertUnlessSuppressed(alert, kDontWarnOnUsageKey, defaults());
        if (answer && *answer != ZZAlert::kFirstButtonReturn) return false;
    }
    for (const QRBActionPtr& action : users) action->setEventSource(nullptr);
    return true;
}

// ---- the flat list ----------------------------------------------------------------------------

void ParametersArrayViewController::insertEventSource(const foundation::ObjectPtr& object) {
    if (objectArrayController_ && object) {
        UndoGroup group(undoManager());
        objectArrayController_->addObject(object);
    }
    ParametersViewController::insertEventSource(object);
}

void ParametersArrayViewController::editEventSource(const foundation::ObjectPtr& object) {
    if (!objectArrayController_ || !objectArrayController_->indexOfObject(object))
        FND_INTERNAL_ERROR(kEditedObjectNotFound);
    objectArrayController_->setSelectedObjects({object});
    ParametersViewController::editEventSource(object);
}

void ParametersArrayViewController::newEventSource() {
    if (objectArrayController_)
        if (foundation::ObjectPtr object = objectArrayController_->content().newContentObject())
            insertEventSource(object);
    ParametersViewController::newEventSource();
}

void ParametersArrayViewController::copy() {
    if (!objectArrayController_) return;
    const std::vector<foundation::ObjectPtr> selected = objectArrayController_->selectedObjects();
    if (selected.empty()) return;
    writeObjectsToPasteboard(selected);
}

void ParametersArrayViewController::paste() {
    if (!objectArrayController_) return;
    readObjectsFromPasteboard([this](std::optional<std::vector<foundation::ObjectPtr>> objects) {
        if (objects) pasteObjects(*objects);
    });
}

void ParametersArrayViewController::pasteObjects(const std::vector<foundation::ObjectPtr>& objects) {
    if (!objectArrayController_) return;
    // Another kind of object under this pane's type is someone else's data: nothing goes in.
    for (const foundation::ObjectPtr& object : objects)
        if (!objectArrayController_->content().acceptsObject(*object)) return;
    auto scope = commandScope(*this, "Paste");
    objectArrayController_->addObjects(objects);
}

void ParametersArrayViewController::deleteSelection() {
    if (!objectArrayController_) return;
    auto scope = commandScope(*this, "Delete");
    if (checkAndClearUsageOfEventSources(eventSourcesOf(objectArrayController_->selectedObjects())))
        objectArrayController_->remove();
}

void ParametersArrayViewController::cut() {
    auto scope = commandScope(*this, "Cut");
    copy();
    deleteSelection();
}

void ParametersArrayViewController::dup() {
    auto scope = commandScope(*this, "Duplicate");
    copy();
    paste();
}

bool ParametersArrayViewController::validateCommand(const std::string& command) const {
    if (command == kCopy || command == kCut || command == kDelete)
        return objectArrayController_ && objectArrayController_->canRemove();
    if (command == kPaste) return pasteboardHasPaneType();
    return true;
}

// ---- the outline ------------------------------------------------------------------------------

void ParametersTreeViewController::insertEventSource(const foundation::ObjectPtr& object) {
    if (objectTreeController_ && object) {
        UndoGroup group(undoManager());
        objectTreeController_->insertObject(object, objectTreeController_->indexPathForInsertion());
        treeDidChange();
    }
    ParametersViewController::insertEventSource(object);
}

void ParametersTreeViewController::editEventSource(const foundation::ObjectPtr& object) {
    QRBTreeNode* node = objectTreeController_ ? objectTreeController_->treeNodeForObject(object) : nullptr;
    if (!node) FND_INTERNAL_ERROR(kEditedObjectNotFound);
    objectTreeController_->setSelectionIndexPath(node->indexPath());
    treeDidChange();
    ParametersViewController::editEventSource(object);
}

void ParametersTreeViewController::newEventSource() {
    if (objectTreeController_) {
        UndoGroup group(undoManager());
        objectTreeController_->add();
        treeDidChange();
    }
    ParametersViewController::newEventSource();
}

void ParametersTreeViewController::selectObject(const foundation::ObjectPtr& object) {
    if (!objectTreeController_) return;
    const std::vector<QRBTreeNode*> selected = objectTreeController_->selectedNodes();
    if (selected.size() == 1 && selected.front()->representedObject() == object) return;
    if (QRBTreeNode* node = objectTreeController_->treeNodeForObject(object)) {
        objectTreeController_->setSelectionIndexPath(node->indexPath());
        treeDidChange();
    }
}

void ParametersTreeViewController::copy() {
    if (!objectTreeController_) return;
    const std::vector<foundation::ObjectPtr> selected = objectTreeController_->selectedObjects();
    if (selected.empty()) return;
    writeObjectsToPasteboard(selected);
}

void ParametersTreeViewController::paste() {
    readObjectsFromPasteboard([this](std::optional<std::vector<foundation::ObjectPtr>> items) {
        if (!items) return;
        auto scope = commandScope(*this, "Paste");
        pasteItems(*items, false);
        treeDidChange();
    });
}

void ParametersTreeViewController::deleteSelection() {
    if (!objectTreeController_) return;
    auto scope = commandScope(*this, "Delete");
    // The outputs that go: the selected leaves and every leaf inside a selected group.
    std::vector<foundation::ObjectPtr> doomed;
    auto add = [&](const foundation::ObjectPtr& object) {
        if (std::find(doomed.begin(), doomed.end(), object) == doomed.end()) doomed.push_back(object);
    };
    for (QRBTreeNode* node : objectTreeController_->selectedNodes()) {
        if (node->isLeaf()) add(node->representedObject());
        for (QRBTreeNode* leaf : node->leafDescendants()) add(leaf->representedObject());
    }
    if (!checkAndClearUsageOfEventSources(eventSourcesOf(doomed))) return;
    objectTreeController_->remove();
    treeDidChange();
}

void ParametersTreeViewController::cut() {
    auto scope = commandScope(*this, "Cut");
    copy();
    deleteSelection();
}

void ParametersTreeViewController::dup() {
    auto scope = commandScope(*this, "Duplicate");
    copy();
    paste();
}

bool ParametersTreeViewController::validateCommand(const std::string& command) const {
    if (command == kCopy || command == kCut || command == kDuplicate || command == kDelete)
        return objectTreeController_ && objectTreeController_->canRemove();
    if (command == kPaste) return pasteboardHasPaneType();
    return true;
}

std::pair<QPushButton*, QPushButton*> ParametersViewController::makeAddRemoveButtons(
    QWidget* parent, const char* addName, const QString& addToolTip, const char* removeName,
    const QString& removeToolTip, std::function<void()> beforeDelete) {
    auto* add = new QPushButton(QStringLiteral("+"), parent);
    add->setObjectName(addName);
    add->setToolTip(addToolTip);
    add->setFixedWidth(32);
    connect(add, &QPushButton::clicked, this, [this] { newEventSource(); });
    auto* remove = new QPushButton(QString::fromUtf8("\u2212"), parent);
    remove->setObjectName(removeName);
    remove->setToolTip(removeToolTip);
    remove->setFixedWidth(32);
    connect(remove, &QPushButton::clicked, this, [this, beforeDelete = std::move(beforeDelete)] {
        if (beforeDelete) beforeDelete();
        if (validateCommand(kDelete)) deleteSelection();
    });
    return {add, remove};
}

void ParametersArrayViewController::insertEventSourceAndEditIt(const foundation::ObjectPtr& object,
                                                               const char* actionName, QRBParametersTableView& table) {
    {
        auto scope = ui::scopeFor(undoManager(), actionName);
        ParametersArrayViewController::insertEventSource(object);
    }
    if (!objectArrayController_) return;
    const std::set<size_t> selection = objectArrayController_->selectionIndexes();
    if (!selection.empty()) table.editRow(static_cast<int>(*selection.rbegin()), 0, true);
}

void ParametersArrayViewController::setUpListTable(QRBParametersTableView& table, const char* name,
                                                   QAbstractItemModel* model) {
    table.setObjectName(name);
    table.setModel(model);
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    table.verticalHeader()->setDefaultSectionSize(20);
    table.undoSuspension().setUndoManager(undoManager());
    attachCommandsTo(table);
}
