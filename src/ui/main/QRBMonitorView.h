#pragma once
// The message monitor pane of the document window: the traffic of both directions, one row per
// event, grouped under the endpoint it came from or went to, with pause, clear and a MIDI
// template made from the selected MIDI rows.
//
// QRBMonitorTableModel reads the rows straight from the monitor's queue: it keeps no copy of the
// events, only how far the queue had moved at the last refresh (its dropped count), so that each
// refresh announces exactly the rows that left the front and the rows that came at the end. The
// table's selection and scroll position therefore stay on the same events while old ones drop
// out. The controller (the core's throttled QRBMonitorViewController) refreshes it at most about
// every 0.15 s.
//
// Main thread only.

#include "core/monitor/QRBMonitorViewController.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QMenu;
class QToolButton;
class ZZTextFieldWithButtonCell;
class ZZTrackableTableView;
class QRBMonitorViewWidgetController;

class QRBMonitorTableModel : public QAbstractTableModel {
public:
    static constexpr const char* kTimestampColumn = "timestamp";
    static constexpr const char* kMessageColumn = "message";
    static constexpr const char* kDescriptionColumn = "description";
    static constexpr const char* kDateFormat = "HH:mm:ss.SSS";
    // The same in Qt's pattern letters (milliseconds are "zzz" there).
    static constexpr const char* kQtDateFormat = "HH:mm:ss.zzz";

    explicit QRBMonitorTableModel(QRBMessageMonitorPtr monitor, QObject* parent = nullptr);

    const std::vector<std::string>& columns() const { return columns_; }
    // The event a row shows, or null for a row that left the queue since the last refresh.
    QRBMessageEventPtr eventForRow(int row) const;
    // Group rows: the endpoint headers, which have no endpoint.
    bool isGroupRow(int row) const;
    // Announces the rows that left the front and those that came at the end since the last time.
    void refresh();
    // The row of an event now, or −1.
    int rowOfEvent(const QRBMessageEvent* event) const;

    // The time of a date as the timestamp column shows it (local time).
    static QString formattedDate(foundation::Date date);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // What a cell of `column` shows for the event.
    static QString text(const QRBMessageEvent& event, const std::string& column);

    QRBMessageMonitorPtr monitor_;
    std::vector<std::string> columns_;
    int rows_ = 0;
    uint64_t base_ = 0;  // the queue's dropped count at the last refresh
};

// What the monitor asks of the window: "newMIDITemplate" with the message made from the
// selection.
class QRBMonitorViewDelegate {
public:
    static constexpr const char* kNewMIDITemplateAction = "newMIDITemplate";
    virtual ~QRBMonitorViewDelegate() = default;
    virtual void messageLogViewController(QRBMonitorViewWidgetController& controller, const std::string& action,
                                          const QRBMessagePtr& message) = 0;
};

// The monitor's widgets: the table, the pause and clear buttons and the direction chooser.
class QRBMonitorView : public QWidget {
public:
    explicit QRBMonitorView(QWidget* parent = nullptr);
    ZZTrackableTableView* tableView() const { return tableView_; }
    QToolButton* pauseButton() const { return pauseButton_; }
    QToolButton* clearButton() const { return clearButton_; }
    QComboBox* directionPopUp() const { return direction_; }
    ZZTextFieldWithButtonCell* messageCell() const { return messageCell_; }

private:
    ZZTrackableTableView* tableView_ = nullptr;
    QToolButton* pauseButton_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QComboBox* direction_ = nullptr;
    ZZTextFieldWithButtonCell* messageCell_ = nullptr;
};

class QRBMonitorViewWidgetController : public QRBMonitorViewController {
public:
    static constexpr const char* kPausedImage = "monitor-corner-paused";
    static constexpr const char* kRunningImage = "monitor-corner-running";
    static constexpr const char* kTemplateMenuItem = "New MIDI Template from Selection";

    // Made through create(): the view is made and becomes the monitor's delegate's.
    static std::shared_ptr<QRBMonitorViewWidgetController> create(const QRBMessageMonitorPtr& monitor);
    QRBMonitorViewWidgetController(Key key, QRBMessageMonitorPtr monitor);
    ~QRBMonitorViewWidgetController() override;

    // The view; it goes with the controller unless the caller took it into a layout (then it goes
    // with its parent, and the controller lets go of it first).
    QRBMonitorView* view() const { return view_; }
    QRBMonitorTableModel& model() { return *model_; }

    QRBMonitorViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QRBMonitorViewDelegate* delegate) { delegate_ = delegate; }

    // The name of the pause button's picture now.
    std::string pauseImageName() const;
    void togglePauseMonitor();

    // The message made from the MIDI rows among `rows` (in ascending order), sent to the delegate.
    void createTemplateFromRows(std::vector<int> rows);
    void createTemplateFromSelection();
    // The menu of a MIDI row's action button (made for the row; the caller shows it).
    QMenu* actionMenuForRow(int row);
    // The action button was clicked on a row: its menu pops up there, for MIDI rows only.
    void popupActionMenu(int row);
    bool rowHasMIDIMessage(int row) const;

protected:
    void reloadTable(size_t rowCount, bool scrollToLastRow) override;

private:
    void setUp();
    void updatePauseButton();
    void tableScrolled();

    std::unique_ptr<QRBMonitorTableModel> model_;
    QPointer<QRBMonitorView> view_;
    QRBMonitorViewDelegate* delegate_ = nullptr;
};
