#pragma once
// A vertical list of one item view per object of its content, stacked from the top, each as wide
// as the list. A content change keeps the items of the objects that stay (their views, and any
// editing state in them, survive), makes items for new objects from a prototype, slides the
// remaining rows to their new places and fades the new ones in where they belong. Layout requests
// are coalesced: any number within one turn of the event loop give one layout; only an item whose
// height changed forces one at once.
//
// The list never takes the keyboard focus itself; the up and down arrows reach it from its item
// views, which pass on what they do not handle.
//
// Main thread only.

#include "foundation/Object.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <set>
#include <vector>

namespace ui {

class QRBCollectionView;

class QRBCollectionViewItem {
public:
    virtual ~QRBCollectionViewItem();

    // A new, unconfigured item of the same kind: nothing of this one's state is copied.
    virtual std::unique_ptr<QRBCollectionViewItem> copy() const = 0;

    // Made on first use by loadView(); the list it is shown in owns it while it is there.
    QWidget* view();
    const std::shared_ptr<foundation::Object>& representedObject() const { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<foundation::Object> object);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QRBCollectionView* listView() const { return listView_; }
    void setListView(QRBCollectionView* list) { listView_ = list; }
    // The view's height changed: the list lays out at once.
    void noteViewHeightChanged();

protected:
    virtual QWidget* loadView() = 0;
    virtual void representedObjectChanged() {}
    virtual void selectedChanged() {}

private:
    QPointer<QWidget> view_;
    std::shared_ptr<foundation::Object> representedObject_;
    bool selected_ = false;
    QRBCollectionView* listView_ = nullptr;
};

using QRBCollectionViewItemPtr = std::shared_ptr<QRBCollectionViewItem>;

class QRBCollectionView : public QWidget {
public:
    using Content = std::vector<std::shared_ptr<foundation::Object>>;

    explicit QRBCollectionView(QWidget* parent = nullptr);
    ~QRBCollectionView() override;

    const Content& content() const { return content_; }
    // Content equal to the current one element by element changes nothing.
    void setContent(const Content& content);

    void setPrototypeItem(std::unique_ptr<QRBCollectionViewItem> prototype) { prototypeItem_ = std::move(prototype); }
    const std::vector<QRBCollectionViewItemPtr>& listViewItems() const { return listViewItems_; }

    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
    size_t initialDraggingIndex() const { return initialDraggingIndex_; }
    void setInitialDraggingIndex(size_t index) { initialDraggingIndex_ = index; }

    // Milliseconds of the slides and fades; 0 places and shows rows at once.
    void setAnimationDuration(int milliseconds) { animationDuration_ = milliseconds; }

    void setNeedsItemsLayout();
    void performItemsLayout();
    void noteHeightChangedForItem(QRBCollectionViewItem&) { performItemsLayout(); }
    // Layouts done so far.
    int layoutCount() const { return layoutCount_; }

    static constexpr size_t kNotFound = static_cast<size_t>(-1);
    size_t indexOfItem(const QRBCollectionViewItem* item) const;
    QRBCollectionViewItem* itemAtIndex(size_t index) const;
    QRect frameForItemAtIndex(size_t index) const;
    QRBCollectionViewItem* itemAtPoint(QPoint point) const;

    std::set<size_t> selectionIndexes() const;
    void setSelectionIndexes(const std::set<size_t>& indexes);
    void moveDown() { moveSelectionInDirection(-1); }
    void moveUp() { moveSelectionInDirection(+1); }

protected:
    // The item for an object: a copy of the prototype showing it. Subclasses choose per object.
    virtual QRBCollectionViewItemPtr newItemForRepresentedObject(const std::shared_ptr<foundation::Object>& object);
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRBCollectionViewItemPtr makeItem(const std::shared_ptr<foundation::Object>& object);
    void adjustItemSize(QRBCollectionViewItem& item);
    void rebuildContent();
    void sortContent();
    void moveSelectionInDirection(int direction);
    int layoutWidth() const;

    Content content_;
    std::unique_ptr<QRBCollectionViewItem> prototypeItem_;
    std::vector<QRBCollectionViewItemPtr> listViewItems_;
    std::set<QWidget*> viewsThatShouldOnlyFadeIn_;
    bool firstLayout_ = true;
    bool allowsMultipleSelection_ = false;
    size_t initialDraggingIndex_ = 0;
    bool layoutQueued_ = false;
    int layoutCount_ = 0;
    int animationDuration_ = 150;
};

}  // namespace ui
