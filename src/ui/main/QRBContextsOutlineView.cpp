#include "ui/main/QRBContextsOutlineView.h"

#include "ui/kit/QRBActivityIndicator.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using DS = QRBContextsDataSource;

QString identifierOf(const QModelIndex& index) { return index.data(QRBContextsModel::ColumnIdentifierRole).toString(); }

bool isNumberIdentifier(const QString& id) {
    return id == DS::kInputMinColumn || id == DS::kInputMaxColumn || id == DS::kOutputMinColumn ||
           id == DS::kOutputMaxColumn;
}

// Accepts what QDoubleValidator does, but only finite numbers, and whole ones for the integral
// format.
class NumberValidator : public QDoubleValidator {
public:
    NumberValidator(bool integral, QObject* parent) : QDoubleValidator(parent) {
        setNotation(QDoubleValidator::StandardNotation);
        setLocale(QLocale::c());
        if (integral) setDecimals(0);
    }
};

}  // namespace

// ---- the view ------------------------------------------------------------------------------

QRBContextsOutlineView::Key QRBContextsOutlineView::keyFor(int key, Qt::KeyboardModifiers modifiers,
                                                           const QString& text) {
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (key == Qt::Key_Space || text == " ") return Key::Space;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return Key::Enter;
    // Only Ctrl: with Shift, Alt or Meta as well the keys are the tree's (or the menus').
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && held == Qt::ControlModifier) return Key::Delete;
    return Key::Other;
}

QRBContextsOutlineView::QRBContextsOutlineView(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new QRBOutlineItemDelegate(*this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::SelectedClicked);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setAlternatingRowColors(true);
    setSortingEnabled(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

void QRBContextsOutlineView::keyPressEvent(QKeyEvent* event) {
    // An open editor keeps its keys.
    if (state() == QAbstractItemView::EditingState) return QTreeView::keyPressEvent(event);
    std::function<void()>* hook = nullptr;
    switch (keyFor(event->key(), event->modifiers(), event->text())) {
    case Key::Space: hook = &spaceKeyHandler; break;
    case Key::Enter: hook = &enterKeyHandler; break;
    case Key::Delete: hook = &deleteKeyHandler; break;
    case Key::Other: break;
    }
    if (hook && *hook) {
        (*hook)();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void QRBContextsOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    if (index.parent().isValid()) return;
    QTreeView::drawBranches(painter, rect, index);
}

void QRBContextsOutlineView::mousePressEvent(QMouseEvent* event) {
    swallowedPress_ = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press where an action row's (undrawn) triangle would be selects the row, as a press on
    // the row does; the tree would fold its duplicates away.
    if (event->button() == Qt::LeftButton && index.isValid() && index.parent().isValid() &&
        model()->hasChildren(index.siblingAtColumn(0))) {
        const QRect tree = visualRect(index.siblingAtColumn(treePosition() < 0 ? 0 : treePosition()));
        const int x = event->position().toPoint().x();
        if (x < tree.left() && x >= tree.left() - indentation()) {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            swallowedPress_ = true;
            event->accept();
            return;
        }
    }
    if (event->button() == Qt::LeftButton && index.isValid() && state() != QAbstractItemView::EditingState) {
        const QString id = identifierOf(index);
        const bool popUp = QRBOutlineItemDelegate::isPopUpColumn(id) && popUpHandler;
        const bool activity = id == DS::kActivityColumn && activityClickHandler;
        if ((popUp || activity) && (model()->flags(index) & Qt::ItemIsEnabled) &&
            !index.data(QRBContextsModel::BlankCellRole).toBool()) {
            // The press is the cell's, not the selection's: a press on a row of the selection
            // keeps the selection, so that what follows acts on every selected row; a press
            // elsewhere selects that row first.
            swallowedPress_ = true;
            if (!selectionModel()->isRowSelected(index.row(), index.parent()))
                selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            QPersistentModelIndex held(index);
            if (popUp) {
                // After the press is handled: the menu runs a loop of its own, which must not
                // run inside the view's mouse handling.
                QTimer::singleShot(0, this, [this, held] {
                    if (held.isValid() && popUpHandler) popUpHandler(held, visualRect(held));
                });
            } else {
                activityClickHandler(held);
            }
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void QRBContextsOutlineView::mouseReleaseEvent(QMouseEvent* event) {
    if (swallowedPress_) {
        swallowedPress_ = false;
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void QRBContextsOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A quick second press on a pop-up cell is a press of its own, not a double click that
    // would start editing or toggle the row.
    const QModelIndex index = indexAt(event->position().toPoint());
    const QString id = index.isValid() ? identifierOf(index) : QString();
    if (QRBOutlineItemDelegate::isPopUpColumn(id) || id == DS::kActivityColumn) return mousePressEvent(event);
    QTreeView::mouseDoubleClickEvent(event);
}

std::vector<QRBActionPtr> QRBContextsOutlineView::selectedActions() const {
    if (selectedActions_) return *selectedActions_;
    std::vector<QRBActionPtr> actions;
    QRBContextsModel* m = contextsModel();
    if (!m || !selectionModel()) return actions;
    const QModelIndexList rows = selectedRowIndexes();
    actions.reserve(static_cast<size_t>(rows.size()));
    for (const QModelIndex& row : rows)
        if (QRBActionPtr action = m->actionAt(row)) actions.push_back(std::move(action));
    selectedActions_ = actions;
    return actions;
}

QModelIndexList QRBContextsOutlineView::selectedRowIndexes() const {
    // Read from the selection's ranges: one that spans every column is a run of whole rows, which
    // is what the tree selects. Asking the selection model row by row (selectedRows) asks the
    // model for the flags of every cell of every row, which after Select All of thousands of rows
    // holds routing for a long time; only the rows of a narrower range are asked about.
    QModelIndexList rows;
    QItemSelectionModel* selection = selectionModel();
    QAbstractItemModel* m = model();
    if (!selection || !m) return rows;
    for (const QItemSelectionRange& range : selection->selection()) {
        const QModelIndex parent = range.parent();
        const bool wholeRows = range.left() == 0 && range.right() >= m->columnCount(parent) - 1;
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (wholeRows || selection->isRowSelected(row, parent)) rows.push_back(m->index(row, 0, parent));
    }
    // Ranges may overlap, and a row's cells may lie in several.
    sortInRowOrder(rows);
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void QRBContextsOutlineView::sortInRowOrder(QModelIndexList& indexes) {
    // Top-level rows alone (Select All of a flat list among them) are in order by their rows, and
    // those read from the selection's ranges mostly come in that order already: no paths to make.
    const auto byRow = [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); };
    if (std::none_of(indexes.begin(), indexes.end(),
                     [](const QModelIndex& index) { return index.parent().isValid(); })) {
        if (!std::is_sorted(indexes.begin(), indexes.end(), byRow))
            std::stable_sort(indexes.begin(), indexes.end(), byRow);
        return;
    }
    // Each index's path of rows from the top, worked out once: comparing paths is the model's
    // order, where asking the view where a row is would walk the rows above it.
    std::vector<std::pair<std::vector<int>, QModelIndex>> keyed;
    keyed.reserve(static_cast<size_t>(indexes.size()));
    for (const QModelIndex& index : indexes) {
        std::vector<int> path;
        for (QModelIndex at = index; at.isValid(); at = at.parent()) path.push_back(at.row());
        std::reverse(path.begin(), path.end());
        keyed.emplace_back(std::move(path), index);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) indexes[static_cast<qsizetype>(i)] = keyed[i].second;
}

void QRBContextsOutlineView::setModel(QAbstractItemModel* model) {
    forgetSelectedActions();
    modelGuard_ = std::make_unique<QObject>();
    if (model) {
        // The changes of rows the view has no hook for after the fact.
        const auto forget = [this] { forgetSelectedActions(); };
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, modelGuard_.get(), forget);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, modelGuard_.get(), forget);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, modelGuard_.get(), forget);
        QObject::connect(model, &QAbstractItemModel::modelReset, modelGuard_.get(), forget);
    }
    QTreeView::setModel(model);
}

void QRBContextsOutlineView::setSelectionModel(QItemSelectionModel* selectionModel) {
    QTreeView::setSelectionModel(selectionModel);
    if (!model()) return;
    // The header looks at the view's selection at every paint of it (whether the columns beside
    // each section are selected in every row), which once thousands of rows are selected asks the
    // model about every row at each paint, and a resize paints it continuously. It gets an empty
    // selection of its own: the rows show the selection, the header never did.
    auto* empty = new QItemSelectionModel(model(), header());
    header()->setSelectionModel(empty);
    delete headerSelection_.data();
    headerSelection_ = empty;
}

void QRBContextsOutlineView::reset() {
    forgetSelectedActions();
    QTreeView::reset();
}

void QRBContextsOutlineView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    forgetSelectedActions();
    QTreeView::selectionChanged(selected, deselected);
}

void QRBContextsOutlineView::rowsInserted(const QModelIndex& parent, int start, int end) {
    forgetSelectedActions();
    QTreeView::rowsInserted(parent, start, end);
    if (!parent.isValid()) layoutPending_ = true;
}

void QRBContextsOutlineView::doItemsLayout() {
    layoutPending_ = false;
    QTreeView::doItemsLayout();
}

void QRBContextsOutlineView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    forgetSelectedActions();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
    if (!parent.isValid()) layoutPending_ = true;
}

void QRBContextsOutlineView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                         const QList<int>& roles) {
    // Fewer rows than a screenful are passed on as they are.
    constexpr int kFewRows = 64;
    const bool topLevelRun = topLeft.isValid() && bottomRight.isValid() && !topLeft.parent().isValid() &&
                             !bottomRight.parent().isValid() && bottomRight.row() - topLeft.row() >= kFewRows;
    // The rows are found at the viewport's left edge, which a column covers.
    if (!topLevelRun || layoutPending_ || state() == QAbstractItemView::EditingState ||
        header()->logicalIndexAt(0) < 0 || !viewport()->isVisible())
        return QTreeView::dataChanged(topLeft, bottomRight, roles);
    const auto topLevelRowAt = [&](int y) {
        QModelIndex index = indexAt(QPoint(0, y));
        while (index.parent().isValid()) index = index.parent();
        return index.isValid() ? index.row() : -1;
    };
    const int top = topLevelRowAt(0);
    const int bottom = topLevelRowAt(viewport()->height() - 1);
    const int first = std::max(topLeft.row(), top < 0 ? 0 : top);
    const int last = std::min(bottomRight.row(), bottom < 0 ? model()->rowCount() - 1 : bottom);
    if (first > last) return;
    QTreeView::dataChanged(topLeft.siblingAtRow(first), bottomRight.siblingAtRow(last), roles);
}

void QRBContextsOutlineView::selectActions(const std::vector<QRBActionPtr>& actions) {
    QRBContextsModel* m = contextsModel();
    if (!m || !selectionModel()) return;
    // One walk of the tree for all of them, and a run of neighbouring rows as one range: thousands
    // of actions (the other page's Select All) are otherwise a walk each and a range each, which
    // every later question about the selection goes through.
    std::vector<const QRBAction*> wanted;
    wanted.reserve(actions.size());
    for (const QRBActionPtr& action : actions) wanted.push_back(action.get());
    QModelIndexList rows = m->indexesForActions(wanted);
    // Each parent's rows together (the walk puts a row's children between it and its next sibling),
    // in their order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const QModelIndex& a, const QModelIndex& b) { return a.parent() < b.parent(); });
    const int lastColumn = m->columnCount() - 1;
    QItemSelection selection;
    for (qsizetype first = 0; first < rows.size();) {
        qsizetype last = first;
        while (last + 1 < rows.size() && rows[last + 1].parent() == rows[first].parent() &&
               rows[last + 1].row() == rows[last].row() + 1)
            ++last;
        selection.append(QItemSelectionRange(rows[first], rows[last].siblingAtColumn(lastColumn)));
        first = last + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- cells ---------------------------------------------------------------------------------

QRBOutlineItemDelegate::QRBOutlineItemDelegate(QRBContextsOutlineView& view) : QStyledItemDelegate(&view) {}

bool QRBOutlineItemDelegate::isPopUpColumn(const QString& identifier) {
    return identifier == DS::kTypeColumn || identifier == DS::kEventColumn || identifier == DS::kChannelColumn;
}

void QRBOutlineItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QString id = identifierOf(index);
    const bool blank = index.data(QRBContextsModel::BlankCellRole).toBool();
    if (!blank && id != DS::kActivityColumn && !isPopUpColumn(id)) {
        if (id == DS::kAddressColumn && index.data(QRBContextsModel::DuplicateRole).toBool()) {
            // A duplicate's address sits further left than its depth would put it.
            QStyleOptionViewItem moved = option;
            moved.rect.adjust(-QRBContextsModel::kDuplicateOffset, 0, 0, 0);
            return QStyledItemDelegate::paint(painter, moved, index);
        }
        return QStyledItemDelegate::paint(painter, option, index);
    }

    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (blank) return;

    painter->save();
    if (id == DS::kActivityColumn) {
        const double level = index.data(QRBContextsModel::ActivityRole).toDouble();
        const int height = std::min(option.rect.height() - 4, 12);
        const QRectF bar(option.rect.left() + 3, option.rect.center().y() - height / 2.0, option.rect.width() - 6,
                         height);
        ui::drawActivityIndicator(*painter, bar, level, option.palette);
    } else {
        // A pop-up cell: its title and a down arrow at the right, greyed when disabled.
        const bool enabled = index.flags() & Qt::ItemIsEnabled;
        const QRect r = option.rect.adjusted(2, 2, -2, -2);
        const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const int arrow = 8;
        const QRect text = r.adjusted(3, 0, -(arrow + 6), 0);
        painter->drawText(
            text, Qt::AlignVCenter | Qt::AlignLeft,
            option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        if (enabled) {
            QStyleOption arrowOption;
            arrowOption.rect = QRect(r.right() - arrow - 2, r.center().y() - arrow / 2, arrow, arrow);
            arrowOption.palette = option.palette;
            arrowOption.state = QStyle::State_Enabled;
            style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrowOption, painter, widget);
        }
    }
    painter->restore();
}

QSize QRBOutlineItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
    return size;
}

QWidget* QRBOutlineItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    const QString id = identifierOf(index);
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    if (isNumberIdentifier(id))
        editor->setValidator(new NumberValidator(index.data(QRBContextsModel::IntegralFormatRole).toBool(), editor));
    return editor;
}

void QRBOutlineItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                  const QModelIndex& index) const {
    QStyleOptionViewItem moved = option;
    if (identifierOf(index) == DS::kAddressColumn && index.data(QRBContextsModel::DuplicateRole).toBool())
        moved.rect.adjust(-QRBContextsModel::kDuplicateOffset, 0, 0, 0);
    QStyledItemDelegate::updateEditorGeometry(editor, moved, index);
}

void QRBOutlineItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = static_cast<QLineEdit*>(editor);
    // The shown text: numbers in the row's format.
    line->setText(index.data(Qt::DisplayRole).toString());
    line->selectAll();
}

void QRBOutlineItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = static_cast<QLineEdit*>(editor);
    const QString id = identifierOf(index);
    if (!isNumberIdentifier(id)) {
        model->setData(index, line->text(), Qt::EditRole);
        return;
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(line->text().trimmed(), &ok);
    // A text that is no number leaves the value as it was.
    if (!ok || !std::isfinite(value)) return;
    model->setData(index, value, Qt::EditRole);
}
