// What the main window with its message monitor shown and a live plot open costs the routing,
// in one run:
//
//   monitor_window_bench [--seconds N] [--rounds R] [--screenshot FILE.png]
//
// A document with one context, "/bench", routing its float unchanged to a receiver on the
// loopback, is opened in its window (in this process, on the X server of DISPLAY, or offscreen
// without one) with the monitor shown and recording both directions, and a live plot of the
// context open. Three figures:
//
//   responsiveness  10,000 messages a second arrive for N seconds while a 10 ms timer runs on the
//                   main loop; how late each firing comes is measured (p50, p99, max; the goal is
//                   a p99 under 50 ms), and the longest time between two frames the plot drew
//                   (the goal is under 0.1 s); every message must be routed, as through the
//                   headless program (the same flood after it).
//   bursts          1,000 and 5,000 messages sent back to back, to the window and to the headless
//                   program (quorbital -headless, a child process) in turns: how many of each
//                   burst were lost (the window should lose none the headless program keeps).
//   window work     1,000 messages a second arrive while the window of a document with 10,000
//                   contexts opens, its outline reloads, sorts by address and is filtered: the
//                   longest wait of a message sent during each of them (against the headless
//                   program's p99 at the same rate, below).
//   latency         1,000 messages a second, each carrying its sequence number, from the send to
//                   the routed message's arrival; the same through the headless program in the
//                   same run, in turns, R rounds each (3 unless given), and through the window
//                   with the monitor hidden. The ratio window / headless of the medians of the
//                   rounds' p50 and p99 (the goals are 1.2 and 1.5).
//
// Arrivals are the kernel's time stamps on the receiver's datagrams (the receiving thread shares
// this process with the window). Beside the flood and each latency run stands the longest time
// the machine kept a thread that only reads the clock from running: what it does to any thread.
//
// With --screenshot, the screen as the X server shows it halfway through the 10,000 a second
// flood is written to FILE.png.
//
// The figures come as "value <name> <figure>" lines, the ratios as "ratio <name> <value>".

#include "BenchChild.h"
#include "BenchRoutingDocument.h"
#include "BenchSockets.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/monitor/QRBMessageMonitor.h"
#include "core/osc/QRBTarget.h"
#include "document/EngineClasses.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/RunLoop.h"
#include "foundation/SortDescriptor.h"
#include "platform/PlatformBackends.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/main/QRBMonitorView.h"
#include "ui/plot/QRBLivePlotView.h"
#include "ui/plot/QRBLivePlotWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <lo/lo.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::kInputAddress;
using bench::kOutputAddress;
using bench::nowSeconds;
using bench::Receiver;
using bench::Sender;
using bench::writeDocument;

struct Latency {
    double p50 = NAN, p99 = NAN;
    size_t lost = 0;
    double machineStallMs = NAN;  // the longest the machine kept a clock-reading thread from running
};

// Waits (running `pump` meanwhile) until a probe comes through: the server may still be starting.
bool waitUntilRouting(Sender& sender, Receiver& receiver, const std::function<void()>& pump) {
    receiver.reset(1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        sender.probe(0.0f);
        const double until = nowSeconds() + 0.05;
        while (nowSeconds() < until) {
            pump();
            if (receiver.received() > 0) return true;
        }
    }
    return false;
}

Latency measureLatency(Sender& sender, Receiver& receiver, double seconds, const std::function<void()>& pump) {
    const size_t count = size_t(1000 * seconds);
    receiver.reset(count);
    bench::StallProbe stall;
    stall.start();
    sender.start(count, 1000.0);
    while (!sender.done()) pump();
    sender.join();
    Latency result;
    result.machineStallMs = stall.stopMs();
    const double until = nowSeconds() + 0.5;  // the last ones on their way
    while (nowSeconds() < until) pump();
    const std::vector<double> arrivals = receiver.arrivals();
    std::vector<double> latencies;
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(arrivals[i])) {
            ++result.lost;
            continue;
        }
        latencies.push_back((arrivals[i] - sender.sent()[i]) * 1000.0);
    }
    result.p50 = bench::percentile(latencies, 0.5);
    result.p99 = bench::percentile(latencies, 0.99);
    return result;
}

// A burst of `count` messages: how many did not come through (waiting, with `pump` running,
// until nothing more has come for 0.5 s).
size_t measureBurst(Sender& sender, Receiver& receiver, size_t count, const std::function<void()>& pump) {
    receiver.reset(count);
    sender.burst(count);
    size_t last = receiver.received();
    double quietSince = nowSeconds();
    const double giveUp = nowSeconds() + 10.0;
    while (nowSeconds() - quietSince < 0.5 && nowSeconds() < giveUp && last < count) {
        pump();
        if (receiver.received() != last) {
            last = receiver.received();
            quietSince = nowSeconds();
        }
    }
    const std::vector<double> arrivals = receiver.arrivals();
    return size_t(std::count_if(arrivals.begin(), arrivals.end(), [](double at) { return std::isnan(at); }));
}

// Times of the frames a window paints (any of its widgets).
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~FrameWatch() override { qApp->removeEventFilter(this); }
    std::vector<double> frames;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && window_ && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const double at = nowSeconds();
            // One frame however many of its widgets paint in it.
            if ((widget == window_ || window_->isAncestorOf(widget)) && (frames.empty() || at - frames.back() > 0.001))
                frames.push_back(at);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> window_;
};

double longestGap(const std::vector<double>& times, double from, double to) {
    double longest = 0, previous = from;
    for (double at : times) {
        if (at < from || at > to) continue;
        longest = std::max(longest, at - previous);
        previous = at;
    }
    return std::max(longest, to - previous);
}

// Times what the window's thread spends in each event it delivers from the Qt loop (outermost
// deliveries only): the longest of them are what a message arriving meanwhile waits for.
class TimedApplication : public QApplication {
public:
    // Paints (update requests) told apart: the document window's, and the others' (the plot's).
    static constexpr int kMainWindowPaint = 100001;
    static constexpr int kOtherWindowPaint = 100002;
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !timing_) return QApplication::notify(receiver, event);
        ++depth_;
        const double start = nowSeconds();
        int type = int(event->type());
        // Paints apart by window: the main window's and the plot's.
        if (event->type() == QEvent::UpdateRequest && receiver->isWidgetType())
            type = qobject_cast<QMainWindow*>(receiver) ? kMainWindowPaint : kOtherWindowPaint;
        const bool result = QApplication::notify(receiver, event);
        const double took = nowSeconds() - start;
        --depth_;
        auto& [count, total, longest] = byType_[type];
        ++count;
        total += took;
        longest = std::max(longest, took);
        return result;
    }
    void setTiming(bool on) {
        timing_ = on;
        if (on) byType_.clear();
    }
    // The event types with the longest single delivery.
    void print(const char* phase) const {
        std::vector<std::pair<int, std::tuple<size_t, double, double>>> rows(byType_.begin(), byType_.end());
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return std::get<2>(a.second) > std::get<2>(b.second); });
        for (size_t i = 0; i < rows.size() && i < 6; ++i)
            std::printf("value %s_event_type_%d count %zu total_ms %.1f longest_ms %.2f\n", phase, rows[i].first,
                        std::get<0>(rows[i].second), std::get<1>(rows[i].second) * 1000.0,
                        std::get<2>(rows[i].second) * 1000.0);
    }

private:
    int depth_ = 0;
    bool timing_ = false;
    std::map<int, std::tuple<size_t, double, double>> byType_;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    int rounds = 3;
    std::string screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(0.5, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            screenshot = argv[++i];
        else {
            std::fprintf(stderr, "usage: monitor_window_bench [--seconds N] [--rounds R] [--screenshot FILE.png]\n");
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    registerEngineClasses();
    platform::registerPlatformBackends();

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("monitor_window_bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::vector<std::string> home = bench::homeEnvironment(folder + "/home");
    for (const std::string& entry : home) putenv(const_cast<char*>(entry.c_str()));
    std::filesystem::permissions(folder + "/home/runtime", std::filesystem::perms::owner_all);

    TimedApplication application(argc, argv);
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    // Runs the Qt event loop as the program does (blocking until something happens) for a few
    // milliseconds: the waits below call it until what they wait for has happened.
    auto pump = [] {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    };
    auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

    Receiver receiver;
    const long windowPort = bench::freePort();
    const std::string windowDocument = folder + "/window.qrb3";
    writeDocument(windowDocument, windowPort, receiver.port());
    const long headlessPort = bench::freePort();
    const std::string headlessDocument = folder + "/headless.qrb3";
    writeDocument(headlessDocument, headlessPort, receiver.port());

    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler({});
    const std::vector<QRBDocumentPtr> opened = documents.openPaths({windowDocument});
    if (opened.empty()) {
        std::fprintf(stderr, "the document did not open\n");
        return 1;
    }
    auto controller = QRBApplicationDocuments::mainWindowOf(opened[0]);
    if (!controller) {
        std::fprintf(stderr, "the document has no window\n");
        return 1;
    }
    controller->setMessageMonitorVisible(true);
    Sender windowSender(windowPort);
    if (!waitUntilRouting(windowSender, receiver, pump)) {
        std::fprintf(stderr, "the window's document does not route\n");
        return 1;
    }
    // The plot once the context knows its type (from the first message).
    auto plot = std::make_shared<QRBLivePlotWindowController>();
    const QRBActionPtr plotted =
        opened[0]->oscManager()->presetManager()->currentPreset()->contextWithName(kInputAddress);
    if (!controller->mainToolbar() || !plotted) {
        std::fprintf(stderr, "the document has no toolbar or no context to plot\n");
        return 1;
    }
    controller->mainToolbar()->showLiveMonitorForItem(plot, plotted, false);
    std::printf("value plot_window_shown %d opengl %d\n", plot->window() && plot->window()->isVisible() ? 1 : 0,
                plot->window() && plot->window()->panel()->glView() ? 1 : 0);
    FrameWatch plotFrames(plot->window());

    bench::Child headless({QUORBITAL_PROGRAM, "-headless", headlessDocument}, folder + "/headless.log", home);
    Sender headlessSender(headlessPort);
    if (!waitUntilRouting(headlessSender, receiver, idle)) {
        std::fprintf(stderr, "the headless program does not route:\n%s\n", headless.output().c_str());
        return 1;
    }

    // ---- responsiveness at 10,000 messages a second
    {
        std::vector<double> lateness;
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 last = -1;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = elapsed.nsecsElapsed();
            if (last >= 0) lateness.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
            last = now;
        });
        const size_t count = size_t(10000 * seconds);
        // Sequence numbers 0 to count go to the window, count to 2 count to the headless program.
        receiver.reset(2 * count);
        const auto routed = [&](size_t from) {
            const std::vector<double> arrivals = receiver.arrivals();
            return size_t(std::count_if(arrivals.begin() + long(from), arrivals.begin() + long(from + count),
                                        [](double at) { return !std::isnan(at); }));
        };
        bench::StallProbe stall;
        stall.start();
        const double floodStart = nowSeconds();
        windowSender.start(count, 10000.0);
        timer.start();
        application.setTiming(true);
        bool shot = screenshot.empty();
        while (!windowSender.done()) {
            pump();
            if (!shot && nowSeconds() - floodStart > seconds / 2) {
                shot = true;
                if (QScreen* screen = QGuiApplication::primaryScreen())
                    screen->grabWindow(0).save(QString::fromStdString(screenshot));
            }
        }
        windowSender.join();
        const double machineStall = stall.stopMs();
        application.setTiming(false);
        timer.stop();
        application.print("window_flood");
        std::printf("value window_flood_longest_time_between_plot_frames_s %.3f (frames %zu)\n",
                    longestGap(plotFrames.frames, floodStart, nowSeconds()), plotFrames.frames.size());
        std::printf("value window_flood_machine_stall_ms %.1f\n", machineStall);
        const size_t received = routed(0);
        std::printf("value window_timer_lateness_p50_ms %.3f\n", bench::percentile(lateness, 0.5));
        std::printf("value window_timer_lateness_p99_ms %.3f\n", bench::percentile(lateness, 0.99));
        std::printf("value window_timer_lateness_max_ms %.3f\n",
                    lateness.empty() ? NAN : *std::max_element(lateness.begin(), lateness.end()));
        std::printf("value window_flood_sent %zu\n", count);
        std::printf("value window_flood_routed_by_end %zu\n", received);
        auto monitor = controller->messageMonitorController();
        std::printf("value window_monitor_refreshes %zu\n", monitor ? monitor->refreshCount() : size_t(0));
        const double until = nowSeconds() + 1.0;
        while (nowSeconds() < until) pump();
        std::printf("value window_flood_routed_a_second_later %zu\n", routed(0));
        // The same flood through the headless program, for what the machine allows.
        headlessSender.start(count, 10000.0, count);
        while (!headlessSender.done()) pump();
        headlessSender.join();
        std::printf("value headless_flood_routed_by_end %zu\n", routed(count));
        const double headlessUntil = nowSeconds() + 1.0;
        while (nowSeconds() < headlessUntil) pump();
        std::printf("value headless_flood_routed_a_second_later %zu\n", routed(count));
    }

    // ---- bursts, window and headless in turns
    for (size_t count : {size_t(1000), size_t(5000)}) {
        std::vector<double> lostWindow, lostHeadless;
        for (int round = 0; round < rounds; ++round) {
            lostHeadless.push_back(double(measureBurst(headlessSender, receiver, count, pump)));
            lostWindow.push_back(double(measureBurst(windowSender, receiver, count, pump)));
            std::printf("value round%d_burst_%zu_lost headless %.0f window %.0f\n", round, count, lostHeadless.back(),
                        lostWindow.back());
        }
        std::printf("value burst_%zu_lost_median headless %.0f window %.0f\n", count, bench::median(lostHeadless),
                    bench::median(lostWindow));
    }

    // ---- window work on a large document while messages arrive at 1,000 a second
    std::vector<std::pair<std::string, std::pair<double, double>>> steps;  // name, [from, to]
    {
        const std::string bigDocument = folder + "/big.qrb3";
        writeDocument(bigDocument, bench::freePort(), receiver.port(), 10000);
        // Enough for every step on a slow machine; the sender's rest is waited for after them.
        const size_t count = 20000;
        receiver.reset(count);
        windowSender.start(count, 1000.0);
        const auto step = [&](const char* name, const std::function<void()>& work) {
            const double idleUntil = nowSeconds() + 0.3;
            while (nowSeconds() < idleUntil) pump();
            const double from = nowSeconds();
            work();
            // What the work left for the loop (layout, the first paint) belongs to it too.
            const double settleUntil = nowSeconds() + 0.2;
            while (nowSeconds() < settleUntil) pump();
            steps.push_back({name, {from, nowSeconds()}});
        };
        std::shared_ptr<MainWindowController> big;
        step("open", [&] {
            const std::vector<QRBDocumentPtr> more = documents.openPaths({bigDocument});
            if (!more.empty()) big = QRBApplicationDocuments::mainWindowOf(more[0]);
        });
        if (big) {
            step("reload", [&] { big->reloadData(); });
            step("sort", [&] {
                big->dataSource().setSortDescriptors({foundation::SortDescriptor::create("address", false)});
                big->reloadData();
            });
            step("filter", [&] {
                if (auto bar = big->filterBarController()) {
                    bar->searchField()->setText(QStringLiteral("/big/1"));
                    bar->selectFilter(bar->searchField());
                }
            });
            step("unfilter", [&] {
                if (auto bar = big->filterBarController()) {
                    bar->searchField()->setText(QString());
                    bar->selectFilter(bar->searchField());
                }
            });
            step("close", [&] { big->close(); });
        }
        while (!windowSender.done()) pump();
        windowSender.join();
        const double until = nowSeconds() + 0.5;
        while (nowSeconds() < until) pump();
        const std::vector<double> arrivals = receiver.arrivals();
        size_t lost = 0;
        for (const auto& [name, span] : steps) {
            double longest = 0;
            for (size_t i = 0; i < count; ++i) {
                const double sent = windowSender.sent()[i];
                if (sent < span.first || sent > span.second) continue;
                if (std::isnan(arrivals[i])) continue;
                longest = std::max(longest, (arrivals[i] - sent) * 1000.0);
            }
            std::printf("value window_work_%s_s %.3f longest_wait_ms %.3f\n", name.c_str(), span.second - span.first,
                        longest);
        }
        for (double at : arrivals) lost += std::isnan(at) ? 1 : 0;
        std::printf("value window_work_lost %zu of %zu\n", lost, count);
        if (!big) std::printf("value window_work_big_document_did_not_open 1\n");
    }

    // ---- routing latency at 1,000 messages a second, window and headless in turns
    // The window with its monitor hidden too, to tell the monitor's share from the window's.
    std::vector<double> windowP50, windowP99, headlessP50, headlessP99, hiddenP50, hiddenP99;
    for (int round = 0; round < rounds; ++round) {
        const Latency h = measureLatency(headlessSender, receiver, seconds, pump);  // the window idles
        application.setTiming(true);
        const Latency w = measureLatency(windowSender, receiver, seconds, pump);
        application.setTiming(false);
        if (round == 0) application.print("window_latency");
        controller->setMessageMonitorVisible(false);
        const Latency n = measureLatency(windowSender, receiver, seconds, pump);
        controller->setMessageMonitorVisible(true);
        std::printf("value round%d_headless_latency_p50_ms %.3f p99 %.3f lost %zu | machine_stall_ms %.1f\n", round,
                    h.p50, h.p99, h.lost, h.machineStallMs);
        std::printf("value round%d_window_latency_p50_ms %.3f p99 %.3f lost %zu | machine_stall_ms %.1f\n", round,
                    w.p50, w.p99, w.lost, w.machineStallMs);
        std::printf(
            "value round%d_window_monitor_hidden_latency_p50_ms %.3f p99 %.3f lost %zu | machine_stall_ms %.1f\n",
            round, n.p50, n.p99, n.lost, n.machineStallMs);
        headlessP50.push_back(h.p50);
        headlessP99.push_back(h.p99);
        windowP50.push_back(w.p50);
        windowP99.push_back(w.p99);
        hiddenP50.push_back(n.p50);
        hiddenP99.push_back(n.p99);
    }
    std::printf("value window_monitor_hidden_latency_p50_ms %.3f\nvalue window_monitor_hidden_latency_p99_ms %.3f\n",
                bench::median(hiddenP50), bench::median(hiddenP99));
    const double wp50 = bench::median(windowP50), hp50 = bench::median(headlessP50);
    const double wp99 = bench::median(windowP99), hp99 = bench::median(headlessP99);
    std::printf("value window_latency_p50_ms %.3f\nvalue headless_latency_p50_ms %.3f\n", wp50, hp50);
    std::printf("value window_latency_p99_ms %.3f\nvalue headless_latency_p99_ms %.3f\n", wp99, hp99);
    std::printf("ratio latency_p50_window_over_headless %.3f\n", wp50 / hp50);
    std::printf("ratio latency_p99_window_over_headless %.3f\n", wp99 / hp99);

    controller->close();
    for (const QRBDocumentPtr& document : opened) document->close();
    headless.stop();
    std::filesystem::remove_all(folder);
    return 0;
}
