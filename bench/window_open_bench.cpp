// What opening the window of a large document costs the routing of a document already open, in
// one run:
//
//   window_open_bench [--rounds R] [--contexts N] [--rate M] [--screenshot FILE.png]
//
// A small document routing "/bench" to a receiver on the loopback is open in its window (in this
// process, on an Xvfb server of the benchmark's own); M messages a second (2,000 unless given)
// arrive for it while a document of N contexts (10,000 unless given) is opened in a window of its
// own. Per round:
//
//   window open     from the open's start: the longest gap between two routed messages of the
//                   stream (against the send interval), the same counted from a message's send
//                   when it was sent later than the previous one arrived (the held gap: what the
//                   routing made wait, not the sending thread's own stalls on a loaded machine),
//                   the longest wait of a message sent meanwhile, and the time until the new
//                   window first paints; beside it, the longest time the machine kept a thread
//                   that only reads the clock from running over the same span (what the machine
//                   does to any thread, apart from the program);
//   decode          reading the same document in this process without a window;
//   headless start  quorbital -headless with the same document, from the start of the process to
//                   its first routed message (what route_bench --only startup measures).
//
// Arrival times are the kernel's stamps on the receiver's datagrams: the receiving thread shares
// this process with the window, and its own waits for a processor are not the routing's.
//
// R rounds (3 unless given), the three in turns. With --screenshot, what the X server shows of
// the first round's new window is written to FILE.png, to see what was opened. The figures come as "value <name> <figure>"
// lines, the medians' ratios against the headless start as "ratio <name> <value>".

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
#include "platform/PlatformBackends.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// The first paint of any window other than `existing` after `armed` is set.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* existing) : existing_(existing) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    void arm() {
        at = NAN;
        armed_ = true;
    }
    double at = NAN;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->window() != existing_) {
                at = nowSeconds();
                armed_ = false;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> existing_;
    bool armed_ = false;
};

// An Xvfb server of the benchmark's own, on a display number no other server holds.
std::unique_ptr<bench::Child> startXvfb(const std::string& folder, std::string& display) {
    for (int number = 150 + int(getpid() % 40); number < 260; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
        display = ":" + std::to_string(number);
        auto server = std::make_unique<bench::Child>(
            std::vector<std::string>{"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
            folder + "/xvfb.log");
        const double until = nowSeconds() + 10.0;
        while (nowSeconds() < until && !std::filesystem::exists(socket))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::filesystem::exists(socket)) return server;
    }
    return nullptr;
}

struct Open {
    double longestGapMs = NAN, longestHeldMs = NAN, longestWaitMs = NAN, firstPaintMs = NAN, machineStallMs = NAN;
    size_t lost = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    size_t contexts = 10000;
    double rate = 2000.0;
    std::string screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--contexts") == 0 && i + 1 < argc)
            contexts = size_t(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::max(100.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            screenshot = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: window_open_bench [--rounds R] [--contexts N] [--rate M] [--screenshot FILE.png]\n");
            return 2;
        }
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("window_open_bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::vector<std::string> home = bench::homeEnvironment(folder + "/home");
    for (const std::string& entry : home) putenv(const_cast<char*>(entry.c_str()));
    std::filesystem::permissions(folder + "/home/runtime", std::filesystem::perms::owner_all);

    std::string display;
    std::unique_ptr<bench::Child> xvfb = startXvfb(folder, display);
    if (!xvfb) {
        std::fprintf(stderr, "no Xvfb server could be started\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");

    registerEngineClasses();
    platform::registerPlatformBackends();
    QApplication application(argc, argv);
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    // Runs the Qt event loop as the program does for a few milliseconds at a time.
    auto pump = [] {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    };
    auto pumpFor = [&](double seconds) {
        const double until = nowSeconds() + seconds;
        while (nowSeconds() < until) pump();
    };

    Receiver receiver;
    const long windowPort = bench::freePort();
    const std::string small = folder + "/small.qrb3";
    writeDocument(small, windowPort, receiver.port(), 0);
    // The large document twice, the same but for the port it listens on: the window opens one
    // while the headless program may still be letting go of the other's.
    const long bigWindowPort = bench::freePort();
    const std::string bigWindow = folder + "/big-window.qrb3";
    writeDocument(bigWindow, bigWindowPort, receiver.port(), contexts);
    const long bigHeadlessPort = bench::freePort();
    const std::string bigHeadless = folder + "/big-headless.qrb3";
    writeDocument(bigHeadless, bigHeadlessPort, receiver.port(), contexts);
    std::printf("value document_bytes %lld contexts %zu\n", (long long)std::filesystem::file_size(bigWindow), contexts);

    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler({});
    const std::vector<QRBDocumentPtr> opened = documents.openPaths({small});
    auto controller = opened.empty() ? nullptr : QRBApplicationDocuments::mainWindowOf(opened[0]);
    if (!controller || !controller->window()) {
        std::fprintf(stderr, "the small document's window did not open\n");
        return 1;
    }
    Sender stream(windowPort);
    {
        receiver.reset(0);
        const double until = nowSeconds() + 10.0;
        while (receiver.received() == 0 && nowSeconds() < until) {
            stream.probe();
            pumpFor(0.02);
        }
        if (receiver.received() == 0) {
            std::fprintf(stderr, "the small document does not route\n");
            return 1;
        }
    }
    FirstPaint firstPaint(controller->window());

    std::vector<double> gaps, helds, waits, paints, decodes, starts, stalls;
    bench::StallProbe stall;
    for (int round = 0; round < rounds; ++round) {
        // ---- the headless program's start with the same document
        double start = NAN;
        {
            receiver.reset(0);
            Sender probe(bigHeadlessPort);
            const double from = nowSeconds();
            bench::Child headless({QUORBITAL_PROGRAM, "-headless", bigHeadless}, folder + "/headless.log", home);
            const double until = from + 30.0;
            while (receiver.received() == 0 && nowSeconds() < until) {
                probe.probe();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (receiver.received() > 0) start = (nowSeconds() - from) * 1000.0;
            headless.stop();
        }
        // ---- reading it in this process, no window
        double decode = NAN;
        {
            const double from = nowSeconds();
            auto document = std::make_shared<QRBDocument>();
            document->readFromURL(bigHeadless, kQRBDocumentType);
            decode = (nowSeconds() - from) * 1000.0;
        }
        pumpFor(0.2);
        // ---- the window's open while the small document routes a steady stream
        Open result;
        {
            const size_t capacity = size_t(rate * 60.0);
            receiver.reset(capacity);
            stream.start(capacity, rate);
            pumpFor(0.3);
            firstPaint.arm();
            stall.start();
            const double from = nowSeconds();
            const std::vector<QRBDocumentPtr> big = documents.openPaths({bigWindow});
            const double giveUp = nowSeconds() + 30.0;
            while (std::isnan(firstPaint.at) && nowSeconds() < giveUp) pump();
            result.firstPaintMs = (firstPaint.at - from) * 1000.0;
            // What the open left for the loop after the first paint belongs to it too.
            pumpFor(0.3);
            const double to = nowSeconds();
            result.machineStallMs = stall.stopMs();
            stream.stop();
            pumpFor(0.3);
            const std::vector<double> arrivals = receiver.arrivals();
            const std::vector<double>& sent = stream.sent();
            // A gap counts from the later of the previous arrival and the message's send: the
            // sending thread, starved on a loaded machine, makes gaps of its own.
            double previous = from, longestGap = 0, longestHeld = 0, longestWait = 0;
            for (size_t i = 0; i < stream.count(); ++i) {
                if (sent[i] < from || sent[i] > to) continue;
                if (std::isnan(arrivals[i])) {
                    ++result.lost;
                    continue;
                }
                longestWait = std::max(longestWait, arrivals[i] - sent[i]);
                longestGap = std::max(longestGap, arrivals[i] - previous);
                longestHeld = std::max(longestHeld, arrivals[i] - std::max(previous, sent[i]));
                previous = std::max(previous, arrivals[i]);
            }
            result.longestGapMs = longestGap * 1000.0;
            result.longestHeldMs = longestHeld * 1000.0;
            result.longestWaitMs = longestWait * 1000.0;
            if (big.empty()) {
                std::fprintf(stderr, "the large document did not open\n");
                return 1;
            }
            if (round == 0 && !screenshot.empty())
                if (auto bigController = QRBApplicationDocuments::mainWindowOf(big[0]))
                    if (QWidget* window = bigController->window())
                        if (QScreen* screen = window->screen())
                            screen->grabWindow(window->winId()).save(QString::fromStdString(screenshot));
            big[0]->close();
            pumpFor(0.3);
        }
        std::printf(
            "value round%d window_open longest_routing_gap_ms %.1f held_gap_ms %.1f longest_wait_ms %.1f "
            "first_paint_ms %.1f lost %zu | machine_stall_ms %.1f | decode_ms %.1f | headless_start_ms %.1f\n",
            round, result.longestGapMs, result.longestHeldMs, result.longestWaitMs, result.firstPaintMs, result.lost,
            result.machineStallMs, decode, start);
        std::fflush(stdout);
        gaps.push_back(result.longestGapMs);
        helds.push_back(result.longestHeldMs);
        waits.push_back(result.longestWaitMs);
        stalls.push_back(result.machineStallMs);
        paints.push_back(result.firstPaintMs);
        decodes.push_back(decode);
        starts.push_back(start);
    }
    const double gap = bench::median(gaps), wait = bench::median(waits), paint = bench::median(paints);
    const double decode = bench::median(decodes), start = bench::median(starts);
    std::printf("value send_interval_ms %.2f\n", 1000.0 / rate);
    std::printf("value window_open_longest_routing_gap_ms %.1f\n", gap);
    std::printf("value window_open_longest_held_gap_ms %.1f (max over rounds %.1f)\n", bench::median(helds),
                *std::max_element(helds.begin(), helds.end()));
    std::printf("value window_open_longest_wait_ms %.1f\n", wait);
    std::printf("value machine_longest_stall_ms %.1f (max over rounds %.1f)\n", bench::median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("value window_open_first_paint_ms %.1f\n", paint);
    std::printf("value decode_in_process_ms %.1f\n", decode);
    std::printf("value headless_start_ms %.1f\n", start);
    std::printf("ratio routing_gap_over_headless_start %.2f\n", gap / start);
    std::printf("ratio first_paint_over_headless_start %.2f\n", paint / start);
    std::printf("ratio decode_over_headless_start %.2f\n", decode / start);

    // ---- the same from outside: the windowed program routes the stream, and a later start
    // hands it the large document (as a user opening it from the desktop would).
    {
        Receiver handedReceiver;
        const long programPort = bench::freePort();
        const std::string programSmall = folder + "/program-small.qrb3";
        writeDocument(programSmall, programPort, receiver.port(), 0);
        const long handedPort = bench::freePort();
        const std::string handedBig = folder + "/program-big.qrb3";
        writeDocument(handedBig, handedPort, handedReceiver.port(), contexts);
        const std::vector<std::string> environment = {home[0], home[1], "DISPLAY=" + display};
        std::vector<double> handedGaps, handedRouted;
        for (int round = 0; round < rounds; ++round) {
            // A program of its own each round: the large document it was handed stays open.
            bench::Child program({QUORBITAL_PROGRAM, programSmall}, folder + "/program.log", environment);
            Sender programStream(programPort);
            receiver.reset(0);
            for (int attempt = 0; attempt < 500 && receiver.received() == 0; ++attempt) {
                programStream.probe();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (receiver.received() == 0) {
                std::fprintf(stderr, "the windowed program does not route:\n%s\n", program.output().c_str());
                break;
            }
            const size_t capacity = size_t(rate * 60.0);
            receiver.reset(capacity);
            handedReceiver.reset(0);
            programStream.start(capacity, rate);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stall.start();
            const double from = nowSeconds();
            bench::Child later({QUORBITAL_PROGRAM, handedBig}, folder + "/later.log", environment);
            Sender probe(handedPort);
            double routedAt = NAN;
            while (nowSeconds() < from + 10.0) {
                probe.probe();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (handedReceiver.received() > 0) {
                    routedAt = nowSeconds();
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double to = nowSeconds();
            const double machineStall = stall.stopMs();
            programStream.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::vector<double> arrivals = receiver.arrivals();
            double previous = from, longest = 0;
            size_t lost = 0;
            for (size_t i = 0; i < programStream.count(); ++i) {
                const double sent = programStream.sent()[i];
                if (sent < from || sent > to) continue;
                if (std::isnan(arrivals[i])) {
                    ++lost;
                    continue;
                }
                longest = std::max(longest, arrivals[i] - previous);
                previous = std::max(previous, arrivals[i]);
            }
            std::printf(
                "value round%d handed_open longest_routing_gap_ms %.1f first_routed_ms %.1f lost %zu | "
                "machine_stall_ms "
                "%.1f\n",
                round, longest * 1000.0, (routedAt - from) * 1000.0, lost, machineStall);
            std::fflush(stdout);
            handedGaps.push_back(longest * 1000.0);
            handedRouted.push_back((routedAt - from) * 1000.0);
            program.stop();
        }
        std::printf("value handed_open_longest_routing_gap_ms %.1f\n", bench::median(handedGaps));
        std::printf("value handed_open_first_routed_ms %.1f\n", bench::median(handedRouted));
    }

    controller->close();
    for (const QRBDocumentPtr& document : opened) document->close();
    xvfb->stop();
    std::filesystem::remove_all(folder);
    return 0;
}
