#include "ui/parameters/QRBParametersTableView.h"

#include "foundation/UndoManager.h"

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
    ZZDragDropTableView::closeEditor(editor, hint);
    setFocus(Qt::OtherFocusReason);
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
    QTreeView::closeEditor(editor, hint);
    setFocus(Qt::OtherFocusReason);
}
