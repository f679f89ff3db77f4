#include "ui/parameters/QRBParametersTableView.h"

#include "foundation/UndoManager.h"

#include <QApplication>
#include <QHeaderView>

void QRBEditingUndoSuspension::editingBegan() {
    auto undo = undo_.lock();
    if (flag_ && undo && !suspended_ && undo->isUndoRegistrationEnabled()) {
        undo->disableUndoRegistration();
        suspended_ = true;
    }
}

void QRBEditingUndoSuspension::finishEditingWithDisabledUndo() {
    if (suspended_) {
        if (auto undo = undo_.lock()) undo->enableUndoRegistration();
        suspended_ = false;
    }
    flag_ = false;
}

namespace {

// Whether the focus is still where the edit left it: in the editor, or nowhere. The edit ended
// from the editor itself (Return, Escape, Tab) or from a command: the view takes the focus back,
// so that the keys pressed next act on its rows. A click elsewhere that ended the edit gave the
// focus to what was clicked (or, for a control that takes none, to the enclosing view that takes
// it on click, as the templates pane's detail does): it stays there, and the view's keys (Delete,
// Cut, Paste, Duplicate) do not reach its selection.
bool focusStayedWithEditor(const QWidget* editor) {
    const QWidget* focus = QApplication::focusWidget();
    return !focus || !editor || focus == editor || editor->isAncestorOf(focus);
}

}  // namespace

// ---- table ------------------------------------------------------------------------------------

QRBParametersTableView::QRBParametersTableView(QWidget* parent) : ZZDragDropTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    setAlternatingRowColors(true);
}

// A view that goes while a cell is edited must not leave the document without undo.
QRBParametersTableView::~QRBParametersTableView() { suspension_.finishEditingWithDisabledUndo(); }

void QRBParametersTableView::reset() {
    suspension_.finishEditingWithDisabledUndo();
    ZZDragDropTableView::reset();
}

void QRBParametersTableView::editRow(int row, int column, bool shouldDisableUndo) {
    const QModelIndex index = model() ? model()->index(row, column) : QModelIndex();
    if (!index.isValid()) return;
    suspension_.setFlag(shouldDisableUndo);
    // The row edited is the one selected. Not setCurrentIndex(): it reads the keys held down now,
    // and Control (still down from the paste's key) would toggle the row out of the selection,
    // leaving the detail with nothing to show while the name is typed.
    if (selectionModel())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr)) suspension_.finishEditingWithDisabledUndo();
}

bool QRBParametersTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool began = ZZDragDropTableView::edit(index, trigger, event);
    if (began && state() == QAbstractItemView::EditingState) suspension_.editingBegan();
    return began;
}

void QRBParametersTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The value was committed (or dropped) before this: registration comes back for what follows.
    suspension_.finishEditingWithDisabledUndo();
    const bool takeFocus = focusStayedWithEditor(editor);
    ZZDragDropTableView::closeEditor(editor, hint);
    if (takeFocus) setFocus(Qt::OtherFocusReason);
}

// ---- outline ----------------------------------------------------------------------------------

QRBParametersOutlineView::QRBParametersOutlineView(QWidget* parent) : QTreeView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

QRBParametersOutlineView::~QRBParametersOutlineView() { suspension_.finishEditingWithDisabledUndo(); }

void QRBParametersOutlineView::reset() {
    suspension_.finishEditingWithDisabledUndo();
    QTreeView::reset();
}

void QRBParametersOutlineView::editTreeNode(const QModelIndex& item, int column, bool shouldDisableUndo) {
    const QModelIndex index = item.isValid() ? item.siblingAtColumn(column) : QModelIndex();
    if (!index.isValid()) return;
    suspension_.setFlag(shouldDisableUndo);
    // The row edited is the one selected. Not setCurrentIndex(): it reads the keys held down now,
    // and Control (still down from the paste's key) would toggle the row out of the selection,
    // leaving the detail with nothing to show while the name is typed.
    if (selectionModel())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr)) suspension_.finishEditingWithDisabledUndo();
}

bool QRBParametersOutlineView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool began = QTreeView::edit(index, trigger, event);
    if (began && state() == QAbstractItemView::EditingState) suspension_.editingBegan();
    return began;
}

void QRBParametersOutlineView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    suspension_.finishEditingWithDisabledUndo();
    const bool takeFocus = focusStayedWithEditor(editor);
    QTreeView::closeEditor(editor, hint);
    if (takeFocus) setFocus(Qt::OtherFocusReason);
}
