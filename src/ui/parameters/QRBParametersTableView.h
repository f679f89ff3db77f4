#pragma once
// The table and the outline of the list panes. A cell edit may run with undo registration
// suspended (editRow(..., shouldDisableUndo: true)): a new output's first name then belongs to
// the step that created it. Registration comes back however the edit ends: committed, cancelled
// with Escape, or refused. Escape during an edit cancels the edit only; files dropped on the
// table go to its drop delegate (ZZDragDropTableView).
//
// Main thread only.

#include "ui/kit/ZZDragDropTableView.h"

#include <QTreeView>

#include <memory>

namespace foundation {
class UndoManager;
}

// What both views share: the flag and whether this edit turned registration off.
class QRBEditingUndoSuspension {
public:
    bool disableUndoWhileEditing() const { return flag_; }
    void setUndoManager(std::weak_ptr<foundation::UndoManager> undo) { undo_ = std::move(undo); }
    void setFlag(bool flag) { flag_ = flag; }
    // An edit began: registration goes off when asked.
    void editingBegan();
    // Registration comes back on when this edit turned it off; the flag clears in every case.
    void finishEditingWithDisabledUndo();

private:
    std::weak_ptr<foundation::UndoManager> undo_;
    bool flag_ = false;
    bool suspended_ = false;
};

class QRBParametersTableView : public ZZDragDropTableView {
public:
    explicit QRBParametersTableView(QWidget* parent = nullptr);
    ~QRBParametersTableView() override;
    // A reset drops the editor without closing it: registration comes back all the same.
    void reset() override;

    QRBEditingUndoSuspension& undoSuspension() { return suspension_; }
    bool disableUndoWhileEditing() const { return suspension_.disableUndoWhileEditing(); }
    // Starts editing the cell with its text selected.
    void editRow(int row, int column, bool shouldDisableUndo);
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    QRBEditingUndoSuspension suspension_;
};

class QRBParametersOutlineView : public QTreeView {
public:
    explicit QRBParametersOutlineView(QWidget* parent = nullptr);
    ~QRBParametersOutlineView() override;
    // A reset drops the editor without closing it: registration comes back all the same.
    void reset() override;

    QRBEditingUndoSuspension& undoSuspension() { return suspension_; }
    bool disableUndoWhileEditing() const { return suspension_.disableUndoWhileEditing(); }
    // Starts editing the item's cell in `column` with its text selected.
    void editTreeNode(const QModelIndex& item, int column, bool shouldDisableUndo);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    QRBEditingUndoSuspension suspension_;
};
