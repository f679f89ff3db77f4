#pragma once
// The MIDI templates pane: the document's template collections as a two-level outline
// (collections, the templates inside them) beside the detail of the selection: the template
// editor, a collection's detail, or a placeholder while the document has no collection at all.
//
// Collections and templates are created (the add button makes a template, or a collection with
// nothing selected; with Option held it groups the selected templates into a new collection),
// renamed in the outline, reordered and copied by dragging, deleted after a confirmation, copied
// and pasted, exported to and imported from ".qmidi" files, and made from logged MIDI messages.
// Templates live only inside collections: nothing puts one at the top level.
//
// The pane edits the MIDI manager's list of collections; the model registers every undo step and
// the pane names them. The outline follows the model through its change notices, undo included.
//
// Option is Alt here; Ctrl is taken as Option too, since many desktops keep Alt with a click for
// moving windows.
//
// Main thread only.

#include "foundation/NotificationCenter.h"
#include "foundation/Observation.h"
#include "midi/QRBMIDIMessage.h"
#include "midi/templates/QRBMIDICollection.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBTreeController.h"
#include "ui/templates/QRBMIDIElementController.h"

#include <QAbstractItemModel>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QMimeData;
class QPushButton;
class QSplitter;
class QToolButton;
class QRBMIDIManager;
class QRBMIDICollectionsController;
class QRBMIDIOutlineView;

// What a drop over the templates outline would do: nothing, copy or move (the platform's values).
enum class QRBMIDIDragOperation { None = 0, Copy = 1, Move = 16 };

// The document's collections and their templates, as the tree controller's content.
class QRBMIDITemplatesContent : public QRBTreeContent {
public:
    explicit QRBMIDITemplatesContent(std::weak_ptr<QRBMIDIManager> manager) : manager_(std::move(manager)) {}
    std::vector<foundation::ObjectPtr> rootObjects() const override;
    std::optional<std::vector<foundation::ObjectPtr>> childrenOfObject(
        const foundation::ObjectPtr& object) const override;
    // Collections go at the top level, templates into a collection; anything else nowhere.
    bool insertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) override;
    void removeObjectAtIndexPath(const QRBIndexPath& path) override;
    bool canInsertObjectAtIndexPath(const foundation::ObjectPtr& object, const QRBIndexPath& path) const override;

private:
    QRBMIDICollectionPtr collectionAt(size_t index) const;
    std::weak_ptr<QRBMIDIManager> manager_;
};

// The outline's rows: one column, the element's name, edited in place.
class QRBMIDITemplatesModel : public QAbstractItemModel {
public:
    QRBMIDITemplatesModel(QRBMIDICollectionsController& pane, QRBTreeController& tree, QObject* parent = nullptr);

    // The rows again, after the tree's nodes were rebuilt.
    void reload();
    QModelIndex indexForNode(const QRBTreeNode* node) const;
    QRBTreeNode* nodeForIndex(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
    // The nodes by represented object; rebuilt whenever the tree's nodes were, so that an index
    // never leads to a node that is gone.
    const std::unordered_map<const void*, QRBTreeNode*>& nodes() const;

    QRBMIDICollectionsController& pane_;
    QRBTreeController& tree_;
    mutable std::unordered_map<const void*, QRBTreeNode*> nodes_;
    mutable size_t generation_ = 0;
};

// The detail of one selected collection.
class QRBMIDICollectionController : public ui::QRBMIDIElementController {
public:
    static constexpr const char* kNotImplemented = "Not implemented yet";

    QRBMIDICollectionController(QRBMIDICollectionPtr collection, QWidget* parent = nullptr);
    // Sends the pane's add command (a template goes into the selected collection).
    void addTemplate();
    void runWizard();
    QPushButton* addTemplateButton() const { return addTemplateButton_; }

private:
    QPushButton* addTemplateButton_ = nullptr;
};

// Shown while the document has no collection: a button that makes one.
class QRBMIDINoCollectionViewController : public QWidget {
public:
    explicit QRBMIDINoCollectionViewController(QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }
    QRBMIDICollectionsController* parentController() const { return parentController_; }
    void setParentController(QRBMIDICollectionsController* pane) { parentController_ = pane; }
    void addCollection();

private:
    QPushButton* button_ = nullptr;
    QPointer<QRBMIDICollectionsController> parentController_;
};

// The outline: drags within it move or copy (with Option) templates and collections; a drag from
// anywhere else is refused.
class QRBMIDIOutlineView : public QRBParametersOutlineView {
public:
    explicit QRBMIDIOutlineView(QRBMIDICollectionsController& pane, QWidget* parent = nullptr);
    // Where a drop at `position` (viewport coordinates) goes: the proposed item (null for the top
    // level) and the child index (-1 onto the item). The upper and lower thirds of a collection's
    // row are the top level before and after it, its middle the end of its templates; a template's
    // row halves are before and after it; below the rows is the end of the top level.
    std::pair<const QRBTreeNode*, long> dropTarget(QPoint position) const;
    // Commits and closes a name being edited.
    void finishEditing();
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QRBMIDIDragOperation operationFor(QDropEvent* event) const;
    QRBMIDICollectionsController& pane_;
};

class QRBMIDICollectionsController : public ParametersTreeViewController {
public:
    static constexpr const char* kIdentifier = "QRBMIDICollectionsController";
    static constexpr const char* kDraggedType = "MIDIIndexPathsPasteboardType";
    static constexpr const char* kDontWarnOnDeletionKey = "DontWarnOnMultipleMIDIElementsDeletion";
    static constexpr const char* kDeleteTemplatesFormat = "Are you sure you want to delete these %li templates?";
    static constexpr const char* kDeleteCollection = "Are you sure you want to delete this collection?";
    static constexpr const char* kDeleteCollectionsFormat = "Are you sure you want to delete these %li collections?";
    static constexpr const char* kInvalidInsertedObject = "Invalid object inserted in MIDI templates";
    static constexpr const char* kInvalidDetailView = "invalid detail view in MIDI Templates selection";
    static constexpr const char* kAddFolderImage = "template-add-folder";
    static constexpr const char* kAddTemplateImage = "template-add-with-down-arrow";
    static constexpr const char* kAddMIDITemplateAction = "addMIDITemplate:";
    static constexpr const char* kExportAction = "exportTemplatesCollections:";
    static constexpr int kImportFromFileTag = 1001;
    static constexpr const char* kImportTitle = "Import MIDI Templates...";
    static constexpr const char* kUnreadableFormat =
        "The file \u201c%s\u201d does not hold MIDI templates that can be read: it is damaged or of another kind.";
    static constexpr const char* kExportTitle = "Export MIDI Templates ...";
    // Undo names.
    static constexpr const char* kCreateCollection = "Create MIDI Collection";
    static constexpr const char* kGroupIntoCollection = "Move MIDI Templates into New Collection";
    static constexpr const char* kCreateTemplate = "Create MIDI Template";
    static constexpr const char* kTemplateFromMessage = "New MIDI Template from Selection";
    static constexpr const char* kDeleteTemplate = "Delete MIDI Template";
    static constexpr const char* kMoveTemplate = "Move MIDI Template";
    static constexpr const char* kMoveTemplates = "Move MIDI Templates";
    static constexpr const char* kMoveCollection = "Move MIDI Collection";
    static constexpr const char* kMoveCollections = "Move MIDI Collections";
    static constexpr const char* kImportTemplates = "Import MIDI Templates";

    using DragOperation = QRBMIDIDragOperation;

    // The confirmation's text for `collections` collections and `templates` templates.
    static std::string deletionConfirmationText(size_t collections, size_t templates);

    explicit QRBMIDICollectionsController(QRBParametersController& parameters, QWidget* parent = nullptr);
    ~QRBMIDICollectionsController() override;

    std::shared_ptr<foundation::UndoManager> undoManager() const override;
    std::shared_ptr<QRBMIDIManager> midiManager() const { return midiManager_.lock(); }
    QRBTreeController& treeController() { return tree_; }

    // ---- creating
    // The add button: a collection with nothing selected or while grouping, else a template.
    void addMIDIElement();
    void addMIDICollection();
    void addMIDITemplate();
    void insertMIDITemplate(const QRBMIDITemplatePtr& midiTemplate);
    // A template of the message's bytes, selected and shown in the editor.
    void createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message);
    void insertEventSource(const foundation::ObjectPtr& object) override;
    void newEventSource() override;
    bool canAddMIDITemplate() const;
    // The top-level position after the collection that holds the insertion point.
    QRBIndexPath indexPathForCollectionInsertion() const;

    // ---- Option
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    bool shoudGroupTemplatesIntoNewCollection() const { return shoudGroupTemplatesIntoNewCollection_; }
    // "template-add-folder" or "template-add-with-down-arrow".
    std::string addButtonImageName() const;

    // ---- edit commands
    void deleteSelection() override;
    void pasteItems(const std::vector<foundation::ObjectPtr>& items, bool insertAtEnd) override;
    bool validateCommand(const std::string& command) const override;

    // ---- files
    // kImportFromFileTag asks for a file; any other tag imports `path`. A file that gives nothing
    // is said in an alert and changes nothing.
    void importTemplatesCollections(int tag, const std::string& path = {});
    void exportTemplatesCollections();
    // Adds the file's collections after the others; false (with the reason) when none came.
    // `changes`: what had to change in the file's templates to import them, in the user's words.
    bool importFile(const std::string& path, std::string* error = nullptr, std::vector<std::string>* changes = nullptr);

    // ---- drag and drop
    // The archive of the dragged nodes' paths, without those inside another dragged node.
    foundation::Data writeItems(const std::vector<QRBTreeNode*>& nodes) const;
    // The paths of a drag's data; none when the data is not such an archive.
    static std::optional<std::vector<QRBIndexPath>> indexPathsFromData(const foundation::Data& data);
    // What a drop of `dragged` at child `childIndex` of `item` (null: the top level; -1: onto the
    // item) would do. A drag that did not start in this outline is refused.
    DragOperation validateDrop(const std::vector<QRBIndexPath>& dragged, const QRBTreeNode* item, long childIndex,
                               bool option, bool fromThisOutline = true) const;
    bool acceptDrop(const std::vector<QRBIndexPath>& dragged, const QRBTreeNode* item, long childIndex, bool option);
    // Copies of the objects at `paths`, inserted from `destination` on and selected.
    void copyElementsAtIndexPaths(const std::vector<QRBIndexPath>& paths, const QRBIndexPath& destination);

    // ---- the outline
    // Starts editing the element's name on the next turn of the event loop, undo suspended.
    void editNameOfElement(const foundation::ObjectPtr& element);
    // Commits a name being edited.
    void endEditing();
    void outlineViewDoubleAction(const QModelIndex& index);
    void selectElement(const foundation::ObjectPtr& element);

    // ---- what is shown
    QRBMIDIOutlineView* outlineView() const { return outlineView_; }
    QRBMIDITemplatesModel* outlineModel() const { return model_; }
    QWidget* detailView() const { return detailView_; }
    QWidget* noSelectionView() const { return noSelectionView_; }
    QWidget* multipleSelectionView() const { return multipleSelectionView_; }
    QRBMIDINoCollectionViewController* noCollectionViewController() const { return noCollectionViewController_; }
    ui::QRBMIDIElementController* selectedElementController() const { return selectedElementController_; }
    // The view the detail shows now.
    QWidget* currentDetailView() const { return currentDetail_; }
    QToolButton* addButton() const { return addButton_; }
    QToolButton* deleteButton() const { return deleteButton_; }
    QToolButton* exportButton() const { return exportButton_; }

    // Shows the tree and the selection again, and the detail of the selection.
    void treeDidChange() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class QRBMIDIOutlineView;
    friend class QRBMIDITemplatesModel;

    void buildInterface();
    void observeModel();
    void observeCollections();
    void modelChanged();
    void templateChanged(const foundation::Notification& notification);
    void selectionDidChange();
    void updateSelectionView();
    // Asks the window to grow to the detail's width while it has its first size.
    void fitWindowToDetail();
    void updateAddButton();
    void showSelectionInOutline();
    void addMIDIElementAtIndexPath(const QRBMIDIElementPtr& element, const QRBIndexPath& path, bool editName = true);
    // A first collection for templates that need one (its name is not edited).
    void createCollectionForTemplates();
    // Where a template asked to go at `path` goes: a top-level position means the end of the
    // collection before it (the first collection at the very top).
    QRBIndexPath templatePathFor(const QRBIndexPath& path) const;
    void renameElement(const QRBMIDIElementPtr& element, const std::string& name);
    void reportImportError(const std::string& text);
    void reportImportChanges(const std::vector<std::string>& changes);

    std::weak_ptr<QRBMIDIManager> midiManager_;
    QRBMIDITemplatesContent content_;
    QRBTreeController tree_;
    bool shoudGroupTemplatesIntoNewCollection_ = false;
    // The pane's own commands refresh the outline once when done, not at each step of the model.
    int changing_ = 0;
    bool syncingSelection_ = false;

    QRBMIDIOutlineView* outlineView_ = nullptr;
    QRBMIDITemplatesModel* model_ = nullptr;
    QWidget* detailView_ = nullptr;
    QWidget* noSelectionView_ = nullptr;
    QWidget* multipleSelectionView_ = nullptr;
    QRBMIDINoCollectionViewController* noCollectionViewController_ = nullptr;
    QPointer<ui::QRBMIDIElementController> selectedElementController_;
    QWidget* currentDetail_ = nullptr;
    QWidget* outlineSide_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QToolButton* exportButton_ = nullptr;

    foundation::ObservationToken collectionsObservation_;
    std::vector<foundation::ObservationToken> templatesObservations_;
    foundation::ObserverToken templateChanges_;
};
