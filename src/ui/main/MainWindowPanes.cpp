// The panes of the main window that come and go: the message monitor below the outline, the
// filter bar above it and the view over an empty mapping.
#include "ui/main/MainWindowController.h"

#include "document/QRBManager.h"
#include "features/QRBContextFilterManager.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "ui/kit/AGNSSplitView.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/main/QRBMessageListView.h"
#include "ui/main/QRBMonitorView.h"
#include "ui/main/QRBParametersWindowService.h"

#include <QLayout>
#include <QSplitterHandle>
#include <QTabWidget>

#include <algorithm>

struct MainWindowController::Panes : QRBMonitorViewDelegate {
    explicit Panes(MainWindowController& owner) : owner(owner) {}

    void messageLogViewController(QRBMonitorViewWidgetController&, const std::string& action,
                                  const QRBMessagePtr& message) override {
        if (action != kNewMIDITemplateAction) return;
        auto midi = std::dynamic_pointer_cast<QRBMIDIMessage>(message);
        if (!midi) return;
        if (!parameters) {
            foundation::log("No parameters window to make a MIDI template in");
            return;
        }
        parameters->showWindow();
        parameters->createMIDITemplateWithMessage(midi);
    }

    foundation::UserDefaults& defaults() const {
        return userDefaults ? *userDefaults : foundation::UserDefaults::standard();
    }

    MainWindowController& owner;
    std::shared_ptr<QRBMonitorViewWidgetController> monitor;
    std::shared_ptr<QRBFilterBarController> filterBar;
    QRBParametersWindowService* parameters = nullptr;
    foundation::UserDefaults* userDefaults = nullptr;
    foundation::ObserverToken statusButtonToken;
    // Keys of the delayed requests, each cancelled on its own.
    char firstResponderKey = 0;
    char releaseFilterBarKey = 0;
};

MainWindowController::Panes& MainWindowController::panes() const {
    if (!panes_) panes_ = std::make_shared<Panes>(const_cast<MainWindowController&>(*this));
    return *panes_;
}

void MainWindowController::setParametersWindow(QRBParametersWindowService* parameters) {
    panes().parameters = parameters;
}

void MainWindowController::setPaneUserDefaults(foundation::UserDefaults* defaults) { panes().userDefaults = defaults; }

void MainWindowController::setUpPanes() {
    if (!window_) return;
    Panes& p = panes();
    AGNSSplitView* split = window_->monitorSplitView();
    split->didResizeSubviews = [this] { splitViewDidResizeSubviews(); };
    QObject::connect(split, &QSplitter::splitterMoved, guard_.get(), [this] { splitViewDidResizeSubviews(); });
    // The divider moves only while the monitor shows: dragging it open would show an empty pane.
    split->handle(1)->setEnabled(false);
    QRBStatusBarController* status = &window_->statusBarController();
    p.statusButtonToken = foundation::NotificationCenter::defaultCenter().addObserver(
        QRBStatusBarController::kButtonChangedNotification, foundation::NotificationObject(status),
        [this](const auto&) { statusBarButtonChanged(); });
}

void MainWindowController::tearDownPanes() {
    if (!panes_) return;
    Panes& p = *panes_;
    loop_.cancelPerforms(&p.firstResponderKey);
    loop_.cancelPerforms(&p.releaseFilterBarKey);
    p.statusButtonToken = {};
    if (window_) window_->monitorSplitView()->didResizeSubviews = nullptr;
    p.monitor.reset();
    if (p.filterBar) {
        p.filterBar.reset();
        // Closing the window ends its filtering.
        if (manager_ && manager_->contextFilterManager()) manager_->contextFilterManager()->setActiveFilter(nullptr);
    }
    p.parameters = nullptr;
}

// ---- the message monitor -------------------------------------------------------------------------

bool MainWindowController::isMessageMonitorVisible() const {
    return window_ && !window_->monitorSplitView()->isSubviewCollapsed(1);
}

std::shared_ptr<QRBMonitorViewWidgetController> MainWindowController::messageMonitorController() const {
    return panes_ ? panes_->monitor : nullptr;
}

void MainWindowController::setMessageMonitorVisible(bool visible) {
    if (!window_ || closed_) return;
    Panes& p = panes();
    AGNSSplitView* split = window_->monitorSplitView();
    const double height = split->height();
    if (visible) {
        const double minimum = QRBDocumentWindow::kMonitorSplitMinSize;
        double stored = p.defaults().doubleForKey(kMonitorSplitViewPositionKey);
        // Never stored yet: the outline keeps most of the window.
        if (!(stored > 0.0)) stored = height * 0.6;
        double position = std::min(height - minimum, stored);
        position = std::max(position, std::min(minimum, height / 2));
        if (!p.monitor && manager_ && manager_->messageMonitor()) {
            p.monitor = QRBMonitorViewWidgetController::create(manager_->messageMonitor());
            p.monitor->setDelegate(&p);
            QWidget* pane = window_->messageMonitorView();
            pane->layout()->addWidget(p.monitor->view());
            // At once, not when the layout gets to it: the pane is never shown empty.
            p.monitor->view()->show();
        }
        split->handle(1)->setEnabled(true);
        split->setPosition(position, 0);
    } else {
        split->handle(1)->setEnabled(false);
        split->setPosition(height, 0);
        p.monitor.reset();
    }
}

void MainWindowController::toggleMessageMonitorVisibility() { setMessageMonitorVisible(!isMessageMonitorVisible()); }

void MainWindowController::splitViewDidResizeSubviews() {
    if (!window_) return;
    const bool visible = isMessageMonitorVisible();
    if (visible && panes_ && panes_->monitor)
        panes().defaults().setDouble(window_->messageListView()->height(), kMonitorSplitViewPositionKey);
    QRBStatusBarController& status = window_->statusBarController();
    if (status.disclosureButtonState() != visible) status.setDisclosureButtonState(visible);
}

void MainWindowController::statusBarButtonChanged() {
    if (!window_) return;
    setMessageMonitorVisible(window_->statusBarController().disclosureButtonState());
}

// ---- the filter bar ------------------------------------------------------------------------------

std::shared_ptr<QRBFilterBarController> MainWindowController::filterBarController() const {
    return panes_ ? panes_->filterBar : nullptr;
}

bool MainWindowController::isFilterBarVisible() const { return panes_ && panes_->filterBar; }

void MainWindowController::setFilterBarController(const std::shared_ptr<QRBFilterBarController>& controller) {
    Panes& p = panes();
    if (controller == p.filterBar) return;
    if (p.filterBar) {
        if (window_) window_->messageListView()->setFilterBar(nullptr);
        p.filterBar.reset();
        // Closing the bar ends its filtering: every context is listed again.
        if (manager_ && manager_->contextFilterManager()) manager_->contextFilterManager()->setActiveFilter(nullptr);
    }
    p.filterBar = controller;
    if (controller && window_) window_->messageListView()->setFilterBar(controller->view());
    updateFilterBarMessageCount();
    validateToolbarItems();
}

void MainWindowController::setFilterBarVisible(bool visible) {
    if (!window_ || closed_) return;
    Panes& p = panes();
    QRBMessageListView* list = window_->messageListView();
    if (visible) {
        // Shown again before the hidden bar was let go of: it stays.
        loop_.cancelPerforms(&p.releaseFilterBarKey);
        if (!p.filterBar && manager_ && manager_->contextFilterManager())
            setFilterBarController(std::make_shared<QRBFilterBarController>(manager_->contextFilterManager()));
        if (!p.filterBar) return;
        list->slideFilterBar(true);
        loop_.cancelPerforms(&p.firstResponderKey);
        loop_.performAfter(kFilterBarDelay, &p.firstResponderKey, [this] {
            if (panes_ && panes_->filterBar) panes_->filterBar->makeFirstResponder();
        });
    } else {
        if (!p.filterBar) return;
        loop_.cancelPerforms(&p.firstResponderKey);
        if (QRBContextsOutlineView* outline = currentOutlineView()) outline->setFocus(Qt::OtherFocusReason);
        list->slideFilterBar(false);
        loop_.cancelPerforms(&p.releaseFilterBarKey);
        loop_.performAfter(kFilterBarDelay, &p.releaseFilterBarKey, [this] { setFilterBarController(nullptr); });
    }
}

void MainWindowController::toggleFilterBar() {
    if (!window_) return;
    setFilterBarVisible(!window_->messageListView()->isFilterBarShown());
}

void MainWindowController::updateFilterBarMessageCount() {
    if (!panes_ || !panes_->filterBar) return;
    syncContexts();
    panes_->filterBar->setDisplayedMessagesCount(dataSource_.arrangedObjects().size());
}

// ---- the view of an empty mapping ----------------------------------------------------------------

bool MainWindowController::isNoMessageViewVisible() const { return window_ && window_->isNoMessageViewVisible(); }

void MainWindowController::setNoMessageViewVisible(bool visible) {
    if (window_) window_->setNoMessageViewVisible(visible);
}
