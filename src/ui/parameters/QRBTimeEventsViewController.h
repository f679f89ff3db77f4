#pragma once
// The pane of the document's delays: a table of delay times (typed in milliseconds, stored in
// seconds) and memos. A new delay's time cell opens for typing at once, with undo registration
// suspended, so that creating the delay and typing its time are one undo step. Copy, paste, cut,
// duplicate and delete are the list panes' own; deleting a delay that actions use asks first.
//
// Main thread only.

#include "foundation/Observation.h"
#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBArrayController.h"
#include "ui/parameters/QRBListPaneSupport.h"

#include <memory>
#include <vector>

class QRBParametersTableView;
class QRBTimeEventsManager;

class QRBTimeEventsViewController : public ParametersArrayViewController {
public:
    static constexpr const char* kIdentifier = "QRBTimeEventsViewController";
    static constexpr const char* kTitle = "Delays";
    static constexpr const char* kIntervalColumn = "delayInterval";
    static constexpr const char* kMemoColumn = "memo";
    static constexpr const char* kCreateDelay = "Create Delay";
    static constexpr const char* kEditDelay = "Edit Delay";
    static constexpr const char* kEditDelayMemo = "Edit Delay Memo";

    explicit QRBTimeEventsViewController(QRBParametersController& parameters, QWidget* parent = nullptr);
    ~QRBTimeEventsViewController() override;

    std::shared_ptr<foundation::UndoManager> undoManager() const override;
    void insertEventSource(const foundation::ObjectPtr& object) override;
    void newEventSource() override;

    QRBArrayController& delaysController() { return delays_; }
    QRBParametersTableView* tableView() const { return tableView_; }
    QRBListTableModel* tableModel() const { return model_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<QRBTimeEventsManager> timeEventsManager() const { return timeEventsManager_.lock(); }

    std::weak_ptr<QRBTimeEventsManager> timeEventsManager_;
    QRBListContent content_;
    QRBArrayController delays_;
    QRBListTableModel* model_ = nullptr;
    QRBParametersTableView* tableView_ = nullptr;
    QRBListTableBinding* binding_ = nullptr;
    std::vector<foundation::ObservationToken> observations_;
};
