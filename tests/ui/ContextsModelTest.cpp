// The outline's item model over a document's mapping: it stays a consistent model through
// reloads that remove, insert and reorder rows; filters keep the mapping's order; the sort by
// last-received date follows input at the next tick; edits act on the selection as one step.
#include "ContextsFixture.h"

#include "core/mapping/QRBPreset.h"
#include "features/QRBContextFilter.h"
#include "foundation/Clock.h"
#include "foundation/UndoManager.h"
#include "ui/kit/NameToolTip.h"
#include "ui/model/QRBContextsModel.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using DS = QRBContextsDataSource;
using uitest::ContextsFixture;

namespace {

std::vector<std::string> topLevelNames(const QRBContextsModel& model) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.push_back(model.actionAt(model.index(row, 0))->displayName());
    return names;
}

// Every row is where a search for its action says, at every depth.
void expectEveryRowFoundByItsAction(const QRBContextsModel& model, const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        EXPECT_EQ(model.indexForAction(model.actionAt(index).get()), index) << model.actionAt(index)->displayName();
        expectEveryRowFoundByItsAction(model, index);
    }
}

}  // namespace

TEST_F(ContextsFixture, TheModelStaysConsistentThroughReloadsThatRemoveInsertAndReorder) {
    DS source;
    QRBContextsModel model(source, DS::Page::Scalings);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    receive("/b", 0.5f);
    receive("/a", 1.0f);
    receive("/multi", 0.1f, 0.2f, 0.3f);
    source.setContexts(preset()->objects());
    model.reload();
    ASSERT_EQ(topLevelNames(model), (std::vector<std::string>{"/b", "/a", "/multi"}));
    const QModelIndex multi = model.index(2, 0);
    EXPECT_EQ(model.rowCount(multi), 3);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    // A multi-argument row shows blank scaling cells but keeps its enabled, activity and address.
    EXPECT_TRUE(
        model.data(model.index(2, model.columnOf(DS::kInputMinColumn)), QRBContextsModel::BlankCellRole).toBool());
    EXPECT_FALSE(
        model.data(model.index(2, model.columnOf(DS::kAddressColumn)), QRBContextsModel::BlankCellRole).toBool());
    EXPECT_EQ(model.data(model.index(0, model.columnOf(DS::kInputMaxColumn))).toString(), "1");
    expectEveryRowFoundByItsAction(model);

    // A selection held on "/a" follows the object through a removal before it, a reorder and an
    // insertion, as a view's selection and expansion do.
    QPersistentModelIndex held(model.index(1, 0));
    const QRBContextPtr removed = preset()->contextWithName("/b");
    preset()->removeObject(removed);
    receive("/c", 0.0f);
    undo().closeEventGroup();
    source.setContexts(preset()->objects());
    source.setSortDescriptors({foundation::SortDescriptor::create(DS::kAddressColumn, false)});
    source.sort();
    model.reload();
    EXPECT_EQ(topLevelNames(model), (std::vector<std::string>{"/multi", "/c", "/a"}));
    ASSERT_TRUE(held.isValid());
    EXPECT_EQ(model.actionAt(held)->displayName(), "/a");
    expectEveryRowFoundByItsAction(model);
    EXPECT_FALSE(model.indexForAction(removed.get()).isValid());

    // The actions of a row come and go with a reload of that row.
    auto multiContext = preset()->contextWithName("/multi");
    multiContext->removeActionsObject(multiContext->actions().back());
    undo().closeEventGroup();
    model.reloadItem(multiContext.get(), true);
    EXPECT_EQ(model.rowCount(model.indexForAction(multiContext.get())), 2);
    expectEveryRowFoundByItsAction(model);
    // So they do with a reload of the whole outline whose rows at the top stay as they are.
    multiContext->removeActionsObject(multiContext->actions().back());
    undo().closeEventGroup();
    model.reload();
    EXPECT_EQ(topLevelNames(model), (std::vector<std::string>{"/multi", "/c", "/a"}));
    EXPECT_EQ(model.rowCount(model.indexForAction(multiContext.get())), 1);

    source.setContexts({});
    model.reload();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.indexForAction(multiContext.get()).isValid());
}

TEST_F(ContextsFixture, TheTipOfALongAddressIsBrokenIntoLinesAndCut) {
    DS source;
    QRBContextsModel model(source, DS::Page::Scalings);
    const std::string address = "/" + std::string(3000, 'a');
    receive(address, 0.5f);
    source.setContexts(preset()->objects());
    model.reload();
    ASSERT_EQ(model.rowCount(), 1);
    const QString tip = model.data(model.index(0, model.columnOf(DS::kAddressColumn)), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("/aaa"));
    EXPECT_TRUE(tip.endsWith(QChar(0x2026)));
    for (const QString& line : tip.split('\n')) EXPECT_LE(line.size(), ui::kToolTipLineLength);
}

TEST_F(ContextsFixture, AFilterShowsOnlyMatchesInTheMappingsOrder) {
    for (const char* address : {"/fader/2", "/knob", "/fader/1", "/pad", "/fader/3"}) receive(address, 0.5f);
    DS source;
    QRBContextsModel model(source, DS::Page::Routings);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    source.setContexts(preset()->objects());
    source.setFilter(QRBContextFilter::contextFilterWithMode(QRBContextFilter::kAll, std::string("fader")));
    model.reload();
    EXPECT_EQ(topLevelNames(model), (std::vector<std::string>{"/fader/2", "/fader/1", "/fader/3"}));

    source.setFilter(QRBContextFilter::contextFilterWithMode(QRBContextFilter::kAll, std::nullopt));
    model.reload();
    EXPECT_EQ(topLevelNames(model), (std::vector<std::string>{"/fader/2", "/knob", "/fader/1", "/pad", "/fader/3"}));
}

TEST_F(ContextsFixture, TheLastReceivedSortFollowsInputWithinOneTick) {
    auto clock = std::make_shared<foundation::ManualClock>(100.0);
    auto loop = foundation::RunLoop::create(clock);
    DS source(*loop);
    QRBContextsModel model(source, DS::Page::Routings);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    source.setSortTimerHandler([&] {
        if (source.sort()) model.reload();
    });
    receive("/old", 0.5f, 1.0);
    receive("/new", 0.5f, 2.0);
    receive("/never-again", 0.5f, 0.5);
    source.setContexts(preset()->objects());
    source.setSortDescriptors({foundation::SortDescriptor::create(DS::kLastReceivedDateKey, false)});
    source.sort();
    model.reload();
    ASSERT_EQ(topLevelNames(model), (std::vector<std::string>{"/new", "/old", "/never-again"}));
    QPersistentModelIndex selected(model.index(0, 0));

    receive("/never-again", 0.7f, 3.0);
    loop->dispatchReady();
    EXPECT_EQ(topLevelNames(model)[0], "/new") << "the sort waits for its tick";
    clock->advance(0.25);
    loop->dispatchReady();
    EXPECT_EQ(topLevelNames(model), (std::vector<std::string>{"/never-again", "/new", "/old"}));
    EXPECT_EQ(model.actionAt(selected)->displayName(), "/new");
    EXPECT_TRUE(source.isSortTimerScheduled()) << "the sort goes on following input";

    // Another key stops following; a new list stops the timer too.
    source.setSortDescriptors({foundation::SortDescriptor::create(DS::kAddressColumn, true)});
    source.sort();
    EXPECT_FALSE(source.isSortTimerScheduled());
}

TEST_F(ContextsFixture, AnEditActsOnEverySelectedRowAsOneNamedStep) {
    receive("/pair", 0.1f, 0.2f);
    for (const char* address : {"/x", "/y", "/z"}) receive(address, 0.5f);
    auto pair = preset()->contextWithName("/pair");
    pair->actions()[0]->setName(std::string("left"));
    undo().closeEventGroup();
    std::vector<QRBActionPtr> selection = {pair->actions()[0], pair->actions()[1], preset()->contextWithName("/x"),
                                           preset()->contextWithName("/y"), preset()->contextWithName("/z")};
    DS source;
    QRBContextsModel model(source, DS::Page::Scalings);
    model.setSelectionProvider([&] { return selection; });
    source.setContexts(preset()->objects());
    model.reload();
    undo().removeAllActions();

    const QModelIndex edited =
        model.indexForAction(preset()->contextWithName("/y").get(), model.columnOf(DS::kInputMinColumn));
    ASSERT_TRUE(model.flags(edited) & Qt::ItemIsEditable);
    ASSERT_TRUE(model.setData(edited, 0.25));
    for (const QRBActionPtr& row : selection) EXPECT_DOUBLE_EQ(row->inputMin(), 0.25) << row->fullDisplayName();
    EXPECT_EQ(undo().undoActionName(), "Set Scaling Input Min");
    undo().undo();
    for (const QRBActionPtr& row : selection) EXPECT_DOUBLE_EQ(row->inputMin(), 0.0) << row->fullDisplayName();
    EXPECT_FALSE(undo().canUndo()) << "the five rows were one step";
    undo().redo();
    EXPECT_EQ(edited.data().toString(), "0.25") << "floating format, without trailing zeros";
    EXPECT_FALSE(edited.data(QRBContextsModel::IntegralFormatRole).toBool());

    // A description typed on an action renames the selected actions, never a context.
    QRBContextsModel routings(source, DS::Page::Routings);
    routings.setSelectionProvider([&] { return selection; });
    routings.reload();
    const QModelIndex name = routings.indexForAction(pair->actions()[1].get(), routings.columnOf(DS::kAddressColumn));
    EXPECT_FALSE(routings.flags(routings.indexForAction(pair.get(), routings.columnOf(DS::kAddressColumn))) &
                 Qt::ItemIsEditable);
    ASSERT_TRUE(routings.setData(name, QString("gain")));
    EXPECT_EQ(pair->actions()[0]->name(), std::optional<std::string>("gain"));
    EXPECT_EQ(preset()->contextWithName("/x")->displayName(), "/x");
    EXPECT_EQ(undo().undoActionName(), "Edit Description");

    // The enabled box: named by the new value.
    const QModelIndex box =
        routings.indexForAction(preset()->contextWithName("/z").get(), routings.columnOf(DS::kEnabledColumn));
    ASSERT_TRUE(routings.setData(box, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(preset()->contextWithName("/x")->isEnabled());
    EXPECT_EQ(undo().undoActionName(), "Disable Message");
    EXPECT_EQ(routings.data(box, Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(ContextsFixture, LockedInputRefusesEdits) {
    receive("/x", 0.5f);
    DS source;
    QRBContextsModel model(source, DS::Page::Scalings);
    model.setInputLockedProvider([] { return true; });
    source.setContexts(preset()->objects());
    model.reload();
    const QModelIndex cell = model.index(0, model.columnOf(DS::kInputMaxColumn));
    EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(cell, 3.0));
    EXPECT_DOUBLE_EQ(preset()->contextWithName("/x")->inputMax(), 1.0);
    EXPECT_TRUE(model.flags(model.index(0, model.columnOf(DS::kActivityColumn))) & Qt::ItemIsEnabled);
}
