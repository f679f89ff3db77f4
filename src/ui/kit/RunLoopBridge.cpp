#include "ui/kit/RunLoopBridge.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QMetaObject>
#include <QResizeEvent>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <poll.h>
#include <xcb/xproto.h>

#include <chrono>
#include <cmath>

namespace ui {

namespace {
constexpr auto kDrainBudget = std::chrono::milliseconds(10);
constexpr int kMaxDrainPasses = 64;

// A window's backing store room (see the header): each side 1.22 times the size that outgrew the
// last room, about 1.5 times its area, below the twice at which Qt's X backing store makes its
// image smaller again.
constexpr double kRoomPerSide = 1.22;
constexpr const char* kRoomProperty = "_quorbital_backingStoreRoom";
constexpr const char* kRoomStoreProperty = "_quorbital_backingStoreOfRoom";

void keepBackingStoreRoom(QWidget& window, QSize size) {
    if (size.isEmpty() || !window.isVisible() || !window.testAttribute(Qt::WA_WState_Created)) return;
    QBackingStore* store = window.backingStore();
    if (!store) return;
    const qint64 area = qint64(size.width()) * size.height();
    // A store not seen before has no room yet: its window, shown at its size, is being resized.
    const auto storeId = QVariant::fromValue(reinterpret_cast<quintptr>(store));
    qint64 room = window.property(kRoomStoreProperty) == storeId ? window.property(kRoomProperty).toLongLong() : 0;
    window.setProperty(kRoomStoreProperty, storeId);
    // At half its image or less, the store makes one of the window's size.
    if (area * 2 <= room) room = area;
    if (area > room) {
        const QSize roomy(static_cast<int>(std::ceil(size.width() * kRoomPerSide)),
                          static_cast<int>(std::ceil(size.height() * kRoomPerSide)));
        // The paint that follows gives the store the window's size again, in the same image.
        store->resize(roomy);
        room = qint64(roomy.width()) * roomy.height();
    }
    window.setProperty(kRoomProperty, room);
}
}  // namespace

RunLoopBridge* RunLoopBridge::current_ = nullptr;

RunLoopBridge::RunLoopBridge(foundation::RunLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.fd(), QSocketNotifier::Read) {
    if (!current_ && &loop == &foundation::RunLoop::main()) {
        current_ = this;
        foundation::RunLoop::setBetweenSlicesHandler([] { drainBetweenSlices(); });
    }
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { pump(); });
    // A callback of the loop that opens a modal dialog or a menu runs Qt's loop in its turn: while
    // that loop waits for events, nothing holds the routing, and the stall detector is told so.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        foundation::RunLoopTurns* turns = &loop.turns();
        // Between Qt's waking and its next wait, the thread works: Qt's own event handling and the
        // loop's passes are one run for the stall detector.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [turns] {
            turns->runEnds();
            turns->waitBegins();
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [turns] {
            turns->waitEnds();
            turns->runBegins();
        });
    }
    // Popups and modal dialogs end by hiding; the application's filter sees every widget's.
    if (qApp) {
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
    }
    // Whatever was made ready before the Qt loop ran (a timer added at start-up) gets its pass.
    QMetaObject::invokeMethod(
        this, [this] { pump(); }, Qt::QueuedConnection);
}

RunLoopBridge::~RunLoopBridge() {
    if (current_ == this) {
        current_ = nullptr;
        foundation::RunLoop::setBetweenSlicesHandler({});
    }
    if (qApp) {
        qApp->removeEventFilter(this);
        qApp->removeNativeEventFilter(this);
    }
    notifier_.setEnabled(false);
}

bool RunLoopBridge::isTracking() {
    return QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr;
}

foundation::RunLoopMode RunLoopBridge::currentMode() {
    return isTracking() ? foundation::RunLoopMode::EventTracking : foundation::RunLoopMode::Default;
}

void RunLoopBridge::pump() {
    const foundation::RunLoopMode mode = currentMode();
    if (mode == foundation::RunLoopMode::EventTracking)
        trackedSinceDefault_ = true;
    else
        trackedSinceDefault_ = false;
    dispatch(mode);
}

void RunLoopBridge::dispatch(foundation::RunLoopMode mode) {
    struct Pumping {
        RunLoopBridge& bridge;
        const int outerLevel;
        explicit Pumping(RunLoopBridge& b) : bridge(b), outerLevel(b.pumpLoopLevel_) {
            ++bridge.pumping_;
            bridge.pumpLoopLevel_ = QThread::currentThread()->loopLevel();
        }
        ~Pumping() {
            --bridge.pumping_;
            bridge.pumpLoopLevel_ = outerLevel;
        }
    } pumping(*this);
    loop_.dispatchReady(mode);
}

void RunLoopBridge::drain() {
    if (pumping_ > 0 && QThread::currentThread()->loopLevel() <= pumpLoopLevel_) return;
    pump();
}

void RunLoopBridge::drainBetweenSlices() {
    RunLoopBridge* bridge = current_;
    if (!bridge) return;
    if (bridge->pumping_ > 0 && QThread::currentThread()->loopLevel() <= bridge->pumpLoopLevel_) return;
    // A server hands on a bounded batch of its input per pass: the passes go on while the loop
    // has more ready, for a bounded time (a flood must not hold the work up either).
    const auto until = std::chrono::steady_clock::now() + kDrainBudget;
    for (int pass = 0; pass < kMaxDrainPasses; ++pass) {
        bridge->dispatch(foundation::RunLoopMode::EventTracking);
        pollfd ready{bridge->loop_.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || std::chrono::steady_clock::now() >= until) break;
    }
    // Default-mode work made ready meanwhile does not keep the loop's descriptor readable: it
    // gets its turn once the work these slices belong to has given the Qt loop back.
    if (bridge->defaultTurnQueued_) return;
    bridge->defaultTurnQueued_ = true;
    QMetaObject::invokeMethod(
        bridge,
        [bridge] {
            bridge->defaultTurnQueued_ = false;
            bridge->pump();
        },
        Qt::QueuedConnection);
}

bool RunLoopBridge::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A window is about to paint (its widgets, the plot's view among them), or to lay its widgets
    // out again (it was resized: a large outline's relayout takes a while, and a continuous
    // resize brings one after another).
    const bool windowResized =
        type == QEvent::Resize && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow();
    if (type == QEvent::UpdateRequest || type == QEvent::LayoutRequest || windowResized) drain();
    if (windowResized) keepBackingStoreRoom(*static_cast<QWidget*>(watched), static_cast<QResizeEvent*>(event)->size());
    if ((type == QEvent::Hide || type == QEvent::Close) && trackedSinceDefault_ && !endCheckQueued_ &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        // The popup or dialog is still the active one while its hide event is delivered: look
        // again once the event is done with.
        endCheckQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { trackingMayHaveEnded(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

bool RunLoopBridge::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) return false;
    // The notices Qt answers with a question to the server that it waits for, or with a paint
    // there and then: a new size (where is the window now), an uncovered part, a changed property
    // (the window manager's state of the window), a window mapped or moved into the manager's
    // frame, and the manager's messages (its request to report the next paint). What came during
    // the last paint goes first.
    switch (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY:
    case XCB_EXPOSE:
    case XCB_PROPERTY_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CLIENT_MESSAGE: drain(); break;
    default: break;
    }
    return false;
}

void RunLoopBridge::trackingMayHaveEnded() {
    endCheckQueued_ = false;
    if (!trackedSinceDefault_ || isTracking()) return;
    // The timerfd was armed for the tracking mode's timers only, and default-mode work that became
    // due meanwhile does not keep the descriptor readable: dispatch the default mode now.
    trackedSinceDefault_ = false;
    loop_.dispatchReady(foundation::RunLoopMode::Default);
}

}  // namespace ui
