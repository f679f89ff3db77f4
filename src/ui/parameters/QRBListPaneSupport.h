#pragma once
// What the plain list panes (key combinations, scripts, delays) share: the list content given as
// functions over one of the document's output lists, a table model whose columns are given the
// same way, and the binding that keeps a table and an array controller in step (rows and
// selection, both ways).
//
// Main thread only.

#include "foundation/Object.h"
#include "foundation/SortDescriptor.h"
#include "foundation/Value.h"
#include "ui/parameters/QRBArrayController.h"

#include <QAbstractTableModel>
#include <QItemSelection>
#include <QObject>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QTableView;

class QRBListContent : public QRBArrayContent {
public:
    struct Functions {
        std::function<std::vector<foundation::ObjectPtr>()> objects;
        std::function<void(const foundation::ObjectPtr&, size_t)> insert;
        std::function<void(size_t)> remove;
        std::function<bool(const foundation::Object&)> accepts;
        std::function<foundation::ObjectPtr()> make;
        // The value an object sorts by under a descriptor's key (null sorts first).
        std::function<foundation::Value(const foundation::Object&, const std::string&)> sortValue;
        std::function<std::vector<foundation::SortDescriptorPtr>()> sortDescriptors;
        std::function<void(const std::vector<foundation::SortDescriptorPtr>&)> setSortDescriptors;
    };
    explicit QRBListContent(Functions functions) : f_(std::move(functions)) {}

    std::vector<foundation::ObjectPtr> contentObjects() const override { return f_.objects(); }
    void insertContentObject(const foundation::ObjectPtr& object, size_t index) override { f_.insert(object, index); }
    void removeContentObjectAtIndex(size_t index) override { f_.remove(index); }
    bool acceptsObject(const foundation::Object& object) const override { return f_.accepts(object); }
    foundation::ObjectPtr newContentObject() const override { return f_.make(); }
    std::vector<foundation::ObjectPtr> sortedObjects(
        std::vector<foundation::ObjectPtr> objects,
        const std::vector<foundation::SortDescriptorPtr>& descriptors) const override;
    std::vector<foundation::SortDescriptorPtr> contentSortDescriptors() const override {
        return f_.sortDescriptors ? f_.sortDescriptors() : std::vector<foundation::SortDescriptorPtr>{};
    }
    void setContentSortDescriptors(const std::vector<foundation::SortDescriptorPtr>& descriptors) override {
        if (f_.setSortDescriptors) f_.setSortDescriptors(descriptors);
    }

    // Orders two values as a sort by that key does: null first, numbers by value, texts as
    // texts; negative, zero or positive.
    static int compareValues(const foundation::Value& a, const foundation::Value& b);

private:
    Functions f_;
};

class QRBListTableModel : public QAbstractTableModel {
public:
    struct Column {
        std::string identifier;
        QString title;
        // The key a click on the header sorts by; none: the column does not sort.
        std::string sortKey;
        std::function<QVariant(const foundation::ObjectPtr&, int role)> data;
        // Editable when set; answers whether the value was taken.
        std::function<bool(const foundation::ObjectPtr&, const QVariant&)> setData;
    };

    QRBListTableModel(QRBArrayController& list, std::vector<Column> columns, QObject* parent = nullptr);
    int columnOf(const std::string& identifier) const;
    const std::vector<Column>& columns() const { return columns_; }
    foundation::ObjectPtr objectAtRow(int row) const;
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

private:
    QRBArrayController& list_;
    std::vector<Column> columns_;
};

// The rows (with all their columns) as a selection of one range per run of adjacent rows: a whole
// import selected is one range, not one per row (a view's selection answers each of its
// questions by walking its ranges).
QItemSelection rowRangesSelection(const QAbstractItemModel& model, const std::set<size_t>& rows);

// Keeps the view's rows and selection those of the controller, and the controller's selection
// the view's. `changed` runs after every change of either.
class QRBListTableBinding : public QObject {
public:
    QRBListTableBinding(QTableView& view, QRBListTableModel& model, QRBArrayController& list,
                        std::function<void()> changed, QObject* parent);
    ~QRBListTableBinding() override;
    // Shows the controller's sort on the header and lets clicks on it sort.
    void enableSorting();

private:
    void controllerChanged();

    QTableView& view_;
    QRBListTableModel& model_;
    QRBArrayController& list_;
    std::function<void()> changed_;
    bool syncing_ = false;
};
