#include "ui/parameters/QRBMIDICollectionsController.h"
#include "foundation/FileAccess.h"

#include "document/QRBManager.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "midi/QRBMIDIManager.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/NameToolTip.h"
#include "ui/kit/QRBElidedLabel.h"
#include "ui/kit/UndoScope.h"
#include "ui/kit/ZZAlert.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

using ui::scopeFor;
using ui::UndoGroup;

namespace {

bool isOption(Qt::KeyboardModifiers modifiers) { return (modifiers & (Qt::AltModifier | Qt::ControlModifier)) != 0; }

QRBMIDIElementPtr elementOf(const foundation::ObjectPtr& object) {
    return std::dynamic_pointer_cast<QRBMIDIElement>(object);
}

QString elementName(const QRBMIDIElement& element) { return QString::fromStdString(element.name().value_or("")); }

}  // namespace

// ---- content ----------------------------------------------------------------------------------

QRBMIDICollectionPtr QRBMIDITemplatesContent::collectionAt(size_t index) const {
    auto manager = manager_.lock();
    if (!manager || index >= manager->templatesCollections().size()) return nullptr;
    return manager->templatesCollections()[index];
}

std::vector<foundation::ObjectPtr> QRBMIDITemplatesContent::rootObjects() const {
    auto manager = manager_.lock();
    if (!manager) return {};
    return {manager->templatesCollections().begin(), manager->templatesCollections().end()};
}

std::optional<std::vector<foundation::ObjectPtr>> QRBMIDITemplatesContent::childrenOfObject(
    const foundation::ObjectPtr& object) const {
    auto collection = std::dynamic_pointer_cast<QRBMIDICollection>(object);
    if (!collection) return std::nullopt;
    return std::vector<foundation::ObjectPtr>(collection->templateList().begin(), collection->templateList().end());
}

bool QRBMIDITemplatesContent::canInsertObjectAtIndexPath(const foundation::ObjectPtr& object,
                                                         const QRBIndexPath& path) const {
    if (path.length() == 1) return std::dynamic_pointer_cast<QRBMIDICollection>(object) != nullptr;
    if (path.length() == 2)
        return std::dynamic_pointer_cast<QRBMIDITemplate>(object) && collectionAt(path.firstIndex()) != nullptr;
    return false;
}

bool QRBMIDITemplatesContent::insertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) {
    auto manager = manager_.lock();
    if (!manager || !canInsertObjectAtIndexPath(object, path)) return false;
    if (path.length() == 1) {
        const size_t at = std::min(path.firstIndex(), manager->templatesCollections().size());
        manager->insertTemplatesCollections({std::static_pointer_cast<QRBMIDICollection>(object)}, {at});
        return true;
    }
    QRBMIDICollectionPtr collection = collectionAt(path.firstIndex());
    const size_t at = std::min(path.lastIndex(), collection->templateList().size());
    collection->insertTemplates({std::static_pointer_cast<QRBMIDITemplate>(object)}, {at});
    return true;
}

void QRBMIDITemplatesContent::removeObjectAtIndexPath(const QRBIndexPath& path) {
    auto manager = manager_.lock();
    if (!manager) return;
    if (path.length() == 1) {
        if (path.firstIndex() < manager->templatesCollections().size())
            manager->removeTemplatesCollectionsAtIndexes({path.firstIndex()});
    } else if (path.length() == 2) {
        QRBMIDICollectionPtr collection = collectionAt(path.firstIndex());
        if (collection && path.lastIndex() < collection->templateList().size())
            collection->removeTemplatesAtIndexes({path.lastIndex()});
    }
}

// ---- the outline's rows -----------------------------------------------------------------------

QRBMIDITemplatesModel::QRBMIDITemplatesModel(QRBMIDICollectionsController& pane, QRBTreeController& tree,
                                             QObject* parent)
    : QAbstractItemModel(parent), pane_(pane), tree_(tree) {}

const std::unordered_map<const void*, QRBTreeNode*>& QRBMIDITemplatesModel::nodes() const {
    if (generation_ != tree_.generation()) {
        nodes_.clear();
        for (QRBTreeNode* node : tree_.flattenedNodes()) nodes_[node->representedObject().get()] = node;
        generation_ = tree_.generation();
    }
    return nodes_;
}

void QRBMIDITemplatesModel::reload() {
    beginResetModel();
    generation_ = 0;
    nodes_.clear();
    endResetModel();
}

QRBTreeNode* QRBMIDITemplatesModel::nodeForIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    const auto& map = nodes();
    const auto found = map.find(index.internalPointer());
    return found == map.end() ? nullptr : found->second;
}

QModelIndex QRBMIDITemplatesModel::indexForNode(const QRBTreeNode* node) const {
    if (!node || !node->parentNode()) return {};
    return createIndex(static_cast<int>(node->indexPath().lastIndex()), 0, node->representedObject().get());
}

QModelIndex QRBMIDITemplatesModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    const QRBTreeNode* up = parent.isValid() ? nodeForIndex(parent) : &tree_.arrangedObjects();
    if (!up) return {};
    // Refreshes the lookup before handing out an index into the current nodes.
    nodes();
    const QRBTreeNode* node = up->childAt(static_cast<size_t>(row));
    return node ? createIndex(row, 0, node->representedObject().get()) : QModelIndex();
}

QModelIndex QRBMIDITemplatesModel::parent(const QModelIndex& child) const {
    const QRBTreeNode* node = nodeForIndex(child);
    if (!node) return {};
    return indexForNode(node->parentNode());
}

int QRBMIDITemplatesModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const QRBTreeNode* node = parent.isValid() ? nodeForIndex(parent) : &tree_.arrangedObjects();
    return node ? static_cast<int>(node->childCount()) : 0;
}

int QRBMIDITemplatesModel::columnCount(const QModelIndex&) const { return 1; }

QVariant QRBMIDITemplatesModel::data(const QModelIndex& index, int role) const {
    const QRBTreeNode* node = nodeForIndex(index);
    if (!node) return {};
    QRBMIDIElementPtr element = elementOf(node->representedObject());
    if (!element) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return elementName(*element);
    // The outline elides a long name; the whole of it shows on hovering.
    case Qt::ToolTipRole: return ui::nameToolTip(elementName(*element));
    case Qt::FontRole:
        if (!element->isLeaf()) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default: return {};
    }
}

Qt::ItemFlags QRBMIDITemplatesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
           Qt::ItemIsDropEnabled;
}

bool QRBMIDITemplatesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole) return false;
    const QRBTreeNode* node = nodeForIndex(index);
    QRBMIDIElementPtr element = node ? elementOf(node->representedObject()) : nullptr;
    if (!element) return false;
    pane_.renameElement(element, value.toString().toStdString());
    return true;
}

QStringList QRBMIDITemplatesModel::mimeTypes() const {
    return {QString::fromLatin1(QRBMIDICollectionsController::kDraggedType)};
}

QMimeData* QRBMIDITemplatesModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<QRBTreeNode*> dragged;
    for (const QModelIndex& index : indexes)
        if (QRBTreeNode* node = nodeForIndex(index))
            if (std::find(dragged.begin(), dragged.end(), node) == dragged.end()) dragged.push_back(node);
    if (dragged.empty()) return nullptr;
    const foundation::Data data = pane_.writeItems(dragged);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(QRBMIDICollectionsController::kDraggedType),
                  QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    return mime;
}

// ---- the outline view -------------------------------------------------------------------------

QRBMIDIOutlineView::QRBMIDIOutlineView(QRBMIDICollectionsController& pane, QWidget* parent)
    : QRBParametersOutlineView(parent), pane_(pane) {
    setObjectName("outlineView");
    setHeaderHidden(true);
    // Collections and templates are rows of one line: the view lays out thousands without asking
    // each row for its height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // The double click is the pane's: it edits a template's name or opens and closes a collection.
    setExpandsOnDoubleClick(false);
}

std::pair<const QRBTreeNode*, long> QRBMIDIOutlineView::dropTarget(QPoint position) const {
    const QModelIndex index = indexAt(position);
    const QRBTreeNode* node = pane_.outlineModel()->nodeForIndex(index);
    const size_t rootCount = pane_.tree_.arrangedObjects().childCount();
    if (!node) return {nullptr, static_cast<long>(rootCount)};
    const QRect row = visualRect(index);
    const int y = position.y() - row.top();
    const long at = static_cast<long>(node->indexPath().lastIndex());
    if (!node->isLeaf()) {
        if (y < row.height() / 3) return {nullptr, at};
        if (y >= row.height() - row.height() / 3) return {nullptr, at + 1};
        return {node, static_cast<long>(node->childCount())};
    }
    const QRBTreeNode* parent = node->parentNode();
    if (parent == &pane_.tree_.arrangedObjects()) parent = nullptr;
    return {parent, y < row.height() / 2 ? at : at + 1};
}

void QRBMIDIOutlineView::finishEditing() {
    if (state() != QAbstractItemView::EditingState) return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void QRBMIDIOutlineView::startDrag(Qt::DropActions) {
    std::vector<QRBTreeNode*> nodes = pane_.tree_.selectedNodes();
    if (nodes.empty()) return;
    QModelIndexList indexes;
    for (QRBTreeNode* node : nodes) indexes.push_back(pane_.outlineModel()->indexForNode(node));
    QMimeData* mime = model()->mimeData(indexes);
    if (!mime) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The drop does the move itself: nothing is removed here afterwards.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

QRBMIDIDragOperation QRBMIDIOutlineView::operationFor(QDropEvent* event) const {
    const QMimeData* mime = event->mimeData();
    const QString type = QString::fromLatin1(QRBMIDICollectionsController::kDraggedType);
    if (!mime || !mime->hasFormat(type)) return QRBMIDIDragOperation::None;
    const QByteArray bytes = mime->data(type);
    const auto paths = QRBMIDICollectionsController::indexPathsFromData(
        foundation::Data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                         reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size()));
    if (!paths) return QRBMIDIDragOperation::None;
    const auto [item, childIndex] = dropTarget(event->position().toPoint());
    return pane_.validateDrop(*paths, item, childIndex, isOption(event->modifiers()), event->source() == this);
}

void QRBMIDIOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this && event->mimeData() &&
        event->mimeData()->hasFormat(QString::fromLatin1(QRBMIDICollectionsController::kDraggedType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QRBMIDIOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    const QRBMIDIDragOperation operation = operationFor(event);
    if (operation == QRBMIDIDragOperation::None) {
        event->ignore();
        return;
    }
    event->setDropAction(operation == QRBMIDIDragOperation::Copy ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
}

void QRBMIDIOutlineView::dropEvent(QDropEvent* event) {
    const QRBMIDIDragOperation operation = operationFor(event);
    if (operation == QRBMIDIDragOperation::None) {
        event->ignore();
        return;
    }
    const QByteArray bytes = event->mimeData()->data(QString::fromLatin1(QRBMIDICollectionsController::kDraggedType));
    const auto paths = QRBMIDICollectionsController::indexPathsFromData(
        foundation::Data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                         reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size()));
    const auto [item, childIndex] = dropTarget(event->position().toPoint());
    // The node of the proposed item is stale once the drop changes the tree: keep its path.
    pane_.acceptDrop(*paths, item, childIndex, operation == QRBMIDIDragOperation::Copy);
    event->setDropAction(operation == QRBMIDIDragOperation::Copy ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
}

// ---- the collection's detail and the placeholder ----------------------------------------------

QRBMIDICollectionController::QRBMIDICollectionController(QRBMIDICollectionPtr collection, QWidget* parent)
    : ui::QRBMIDIElementController(collection, parent) {
    setObjectName("collectionDetail");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* title = new ui::QRBElidedLabel(QString::fromStdString(collection->name().value_or("")), this);
    title->setObjectName("collectionNameField");
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);
    const size_t count = collection->templateList().size();
    auto* summary = new QLabel(count == 1 ? tr("1 template") : tr("%1 templates").arg(count), this);
    summary->setObjectName("collectionSummaryField");
    layout->addWidget(summary);
    auto* buttons = new QHBoxLayout;
    addTemplateButton_ = new QPushButton(tr("Add Template"), this);
    addTemplateButton_->setObjectName("addTemplateButton");
    connect(addTemplateButton_, &QPushButton::clicked, this, [this] { addTemplate(); });
    auto* wizard = new QPushButton(tr("Wizard..."), this);
    wizard->setObjectName("wizardButton");
    connect(wizard, &QPushButton::clicked, this, [this] { runWizard(); });
    buttons->addWidget(addTemplateButton_);
    buttons->addWidget(wizard);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void QRBMIDICollectionController::addTemplate() {
    if (auto* pane = dynamic_cast<QRBMIDICollectionsController*>(parentController())) pane->addMIDIElement();
}

void QRBMIDICollectionController::runWizard() {
    ZZAlert alert(window());
    alert.setObjectName("wizardAlert");
    alert.setMessageText("MIDI Template Wizard");
    alert.setInformativeText(kNotImplemented);
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

QRBMIDINoCollectionViewController::QRBMIDINoCollectionViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("noCollectionView");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* text = new QLabel(tr("This document has no MIDI template collection."), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    button_ = new QPushButton(tr("New Collection"), this);
    button_->setObjectName("newCollectionButton");
    connect(button_, &QPushButton::clicked, this, [this] { addCollection(); });
    layout->addWidget(button_, 0, Qt::AlignCenter);
    layout->addStretch(1);
}

void QRBMIDINoCollectionViewController::addCollection() {
    if (parentController_) parentController_->addMIDIElement();
}

// ---- the pane ---------------------------------------------------------------------------------

std::string QRBMIDICollectionsController::deletionConfirmationText(size_t collections, size_t templates) {
    if (collections == 0) return foundation::format(kDeleteTemplatesFormat, static_cast<long>(templates));
    if (collections == 1) return kDeleteCollection;
    return foundation::format(kDeleteCollectionsFormat, static_cast<long>(collections));
}

QRBMIDICollectionsController::QRBMIDICollectionsController(QRBParametersController& parameters, QWidget* parent)
    : ParametersTreeViewController(parameters, kIdentifier, parent),
      midiManager_(parameters.oscManager() ? parameters.oscManager()->midiManager() : nullptr),
      content_(midiManager_),
      tree_(content_) {
    setObjectTreeController(&tree_);
    buildInterface();
    observeModel();
    treeDidChange();
}

QRBMIDICollectionsController::~QRBMIDICollectionsController() {
    collectionsObservation_ = {};
    templatesObservations_.clear();
    templateChanges_ = {};
}

std::shared_ptr<foundation::UndoManager> QRBMIDICollectionsController::undoManager() const {
    auto manager = midiManager();
    return manager ? manager->undoManager() : nullptr;
}

void QRBMIDICollectionsController::buildInterface() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* split = splitView_ = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("splitView");
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    auto* left = outlineSide_ = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(4);
    model_ = new QRBMIDITemplatesModel(*this, tree_, this);
    outlineView_ = new QRBMIDIOutlineView(*this, left);
    outlineView_->setModel(model_);
    outlineView_->setMinimumWidth(180);
    if (auto undo = undoManager()) outlineView_->undoSuspension().setUndoManager(undo);
    attachCommandsTo(*outlineView_);
    leftLayout->addWidget(outlineView_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    addButton_ = new QToolButton(left);
    addButton_->setObjectName("addButton");
    addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(addButton_, &QToolButton::clicked, this, [this] {
        flagsChanged(QGuiApplication::queryKeyboardModifiers());
        addMIDIElement();
    });
    auto* remove = deleteButton_ = new QToolButton(left);
    remove->setObjectName("deleteButton");
    remove->setText(QString::fromUtf8("\u2212"));
    remove->setToolTip(tr("Delete the selection"));
    connect(remove, &QToolButton::clicked, this, [this] {
        if (validateCommand(kDelete)) deleteSelection();
    });
    auto* importButton = new QToolButton(left);
    importButton->setObjectName("importButton");
    importButton->setText(tr("Import"));
    importButton->setPopupMode(QToolButton::InstantPopup);
    auto* importMenu = new QMenu(importButton);
    QAction* fromFile = importMenu->addAction(tr(kImportTitle));
    fromFile->setData(kImportFromFileTag);
    connect(fromFile, &QAction::triggered, this, [this] { importTemplatesCollections(kImportFromFileTag); });
    importButton->setMenu(importMenu);
    auto* exportButton = exportButton_ = new QToolButton(left);
    exportButton->setObjectName("exportButton");
    exportButton->setText(tr("Export..."));
    connect(exportButton, &QToolButton::clicked, this, [this] {
        if (validateCommand(kExportAction)) exportTemplatesCollections();
    });
    buttons->addWidget(addButton_);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(importButton);
    buttons->addWidget(exportButton);
    leftLayout->addLayout(buttons);
    split->addWidget(left);

    // The detail scrolls rather than widen the window: the window keeps the size the user gave
    // it whatever is selected, and can be made smaller than any detail.
    auto* detailScroller = new QScrollArea(split);
    detailScroller->setObjectName("detailScrollView");
    detailScroller->setWidgetResizable(true);
    detailScroller->setFrameShape(QFrame::NoFrame);
    detailScroller->setMinimumWidth(240);
    detailView_ = new QWidget;
    detailView_->setObjectName("detailView");
    // A click on a control of the detail that takes no focus of its own (a bit selector, a
    // substitution's delete button, a label) still moves the focus out of the outline, so that
    // the keys pressed next do not act on the outline's selection. Where that click ends the
    // outline's name editor, the outline leaves the focus where the click put it (see its
    // closeEditor): wherever the person last clicked in the detail, the outline's keys stay off.
    detailView_->setFocusPolicy(Qt::ClickFocus);
    auto* detailLayout = new QVBoxLayout(detailView_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto makeNotice = [this](const char* name, const QString& text) {
        auto* notice = new QLabel(text, detailView_);
        notice->setObjectName(name);
        notice->setAlignment(Qt::AlignCenter);
        notice->setEnabled(false);
        notice->hide();
        return notice;
    };
    noSelectionView_ = makeNotice("noSelectionView", tr("No Selection"));
    multipleSelectionView_ = makeNotice("multipleSelectionView", tr("Multiple Selection"));
    noCollectionViewController_ = new QRBMIDINoCollectionViewController(detailView_);
    noCollectionViewController_->hide();
    noCollectionViewController_->setParentController(this);
    detailScroller->setWidget(detailView_);
    split->addWidget(detailScroller);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 560});

    connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncingSelection_) return;
        std::vector<QRBIndexPath> paths;
        for (const QModelIndex& index : outlineView_->selectionModel()->selectedRows())
            if (QRBTreeNode* node = model_->nodeForIndex(index)) paths.push_back(node->indexPath());
        tree_.setSelectionIndexPaths(std::move(paths));
        selectionDidChange();
    });
    connect(outlineView_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { outlineViewDoubleAction(index); });
    auto setExpanded = [this](const QModelIndex& index, bool expanded) {
        if (syncingSelection_) return;
        if (QRBTreeNode* node = model_->nodeForIndex(index))
            if (auto collection = std::dynamic_pointer_cast<QRBMIDICollection>(node->representedObject()))
                collection->setIsExpanded(expanded);
    };
    connect(outlineView_, &QTreeView::collapsed, this, [setExpanded](const QModelIndex& i) { setExpanded(i, false); });
    connect(outlineView_, &QTreeView::expanded, this, [setExpanded](const QModelIndex& i) { setExpanded(i, true); });
}

void QRBMIDICollectionsController::observeModel() {
    auto manager = midiManager();
    if (!manager) return;
    collectionsObservation_ = manager->addObserver(QRBMIDIManager::kTemplatesCollectionsKey,
                                                   [this](const foundation::KeyValueChange&) { modelChanged(); });
    templateChanges_ = foundation::NotificationCenter::defaultCenter().addObserver(
        QRBMIDITemplate::kChangedNotification, nullptr,
        [this](const foundation::Notification& notification) { templateChanged(notification); });
    observeCollections();
}

void QRBMIDICollectionsController::observeCollections() {
    templatesObservations_.clear();
    auto manager = midiManager();
    if (!manager) return;
    for (const QRBMIDICollectionPtr& collection : manager->templatesCollections())
        templatesObservations_.push_back(collection->addObserver(
            QRBMIDICollection::kTemplatesKey, [this](const foundation::KeyValueChange&) { modelChanged(); }));
}

void QRBMIDICollectionsController::modelChanged() {
    // The pane's own commands show the outcome once they are done.
    if (changing_ > 0) return;
    followModelChange(&tree_, [this] { treeDidChange(); });
}

void QRBMIDICollectionsController::templateChanged(const foundation::Notification& notification) {
    QRBTreeNode* found = nullptr;
    for (QRBTreeNode* node : tree_.flattenedNodes())
        if (node->isLeaf() && foundation::NotificationObject(node->representedObject().get()) == notification.object) {
            found = node;
            break;
        }
    if (!found) return;
    foundation::ObjectPtr changed = found->representedObject();
    // The template that changed comes into view, an undone edit of another one included.
    if (changing_ == 0) selectObject(changed);
    const QModelIndex index = model_->indexForNode(tree_.treeNodeForObject(changed));
    if (index.isValid()) emit model_->dataChanged(index, index);
    if (auto manager = oscManager())
        if (auto source = std::dynamic_pointer_cast<QRBEventSource>(changed)) manager->notifyEventSourceChanged(source);
}

void QRBMIDICollectionsController::treeDidChange() {
    tree_.rearrangeObjects();
    observeCollections();
    syncingSelection_ = true;
    model_->reload();
    // Expansion comes from the collections; nothing is collapsed here.
    for (QRBTreeNode* node : tree_.rootNodes())
        if (auto collection = std::dynamic_pointer_cast<QRBMIDICollection>(node->representedObject()))
            if (collection->isExpanded()) outlineView_->expand(model_->indexForNode(node));
    syncingSelection_ = false;
    showSelectionInOutline();
    selectionDidChange();
}

void QRBMIDICollectionsController::showSelectionInOutline() {
    syncingSelection_ = true;
    // One range per run of adjacent rows: a whole import selected is one range, not one per row (a
    // view's selection answers each of its questions by walking its ranges).
    QItemSelection selection;
    QModelIndex first, last;
    for (const QRBIndexPath& path : tree_.selectionIndexPaths()) {
        // The rows are the paths' own: no node is looked for among its siblings.
        QModelIndex index;
        for (size_t row : path.indexes()) index = model_->index(static_cast<int>(row), 0, index);
        if (!index.isValid()) continue;
        // A selected template shows inside its open collection.
        if (path.length() > 1) outlineView_->expand(index.parent());
        if (first.isValid() && index.row() == last.row() + 1 && index.parent() == last.parent()) {
            last = index;
            continue;
        }
        if (first.isValid()) selection.select(first, last);
        first = last = index;
    }
    if (first.isValid()) selection.select(first, last);
    outlineView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (last.isValid()) {
        outlineView_->selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
        outlineView_->scrollTo(last);
    }
    syncingSelection_ = false;
}

void QRBMIDICollectionsController::selectionDidChange() {
    updateSelectionView();
    updateAddButton();
}

void QRBMIDICollectionsController::updateSelectionView() {
    if (selectedElementController_) {
        selectedElementController_->hide();
        // Later: the detail may be what led here (an undo from its own keys).
        selectedElementController_->deleteLater();
        selectedElementController_ = nullptr;
    }
    for (QWidget* fixed :
         {noSelectionView_, multipleSelectionView_, static_cast<QWidget*>(noCollectionViewController_)})
        fixed->hide();
    const std::vector<QRBTreeNode*> selected = tree_.selectedNodes();
    QWidget* view = nullptr;
    if (tree_.rootNodes().empty()) {
        view = noCollectionViewController_;
    } else if (selected.empty()) {
        view = noSelectionView_;
    } else if (selected.size() > 1) {
        view = multipleSelectionView_;
    } else {
        ui::QRBMIDIElementController* controller = nullptr;
        const foundation::ObjectPtr& object = selected.front()->representedObject();
        if (auto collection = std::dynamic_pointer_cast<QRBMIDICollection>(object))
            controller = new QRBMIDICollectionController(collection, detailView_);
        else if (auto midiTemplate = std::dynamic_pointer_cast<QRBMIDITemplate>(object))
            controller = new ui::QRBMIDITemplateController(midiTemplate, detailView_);
        if (controller) {
            controller->setParentController(this);
            selectedElementController_ = controller;
        }
        view = controller;
    }
    if (!view) FND_INTERNAL_ERROR(kInvalidDetailView);
    if (detailView_->layout()->indexOf(view) < 0) detailView_->layout()->addWidget(view);
    view->setGeometry(QRect(QPoint(0, 0), detailView_->size()));
    view->show();
    currentDetail_ = view;
    fitWindowToDetail();
}

void QRBMIDICollectionsController::fitWindowToDetail() {
    // The window's first size shows the whole of the detail (a template's sixteen bytes a line),
    // beside the outline as wide as it is shown.
    auto* panel = dynamic_cast<QRBParametersPanel*>(window());
    if (!panel || !isVisible()) return;
    const QMargins margins = layout()->contentsMargins();
    const int width = margins.left() + outlineSide_->width() + splitView_->handleWidth() +
                      detailView_->minimumSizeHint().width() + margins.right();
    panel->fitPaneContent(QSize(width, 0));
}

void QRBMIDICollectionsController::showEvent(QShowEvent* event) {
    ParametersTreeViewController::showEvent(event);
    fitWindowToDetail();
}

std::string QRBMIDICollectionsController::addButtonImageName() const {
    return tree_.selectionIndexPaths().empty() || shoudGroupTemplatesIntoNewCollection_ ? kAddFolderImage
                                                                                        : kAddTemplateImage;
}

void QRBMIDICollectionsController::updateAddButton() {
    const bool folder = addButtonImageName() == kAddFolderImage;
    addButton_->setProperty("image", QString::fromLatin1(folder ? kAddFolderImage : kAddTemplateImage));
    addButton_->setIcon(style()->standardIcon(folder ? QStyle::SP_FileDialogNewFolder : QStyle::SP_FileIcon));
    addButton_->setText(folder ? tr("New Collection") : tr("New Template"));
    addButton_->setToolTip(folder ? tr("New MIDI template collection (with Option: group the selected templates)")
                                  : tr("New MIDI template in the selected collection"));
    // What cannot run now looks so.
    deleteButton_->setEnabled(validateCommand(kDelete));
    exportButton_->setEnabled(validateCommand(kExportAction));
}

void QRBMIDICollectionsController::flagsChanged(Qt::KeyboardModifiers modifiers) {
    shoudGroupTemplatesIntoNewCollection_ = isOption(modifiers);
    updateAddButton();
}

void QRBMIDICollectionsController::keyPressEvent(QKeyEvent* event) {
    flagsChanged(event->modifiers());
    ParametersTreeViewController::keyPressEvent(event);
}

void QRBMIDICollectionsController::keyReleaseEvent(QKeyEvent* event) {
    flagsChanged(event->modifiers());
    ParametersTreeViewController::keyReleaseEvent(event);
}

// ---- creating ---------------------------------------------------------------------------------

bool QRBMIDICollectionsController::canAddMIDITemplate() const { return !tree_.rootNodes().empty(); }

QRBIndexPath QRBMIDICollectionsController::indexPathForCollectionInsertion() const {
    const QRBIndexPath path = tree_.indexPathForInsertion();
    if (path.length() > 1) return QRBIndexPath{path.firstIndex() + 1};
    return path;
}

QRBIndexPath QRBMIDICollectionsController::templatePathFor(const QRBIndexPath& path) const {
    if (path.length() >= 2) return path;
    const size_t position = path.length() == 1 ? path.firstIndex() : 0;
    const size_t collection = position > 0 ? position - 1 : 0;
    const QRBTreeNode* node = tree_.treeNodeAtIndexPath(QRBIndexPath{collection});
    return QRBIndexPath{collection, node ? node->childCount() : 0};
}

void QRBMIDICollectionsController::addMIDIElement() {
    if (tree_.selectionIndexPaths().empty() || shoudGroupTemplatesIntoNewCollection_)
        addMIDICollection();
    else
        addMIDITemplate();
}

void QRBMIDICollectionsController::addMIDIElementAtIndexPath(const QRBMIDIElementPtr& element, const QRBIndexPath& path,
                                                             bool editName) {
    endEditing();
    ++changing_;
    const bool inserted = tree_.insertObject(element, path);
    if (inserted)
        if (auto midiTemplate = std::dynamic_pointer_cast<QRBMIDITemplate>(element))
            if (auto collection = midiTemplate->parentCollection()) collection->setIsExpanded(true);
    --changing_;
    treeDidChange();
    if (inserted && editName) editNameOfElement(element);
}

void QRBMIDICollectionsController::createCollectionForTemplates() {
    auto scope = scopeFor(undoManager(), kCreateCollection);
    addMIDIElementAtIndexPath(std::make_shared<QRBMIDICollection>(), indexPathForCollectionInsertion(), false);
}

void QRBMIDICollectionsController::addMIDICollection() {
    if (!midiManager()) return;
    if (!shoudGroupTemplatesIntoNewCollection_) {
        auto scope = scopeFor(undoManager(), kCreateCollection);
        addMIDIElementAtIndexPath(std::make_shared<QRBMIDICollection>(), indexPathForCollectionInsertion());
        return;
    }
    auto scope = scopeFor(undoManager(), kGroupIntoCollection);
    std::vector<foundation::ObjectPtr> grouped;
    for (QRBTreeNode* node : tree_.selectedNodes())
        if (!std::dynamic_pointer_cast<QRBMIDICollection>(node->representedObject()))
            grouped.push_back(node->representedObject());
    auto collection = std::make_shared<QRBMIDICollection>();
    addMIDIElementAtIndexPath(collection, indexPathForCollectionInsertion());
    QRBTreeNode* node = tree_.treeNodeForObject(collection);
    if (grouped.empty() || !node) return;
    std::vector<QRBIndexPath> paths;
    for (const foundation::ObjectPtr& object : grouped)
        if (QRBTreeNode* found = tree_.treeNodeForObject(object)) paths.push_back(found->indexPath());
    endEditing();
    ++changing_;
    tree_.moveNodes(paths, node->indexPath().indexPathByAddingIndex(0));
    collection->setIsExpanded(true);
    --changing_;
    treeDidChange();
}

void QRBMIDICollectionsController::addMIDITemplate() { insertMIDITemplate(std::make_shared<QRBMIDITemplate>()); }

void QRBMIDICollectionsController::insertMIDITemplate(const QRBMIDITemplatePtr& midiTemplate) {
    if (!midiTemplate || !midiManager()) return;
    auto scope = scopeFor(undoManager(), kCreateTemplate);
    // The collection is part of this step; the name edited is the template's.
    if (tree_.rootNodes().empty()) createCollectionForTemplates();
    if (tree_.selectionIndexPaths().empty()) tree_.setSelectionIndexPath(QRBIndexPath{0});
    addMIDIElementAtIndexPath(midiTemplate, templatePathFor(tree_.indexPathForInsertion()));
}

void QRBMIDICollectionsController::createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message) {
    if (!message) return;
    // A logged message is whatever came in. One longer than a template can hold would make a
    // template that never matches it: none is made.
    if (message->data().size() > QRBMIDITemplate::kMaxLength) {
        foundation::logf("A MIDI message of %zu bytes is too long for a MIDI template", message->data().size());
        return;
    }
    auto midiTemplate = std::make_shared<QRBMIDITemplate>();
    midiTemplate->setTemplateBytes(message->data());
    auto scope = scopeFor(undoManager(), kTemplateFromMessage);
    insertMIDITemplate(midiTemplate);
}

void QRBMIDICollectionsController::insertEventSource(const foundation::ObjectPtr& object) {
    auto midiTemplate = std::dynamic_pointer_cast<QRBMIDITemplate>(object);
    if (!midiTemplate) FND_INTERNAL_ERROR(kInvalidInsertedObject);
    insertMIDITemplate(midiTemplate);
    ParametersViewController::insertEventSource(object);
}

void QRBMIDICollectionsController::newEventSource() {
    addMIDITemplate();
    ParametersViewController::newEventSource();
}

void QRBMIDICollectionsController::renameElement(const QRBMIDIElementPtr& element, const std::string& name) {
    std::string error;
    if (!QRBMIDIElement::validateName(name, &error)) return;
    ++changing_;
    {
        UndoGroup group(undoManager());
        element->setName(name);
    }
    --changing_;
    if (QRBTreeNode* node = tree_.treeNodeForObject(element)) {
        const QModelIndex index = model_->indexForNode(node);
        emit model_->dataChanged(index, index);
    }
    if (auto manager = oscManager()) manager->notifyEventSourceChanged(element);
    // A collection's name is in its templates' display names and its detail.
    if (!element->isLeaf()) {
        if (auto manager = oscManager())
            for (const QRBMIDITemplatePtr& t : element->templates()) manager->notifyEventSourceChanged(t);
        if (selectedElementController_ && selectedElementController_->element() == element) updateSelectionView();
    }
}

// ---- the outline ------------------------------------------------------------------------------

void QRBMIDICollectionsController::selectElement(const foundation::ObjectPtr& element) { selectObject(element); }

void QRBMIDICollectionsController::endEditing() {
    outlineView_->finishEditing();
    endEditingSavingCurrentResponder();
}

void QRBMIDICollectionsController::editNameOfElement(const foundation::ObjectPtr& element) {
    std::weak_ptr<foundation::Object> weak = element;
    QTimer::singleShot(0, this, [this, weak] {
        foundation::ObjectPtr object = weak.lock();
        QRBTreeNode* node = object ? tree_.treeNodeForObject(object) : nullptr;
        if (!node || !outlineView_->isVisible()) return;
        const QModelIndex index = model_->indexForNode(node);
        outlineView_->scrollTo(index);
        outlineView_->editTreeNode(index, 0, true);
    });
}

void QRBMIDICollectionsController::outlineViewDoubleAction(const QModelIndex& index) {
    QRBTreeNode* node = model_->nodeForIndex(index);
    if (!node) return;
    if (node->isLeaf()) {
        outlineView_->editTreeNode(index, 0, false);
        return;
    }
    auto collection = std::dynamic_pointer_cast<QRBMIDICollection>(node->representedObject());
    if (!collection) return;
    if (collection->isExpanded())
        outlineView_->collapse(index);
    else
        outlineView_->expand(index);
}

// ---- edit commands ----------------------------------------------------------------------------

void QRBMIDICollectionsController::deleteSelection() {
    if (!tree_.canRemove()) return;
    bool confirmed = false;
    if (!defaults().boolForKey(kDontWarnOnDeletionKey) && tree_.selectionHasMultipleDescendants()) {
        size_t collections = 0, templates = 0;
        for (QRBTreeNode* node : tree_.selectedNodes()) (node->isLeaf() ? templates : collections)++;
        ZZAlert alert(window());
        alert.setObjectName("deleteMIDIElementsAlert");
        alert.setAlertStyle(ZZAlert::Style::Informational);
        alert.setMessageText(collections > 0 ? "Delete MIDI template collections?" : "Delete MIDI templates?");
        alert.setInformativeText(deletionConfirmationText(collections, templates));
        alert.setDontWarnMessage(kDontShowAgain);
        alert.addButtonWithTitle(kYes);
        alert.setEscapeButton(alert.addButtonWithTitle(kNo));
        const std::optional<int> answer = runAlertUnlessSuppressed(alert, kDontWarnOnDeletionKey, defaults());
        if (answer && *answer != ZZAlert::kFirstButtonReturn) return;
        confirmed = answer.has_value();
    }
    const std::string name = std::string(kDeleteTemplate) + (confirmed ? "s" : "");
    auto scope = scopeFor(undoManager(), name.c_str());
    ++changing_;
    ParametersTreeViewController::deleteSelection();
    --changing_;
    treeDidChange();
}

void QRBMIDICollectionsController::pasteItems(const std::vector<foundation::ObjectPtr>& items, bool insertAtEnd) {
    // The clipboard and files are anyone's: anything but collections and templates, and nothing
    // goes in.
    for (const foundation::ObjectPtr& item : items)
        if (!std::dynamic_pointer_cast<QRBMIDICollection>(item) && !std::dynamic_pointer_cast<QRBMIDITemplate>(item))
            return;
    endEditing();
    UndoGroup group(undoManager());
    std::vector<foundation::ObjectPtr> inserted;
    // What the tree holds and what went in: one set, not a walk of the whole tree for each item.
    std::unordered_set<const foundation::Object*> present;
    for (const foundation::ObjectPtr& object : tree_.flattenedContent()) present.insert(object.get());
    // Collections put at the end (a file's thousands) go into the model alone; the tree is made
    // again once they are in, not for each of them. Messages are routed between slices of the work.
    bool treeBehind = false;
    foundation::SliceSteps slices(16);
    for (const foundation::ObjectPtr& item : items) {
        slices.step();
        const bool isCollection = std::dynamic_pointer_cast<QRBMIDICollection>(item) != nullptr;
        if (present.count(item.get())) continue;
        if (isCollection && insertAtEnd) {
            auto manager = midiManager();
            if (!manager) continue;
            ++changing_;
            const bool done =
                tree_.content().insertObjectAtIndexPath(item, QRBIndexPath{manager->templatesCollections().size()});
            --changing_;
            if (!done) continue;
            present.insert(item.get());
            inserted.push_back(item);
            treeBehind = true;
            continue;
        }
        if (treeBehind) {
            tree_.rearrangeObjects();
            treeBehind = false;
        }
        if (tree_.rootNodes().empty() && !isCollection) createCollectionForTemplates();
        std::optional<QRBIndexPath> destination;
        if (insertAtEnd)
            destination = tree_.indexPathForInsertionAtEnd();
        else if (isCollection)
            destination = indexPathForCollectionInsertion();
        if (!destination) destination = tree_.indexPathForInsertion();
        if (!isCollection) destination = templatePathFor(*destination);
        ++changing_;
        if (tree_.insertObject(item, *destination)) {
            present.insert(item.get());
            inserted.push_back(item);
        }
        --changing_;
    }
    if (treeBehind) tree_.rearrangeObjects();
    if (!inserted.empty())
        tree_.setSelectionIndexPaths([&] {
            // Each object's first path, found in one walk of the two levels.
            std::unordered_map<const foundation::Object*, QRBIndexPath> at;
            const std::vector<QRBTreeNode*> roots = tree_.rootNodes();
            for (size_t i = 0; i < roots.size(); ++i) {
                at.emplace(roots[i]->representedObject().get(), QRBIndexPath{i});
                const std::vector<QRBTreeNode*> children = roots[i]->childNodes();
                for (size_t j = 0; j < children.size(); ++j)
                    at.emplace(children[j]->representedObject().get(), QRBIndexPath{i, j});
            }
            std::vector<QRBIndexPath> paths;
            for (const foundation::ObjectPtr& object : inserted)
                if (auto found = at.find(object.get()); found != at.end()) paths.push_back(found->second);
            return paths;
        }());
    treeDidChange();
    if (items.size() == 1 && inserted.size() == 1) editNameOfElement(items.front());
}

bool QRBMIDICollectionsController::validateCommand(const std::string& command) const {
    if (command == kAddMIDITemplateAction) return canAddMIDITemplate();
    if (command == kExportAction) return !tree_.rootNodes().empty();
    return ParametersTreeViewController::validateCommand(command);
}

// ---- files ------------------------------------------------------------------------------------

bool QRBMIDICollectionsController::importFile(const std::string& path, std::string* error,
                                              std::vector<std::string>* changes) {
    const std::string file = std::filesystem::path(path).filename().string();
    std::vector<QRBMIDICollectionPtr> collections;
    try {
        collections = QRBMIDICollection::collectionsWithExchangeData(foundation::FileAccess::readFile(path));
    } catch (const foundation::FileTimeout& e) {
        if (error) *error = e.reason();
        return false;
    } catch (const std::exception& failure) {
        // The user reads what is wrong with the file; the technical reason goes to the log.
        foundation::logf("The MIDI templates file %s could not be read: %s", foundation::logQuoted(path).c_str(),
                         foundation::logEscaped(failure.what()).c_str());
        if (error) *error = foundation::format(kUnreadableFormat, file.c_str());
        return false;
    }
    std::vector<std::string> conformed;
    QRBMIDICollection::conformImported(collections, conformed);
    if (changes) *changes = std::move(conformed);
    if (collections.empty()) {
        if (error) *error = "The file holds no MIDI template collection.";
        return false;
    }
    pasteItems(std::vector<foundation::ObjectPtr>(collections.begin(), collections.end()), true);
    return true;
}

void QRBMIDICollectionsController::reportImportChanges(const std::vector<std::string>& changes) {
    // A file can name thousands of templates: the first changes, and how many more.
    constexpr size_t kShown = 10;
    std::string text;
    for (size_t i = 0; i < changes.size() && i < kShown; ++i) text += (i ? "\n" : "") + changes[i];
    if (changes.size() > kShown) text += foundation::format("\n\u2026 and %zu more.", changes.size() - kShown);
    ZZAlert alert(window());
    alert.setObjectName("importChangesAlert");
    alert.setAlertStyle(ZZAlert::Style::Informational);
    alert.setMessageText("Some MIDI templates were changed to be imported.");
    alert.setInformativeText(text);
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

void QRBMIDICollectionsController::reportImportError(const std::string& text) {
    ZZAlert alert(window());
    alert.setObjectName("importErrorAlert");
    alert.setMessageText("The MIDI templates could not be imported.");
    alert.setInformativeText(text);
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

void QRBMIDICollectionsController::importTemplatesCollections(int tag, const std::string& path) {
    std::string chosen = path;
    if (tag == kImportFromFileTag) {
        ui::FileChooserOptions options;
        options.title = kImportTitle;
        options.prompt = "Import";
        options.allowedFileTypes = {QRBMIDICollection::kExchangeFileExtension};
        const auto files = ui::runOpenPanel(options, window());
        if (!files || files->empty()) return;
        chosen = files->front();
    }
    std::string error;
    std::vector<std::string> changes;
    bool imported = false;
    {
        auto scope = scopeFor(undoManager(), kImportTemplates);
        imported = importFile(chosen, &error, &changes);
    }
    if (!imported) reportImportError(error);
    if (!changes.empty()) reportImportChanges(changes);
}

void QRBMIDICollectionsController::exportTemplatesCollections() {
    auto manager = midiManager();
    if (!manager) return;
    ui::FileChooserOptions options;
    options.title = kExportTitle;
    options.prompt = "Export";
    options.allowedFileTypes = {QRBMIDICollection::kExchangeFileExtension};
    const std::optional<std::string> path = ui::runSavePanel(options, window());
    if (!path) return;
    try {
        foundation::writeFileAtomically(
            *path, QRBMIDICollection::exchangeDataWithCollections(manager->templatesCollections()));
    } catch (const std::exception& failure) {
        // Said, not kept quiet: the user would otherwise think the file is there.
        ZZAlert alert(window());
        alert.setObjectName("exportErrorAlert");
        alert.setMessageText("The MIDI templates could not be exported.");
        alert.setInformativeText(failure.what());
        alert.addButtonWithTitle("OK");
        alert.runModal();
    }
}

// ---- drag and drop ----------------------------------------------------------------------------

foundation::Data QRBMIDICollectionsController::writeItems(const std::vector<QRBTreeNode*>& nodes) const {
    foundation::Array paths;
    for (QRBTreeNode* node : nodes) {
        // A node whose parent goes too goes with it.
        if (std::find(nodes.begin(), nodes.end(), node->parentNode()) != nodes.end()) continue;
        foundation::Array path;
        const QRBIndexPath indexPath = node->indexPath();
        for (size_t index : indexPath.indexes()) path.push_back(foundation::Value(static_cast<long>(index)));
        paths.push_back(foundation::Value(path));
    }
    return foundation::KeyedArchiver::archivedDataWithRootObject(foundation::Value(paths));
}

std::optional<std::vector<QRBIndexPath>> QRBMIDICollectionsController::indexPathsFromData(
    const foundation::Data& data) {
    try {
        const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithData(data);
        const foundation::Array* list = root.arrayValue();
        if (!list || list->empty()) return std::nullopt;
        std::vector<QRBIndexPath> paths;
        for (const foundation::Value& entry : *list) {
            const foundation::Array* indexes = entry.arrayValue();
            // Two levels at most: collections and their templates.
            if (!indexes || indexes->empty() || indexes->size() > 2) return std::nullopt;
            std::vector<size_t> path;
            for (const foundation::Value& index : *indexes) {
                const std::optional<int64_t> number = index.integerValue();
                if (!number || *number < 0) return std::nullopt;
                path.push_back(static_cast<size_t>(*number));
            }
            paths.emplace_back(std::move(path));
        }
        return paths;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QRBMIDIDragOperation QRBMIDICollectionsController::validateDrop(const std::vector<QRBIndexPath>& dragged,
                                                                const QRBTreeNode* item, long childIndex, bool option,
                                                                bool fromThisOutline) const {
    if (!fromThisOutline || dragged.empty()) return DragOperation::None;
    if (childIndex < 0) return DragOperation::None;
    for (const QRBIndexPath& path : dragged) {
        const QRBTreeNode* node = tree_.treeNodeAtIndexPath(path);
        // Paths of another state of the tree lead nowhere, or somewhere unintended.
        if (!node || path.length() == 0) return DragOperation::None;
        if (!node->isLeaf()) {
            if (item) return DragOperation::None;
        } else if (!item || item->isLeaf()) {
            return DragOperation::None;
        }
    }
    return option ? DragOperation::Copy : DragOperation::Move;
}

bool QRBMIDICollectionsController::acceptDrop(const std::vector<QRBIndexPath>& dragged, const QRBTreeNode* item,
                                              long childIndex, bool option) {
    if (validateDrop(dragged, item, childIndex, option) == DragOperation::None) return false;
    const QRBIndexPath destination =
        (item ? item->indexPath() : QRBIndexPath()).indexPathByAddingIndex(static_cast<size_t>(childIndex));
    endEditing();
    if (option) {
        copyElementsAtIndexPaths(dragged, destination);
        return true;
    }
    // Collections move only at the top level, templates only into a collection: a drop moves
    // one kind.
    const bool collections = !dragged.empty() && dragged.front().length() == 1;
    const char* name = collections ? (dragged.size() == 1 ? kMoveCollection : kMoveCollections)
                                   : (dragged.size() == 1 ? kMoveTemplate : kMoveTemplates);
    {
        auto step = ui::scopeFor(undoManager(), name);
        ++changing_;
        tree_.moveNodes(dragged, destination);
        --changing_;
    }
    treeDidChange();
    return true;
}

void QRBMIDICollectionsController::copyElementsAtIndexPaths(const std::vector<QRBIndexPath>& paths,
                                                            const QRBIndexPath& destination) {
    std::vector<foundation::ObjectPtr> copies;
    std::vector<QRBIndexPath> destinations;
    QRBIndexPath at = destination;
    for (const QRBIndexPath& path : paths) {
        QRBTreeNode* node = tree_.treeNodeAtIndexPath(path);
        QRBMIDIElementPtr element = node ? elementOf(node->representedObject()) : nullptr;
        if (!element) continue;
        copies.push_back(element->copyElement());
        destinations.push_back(at);
        at = at.indexPathByIncrementingLastIndex();
    }
    if (copies.empty()) return;
    UndoGroup group(undoManager());
    ++changing_;
    tree_.insertObjects(copies, destinations);
    --changing_;
    treeDidChange();
}
