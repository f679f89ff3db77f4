// The core's run loop under the Qt event loop: routing work goes on while a menu or a dialog is
// open; default-mode-only timers and performs wait until the popup or modal widget is gone; what
// arrived before a window paints is routed before the paint.
#include "UiTestSupport.h"

#include "core/osc/QRBServer.h"
#include "foundation/RunLoop.h"
#include "foundation/StallDetector.h"
#include "support/TestSupport.h"
#include "ui/kit/RunLoopBridge.h"

#include <QBackingStore>
#include <QDialog>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <lo/lo.h>

// After Qt's headers: the X headers define names that they use.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::RunLoop;
using foundation::RunLoopMode;

// A window that tells when it paints and when it is resized.
struct WindowProbe : QWidget {
    std::function<void()> onPaint, onResize;
    void paintEvent(QPaintEvent*) override {
        if (onPaint) onPaint();
    }
    void resizeEvent(QResizeEvent*) override {
        if (onResize) onResize();
    }
};

class RunLoopBridge : public ::testing::Test {
public:
    void SetUp() override {
        bridge = std::make_unique<ui::RunLoopBridge>(RunLoop::main());
        port = testsupport::freePort();
        ASSERT_NE(port, 0);
        server = QRBServer::create(LO_UDP);
        server->setPort(port);
        ASSERT_TRUE(server->start());
        server->registerRootCallback([this](const QRBServerMessage& m) {
            received.push_back(m.path);
            routedAt.push_back(std::chrono::steady_clock::now());
            return 0;
        });
    }
    void TearDown() override {
        server->stop();
        bridge.reset();
    }

    void sendOSC(const char* path) {
        lo_address target = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        lo_send(target, path, "i", 1);
        lo_address_free(target);
    }

    // A common timer, a perform posted from another thread and an OSC message all arrive while
    // whatever the test opened is open.
    void expectRoutingGoesOn() {
        bool timerFired = false;
        auto timer = RunLoop::main().scheduleTimer(0.02, false, RunLoopMode::Common,
                                                   [&](foundation::Timer&) { timerFired = true; });
        std::atomic<bool> posted = false;
        std::thread([&] { RunLoop::main().post([&] { posted = true; }); }).join();
        sendOSC("/while/open");
        EXPECT_TRUE(uitest::spinUntil([&] { return timerFired && posted && !received.empty(); }, 5.0))
            << "timer " << timerFired << ", post " << posted << ", OSC " << received.size();
        EXPECT_TRUE(ui::RunLoopBridge::isTracking());
        timer->invalidate();
    }

    // A default-mode perform and timer wait while the popup or modal widget is open, and fire
    // at once when `close` ended it.
    void expectDefaultModeWorkWaitsFor(const std::function<void()>& close) {
        int performs = 0;
        bool timerFired = false;
        RunLoop::main().performAfter(0.01, this, [&] { ++performs; });
        auto timer = RunLoop::main().scheduleTimer(0.01, false, RunLoopMode::Default,
                                                   [&](foundation::Timer&) { timerFired = true; });
        // Common work keeps the bridge pumping meanwhile, in the tracking mode.
        bool ticked = false;
        auto ticker =
            RunLoop::main().scheduleTimer(0.02, true, RunLoopMode::Common, [&](foundation::Timer&) { ticked = true; });
        uitest::spinFor(0.2);
        EXPECT_TRUE(ticked);
        EXPECT_EQ(performs, 0);
        EXPECT_FALSE(timerFired);
        ticker->invalidate();
        close();
        EXPECT_TRUE(uitest::spinUntil([&] { return performs == 1 && timerFired; }, 2.0));
        EXPECT_FALSE(ui::RunLoopBridge::isTracking());
        timer->invalidate();
        RunLoop::main().cancelPerforms(this);
    }

    std::unique_ptr<ui::RunLoopBridge> bridge;
    long port = 0;
    std::shared_ptr<QRBServer> server;
    // Shows `probe` at that size, once its first paint and resize have passed.
    static void showAndSettle(WindowProbe& probe, int width, int height) {
        probe.resize(width, height);
        probe.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));
        uitest::spinFor(0.1);
    }

    std::vector<std::string> received;
    std::vector<std::chrono::steady_clock::time_point> routedAt;
};

TEST_F(RunLoopBridge, DefaultModeWorkRunsWhenNothingTracks) {
    EXPECT_FALSE(ui::RunLoopBridge::isTracking());
    int performs = 0;
    RunLoop::main().performAfter(0.01, this, [&] { ++performs; });
    sendOSC("/plain");
    EXPECT_TRUE(uitest::spinUntil([&] { return performs == 1 && received.size() == 1; }, 5.0));
}

TEST_F(RunLoopBridge, AnOpenMenuKeepsRoutingAndHoldsBackDefaultModeWork) {
    QMenu menu;
    menu.addAction("Item");
    menu.popup(QPoint(50, 50));
    ASSERT_TRUE(uitest::spinUntil([&] { return ui::RunLoopBridge::isTracking(); }, 5.0));
    expectRoutingGoesOn();
    expectDefaultModeWorkWaitsFor([&] { menu.close(); });
}

TEST_F(RunLoopBridge, AModalDialogKeepsRoutingAndHoldsBackDefaultModeWork) {
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(uitest::spinUntil([&] { return ui::RunLoopBridge::isTracking(); }, 5.0));
    expectRoutingGoesOn();
    expectDefaultModeWorkWaitsFor([&] { dialog.reject(); });
}

// The real nested loops, once each: QMenu::exec and QDialog::exec run their own event loops, in
// which the bridge's notifier still fires.
TEST_F(RunLoopBridge, MessagesArriveInsideTheNestedLoopsOfMenusAndDialogs) {
    // Once the widget shows, sends a message and waits (at most 500 polls of 10 ms) for it and a
    // common timer to arrive, then closes the widget, which ends its nested loop.
    struct Probe {
        Probe(RunLoopBridge& test, QWidget& widget, std::function<void()> close)
            : test(test), widget(widget), close(std::move(close)), before(test.received.size()) {}
        RunLoopBridge& test;
        QWidget& widget;
        std::function<void()> close;
        size_t before;
        bool timerFired = false;
        bool sent = false;
        int polls = 0;
        QTimer poll;
        std::shared_ptr<foundation::Timer> timer;

        void start() {
            timer = RunLoop::main().scheduleTimer(0.01, false, RunLoopMode::Common,
                                                  [this](foundation::Timer&) { timerFired = true; });
            QObject::connect(&poll, &QTimer::timeout, [this] {
                if (!widget.isVisible()) return;
                if (!sent) {
                    sent = true;
                    test.sendOSC("/nested");
                }
                if (done() || ++polls > 500) close();
            });
            poll.start(10);
        }
        bool done() const { return timerFired && test.received.size() > before; }
        ~Probe() { timer->invalidate(); }
    };

    {
        QMenu menu;
        menu.addAction("Item");
        Probe probe(*this, menu, [&] { menu.close(); });
        probe.start();
        menu.exec(QPoint(50, 50));
        EXPECT_TRUE(probe.done()) << "inside QMenu::exec";
    }
    {
        QDialog dialog;
        Probe probe(*this, dialog, [&] { dialog.reject(); });
        probe.start();
        dialog.exec();
        EXPECT_TRUE(probe.done()) << "inside QDialog::exec";
    }
}

// A message already waiting when a window is about to paint goes first: it does not wait for the
// paint (nor for a whole turn of the Qt loop's painting), and a paint that the run loop's own
// work causes does not run the loop inside that work.
TEST_F(RunLoopBridge, WhatArrivedBeforeAPaintIsRoutedBeforeThePaint) {
    WindowProbe probe;
    std::vector<size_t> routedAtPaint;
    probe.onPaint = [&] { routedAtPaint.push_back(received.size()); };
    probe.resize(120, 80);
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));
    ASSERT_TRUE(uitest::spinUntil([&] { return !routedAtPaint.empty(); }, 5.0));

    for (int round = 1; round <= 3; ++round) {
        routedAtPaint.clear();
        // On the loopback the datagram is in the server's socket when the send returns.
        sendOSC("/before/paint");
        probe.update();
        ASSERT_TRUE(uitest::spinUntil([&] { return !routedAtPaint.empty(); }, 5.0));
        EXPECT_EQ(routedAtPaint.front(), size_t(round)) << "round " << round;
    }

    // A repaint made inside the run loop's work paints at once, and does not route meanwhile.
    routedAtPaint.clear();
    size_t routedBeforeRepaint = 0;
    bool repainted = false;
    RunLoop::main().post([&] {
        sendOSC("/during/work");
        routedBeforeRepaint = received.size();
        probe.repaint();
        repainted = true;
    });
    ASSERT_TRUE(uitest::spinUntil([&] { return repainted && received.size() == 4; }, 5.0));
    ASSERT_FALSE(routedAtPaint.empty());
    EXPECT_EQ(routedAtPaint.front(), routedBeforeRepaint);
}

// A window resized by the person (or the window system) relayouts its widgets before it paints;
// what arrived meanwhile is routed before the relayout, as before a paint.
TEST_F(RunLoopBridge, WhatArrivedBeforeAWindowsRelayoutIsRoutedBeforeIt) {
    WindowProbe probe;
    ASSERT_NO_FATAL_FAILURE(showAndSettle(probe, 120, 80));
    std::vector<size_t> routedAtResize;
    probe.onResize = [&] { routedAtResize.push_back(received.size()); };
    for (int round = 1; round <= 3; ++round) {
        routedAtResize.clear();
        // On the loopback the datagram is in the server's socket when the send returns.
        sendOSC("/before/resize");
        probe.resize(120 + 20 * round, 80 + 10 * round);
        ASSERT_TRUE(uitest::spinUntil([&] { return !routedAtResize.empty(); }, 5.0));
        EXPECT_EQ(routedAtResize.front(), size_t(round)) << "round " << round;
    }
}

// A window manager resizes a window step by step while the person drags its edge: each step is a
// notice from the X server, which Qt answers with a question back to the server (where the
// window now is) and a paint. What arrived during one step's paint is routed before the next
// notice is handled, so a server slow to answer (busy, or grabbed by another client) does not
// add its wait to the paint's: a step holds routing for one paint.
TEST_F(RunLoopBridge, WhatArrivedDuringAPaintIsRoutedBeforeTheWindowSystemsNextNoticeIsHandled) {
    WindowProbe probe;
    ASSERT_NO_FATAL_FAILURE(showAndSettle(probe, 160, 100));

    // The window manager: another client of the display, which resizes the window and then keeps
    // the server to itself for a while.
    Display* manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    const Window window = static_cast<Window>(probe.winId());
    constexpr auto kGrab = std::chrono::milliseconds(400);
    std::thread releaser;
    std::chrono::steady_clock::time_point released{};
    std::atomic<bool> releasing = false;
    probe.onPaint = [&] {
        if (releasing) return;
        XResizeWindow(manager, window, 200, 130);
        XSync(manager, False);
        XGrabServer(manager);
        XSync(manager, False);
        // Qt's reader has the notice in hand before the paint ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendOSC("/during/paint");
        releasing = true;
        releaser = std::thread([&] {
            std::this_thread::sleep_for(kGrab);
            released = std::chrono::steady_clock::now();
            XUngrabServer(manager);
            XSync(manager, False);
        });
    };
    probe.update();
    ASSERT_TRUE(uitest::spinUntil([&] { return releasing && !received.empty(); }, 5.0));
    releaser.join();
    XCloseDisplay(manager);
    ASSERT_EQ(received.front(), "/during/paint");
    EXPECT_LT(routedAt.front(), released)
        << "routed " << std::chrono::duration<double, std::milli>(routedAt.front() - released).count()
        << " ms after the server was let go: the message waited for the server to answer Qt";
    EXPECT_TRUE(uitest::spinUntil([&] { return probe.width() == 200; }, 5.0));
}

// The shared images Qt's X backing stores make, told by its own debug lines while this lives.
class SharedImageCounter {
public:
    SharedImageCounter() {
        current_ = this;
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.debug=true"));
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(QLatin1String("creating shared memory"))) {
                ++current_->made;
                return;
            }
            if (type != QtDebugMsg && current_->previous_) current_->previous_(type, context, text);
        });
    }
    ~SharedImageCounter() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.debug=false"));
        current_ = nullptr;
    }
    int made = 0;

private:
    static inline SharedImageCounter* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// A window another client makes larger step by step (a window manager as the person drags its
// corner) paints at each step. Each step into a size the window's backing store has no room for
// costs a new shared image (made by the X server, its pages faulted in while painted): tens of
// milliseconds of routing held at every step. The window keeps room for about half as much area
// again, so a long drag makes a few of them, and each step still shows exactly what it draws.
TEST_F(RunLoopBridge, AWindowGrownStepByStepByAnotherClientKeepsRoomAndShowsEachSize) {
    SharedImageCounter images;
    WindowProbe probe;
    int paints = 0;
    probe.onPaint = [&] {
        // A picture that tells the size it was drawn for: an image shown at another size, or
        // stale pixels beyond the window's edge, differ from the widget's own rendering.
        QPainter painter(&probe);
        painter.fillRect(probe.rect(), QColor(30, 60, 90));
        painter.setPen(QPen(Qt::yellow, 3));
        painter.drawLine(0, 0, probe.width() - 1, probe.height() - 1);
        painter.drawRect(probe.rect().adjusted(1, 1, -2, -2));
        ++paints;
    };
    ASSERT_NO_FATAL_FAILURE(showAndSettle(probe, 300, 200));
    if (images.made == 0) GTEST_SKIP() << "this display's backing stores use no shared memory";

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window window = static_cast<Window>(probe.winId());
    const int madeBefore = images.made;
    // The window is whole on the screen until the server says otherwise.
    XSelectInput(other, window, VisibilityChangeMask);
    int visibility = VisibilityUnobscured;
    int comparisons = 0;
    constexpr int kSteps = 40;
    for (int step = 1; step <= kSteps; ++step) {
        const int width = 300 + 8 * step, height = 200 + 5 * step;
        const int paintsBefore = paints;
        XResizeWindow(other, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(other);
        ASSERT_TRUE(uitest::spinUntil(
            [&] { return probe.width() == width && probe.height() == height && paints > paintsBefore; }, 5.0))
            << "step " << step;
        if (step % 10 != 0) continue;
        // The store has the window's size again once it painted.
        EXPECT_EQ(probe.backingStore()->size(), QSize(width, height)) << "step " << step;
        // What the server shows, while it says nothing covers the window (another test's window
        // may, with no window manager, and go on top again at any time): a look at the whole
        // window must find what it drew.
        const QImage drawn = probe.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        QPoint first(-1, -1);
        bool compared = false;
        for (int look = 0; look < 10 && (!compared || differing > 0); ++look) {
            probe.raise();
            uitest::spinFor(0.05);
            while (XPending(other) > 0) {
                XEvent notice;
                XNextEvent(other, &notice);
                if (notice.type == VisibilityNotify) visibility = notice.xvisibility.state;
            }
            if (visibility != VisibilityUnobscured) continue;
            const QImage shown =
                probe.screen()->grabWindow(probe.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), QSize(width, height)) << "step " << step;
            compared = true;
            differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (shown.pixel(x, y) != drawn.pixel(x, y) && differing++ == 0) first = QPoint(x, y);
        }
        if (compared) ++comparisons;
        EXPECT_EQ(differing, 0) << "step " << step << ": the window does not show what it drew at its size, from ("
                                << first.x() << ", " << first.y() << ")";
    }
    XCloseDisplay(other);
    EXPECT_GT(comparisons, 0) << "other windows covered this one at every look";
    // The window grew to 4.1 times its area: a new image at every step before, a handful now.
    EXPECT_LE(images.made - madeBefore, 5) << "shared images made over " << kSteps << " steps";
}

// A callback that asks a question in a modal dialog holds no routing while the dialog waits for the
// person: the stall detector says nothing of it.
TEST_F(RunLoopBridge, ACallbackWaitingInAModalDialogIsNoStall) {
    std::vector<std::string> reports;
    std::mutex mutex;
    {
        foundation::StallDetector detector(RunLoop::main(), 0.1, [&](const foundation::StallDetector::Report& r) {
            std::lock_guard lock(mutex);
            reports.push_back(r.line());
        });
        bool asked = false;
        RunLoop::main().post([&] {
            QDialog dialog;
            QTimer::singleShot(400, &dialog, [&] { dialog.reject(); });
            dialog.exec();
            asked = true;
        });
        ASSERT_TRUE(uitest::spinUntil([&] { return asked; }, 5.0));
        // A few turns of the watchdog after the dialog closed.
        uitest::spinUntil([] { return false; }, 0.2);
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(reports.empty()) << (reports.empty() ? std::string() : reports.front());
}

// Qt's own event handling holds routing as a turn of the loop does: a Qt timer's slot that holds
// the thread is reported as the windows' event handling.
TEST_F(RunLoopBridge, QtsOwnEventHandlingThatHoldsTheThreadIsReported) {
    std::vector<foundation::StallDetector::Report> reports;
    std::mutex mutex;
    {
        foundation::StallDetector detector(RunLoop::main(), 0.1, [&](const foundation::StallDetector::Report& r) {
            std::lock_guard lock(mutex);
            reports.push_back(r);
        });
        bool held = false;
        QTimer::singleShot(0, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            held = true;
        });
        ASSERT_TRUE(uitest::spinUntil([&] { return held; }, 5.0));
        uitest::spinUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !reports.empty();
            },
            2.0);
    }
    std::lock_guard lock(mutex);
    ASSERT_FALSE(reports.empty()) << "Qt's hold was not seen";
    EXPECT_EQ(reports.front().kind, foundation::StallDetector::kWindowsKind) << reports.front().line();
    EXPECT_GE(reports.front().seconds, 0.3) << reports.front().line();
}

}  // namespace
