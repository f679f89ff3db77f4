#pragma once
// One page of the main window's outline: a tree of contexts and their actions over a
// QRBContextsModel, with the cells the model's columns call for (check boxes, the activity bar,
// number fields with the row's number format, pop-up cells), and three keys handed to the window:
// Space, Return and Ctrl+Delete. A key whose hook the window did not set does what the tree does.
//
// Pop-up cells open their menu on a press without changing the selection when the pressed row is
// part of it, so that a choice acts on every selected row; a press on another row selects that
// row first. The window fills and runs the menu (popUpHandler).
//
// Main thread only.

#include "ui/model/QRBContextsModel.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QRBContextsOutlineView : public QTreeView {
public:
    enum class Key { Space, Enter, Delete, Other };
    // Which hook a key press goes to: Space; Return or Enter; Delete or Backspace with Ctrl as
    // the only modifier (Ctrl stands for Command here). Anything else is the tree's.
    static Key keyFor(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    explicit QRBContextsOutlineView(QWidget* parent = nullptr);

    QRBContextsModel* contextsModel() const { return static_cast<QRBContextsModel*>(model()); }

    // Hooks; an unset one leaves the key to the tree.
    std::function<void()> spaceKeyHandler;
    std::function<void()> enterKeyHandler;
    std::function<void()> deleteKeyHandler;
    // A press on a pop-up cell: the window shows the cell's menu under `cell` (viewport
    // coordinates).
    std::function<void(const QModelIndex& index, const QRect& cell)> popUpHandler;
    // A click on an activity cell (the window fires the selected actions).
    std::function<void(const QModelIndex& index)> activityClickHandler;

    // The actions of the selected rows, in row order. Asked many times for each change of the
    // selection (every item of the menus and the toolbar validates against it), so it is worked
    // out once per change of the selection or the rows and kept.
    std::vector<QRBActionPtr> selectedActions() const;
    // Puts indexes into the order of their rows in the model, a parent before its children: the
    // order the tree shows them in.
    static void sortInRowOrder(QModelIndexList& indexes);
    // Selects the rows of these objects (those shown), nothing else.
    void selectActions(const std::vector<QRBActionPtr>& actions);

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    void reset() override;
    void doItemsLayout() override;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    // A change of many top-level rows (a reload, the activity lights) is passed on for the rows
    // shown only: the tree would walk every row of the range to find what to repaint, and a row
    // out of sight is drawn from the model when it comes into view. With an editor open the whole
    // range goes on (the editor reads its value from the change). After top-level rows came or
    // went, the tree lays every row out again before it paints and repaints them all: the change
    // goes on as it is, without asking which rows are shown (which would lay them out now).
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Only contexts show a disclosure triangle: an action's duplicates are shown as the action's
    // stored expansion says, and are not folded away by a click beside the action.
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    void forgetSelectedActions() { selectedActions_.reset(); }
    // The column-0 indexes of the selected rows, in row order, each once.
    QModelIndexList selectedRowIndexes() const;

    bool swallowedPress_ = false;
    // Top-level rows came or went since the tree last laid its rows out.
    bool layoutPending_ = false;
    // What selectedActions() answers until the selection or the rows change.
    mutable std::optional<std::vector<QRBActionPtr>> selectedActions_;
    // The header's own selection, which stays empty.
    QPointer<QItemSelectionModel> headerSelection_;
    // Ends the connections to the model's other changes of rows when the model is replaced.
    std::unique_ptr<QObject> modelGuard_;
};

// Draws and edits the cells of both pages.
class QRBOutlineItemDelegate : public QStyledItemDelegate {
public:
    explicit QRBOutlineItemDelegate(QRBContextsOutlineView& view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    static bool isPopUpColumn(const QString& identifier);
};
