#include "ui/model/QRBContextsModel.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBDupAction.h"
#include "foundation/RunLoop.h"
#include "ui/kit/NameToolTip.h"

#include <QBrush>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace {

using DS = QRBContextsDataSource;

// Deeper than any mapping nests (contexts, child contexts, argument actions, duplicates): a tree
// that goes on past this is damaged, and the rows below stop there.
constexpr int kMaxDepth = 64;

// Rows removed or inserted at once, or brought in step, between two chances for routing: a filter
// key or a reload takes thousands of rows out or brings them back.
constexpr int kRowsPerSlice = 256;

// Each wanted object's place among the wanted rows, in one block (open addressing): a table of a
// node per entry would make and free thousands of them at each filter key.
class PlaceTable {
public:
    explicit PlaceTable(size_t count) {
        size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        slots_.assign(capacity, {nullptr, 0});
        mask_ = capacity - 1;
    }
    // false, nothing changed, when `object` already has a place.
    bool add(const QRBAction* object, size_t place) {
        Slot& slot = find(object);
        if (slot.first) return false;
        slot = {object, place};
        return true;
    }
    bool contains(const QRBAction* object) const { return find(object).first != nullptr; }
    size_t at(const QRBAction* object) const { return find(object).second; }

private:
    using Slot = std::pair<const QRBAction*, size_t>;
    Slot& find(const QRBAction* object) const {
        size_t i = (reinterpret_cast<uintptr_t>(object) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask_;
        while (slots_[i].first && slots_[i].first != object) i = (i + 1) & mask_;
        return const_cast<Slot&>(slots_[i]);
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

bool isCheckColumn(const std::string& column) { return column == DS::kEnabledColumn || column == DS::kInputCapColumn; }

bool isNumberColumn(const std::string& column) {
    return column == DS::kInputMinColumn || column == DS::kInputMaxColumn || column == DS::kOutputMinColumn ||
           column == DS::kOutputMaxColumn;
}

}  // namespace

std::vector<std::string> QRBContextsModel::columnsForPage(Page page) {
    if (page == Page::Routings)
        return {DS::kEnabledColumn, DS::kActivityColumn, DS::kAddressColumn,
                DS::kTypeColumn,    DS::kEventColumn,    DS::kChannelColumn};
    return {DS::kEnabledColumn,  DS::kActivityColumn, DS::kAddressColumn,   DS::kInputMinColumn,
            DS::kInputMaxColumn, DS::kInputCapColumn, DS::kOutputMinColumn, DS::kOutputMaxColumn};
}

QString QRBContextsModel::titleForColumn(const std::string& identifier) {
    static const std::vector<std::pair<std::string, const char*>> titles = {
        {DS::kEnabledColumn, "On"},           {DS::kActivityColumn, ""},
        {DS::kAddressColumn, "Address"},      {DS::kTypeColumn, "Type"},
        {DS::kEventColumn, "Event"},          {DS::kChannelColumn, "Ch."},
        {DS::kInputMinColumn, "Input Min"},   {DS::kInputMaxColumn, "Input Max"},
        {DS::kInputCapColumn, "Cap"},         {DS::kOutputMinColumn, "Output Min"},
        {DS::kOutputMaxColumn, "Output Max"},
    };
    for (const auto& [id, title] : titles)
        if (id == identifier) return QString::fromUtf8(title);
    return QString::fromStdString(identifier);
}

QRBContextsModel::QRBContextsModel(QRBContextsDataSource& dataSource, Page page, QObject* parent)
    : QAbstractItemModel(parent), dataSource_(dataSource), page_(page), columns_(columnsForPage(page)) {}

QRBContextsModel::~QRBContextsModel() = default;

int QRBContextsModel::columnOf(const std::string& identifier) const {
    auto it = std::find(columns_.begin(), columns_.end(), identifier);
    return it == columns_.end() ? -1 : static_cast<int>(it - columns_.begin());
}

// ---- tree ----------------------------------------------------------------------------------

QRBContextsModel::Node* QRBContextsModel::nodeOf(const QModelIndex& index) const {
    if (!index.isValid()) return const_cast<Node*>(&root_);
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex QRBContextsModel::indexOfNode(const Node* node, int column) const {
    if (!node || node == &root_) return {};
    return createIndex(node->row, column, const_cast<Node*>(node));
}

const std::vector<QRBActionPtr>& QRBContextsModel::childrenOf(const QRBAction& action) { return action.actions(); }

std::unique_ptr<QRBContextsModel::Node> QRBContextsModel::makeNode(const QRBActionPtr& action, Node* parent,
                                                                   int depth) const {
    auto node = std::make_unique<Node>();
    node->action = action;
    node->parent = parent;
    if (depth < kMaxDepth) {
        int row = 0;
        for (const QRBActionPtr& child : childrenOf(*action)) {
            if (!child) continue;
            auto made = makeNode(child, node.get(), depth + 1);
            made->row = row++;
            node->children.push_back(std::move(made));
        }
    }
    return node;
}

void QRBContextsModel::syncChildren(Node* node, const std::vector<QRBActionPtr>& given, bool deep, int depth) {
    // The top level gives way to routing between pieces of its work: only a reload changes it, and
    // a reload asked for meanwhile waits for this one. A row's own rows may change in between.
    const bool givingWay = depth == 0;
    // The rows already are the objects, in order (most rows at most reloads): only the rows
    // below them are looked at, without the tables below, which a large document's reload
    // would otherwise make for each of its rows while the thread that routes waits.
    bool unchanged = depth < kMaxDepth && given.size() == node->children.size();
    for (size_t i = 0; unchanged && i < given.size(); ++i)
        unchanged = given[i] && node->children[i]->action == given[i];
    if (unchanged) {
        if (!deep) return;
        foundation::SliceSteps slices(kRowsPerSlice, givingWay);
        for (const auto& child : node->children) {
            syncChildren(child.get(), childrenOf(*child->action), true, depth + 1);
            slices.step();
        }
        return;
    }
    const double start = foundation::RunLoop::sliceClock();
    // Each wanted object once, with its place among them: the one table the steps below ask.
    std::vector<QRBActionPtr> wanted;
    PlaceTable placeOf(depth < kMaxDepth ? given.size() : 0);
    if (depth < kMaxDepth) {
        wanted.reserve(given.size());
        for (const QRBActionPtr& action : given)
            if (action && placeOf.add(action.get(), wanted.size())) wanted.push_back(action);
    }
    const QModelIndex parentIndex = indexOfNode(node);
    auto renumberFrom = [node](size_t from) {
        for (size_t i = from; i < node->children.size(); ++i) node->children[i]->row = static_cast<int>(i);
    };

    // 1. Rows whose object went, in runs from the end.
    {
        const auto kept = [&](int i) { return placeOf.contains(node->children[i]->action.get()); };
        int i = static_cast<int>(node->children.size()) - 1;
        while (i >= 0) {
            if (kept(i)) {
                --i;
                continue;
            }
            // A long run goes in pieces from its end, with routing between them.
            if (givingWay) foundation::RunLoop::betweenSlicesIfDue(start);
            int first = i;
            while (first > 0 && i - first + 1 < kRowsPerSlice && !kept(first - 1)) --first;
            beginRemoveRows(parentIndex, first, i);
            forgetNodeTable();
            // A reload removes only rows it did not make; elsewhere a made row may go.
            if (!reloading_) madeValid_ = false;
            node->children.erase(node->children.begin() + first, node->children.begin() + i + 1);
            renumberFrom(first);
            endRemoveRows();
            i = first - 1;
        }
    }

    // 2. The rows that stay, in the new order: moved with their objects (a layout change keeps
    // the indexes views hold on them).
    {
        bool same = true;
        for (size_t i = 1; i < node->children.size() && same; ++i)
            same = placeOf.at(node->children[i - 1]->action.get()) < placeOf.at(node->children[i]->action.get());
        if (!same) {
            emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
            const QModelIndexList before = persistentIndexList();
            // Each row's place read from the table: a search per row would make sorting a large
            // document's outline take seconds, and the thread that routes waits for it.
            std::sort(node->children.begin(), node->children.end(), [&](const auto& a, const auto& b) {
                return placeOf.at(a->action.get()) < placeOf.at(b->action.get());
            });
            renumberFrom(0);
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex& index : before) {
                const Node* held = static_cast<const Node*>(index.internalPointer());
                after.push_back(createIndex(held->row, index.column(), const_cast<Node*>(held)));
            }
            changePersistentIndexList(before, after);
            emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
        }
    }

    // 3. New objects, in runs, each with its rows below it.
    // The rows that stay are now the wanted objects that have rows, in the wanted order: walking
    // both, each object without a row goes where it stands in the wanted list.
    std::vector<Node*> stayed;
    if (deep) {
        stayed.reserve(node->children.size());
        for (const auto& child : node->children) stayed.push_back(child.get());
    }
    for (size_t i = 0; i < wanted.size();) {
        // The rows before i are wanted[0..i), so the row at i is the next one that stayed.
        const auto hasRow = [&](size_t at) {
            return i < node->children.size() && node->children[i]->action == wanted[at];
        };
        if (hasRow(i)) {
            ++i;
            continue;
        }
        // A long run comes in pieces, with routing between them.
        if (givingWay) foundation::RunLoop::betweenSlicesIfDue(start);
        size_t end = i;
        while (end < wanted.size() && end - i < static_cast<size_t>(kRowsPerSlice) && !hasRow(end)) ++end;
        beginInsertRows(parentIndex, static_cast<int>(i), static_cast<int>(end - 1));
        forgetNodeTable();
        std::vector<std::unique_ptr<Node>> made;
        made.reserve(end - i);
        for (size_t k = i; k < end; ++k) {
            made.push_back(makeNode(wanted[k], node, depth + 1));
            made_.push_back(made.back().get());
        }
        node->children.insert(node->children.begin() + static_cast<std::ptrdiff_t>(i),
                              std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        renumberFrom(i);
        endInsertRows();
        i = end;
    }

    foundation::SliceSteps slices(kRowsPerSlice, givingWay);
    for (Node* child : stayed) {
        syncChildren(child, childrenOf(*child->action), true, depth + 1);
        slices.step();
    }
}

void QRBContextsModel::reload() {
    const std::vector<QRBContextPtr>& arranged = dataSource_.arrangedObjects();
    made_.clear();
    madeValid_ = true;
    reloading_ = true;
    syncChildren(&root_, std::vector<QRBActionPtr>(arranged.begin(), arranged.end()), true, 0);
    reloading_ = false;
    if (!root_.children.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(root_.children.size()) - 1, columnCount() - 1));
}

bool QRBContextsModel::rowsMadeSinceReload(QModelIndexList& rows) const {
    if (!madeValid_) return false;
    rows.clear();
    rows.reserve(static_cast<qsizetype>(made_.size()));
    for (const Node* node : made_) rows.push_back(indexOfNode(node));
    return true;
}

QRBContextsModel::Node* QRBContextsModel::findNode(const QRBAction* action) const {
    if (!action) return nullptr;
    if (!nodeTableValid_) {
        nodeTable_.clear();
        std::function<void(const Node*)> walk = [&](const Node* from) {
            for (const auto& child : from->children) {
                nodeTable_.emplace(child->action.get(), child.get());
                walk(child.get());
            }
        };
        walk(&root_);
        nodeTableValid_ = true;
    }
    const auto found = nodeTable_.find(action);
    return found == nodeTable_.end() ? nullptr : found->second;
}

void QRBContextsModel::reloadItem(const QRBAction* action, bool children) {
    Node* node = findNode(action);
    if (!node) return;
    emit dataChanged(indexOfNode(node, 0), indexOfNode(node, columnCount() - 1));
    if (!children) return;
    // Within a reload (while it gives way to routing) rows it made may go here.
    if (reloading_) madeValid_ = false;
    int depth = 0;
    for (const Node* p = node; p->parent; p = p->parent) ++depth;
    syncChildren(node, childrenOf(*node->action), true, depth);
    std::function<void(Node*)> redraw = [&](Node* n) {
        if (n->children.empty()) return;
        emit dataChanged(indexOfNode(n->children.front().get(), 0),
                         indexOfNode(n->children.back().get(), columnCount() - 1));
        for (const auto& child : n->children) redraw(child.get());
    };
    redraw(node);
}

void QRBContextsModel::redrawColumn(const std::string& identifier) {
    const int column = columnOf(identifier);
    if (column < 0) return;
    std::function<void(Node*)> redraw = [&](Node* n) {
        if (n->children.empty()) return;
        emit dataChanged(indexOfNode(n->children.front().get(), column), indexOfNode(n->children.back().get(), column),
                         {ActivityRole, Qt::DisplayRole});
        for (const auto& child : n->children) redraw(child.get());
    };
    redraw(&root_);
}

QModelIndex QRBContextsModel::indexForAction(const QRBAction* action, int column) const {
    Node* node = findNode(action);
    return node ? indexOfNode(node, column) : QModelIndex();
}

QModelIndexList QRBContextsModel::indexesForActions(const std::vector<const QRBAction*>& actions) const {
    QModelIndexList found;
    const std::unordered_set<const QRBAction*> wanted(actions.begin(), actions.end());
    std::function<void(const Node*)> walk = [&](const Node* from) {
        for (const auto& child : from->children) {
            if (wanted.count(child->action.get())) found.push_back(indexOfNode(child.get()));
            walk(child.get());
        }
    };
    if (!wanted.empty()) walk(&root_);
    return found;
}

QRBActionPtr QRBContextsModel::actionAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    return nodeOf(index)->action;
}

// ---- QAbstractItemModel --------------------------------------------------------------------

QModelIndex QRBContextsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (parent.isValid() && parent.column() != 0) return {};
    const Node* node = nodeOf(parent);
    if (static_cast<size_t>(row) >= node->children.size()) return {};
    return createIndex(row, column, node->children[row].get());
}

QModelIndex QRBContextsModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const Node* node = nodeOf(index);
    return indexOfNode(node->parent);
}

int QRBContextsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int QRBContextsModel::columnCount(const QModelIndex&) const { return static_cast<int>(columns_.size()); }

bool QRBContextsModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant QRBContextsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= columnCount()) return {};
    const QRBAction& item = *nodeOf(index)->action;
    const std::string& column = columns_[index.column()];
    switch (role) {
    case ActionRole: return QVariant::fromValue(reinterpret_cast<quintptr>(&item));
    case ColumnIdentifierRole: return QString::fromStdString(column);
    case BlankCellRole: return DS::showsBlankCell(item, column, page_);
    case IntegralFormatRole: return DS::usesIntegralFormat(item, column);
    case ActivityRole:
        return column == DS::kActivityColumn ? QVariant(static_cast<double>(item.currentActivity())) : QVariant();
    case DuplicateRole: return dynamic_cast<const QRBDupAction*>(&item) != nullptr;
    case Qt::ForegroundRole: {
        // Duplicates and demultiplexed contexts are told apart by their address's colour; other
        // rows keep the palette's (so a selected row's text stays readable).
        if (column != DS::kAddressColumn) return {};
        if (dynamic_cast<const QRBDupAction*>(&item)) return QBrush(duplicateColor());
        if (const auto* context = dynamic_cast<const QRBContext*>(&item); context && context->demuxRank() >= 0)
            return QBrush(demultiplexedColor());
        return {};
    }
    default: break;
    }
    if (DS::showsBlankCell(item, column, page_)) return {};
    if (isCheckColumn(column)) {
        if (role != Qt::CheckStateRole) return {};
        const bool on = DS::objectValue(item, column).boolValue().value_or(false);
        return on ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::ToolTipRole && column == DS::kAddressColumn)
        return ui::nameToolTip(QString::fromStdString(item.fullDisplayName()));
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    if (column == DS::kActivityColumn) return {};
    const foundation::Value value = DS::objectValue(item, column);
    if (isNumberColumn(column)) {
        const double number = value.realValue().value_or(0);
        if (role == Qt::EditRole) return number;
        if (DS::usesIntegralFormat(item, column)) return QString::number(std::llround(number));
        // At most three decimals, without trailing zeros.
        QString text = QString::number(number, 'f', 3);
        while (text.contains('.') && (text.endsWith('0') || text.endsWith('.'))) text.chop(1);
        if (text == "-0") text = "0";
        return text;
    }
    if (const std::string* s = value.stringValue()) return QString::fromStdString(*s);
    return {};
}

bool QRBContextsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    const QRBActionPtr edited = nodeOf(index)->action;
    const std::string& column = columns_[index.column()];
    foundation::Value converted;
    if (isCheckColumn(column)) {
        if (role != Qt::CheckStateRole) return false;
        converted = foundation::Value(value.toInt() == Qt::Checked);
    } else if (role != Qt::EditRole) {
        return false;
    } else if (column == DS::kAddressColumn) {
        converted = foundation::Value(value.toString().toStdString());
    } else if (isNumberColumn(column)) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        // Non-finite values would poison the scaling; the editor refuses them too.
        if (!ok || !std::isfinite(number)) return false;
        converted = foundation::Value(number);
    } else {
        return false;
    }
    if (inputLocked()) return false;

    std::vector<QRBActionPtr> rows;
    if (selectionProvider_) rows = selectionProvider_();
    if (std::find(rows.begin(), rows.end(), edited) == rows.end()) rows = {edited};
    const bool applied =
        DS::setObjectValue(converted, column, rows, page_, undoProvider_ ? undoProvider_() : edited->undoManager());
    foundation::SliceSteps slices(64);
    for (const QRBActionPtr& row : rows) {
        reloadItem(row.get(), false);
        slices.step();
    }
    return applied;
}

Qt::ItemFlags QRBContextsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const QRBAction& item = *nodeOf(index)->action;
    const std::string& column = columns_[index.column()];
    // Asked once: the tree asks every row's flags each time it lays its rows out.
    const bool locked = inputLocked();
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    if (DS::isCellEnabled(item, column, locked) || column == DS::kAddressColumn) flags |= Qt::ItemIsEnabled;
    if (!DS::isEditable(item, column, page_) || locked) return flags;
    if (!DS::isCellEnabled(item, column, false)) return flags;
    if (isCheckColumn(column))
        flags |= Qt::ItemIsUserCheckable;
    else if (column == DS::kAddressColumn || isNumberColumn(column))
        flags |= Qt::ItemIsEditable;
    return flags;
}

QColor QRBContextsModel::duplicateColor() { return QColor(0, 0, 255); }

QColor QRBContextsModel::demultiplexedColor() { return QColor(128, 0, 128); }

QVariant QRBContextsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return titleForColumn(columns_[section]);
    if (role == ColumnIdentifierRole) return QString::fromStdString(columns_[section]);
    return {};
}
