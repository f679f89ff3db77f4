#pragma once
// The item model of one page of the main window's outline: the data source's arranged contexts at
// the top level, each row's actions below it, one column per identifier of the page.
//
// The model keeps its own tree of the rows it announced, each node holding its action. Views only
// ever see that tree; it is brought in step with the mapping by reload() and reloadItem(), which
// compare by object and announce each row removed, inserted or moved. So between a change of the
// mapping and the (delayed) reload that follows it, the view and every index it holds still name
// the objects they named, and a reload or re-sort moves rows with their objects: selection,
// expansion and an open editor stay on the object, never on a row number captured before.
//
// Edits go through the data source to every row of the current selection (see setData).
//
// Main thread only.

#include "ui/model/QRBContextsDataSource.h"

#include <QAbstractItemModel>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace foundation {
class UndoManager;
}

class QRBContextsModel : public QAbstractItemModel {
public:
    using Page = QRBContextsDataSource::Page;
    enum Role {
        // The row's action (a QRBAction*, as a pointer in a QVariant of quintptr).
        ActionRole = Qt::UserRole + 1,
        // The activity level (double) of the activity column.
        ActivityRole,
        // true when the scaling cell uses the integral number format.
        IntegralFormatRole,
        // true for the blank cells of multi-argument rows on the scalings page.
        BlankCellRole,
        // The column's identifier (a QString).
        ColumnIdentifierRole,
        // true for a duplicate action's row (its address cell sits 16 pixels to the left).
        DuplicateRole,
    };
    // How far a duplicate's address cell moves to the left.
    static constexpr int kDuplicateOffset = 16;
    // The address text's colours beyond the palette's text colour: a duplicate's and a
    // demultiplexed context's.
    static QColor duplicateColor();
    static QColor demultiplexedColor();

    // The column identifiers of each page, in order.
    static std::vector<std::string> columnsForPage(Page page);
    // The header title of a column.
    static QString titleForColumn(const std::string& identifier);

    QRBContextsModel(QRBContextsDataSource& dataSource, Page page, QObject* parent = nullptr);
    ~QRBContextsModel() override;

    Page page() const { return page_; }
    const std::vector<std::string>& columns() const { return columns_; }
    // -1 when the page has no such column.
    int columnOf(const std::string& identifier) const;

    // The rows of an edit: the selected actions in row order. Without a provider an edit acts on
    // the edited row only.
    void setSelectionProvider(std::function<std::vector<QRBActionPtr>()> provider) {
        selectionProvider_ = std::move(provider);
    }
    // The undo manager edits are named on; and whether input is locked (cells then disabled).
    void setUndoManagerProvider(std::function<std::shared_ptr<foundation::UndoManager>()> provider) {
        undoProvider_ = std::move(provider);
    }
    void setInputLockedProvider(std::function<bool()> provider) { inputLockedProvider_ = std::move(provider); }

    // ---- bringing the tree in step with the mapping
    // The top level becomes the data source's arranged contexts (as they are ordered now), and
    // every row's children its actions.
    void reload();
    // The action's row is redrawn and, with `children`, its rows below it brought in step.
    // Nothing for an action the model does not show.
    void reloadItem(const QRBAction* action, bool children);
    // The rows made since the last reload began (each with its rows below it), parents before
    // their children; false when rows went outside a reload since, which may have taken some.
    bool rowsMadeSinceReload(QModelIndexList& rows) const;
    // Redraws one column on every row (the activity lights).
    void redrawColumn(const std::string& identifier);

    // ---- finding rows
    QModelIndex indexForAction(const QRBAction* action, int column = 0) const;
    // The rows of many actions, found in one walk of the tree, in the tree's order; an action the
    // model does not show has none.
    QModelIndexList indexesForActions(const std::vector<const QRBAction*>& actions) const;
    QRBActionPtr actionAt(const QModelIndex& index) const;

    // ---- QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Applies the edit to every selected row that takes it (the edited row when it is not among
    // them), as one undo step named after the column.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Node {
        QRBActionPtr action;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const Node* node, int column = 0) const;
    // Brings `node`'s children in step with `wanted`; with `deep`, their children too. `wanted`
    // may be an action's own list: it is read before any signal goes out, never after.
    void syncChildren(Node* node, const std::vector<QRBActionPtr>& wanted, bool deep, int depth);
    // A node for `action` with its whole subtree, not yet announced.
    std::unique_ptr<Node> makeNode(const QRBActionPtr& action, Node* parent, int depth) const;
    static const std::vector<QRBActionPtr>& childrenOf(const QRBAction& action);
    // The row of `action`, through a table made at the first search after rows last came or
    // went: an edit of every selected row of a large document looks up each of them.
    Node* findNode(const QRBAction* action) const;
    void forgetNodeTable() { nodeTableValid_ = false; }
    bool inputLocked() const { return inputLockedProvider_ && inputLockedProvider_(); }

    QRBContextsDataSource& dataSource_;
    Page page_;
    std::vector<std::string> columns_;
    Node root_;
    mutable std::unordered_map<const QRBAction*, Node*> nodeTable_;
    mutable bool nodeTableValid_ = false;
    std::vector<const Node*> made_;  // the rows made since the last reload began
    bool madeValid_ = false;         // no row went outside a reload since it began
    bool reloading_ = false;
    std::function<std::vector<QRBActionPtr>()> selectionProvider_;
    std::function<std::shared_ptr<foundation::UndoManager>()> undoProvider_;
    std::function<bool()> inputLockedProvider_;
};
