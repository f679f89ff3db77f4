#pragma once
// Drives the core's run loop from the Qt event loop, the only blocking loop of a windowed run.
//
// One QSocketNotifier watches the loop's descriptor; whenever it is readable the bridge performs
// what is ready. Qt delivers the notifier's activations inside the nested loops of QMenu::exec and
// QDialog::exec too, so routing never stops while a menu or a dialog is open.
//
// While a popup (a menu) or a modal widget is active, the loop is dispatched in the
// EventTracking mode: what the engine scheduled for the common modes (sources, posted functions,
// descriptors, common timers) goes on, while the default-mode-only timers and performs (status
// time-outs, reloads, re-sorts, refreshes) wait. As soon as the last popup or modal widget goes,
// the bridge dispatches the default mode once, so that what waited fires at once.
//
// Paints come before descriptors in the Qt loop's turn: a message that came while the window was
// busy would wait for a repaint of the windows too. So the bridge also performs what is ready
// just before each window paints, is resized and lays its widgets out again (when no routing work
// is under way at that level already): a paint or a relayout costs the messages only the time of
// the one they arrive during. For the same reason it performs what is ready before Qt handles the
// X server's notices that Qt answers with a question it waits for or a paint (a new size, an
// uncovered part, a changed property, a window mapped or reparented, the window manager's
// messages): after a new size Qt asks the server where the window now is, so a step of a resize
// would otherwise hold the messages that came during its paint for the next step too.
//
// A window that grows (another client, or the window manager as the person drags its corner,
// resizes it step by step) keeps room in its backing store: Qt's X backing store makes a new
// shared image, which the X server makes and the first paint faults in page by page, at every
// size larger than its image, tens of milliseconds of routing held at each step of a drag. A
// window resized beyond its room gets a store of about half as much area again (the paint then
// takes the window's size in the same image), so a long drag makes a few images, not one a step.
//
// Main thread only.

#include "foundation/RunLoop.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSocketNotifier>

namespace ui {

class RunLoopBridge : public QObject, private QAbstractNativeEventFilter {
public:
    explicit RunLoopBridge(foundation::RunLoop& loop, QObject* parent = nullptr);
    ~RunLoopBridge() override;
    RunLoopBridge(const RunLoopBridge&) = delete;
    RunLoopBridge& operator=(const RunLoopBridge&) = delete;

    // A popup or an application- or window-modal widget is active: default-mode work waits.
    static bool isTracking();
    // The mode the loop is dispatched in now.
    static foundation::RunLoopMode currentMode();

    // Performs what is ready in the current mode (what the notifier does).
    void pump();
    // Performs what is ready now unless run-loop work is under way in this Qt loop already: for
    // a point between slices of long window work, and before each paint.
    void drain();

    // For a point between two slices of long window work (opening a large document's window):
    // the bridge of the running application, if any, performs what is ready in the
    // EventTracking mode, as a modal dialog shown at that point would (messages are routed;
    // default-mode work such as reloads, and documents handed over meanwhile, wait for the Qt
    // loop's next turn). Nothing when no bridge runs or run-loop work is under way at this level.
    static void drainBetweenSlices();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Called after a window hid: when nothing tracks any more, the default mode gets its turn.
    void trackingMayHaveEnded();
    // Performs what is ready in `mode` under the pumping guard.
    void dispatch(foundation::RunLoopMode mode);

    static RunLoopBridge* current_;  // the first bridge made, while it lives

    foundation::RunLoop& loop_;
    QSocketNotifier notifier_;
    // Pumps under way, and the Qt loop level of the innermost one: work inside a callback of
    // the run loop (a synchronous repaint among them) does not run the loop again, while a
    // nested Qt loop (a modal dialog) does, as its notifier would.
    int pumping_ = 0;
    int pumpLoopLevel_ = -1;
    bool trackedSinceDefault_ = false;
    bool endCheckQueued_ = false;
    bool defaultTurnQueued_ = false;
};

}  // namespace ui
