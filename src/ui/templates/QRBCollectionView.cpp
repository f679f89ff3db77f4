#include "ui/templates/QRBCollectionView.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace ui {

// ---- items ------------------------------------------------------------------------------------

// Later, not at once: a row may go while its own button's click is being handled.
// (deleteLater would wait for an event loop to be entered, which a modal-free test never does.)
QRBCollectionViewItem::~QRBCollectionViewItem() {
    if (!view_) return;
    view_->hide();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [view = view_] { delete view.data(); }, Qt::QueuedConnection);
}

QWidget* QRBCollectionViewItem::view() {
    if (!view_) view_ = loadView();
    return view_;
}

void QRBCollectionViewItem::setRepresentedObject(std::shared_ptr<foundation::Object> object) {
    representedObject_ = std::move(object);
    representedObjectChanged();
}

void QRBCollectionViewItem::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    selectedChanged();
}

void QRBCollectionViewItem::noteViewHeightChanged() {
    if (listView_) listView_->noteHeightChangedForItem(*this);
}

// ---- the list ----------------------------------------------------------------------------------

QRBCollectionView::QRBCollectionView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

QRBCollectionView::~QRBCollectionView() {
    // The items delete their views; the views are this list's children, so they go first.
    listViewItems_.clear();
}

void QRBCollectionView::setContent(const Content& content) {
    if (content == content_) return;
    content_ = content;
    rebuildContent();
    sortContent();
}

QRBCollectionViewItemPtr QRBCollectionView::newItemForRepresentedObject(
    const std::shared_ptr<foundation::Object>& object) {
    if (!prototypeItem_) return nullptr;
    QRBCollectionViewItemPtr item = prototypeItem_->copy();
    item->setRepresentedObject(object);
    return item;
}

QRBCollectionViewItemPtr QRBCollectionView::makeItem(const std::shared_ptr<foundation::Object>& object) {
    QRBCollectionViewItemPtr item = newItemForRepresentedObject(object);
    if (item) item->setListView(this);
    return item;
}

int QRBCollectionView::layoutWidth() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) return std::max(0, area->viewport()->width() - 2);
    return width();
}

void QRBCollectionView::adjustItemSize(QRBCollectionViewItem& item) {
    QWidget* view = item.view();
    if (!view) return;
    view->setGeometry(0, view->y(), width(), view->height());
}

void QRBCollectionView::rebuildContent() {
    std::vector<QRBCollectionViewItemPtr> kept, removed, added;
    for (const auto& item : listViewItems_) {
        const bool stays = std::find(content_.begin(), content_.end(), item->representedObject()) != content_.end();
        (stays ? kept : removed).push_back(item);
    }
    for (const auto& object : content_) {
        const bool shown = std::any_of(kept.begin(), kept.end(),
                                       [&](const auto& item) { return item->representedObject() == object; });
        if (shown) continue;
        QRBCollectionViewItemPtr item = makeItem(object);
        if (!item) continue;
        if (QWidget* view = item->view()) view->resize(width(), view->sizeHint().height());
        adjustItemSize(*item);
        added.push_back(item);
    }
    listViewItems_ = kept;
    listViewItems_.insert(listViewItems_.end(), added.begin(), added.end());

    // Removed rows go at once; their items, and with them their views, when nothing else holds them.
    for (const auto& item : removed) {
        if (QWidget* view = item->view()) view->hide();
        item->setListView(nullptr);
    }
    removed.clear();

    for (const auto& item : added) {
        QWidget* view = item->view();
        if (!view) continue;
        if (!firstLayout_ && animationDuration_ > 0) {
            auto* effect = new QGraphicsOpacityEffect(view);
            effect->setOpacity(0.0);
            view->setGraphicsEffect(effect);
        }
        viewsThatShouldOnlyFadeIn_.insert(view);
        view->setParent(this);
        view->show();
    }
    // The whole first batch shows at once, not only its first row.
    if (!added.empty()) firstLayout_ = false;
    setNeedsItemsLayout();
}

void QRBCollectionView::sortContent() {
    std::vector<QRBCollectionViewItemPtr> sorted;
    sorted.reserve(listViewItems_.size());
    for (const auto& object : content_) {
        auto it = std::find_if(listViewItems_.begin(), listViewItems_.end(),
                               [&](const auto& item) { return item->representedObject() == object; });
        // The same object twice in the content shows once.
        if (it != listViewItems_.end() && std::find(sorted.begin(), sorted.end(), *it) == sorted.end())
            sorted.push_back(*it);
    }
    listViewItems_ = std::move(sorted);
}

void QRBCollectionView::setNeedsItemsLayout() {
    if (layoutQueued_) return;
    layoutQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (layoutQueued_) performItemsLayout();
        },
        Qt::QueuedConnection);
}

void QRBCollectionView::performItemsLayout() {
    layoutQueued_ = false;
    ++layoutCount_;
    const int listWidth = layoutWidth();
    int y = 0;
    for (const auto& item : listViewItems_) {
        QWidget* view = item->view();
        if (!view) continue;
        const bool fadesIn = viewsThatShouldOnlyFadeIn_.count(view) != 0;
        if (fadesIn) {
            view->move(0, y);
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) {
                auto* fade = new QPropertyAnimation(effect, "opacity", view);
                fade->setDuration(animationDuration_);
                fade->setEndValue(1.0);
                // No effect left behind once opaque: it would render the row off screen forever.
                QObject::connect(fade, &QPropertyAnimation::finished, view,
                                 [view] { view->setGraphicsEffect(nullptr); });
                fade->start(QAbstractAnimation::DeleteWhenStopped);
            }
        } else if (view->pos() != QPoint(0, y)) {
            // A running slide of this row is replaced by one to the new place.
            for (auto* running : view->findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly))
                if (running->propertyName() == "pos") running->stop();
            if (animationDuration_ > 0) {
                auto* slide = new QPropertyAnimation(view, "pos", view);
                slide->setDuration(animationDuration_);
                slide->setEndValue(QPoint(0, y));
                slide->start(QAbstractAnimation::DeleteWhenStopped);
            } else {
                view->move(0, y);
            }
        }
        y += view->height();
    }
    // The minimum first: it would hold a shrinking list at its old height.
    setMinimumHeight(y);
    resize(listWidth, y);
    viewsThatShouldOnlyFadeIn_.clear();
}

void QRBCollectionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() == event->oldSize().width()) return;
    for (const auto& item : listViewItems_) adjustItemSize(*item);
}

size_t QRBCollectionView::indexOfItem(const QRBCollectionViewItem* item) const {
    for (size_t i = 0; i < listViewItems_.size(); ++i)
        if (listViewItems_[i].get() == item) return i;
    return kNotFound;
}

QRBCollectionViewItem* QRBCollectionView::itemAtIndex(size_t index) const {
    return index < listViewItems_.size() ? listViewItems_[index].get() : nullptr;
}

QRect QRBCollectionView::frameForItemAtIndex(size_t index) const {
    QRBCollectionViewItem* item = itemAtIndex(index);
    QWidget* view = item ? item->view() : nullptr;
    return view ? view->geometry() : QRect();
}

QRBCollectionViewItem* QRBCollectionView::itemAtPoint(QPoint point) const {
    for (const auto& item : listViewItems_)
        if (QWidget* view = item->view(); view && view->geometry().contains(point)) return item.get();
    return nullptr;
}

std::set<size_t> QRBCollectionView::selectionIndexes() const {
    std::set<size_t> indexes;
    for (size_t i = 0; i < listViewItems_.size(); ++i)
        if (listViewItems_[i]->isSelected()) indexes.insert(i);
    return indexes;
}

void QRBCollectionView::setSelectionIndexes(const std::set<size_t>& indexes) {
    for (size_t i = 0; i < listViewItems_.size(); ++i) listViewItems_[i]->setSelected(indexes.count(i) != 0);
}

void QRBCollectionView::moveSelectionInDirection(int direction) {
    if (allowsMultipleSelection_ || listViewItems_.empty()) return;
    const std::set<size_t> selected = selectionIndexes();
    const size_t last = listViewItems_.size() - 1;
    size_t index;
    if (selected.empty()) {
        index = direction < 0 ? 0 : last;
    } else if (direction < 0) {
        index = std::min(*selected.rbegin() + 1, last);
    } else {
        index = *selected.begin() == 0 ? 0 : *selected.begin() - 1;
    }
    setSelectionIndexes({index});
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (QWidget* view = listViewItems_[index]->view()) area->ensureWidgetVisible(view, 0, 0);
            break;
        }
}

void QRBCollectionView::keyPressEvent(QKeyEvent* event) {
    if (allowsMultipleSelection_) return QWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier) return moveDown();
    if (event->key() == Qt::Key_Up && event->modifiers() == Qt::NoModifier) return moveUp();
    QWidget::keyPressEvent(event);
}

}  // namespace ui
