// The vertical item list: content changes keep the items of the objects that stay, new rows fade
// in, layouts are coalesced, and the arrow keys move a single selection.
#include "TemplateEditorTestSupport.h"
#include "UiTestSupport.h"
#include "ui/templates/QRBCollectionView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using ui::QRBCollectionView;
using ui::QRBCollectionViewItem;

namespace {

struct Row : QRBCollectionViewItem {
    static inline int made = 0;
    std::unique_ptr<QRBCollectionViewItem> copy() const override {
        ++made;
        return std::make_unique<Row>();
    }
    QWidget* loadView() override {
        auto* label = new QLabel("row");
        label->setFixedHeight(20);
        return label;
    }
};

using Objects = QRBCollectionView::Content;

class CollectionView : public ::testing::Test {
protected:
    void SetUp() override {
        list.setPrototypeItem(std::make_unique<Row>());
        list.setAnimationDuration(0);
        list.resize(200, 10);
        list.show();
        for (int i = 0; i < 5; ++i) objects.push_back(std::make_shared<foundation::Object>());
    }
    // Waits for the coalesced layout.
    void laidOut() {
        const int before = list.layoutCount();
        uitest::spinUntil([&] { return list.layoutCount() > before; }, 2.0);
    }
    std::vector<QRBCollectionViewItem*> items() const {
        std::vector<QRBCollectionViewItem*> result;
        for (const auto& item : list.listViewItems()) result.push_back(item.get());
        return result;
    }
    Objects some(std::initializer_list<int> indexes) const {
        Objects result;
        for (int i : indexes) result.push_back(objects[size_t(i)]);
        return result;
    }
    QRBCollectionView list;
    Objects objects;
};

TEST_F(CollectionView, EqualContentIsANoOpAndSeveralRequestsGiveOneLayout) {
    list.setContent(some({0, 1, 2}));
    list.setNeedsItemsLayout();
    list.setNeedsItemsLayout();
    laidOut();
    uitest::spinFor(0.05);
    EXPECT_EQ(list.layoutCount(), 1);
    const auto before = items();
    const int made = Row::made;
    list.setContent(some({0, 1, 2}));
    uitest::spinFor(0.05);
    EXPECT_EQ(items(), before);
    EXPECT_EQ(Row::made, made);
    EXPECT_EQ(list.layoutCount(), 1);
}

TEST_F(CollectionView, ContentChangesKeepTheItemsOfObjectsThatStay) {
    list.setContent(some({0, 1, 2, 3}));
    laidOut();
    const auto before = items();
    QPointer<QWidget> goneView = before[1]->view();
    const int made = Row::made;

    list.setContent(some({0, 2, 3}));  // one removed
    laidOut();
    EXPECT_EQ(items(), (std::vector<QRBCollectionViewItem*>{before[0], before[2], before[3]}));
    EXPECT_TRUE(goneView.isNull()) << "the removed row's view is gone";

    list.setContent(some({3, 0, 2}));  // reordered
    laidOut();
    EXPECT_EQ(items(), (std::vector<QRBCollectionViewItem*>{before[3], before[0], before[2]}));
    EXPECT_EQ(Row::made, made) << "reordering makes no item";
    EXPECT_EQ(list.frameForItemAtIndex(0).y(), 0);
    EXPECT_EQ(list.frameForItemAtIndex(1).y(), 20);
    EXPECT_EQ(list.frameForItemAtIndex(2).y(), 40);
    EXPECT_EQ(list.itemAtPoint({5, 45}), before[2]);
    EXPECT_EQ(list.height(), 60);

    list.setContent({});
    laidOut();
    EXPECT_TRUE(list.listViewItems().empty());
    EXPECT_EQ(list.height(), 0);
}

TEST_F(CollectionView, TheFirstRowsShowAtOnceAndLaterOnesFadeIn) {
    list.setAnimationDuration(40);
    list.setContent(some({0, 1}));
    for (const auto& item : list.listViewItems()) EXPECT_EQ(item->view()->graphicsEffect(), nullptr);
    laidOut();
    list.setContent(some({0, 4, 1}));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(list.itemAtIndex(1)->view()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->opacity(), 0.0);
    // The fade ends opaque and leaves no effect behind; the row below slid down.
    EXPECT_TRUE(uitest::spinUntil([&] { return list.itemAtIndex(1)->view()->graphicsEffect() == nullptr; }, 2.0));
    EXPECT_TRUE(uitest::spinUntil([&] { return list.frameForItemAtIndex(2).y() == 40; }, 2.0));
}

TEST_F(CollectionView, AHeightChangeLaysOutAtOnce) {
    list.setContent(some({0, 1}));
    laidOut();
    list.itemAtIndex(0)->view()->setFixedHeight(50);
    list.itemAtIndex(0)->noteViewHeightChanged();
    EXPECT_EQ(list.frameForItemAtIndex(1).y(), 50);
}

TEST_F(CollectionView, OnlyAWidthChangeResizesTheRows) {
    list.setContent(some({0, 1}));
    laidOut();
    list.resize(300, list.height());
    EXPECT_EQ(list.frameForItemAtIndex(0).width(), 300);
    EXPECT_EQ(list.frameForItemAtIndex(1).width(), 300);
    list.itemAtIndex(0)->view()->resize(123, 20);
    list.resize(300, 500);
    EXPECT_EQ(list.frameForItemAtIndex(0).width(), 123) << "a height change leaves the rows alone";
}

TEST_F(CollectionView, ArrowKeysMoveASingleSelection) {
    struct Case {
        size_t rows;
        std::set<size_t> before;
        int key;
        std::set<size_t> after;
    };
    const Case cases[] = {
        {5, {}, Qt::Key_Down, {0}},     {5, {}, Qt::Key_Up, {4}},     {5, {4}, Qt::Key_Down, {4}},
        {5, {0}, Qt::Key_Up, {0}},      {5, {2}, Qt::Key_Down, {3}},  {5, {2}, Qt::Key_Up, {1}},
        {5, {1, 3}, Qt::Key_Down, {4}}, {5, {1, 3}, Qt::Key_Up, {0}}, {0, {}, Qt::Key_Down, {}},
    };
    for (const Case& c : cases) {
        Objects content(objects.begin(), objects.begin() + std::ptrdiff_t(c.rows));
        if (content != list.content()) {
            list.setContent(content);
            laidOut();
        }
        list.setSelectionIndexes(c.before);
        // The key goes to a row's view, which passes it on to the list.
        QWidget& target = c.rows ? *list.itemAtIndex(0)->view() : static_cast<QWidget&>(list);
        templatesui::key(target, c.key);
        EXPECT_EQ(list.selectionIndexes(), c.after) << c.rows << " rows, key " << c.key;
    }
    list.setContent(objects);
    laidOut();
    list.setAllowsMultipleSelection(true);
    list.setSelectionIndexes({1, 2});
    templatesui::key(*list.itemAtIndex(0)->view(), Qt::Key_Down);
    EXPECT_EQ(list.selectionIndexes(), (std::set<size_t>{1, 2})) << "multiple selection: arrows do nothing";
}

}  // namespace
