// The delays pane: milliseconds typed, seconds stored (the transformer both ways, negative and
// other nonsense refused), a new delay typed in the same undo step that made it, and the order
// of the list.
#include "ParametersTestSupport.h"

#include "features/QRBDelayEventSource.h"
#include "features/QRBTimeEventsManager.h"
#include "ui/parameters/QRBMillisecondToTimeIntervalTransformer.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBTimeEventsViewController.h"

#include <QLineEdit>
#include <QTest>

#include <cmath>
#include <limits>

using paramtest::ParametersFixture;

namespace {

class DelaysPane : public ParametersFixture {
protected:
    void SetUp() override {
        ParametersFixture::SetUp();
        parameters->setDisplayedControllerIdentifier(std::string(QRBTimeEventsViewController::kIdentifier));
        ASSERT_NE(pane(), nullptr);
    }
    QRBTimeEventsViewController* pane() const {
        return dynamic_cast<QRBTimeEventsViewController*>(parameters->displayedController());
    }
    QRBTimeEventsManager& delays() const { return *manager->timeEventsManager(); }
    QRBDelayEventSourcePtr addDelay(double seconds) {
        auto delay = std::make_shared<QRBDelayEventSource>();
        undo->disableUndoRegistration();
        delay->setDelayInterval(seconds);
        delays().insertObject(delay, delays().countOfDelays());
        undo->enableUndoRegistration();
        return delay;
    }
    QModelIndex timeCell(const QRBDelayEventSourcePtr& delay) const {
        const auto row = pane()->delaysController().indexOfObject(delay);
        return pane()->tableModel()->index(
            row ? static_cast<int>(*row) : -1,
            pane()->tableModel()->columnOf(QRBTimeEventsViewController::kIntervalColumn));
    }
};

}  // namespace

TEST(MillisecondTransformer, SecondsShowAsMillisecondsAndEntriesGoBackAsWholeMilliseconds) {
    QRBMillisecondToTimeIntervalTransformer transformer;
    struct Forward {
        double seconds;
        double milliseconds;
    };
    for (const Forward& c : {Forward{1.5, 1500}, Forward{0.0125, 12.5}, Forward{0.25, 250}, Forward{0, 0}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_DOUBLE_EQ(*transformer.transformedValue(foundation::Value(c.seconds)).realValue(), c.milliseconds);
    }
    struct Reverse {
        const char* what;
        foundation::Value entry;
        std::optional<double> seconds;
    };
    const std::vector<Reverse> reverse = {
        {"typed 1500", foundation::Value(std::string("1500")), 1.5},
        {"typed 250", foundation::Value(std::string("250")), 0.25},
        {"a fraction is dropped", foundation::Value(std::string("1.7")), 0.001},
        {"a number", foundation::Value(int64_t{1500}), 1.5},
        {"a real", foundation::Value(12.5), 0.012},
        {"zero", foundation::Value(std::string("0")), 0.0},
        {"negative", foundation::Value(std::string("-5")), std::nullopt},
        {"a negative number", foundation::Value(int64_t{-1}), std::nullopt},
        {"not a number", foundation::Value(std::string("soon")), std::nullopt},
        {"empty", foundation::Value(std::string("")), std::nullopt},
        {"infinite", foundation::Value(std::numeric_limits<double>::infinity()), std::nullopt},
        {"NaN", foundation::Value(std::string("nan")), std::nullopt},
        {"nothing", foundation::Value(), std::nullopt},
    };
    for (const Reverse& c : reverse) {
        SCOPED_TRACE(c.what);
        const foundation::Value seconds = transformer.reverseTransformedValue(c.entry);
        if (!c.seconds) {
            EXPECT_TRUE(seconds.isNull());
            continue;
        }
        ASSERT_TRUE(seconds.realValue());
        EXPECT_DOUBLE_EQ(*seconds.realValue(), *c.seconds);
    }
}

TEST_F(DelaysPane, TheTimeColumnShowsAndTakesMilliseconds) {
    auto delay = addDelay(0.0125);
    EXPECT_EQ(timeCell(delay).data().toString().toStdString(), "12.5");
    struct Case {
        const char* typed;
        double stored;
        bool taken;
    };
    for (const Case& c :
         {Case{"1500", 1.5, true}, Case{"-20", 1.5, false}, Case{"later", 1.5, false}, Case{"40", 0.04, true}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(pane()->tableModel()->setData(timeCell(delay), QString::fromUtf8(c.typed), Qt::EditRole), c.taken);
        EXPECT_DOUBLE_EQ(delay->delayInterval(), c.stored);
    }
    EXPECT_EQ(timeCell(delay).data().toString().toStdString(), "40");
    EXPECT_EQ(undo->undoActionName(), QRBTimeEventsViewController::kEditDelay);
    undo->undo();
    EXPECT_DOUBLE_EQ(delay->delayInterval(), 1.5);
}

TEST_F(DelaysPane, ANewDelayIsTypedInTheSameUndoStepThatMadeIt) {
    auto existing = addDelay(2.0);
    pane()->newEventSource();
    ASSERT_EQ(delays().countOfDelays(), 2u);
    auto made = std::static_pointer_cast<QRBDelayEventSource>(delays().delays()[1]);
    QRBParametersTableView* table = pane()->tableView();
    ASSERT_TRUE(table->isEditing());
    EXPECT_EQ(table->currentIndex().column(), 0) << "the time cell is open";
    auto* editor = table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "250");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(uitest::spinUntil([&] { return !table->isEditing(); }, 5.0));
    EXPECT_DOUBLE_EQ(made->delayInterval(), 0.25);
    EXPECT_EQ(undo->undoActionName(), QRBTimeEventsViewController::kCreateDelay);
    // With its time it takes its place among the others, still selected.
    const auto& arranged = pane()->delaysController().arrangedObjects();
    EXPECT_TRUE(uitest::spinUntil([&] { return !arranged.empty() && arranged.front() == made; }, 5.0));
    EXPECT_EQ(pane()->tableModel()->index(0, 0).data().toString().toStdString(), "250");
    EXPECT_EQ(pane()->delaysController().selectedObjects(), std::vector<foundation::ObjectPtr>{made});
    undo->undo();
    EXPECT_EQ(delays().delays(), std::vector<QRBEventSourcePtr>{existing});
    EXPECT_FALSE(undo->canUndo()) << "one step for the delay and its time";
    undo->redo();
    EXPECT_DOUBLE_EQ(made->delayInterval(), 0.25);
}

TEST_F(DelaysPane, DelaysAreListedShortestFirstAndNewOnesAfterThem) {
    auto slow = addDelay(2.0);
    auto fast = addDelay(0.1);
    parameters->setDisplayedControllerIdentifier(std::string("QRBRoutesViewController"));
    parameters->setDisplayedControllerIdentifier(std::string(QRBTimeEventsViewController::kIdentifier));
    const auto& arranged = pane()->delaysController().arrangedObjects();
    ASSERT_EQ(arranged.size(), 2u);
    EXPECT_EQ(arranged[0], fast);
    EXPECT_EQ(arranged[1], slow);
    // A delay made elsewhere shows at once.
    auto other = addDelay(0.5);
    EXPECT_EQ(pane()->delaysController().arrangedObjects().back(), other);
}
