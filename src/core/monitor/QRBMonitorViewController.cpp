#include "core/monitor/QRBMonitorViewController.h"

#include "foundation/RunLoop.h"

std::shared_ptr<QRBMonitorViewController> QRBMonitorViewController::create(const QRBMessageMonitorPtr& monitor) {
    return createWithClass<QRBMonitorViewController>(monitor);
}

QRBMonitorViewController::QRBMonitorViewController(Key, QRBMessageMonitorPtr monitor)
    : monitor_(std::move(monitor)), lastTableViewUpdate_(foundation::RunLoop::main().now()) {}

QRBMonitorViewController::~QRBMonitorViewController() { foundation::RunLoop::main().cancelPerforms(performKey()); }

void QRBMonitorViewController::maybeUpdateTableView() {
    auto& loop = foundation::RunLoop::main();
    lastEvent_ = loop.now();
    if (canUpdateTableViewNow()) {
        // Even a refresh due at once never runs inside the monitoring of an event: that happens
        // before the message is routed, and the message would wait for the table. It runs as
        // soon as the loop is done with what is ready, taking in every event that came meanwhile.
        if (refreshPending_ && pendingAtOnce_) return;
        loop.cancelPerforms(performKey());
        scheduleRefresh(0.0, true);
        return;
    }
    // One delayed refresh at a time: rather than being cancelled and made again for every event
    // of a flood (a timer per message), the pending one looks, when it fires, at when the last
    // event came, and waits again until 0.15 s have passed since it.
    if (!refreshPending_) scheduleRefresh(kRefreshInterval, false);
}

void QRBMonitorViewController::scheduleRefresh(double delay, bool atOnce) {
    refreshPending_ = true;
    pendingAtOnce_ = atOnce;
    std::weak_ptr<QRBMonitorViewController> weakSelf = weak_from_this();
    foundation::RunLoop::main().performAfter(delay, performKey(), [weakSelf, atOnce] {
        if (auto self = weakSelf.lock()) self->pendingRefreshFired(atOnce);
    });
}

void QRBMonitorViewController::pendingRefreshFired(bool atOnce) {
    refreshPending_ = false;
    const double since = foundation::RunLoop::main().now() - lastEvent_;
    if (!atOnce && since < kRefreshInterval) {
        scheduleRefresh(kRefreshInterval - since, false);
        return;
    }
    updateTableView();
}

bool QRBMonitorViewController::canUpdateTableViewNow() const {
    return foundation::RunLoop::main().now() - lastTableViewUpdate_ >= kRefreshInterval;
}

void QRBMonitorViewController::updateTableView() {
    // A refresh made for any reason takes in what a pending one would have.
    foundation::RunLoop::main().cancelPerforms(performKey());
    refreshPending_ = false;
    const size_t rows = monitor_ ? monitor_->eventsCount() : 0;
    ++refreshCount_;
    reloadTable(rows, rows > 0 && autoscroll_);
    lastTableViewUpdate_ = foundation::RunLoop::main().now();
}

void QRBMonitorViewController::clear() {
    if (monitor_) monitor_->clear();
    updateTableView();
}

void QRBMonitorViewController::togglePauseMonitor() {
    if (monitor_) monitor_->setPaused(!monitor_->isPaused());
}

void QRBMonitorViewController::scrollViewContentBoundsDidChange(long bottomRow) {
    const long rows = monitor_ ? static_cast<long>(monitor_->eventsCount()) : 0;
    autoscroll_ = bottomRow == -1 || bottomRow >= rows - kAutoscrollRows;
}
