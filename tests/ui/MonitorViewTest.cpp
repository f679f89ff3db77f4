// The message monitor pane over a monitor: its table reads the monitor's queue (rows follow their
// events while old ones drop out, the selection with them), refreshes at most twice for a burst,
// follows the end only while the user looks there, shows endpoint headers as group rows, and
// makes MIDI templates from the MIDI rows of a selection. Also the cell with a button it draws
// its messages in.
#include "UiTestSupport.h"

#include "core/monitor/QRBMessageMonitor.h"
#include "core/osc/QRBAppMessage.h"
#include "core/support/FiringTestSupport.h"
#include "foundation/Log.h"
#include "midi/QRBMIDIMessage.h"
#include "ui/kit/NameToolTip.h"
#include "ui/kit/ZZTextFieldWithButtonCell.h"
#include "ui/kit/ZZTrackableTableView.h"
#include "ui/main/QRBMonitorView.h"

#include <QComboBox>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class RecordingDelegate : public QRBMonitorViewDelegate {
public:
    void messageLogViewController(QRBMonitorViewWidgetController&, const std::string& action,
                                  const QRBMessagePtr& message) override {
        actions.push_back(action);
        messages.push_back(message);
    }
    std::vector<std::string> actions;
    std::vector<QRBMessagePtr> messages;
};

class MonitorView : public ::testing::Test {
protected:
    firing::VirtualMainLoop loop;
    QRBMessageMonitorPtr monitor = std::make_shared<QRBMessageMonitor>();
    QRBMessageEndpointPtr input = std::make_shared<QRBMessageEndpoint>("OSC Input", 1);
    QRBMessageEndpointPtr midiIn = std::make_shared<QRBMessageEndpoint>("MIDI Input", 1);
    double date = 1000;

    void osc(const std::string& path, float value = 0.5f) {
        monitor->monitor(firing::message(path, {firing::Float(value)}), input,
                         foundation::Date::withTimeIntervalSinceReferenceDate(date += 0.001));
    }
    void midi(foundation::Data bytes) {
        monitor->monitor(QRBMIDIMessage::MIDIMessageWithData(std::move(bytes)), midiIn,
                         foundation::Date::withTimeIntervalSinceReferenceDate(date += 0.001));
    }
    // Refreshes now, whatever the throttle.
    void settle() { loop.advance(1.0); }

    std::shared_ptr<QRBMonitorViewWidgetController> shown(QRBMessageMonitorPtr on = nullptr) {
        auto controller = QRBMonitorViewWidgetController::create(on ? on : monitor);
        controller->view()->resize(520, 300);
        controller->view()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->view()));
        return controller;
    }
    static QString text(QRBMonitorViewWidgetController& c, int row, int column) {
        return c.model().data(c.model().index(row, column)).toString();
    }
};

}  // namespace

TEST_F(MonitorView, ABurstOfAThousandEventsRefreshesAtMostTwice) {
    auto c = QRBMonitorViewWidgetController::create(monitor);
    settle();
    const size_t before = c->refreshCount();
    int resets = 0, inserted = 0;
    QObject::connect(&c->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&c->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    for (int k = 0; k < 1000; ++k) {
        osc("/burst", float(k));
        if (k % 100 == 99) loop.advance(0.01);  // the whole burst within 0.1 s
    }
    EXPECT_EQ(c->refreshCount(), before + 1) << "the first event refreshes at once";
    loop.advance(0.2);
    EXPECT_EQ(c->refreshCount(), before + 2) << "and one more after the burst";
    loop.advance(1.0);
    EXPECT_EQ(c->refreshCount(), before + 2);
    EXPECT_EQ(inserted, 2) << "each refresh announces only the new rows";
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(c->model().rowCount(), 1000);
}

TEST_F(MonitorView, RowsAndSelectionStayOnTheirEventsWhileOldOnesDropOut) {
    auto small = std::make_shared<QRBMessageMonitor>(10);
    monitor = small;
    auto c = shown(small);
    for (int k = 0; k < 9; ++k) osc("/a" + std::to_string(k));  // the header and /a0 … /a8
    settle();
    ASSERT_EQ(c->model().rowCount(), 10);
    ZZTrackableTableView* table = c->view()->tableView();
    table->selectRow(5);  // /a4
    table->selectionModel()->select(c->model().index(7, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);  // /a6
    const QRBMessageEventPtr a4 = c->model().eventForRow(5);
    const QRBMessageEventPtr a6 = c->model().eventForRow(7);

    // Three new events push the header, /a0 and /a1 out; until the refresh the rows keep showing
    // what they showed.
    for (int k = 9; k < 12; ++k) osc("/a" + std::to_string(k));
    EXPECT_EQ(c->model().eventForRow(5), a4);
    EXPECT_EQ(text(*c, 0, 1), QString()) << "the header left the queue";
    settle();
    EXPECT_EQ(c->model().rowCount(), 10);
    EXPECT_EQ(c->model().eventForRow(2), a4);
    EXPECT_EQ(c->model().eventForRow(4), a6);
    std::vector<int> selected;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) selected.push_back(index.row());
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<int>{2, 4}));
    EXPECT_EQ(text(*c, 9, 1).toStdString(), c->model().eventForRow(9)->message()->presentation());

    // Clearing drops every row.
    c->view()->clearButton()->click();
    EXPECT_EQ(c->model().rowCount(), 0);
    EXPECT_EQ(monitor->eventsCount(), 0u);
}

TEST_F(MonitorView, TheTipOfALongAddressIsBrokenIntoLinesAndCut) {
    auto c = shown();
    const std::string address = "/" + std::string(3000, 'a');
    osc(address);
    settle();
    ASSERT_EQ(c->model().rowCount(), 2);
    const QString tip = c->model().data(c->model().index(1, 1), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("/aaa"));
    EXPECT_TRUE(tip.endsWith(QChar(0x2026)));
    for (const QString& line : tip.split('\n')) EXPECT_LE(line.size(), ui::kToolTipLineLength);
    EXPECT_EQ(text(*c, 1, 1).toStdString(), c->model().eventForRow(1)->message()->presentation())
        << "the cell is whole";
}

TEST_F(MonitorView, GroupRowsHeadEachEndpointAndCannotBeSelected) {
    osc("/one");
    midi({0x90, 60, 100});
    osc("/two");
    auto c = shown();
    ASSERT_EQ(c->model().rowCount(), 6);
    for (int row : {0, 2, 4}) {
        EXPECT_TRUE(c->model().isGroupRow(row)) << row;
        EXPECT_FALSE(c->model().flags(c->model().index(row, 1)) & Qt::ItemIsSelectable);
        EXPECT_EQ(text(*c, row, 0), QString()) << "a header has no time";
        EXPECT_TRUE(c->model().data(c->model().index(row, 1), Qt::FontRole).value<QFont>().bold());
    }
    EXPECT_EQ(text(*c, 0, 1).toStdString(), c->model().eventForRow(0)->message()->presentation());
    EXPECT_FALSE(text(*c, 0, 1).isEmpty());
    EXPECT_TRUE(c->model().flags(c->model().index(1, 1)) & Qt::ItemIsSelectable);
    EXPECT_EQ(text(*c, 1, 0), QRBMonitorTableModel::formattedDate(*c->model().eventForRow(1)->timestamp()));
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(text(*c, 1, 0)).hasMatch());
    EXPECT_EQ(text(*c, 3, 2).toStdString(), c->model().eventForRow(3)->message()->details().value_or(""));

    // Selecting every row keeps only the messages.
    c->view()->tableView()->selectAll();
    EXPECT_EQ(c->view()->tableView()->selectionModel()->selectedRows().size(), 3);
}

TEST_F(MonitorView, AutoscrollFollowsTheEndOnlyWithinSevenRows) {
    for (int k = 0; k < 200; ++k) osc("/row");
    auto c = shown();
    ZZTrackableTableView* table = c->view()->tableView();
    QScrollBar* bar = table->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest row is in view";
    const int rows = c->model().rowCount();
    const int rowHeight = table->rowHeight(1);
    const int visible = table->viewport()->height();
    // The bottom row 8 rows before the count: stop following; 7 before it: follow again.
    auto scrollToBottomRow = [&](int bottom) {
        bar->setValue(bottom * rowHeight + rowHeight / 2 - visible + 1);
        return table->rowAt(visible - 1);
    };
    EXPECT_EQ(scrollToBottomRow(rows - 8), rows - 8);
    EXPECT_FALSE(c->autoscroll());
    osc("/more");
    settle();
    EXPECT_LT(bar->value(), bar->maximum()) << "the view stays where the user looks";
    EXPECT_EQ(scrollToBottomRow(c->model().rowCount() - 7), c->model().rowCount() - 7);
    EXPECT_TRUE(c->autoscroll());
    osc("/more");
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MonitorView, TemplatesAreMadeFromTheMIDIRowsOfTheSelection) {
    RecordingDelegate delegate;
    osc("/a");                       // rows 0 (header), 1
    midi({0xB0, 7, 100});            // rows 2 (header), 3
    osc("/b");                       // rows 4 (header), 5
    midi({0x90, 60, 127});           // rows 6 (header), 7
    midi({0xF0, 0x7E, 0x01, 0xF7});  // row 8
    auto c = shown();
    c->setDelegate(&delegate);

    struct Case {
        std::vector<int> rows;
        foundation::Data bytes;
    };
    const std::vector<Case> cases = {
        {{8, 1, 3, 5, 7}, {0xB0, 7, 100, 0x90, 60, 127, 0xF0, 0x7E, 0x01, 0xF7}},  // in row order
        {{7}, {0x90, 60, 127}},
        {{1, 5}, {}},  // no MIDI row: a message with no bytes
    };
    for (const Case& k : cases) {
        c->createTemplateFromRows(k.rows);
        ASSERT_EQ(delegate.actions.back(), "newMIDITemplate");
        auto made = std::dynamic_pointer_cast<QRBMIDIMessage>(delegate.messages.back());
        ASSERT_TRUE(made);
        EXPECT_EQ(made->data(), k.bytes);
    }

    // Through the table's selection and the row's menu.
    ZZTrackableTableView* table = c->view()->tableView();
    table->selectRow(3);
    table->selectionModel()->select(c->model().index(7, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(c->actionMenuForRow(1), nullptr) << "OSC rows have no menu";
    std::unique_ptr<QMenu> menu(c->actionMenuForRow(3));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QRBMonitorViewWidgetController::kTemplateMenuItem);
    menu->actions()[0]->trigger();
    EXPECT_EQ(std::dynamic_pointer_cast<QRBMIDIMessage>(delegate.messages.back())->data(),
              (foundation::Data{0xB0, 7, 100, 0x90, 60, 127}));
}

TEST_F(MonitorView, InfoButtonOnlyOnMIDIRowsAndItsClickTracking) {
    RecordingDelegate delegate;
    osc("/a");
    midi({0x90, 60, 127});
    auto c = shown();
    c->setDelegate(&delegate);
    ZZTrackableTableView* table = c->view()->tableView();
    ZZTextFieldWithButtonCell* cell = c->view()->messageCell();
    EXPECT_FALSE(cell->showsButtonAt(c->model().index(1, 1)));
    EXPECT_TRUE(cell->showsButtonAt(c->model().index(3, 1)));
    EXPECT_FALSE(c->rowHasMIDIMessage(-1));

    const QModelIndex midiCell = c->model().index(3, 1);
    const QPoint button = table->infoButtonRectAt(midiCell).center().toPoint();
    auto hover = [&](QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), table->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                         buttons, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &move);
    };
    hover(button, Qt::NoButton);
    EXPECT_TRUE(table->isHovered(midiCell));
    EXPECT_EQ(cell->infoButtonImageName(false, true, false), "button-action-normal-hovered");
    // Pressed in the button, released outside: nothing is sent.
    int clicks = 0;
    cell->setInfoButtonAction([&](const QModelIndex&) { ++clicks; });
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, button);
    EXPECT_TRUE(table->isMouseDown(midiCell));
    hover(QPoint(button.x() - 120, button.y()), Qt::LeftButton);
    EXPECT_FALSE(table->isMouseDown(midiCell));
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, QPoint(button.x() - 120, button.y()));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, button);
    EXPECT_EQ(clicks, 1);
    // The OSC row's cell has no button to hover.
    hover(table->infoButtonRectAt(c->model().index(1, 1)).center().toPoint(), Qt::NoButton);
    EXPECT_EQ(table->mouseRow(), -1);
}

TEST_F(MonitorView, PauseButtonAndDirection) {
    auto c = shown();
    EXPECT_EQ(c->pauseImageName(), "monitor-corner-running");
    c->view()->pauseButton()->click();
    EXPECT_TRUE(monitor->isPaused());
    EXPECT_EQ(c->pauseImageName(), "monitor-corner-paused");
    osc("/ignored");
    settle();
    const int rows = c->model().rowCount();
    c->view()->pauseButton()->click();
    EXPECT_FALSE(monitor->isPaused());
    EXPECT_EQ(c->view()->pauseButton()->property("imageName").toString(), "monitor-corner-running");
    osc("/kept");
    settle();
    EXPECT_GT(c->model().rowCount(), rows);

    QComboBox* direction = c->view()->directionPopUp();
    EXPECT_EQ(direction->currentData().toInt(), 1);
    direction->setCurrentIndex(direction->findData(2));
    emit direction->activated(direction->currentIndex());
    EXPECT_EQ(monitor->direction(), 2u);
}

TEST_F(MonitorView, ThePaneShowsWhatTheMonitorHeldAndDropsItsViewWithIt) {
    osc("/before");
    auto c = shown();
    EXPECT_EQ(c->model().rowCount(), 2);
    QPointer<QRBMonitorView> view = c->view();
    c.reset();
    osc("/after");  // the monitor goes on without a view
    EXPECT_EQ(monitor->eventsCount(), 3u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

// ---- the cell with a button ----------------------------------------------------------------------

TEST(TextFieldWithButtonCell, LayoutKeepsTheButtonAtTheRightEnd) {
    ZZTextFieldWithButtonCell cell;
    const QRectF bounds(10, 20, 200, 17);
    // A short title keeps its width; a long one stops before the button.
    const QRectF shortTitle = cell.titleRectForBounds(bounds, QSizeF(50, 14));
    EXPECT_EQ(shortTitle, QRectF(19, 20, 50, 14));
    const QRectF longTitle = cell.titleRectForBounds(bounds, QSizeF(500, 14));
    EXPECT_EQ(longTitle.width(), 210 - (2 + 20 + 2) - 19);
    EXPECT_EQ(cell.titleRectForBounds(QRectF(0, 0, 10, 17), QSizeF(50, 14)).width(), 0) << "never negative";
    // The button: image size, at the right end less the padding, centred.
    const QRectF button = cell.infoButtonRectForBounds(bounds, QSizeF(500, 14));
    EXPECT_EQ(button, QRectF(210 - 20 - 4, 20 + (17 - 13) / 2.0, 20, 13));
    EXPECT_EQ(cell.infoButtonRectForBounds(bounds, QSizeF(5, 14)), button) << "whatever the title";
    EXPECT_EQ(cell.cellSizeForBounds(bounds, QSizeF(50, 14)), QSizeF(5 + 4 + 50 + 2 + 20 + 2, 17));
    EXPECT_EQ(cell.cellSizeForBounds(bounds, QSizeF(500, 14)), QSizeF(200, 17));
    EXPECT_EQ(cell.trackingRectForBounds(bounds, QSizeF(5, 14)), button);

    QRBChevronTextFieldCell chevron;
    EXPECT_EQ(chevron.infoImageSize(), QSizeF(14, 14));
    EXPECT_EQ(chevron.paddingAroundInfoImage(), 0);
    EXPECT_EQ(chevron.trackingRectForBounds(bounds, QSizeF(5, 14)), bounds) << "the whole cell";
}

TEST(TextFieldWithButtonCell, ImageNamesByState) {
    struct Case {
        bool down, hovered, highlighted;
        const char* action;
        const char* chevron;
    };
    const Case cases[] = {
        {false, false, false, "button-action-normal", ""},
        {false, true, false, "button-action-normal-hovered", "chevron-button-hover"},
        {false, true, true, "button-action-normal-hovered", "chevron-button-highlight-hover"},
        {true, true, false, "button-action-normal-mouse", "chevron-button-selected"},
        {true, true, true, "button-action-normal-mouse", "chevron-button-highlight-selected"},
        {true, false, false, "button-action-normal-mouse", ""},
    };
    ZZTextFieldWithButtonCell cell;
    QRBChevronTextFieldCell chevron;
    for (const Case& c : cases) {
        EXPECT_EQ(cell.infoButtonImageName(c.down, c.hovered, c.highlighted), c.action);
        EXPECT_EQ(chevron.infoButtonImageName(c.down, c.hovered, c.highlighted), c.chevron);
    }
    chevron.setShowButton(false);
    EXPECT_EQ(chevron.infoButtonImageName(false, true, false), "");
}

TEST(TextFieldWithButtonCell, AClickWithoutActionPopsUpTheMenuOrWarns) {
    ZZTextFieldWithButtonCell cell;
    std::vector<std::string> logged;
    foundation::LogSink previous = foundation::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    cell.sendInfoButtonAction(QModelIndex(), nullptr, QRectF(0, 0, 20, 13));
    foundation::setLogSink(previous);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "-[ZZTextFieldWithButtonCell:popupMenu:] Warning: this cell has no menu.");

    QWidget view;
    view.resize(200, 100);
    view.show();
    QMenu menu;
    menu.addAction("Item");
    cell.setMenu(&menu);
    cell.sendInfoButtonAction(QModelIndex(), &view, QRectF(10, 10, 20, 13));
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    int sent = 0;
    cell.setInfoButtonAction([&](const QModelIndex&) { ++sent; });
    cell.sendInfoButtonAction(QModelIndex(), &view, QRectF(10, 10, 20, 13));
    EXPECT_EQ(sent, 1);
    EXPECT_FALSE(menu.isVisible()) << "the action goes first";
}
