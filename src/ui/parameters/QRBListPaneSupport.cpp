#include "ui/parameters/QRBListPaneSupport.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <set>

int QRBListContent::compareValues(const foundation::Value& a, const foundation::Value& b) {
    if (a.isNull() || b.isNull()) return int(!a.isNull()) - int(!b.isNull());
    if (a.isNumber() && b.isNumber()) {
        const double x = a.realValue().value_or(0), y = b.realValue().value_or(0);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    const std::string* s = a.stringValue();
    const std::string* t = b.stringValue();
    if (s && t) return s->compare(*t) < 0 ? -1 : (*s == *t ? 0 : 1);
    // Mixed kinds: numbers before texts, so that the order is at least total.
    return int(bool(s)) - int(bool(t));
}

std::vector<foundation::ObjectPtr> QRBListContent::sortedObjects(
    std::vector<foundation::ObjectPtr> objects, const std::vector<foundation::SortDescriptorPtr>& descriptors) const {
    if (descriptors.empty() || !f_.sortValue) return objects;
    std::stable_sort(
        objects.begin(), objects.end(), [&](const foundation::ObjectPtr& a, const foundation::ObjectPtr& b) {
            for (const foundation::SortDescriptorPtr& descriptor : descriptors) {
                if (!descriptor) continue;
                int order = compareValues(f_.sortValue(*a, descriptor->key()), f_.sortValue(*b, descriptor->key()));
                if (!descriptor->ascending()) order = -order;
                if (order != 0) return order < 0;
            }
            return false;
        });
    return objects;
}

// ---- the table model ---------------------------------------------------------------------------

QRBListTableModel::QRBListTableModel(QRBArrayController& list, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), list_(list), columns_(std::move(columns)) {}

int QRBListTableModel::columnOf(const std::string& identifier) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].identifier == identifier) return static_cast<int>(i);
    return -1;
}

foundation::ObjectPtr QRBListTableModel::objectAtRow(int row) const {
    if (row < 0 || row >= static_cast<int>(list_.count())) return nullptr;
    return list_.arrangedObjects()[static_cast<size_t>(row)];
}

void QRBListTableModel::reload() {
    beginResetModel();
    endResetModel();
}

int QRBListTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.count());
}

int QRBListTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant QRBListTableModel::data(const QModelIndex& index, int role) const {
    const foundation::ObjectPtr object = objectAtRow(index.row());
    if (!object || index.column() < 0 || index.column() >= columnCount()) return {};
    const Column& column = columns_[static_cast<size_t>(index.column())];
    return column.data ? column.data(object, role) : QVariant();
}

QVariant QRBListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return columns_[static_cast<size_t>(section)].title;
}

Qt::ItemFlags QRBListTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() >= 0 && index.column() < columnCount() && columns_[static_cast<size_t>(index.column())].setData)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool QRBListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const foundation::ObjectPtr object = objectAtRow(index.row());
    if (!object || role != Qt::EditRole || index.column() < 0 || index.column() >= columnCount()) return false;
    const Column& column = columns_[static_cast<size_t>(index.column())];
    if (!column.setData || !column.setData(object, value)) return false;
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
    return true;
}

void QRBListTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount() || columns_[static_cast<size_t>(column)].sortKey.empty()) return;
    list_.setSortDescriptors({foundation::SortDescriptor::create(columns_[static_cast<size_t>(column)].sortKey,
                                                                 order == Qt::AscendingOrder)});
}

// ---- the binding -------------------------------------------------------------------------------

QItemSelection rowRangesSelection(const QAbstractItemModel& model, const std::set<size_t>& rows) {
    QItemSelection selection;
    const int lastColumn = model.columnCount() - 1;
    for (auto run = rows.begin(); run != rows.end();) {
        auto end = std::next(run);
        size_t last = *run;
        while (end != rows.end() && *end == last + 1) last = *end++;
        selection.append(QItemSelectionRange(model.index(static_cast<int>(*run), 0),
                                             model.index(static_cast<int>(last), lastColumn)));
        run = end;
    }
    return selection;
}

QRBListTableBinding::QRBListTableBinding(QTableView& view, QRBListTableModel& model, QRBArrayController& list,
                                         std::function<void()> changed, QObject* parent)
    : QObject(parent), view_(view), model_(model), list_(list), changed_(std::move(changed)) {
    connect(view_.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        std::set<size_t> rows;
        for (const QModelIndex& index : view_.selectionModel()->selectedRows())
            rows.insert(static_cast<size_t>(index.row()));
        syncing_ = true;
        list_.setSelectionIndexes(rows);
        syncing_ = false;
        if (changed_) changed_();
    });
    list_.setChangeHandler([this] { controllerChanged(); });
}

QRBListTableBinding::~QRBListTableBinding() { list_.setChangeHandler(nullptr); }

void QRBListTableBinding::controllerChanged() {
    if (syncing_) return;
    syncing_ = true;
    model_.reload();
    const QItemSelection selection = rowRangesSelection(model_, list_.selectionIndexes());
    view_.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!selection.isEmpty())
        view_.selectionModel()->setCurrentIndex(selection.front().topLeft(), QItemSelectionModel::NoUpdate);
    syncing_ = false;
    if (changed_) changed_();
}

void QRBListTableBinding::enableSorting() {
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    if (!list_.sortDescriptors().empty()) {
        const std::string& key = list_.sortDescriptors().front()->key();
        for (size_t i = 0; i < model_.columns().size(); ++i)
            if (model_.columns()[i].sortKey == key) sortColumn = static_cast<int>(i);
        if (!list_.sortDescriptors().front()->ascending()) sortOrder = Qt::DescendingOrder;
    }
    // The indicator goes on before sorting is enabled, which sorts by it at once: the list's
    // own order must not be replaced.
    view_.horizontalHeader()->setSortIndicator(sortColumn, sortOrder);
    view_.horizontalHeader()->setSortIndicatorShown(true);
    view_.setSortingEnabled(true);
}
