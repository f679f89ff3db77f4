// How long routing waits while the key and mouse outputs post to an X server that does not take
// their events, against the same run while it does:
//
//   desktop_wait_bench [--program PATH] [--seconds S] [--windows] [--still] [--property-mb M]
//
// A headless Quorbital (with --windows, the windowed program showing the document's window) runs
// on an Xvfb server of the benchmark's own, with one document: "/x"
// routes its float (the message's sequence number) to a receiver on the loopback; "/t" is a key
// output (T), "/combo" a key combination (Control+Shift+T), "/click" the left button, "/mx" an
// absolute move. A sender puts "/x" in at 1,000 messages a second and fires each of the outputs
// every 10 ms (with --still it fires none of them: the route alone, as in a document whose
// outputs nobody plays); the receiver takes each message's arrival time from the kernel. The
// phases, each S seconds (1.5 by default):
//
//   plain    the server takes everything: the baseline.
//   grab     another client holds a server grab (XGrabServer) for the whole phase, as screenshot
//            and magnifier tools do for a moment.
//   busy     another client writes a property of M MB (100 by default) on a window of its own,
//            in the largest requests the server takes, as a program that keeps the server busy
//            does; the phase lasts S or the writing, whichever is longer.
//   silent   the server is gone and something listens on the display's socket without ever
//            answering; the phase lasts S + 2 s, so that the program tries the display again.
//            Not with --windows: the windows end with their display.
//
// "value" lines give each phase's longest wait of a routed message and its median, in
// milliseconds, and the messages that never came; "ratio" lines the longest wait of each phase
// over the baseline's. Not a test: run it by hand on a release build (the figures of a shared or
// busy machine are noisy).

#include "BenchChild.h"
#include "BenchSockets.h"
#include "BenchStampedReceiver.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventSource.h"
#include "controllers/QRBMouseEventSource.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/EngineClasses.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "platform/PlatformBackends.h"

#include "platform/desktop/SilentDisplay.h"
#include "platform/desktop/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

uint64_t nowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

std::string writeDocument(const std::string& path, long port, long receiverPort) {
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(port);
    manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiverPort));
    manager->setDefaultTargetIndex(0);
    const QRBPresetPtr& preset = manager->presetManager()->currentPreset();
    auto add = [&](const char* address, QRBEventSourcePtr source) {
        auto context = QRBContext::create(address, manager);
        preset->addObject(context);
        context->setEventSource(std::move(source));
    };
    add("/t", std::make_shared<QRBKeyEventSource>(17));
    auto combo = std::make_shared<QRBKeyComboEventSource>();
    combo->setKeyCombo({0x40000 | 0x20000, 17});  // Control+Shift+T
    add("/combo", combo);
    add("/click", QRBMouseEventSource::mouseEventSourceOfType(QRBMouseEventSource::kLeftButton, "Left Button"));
    add("/mx", QRBMouseEventSource::mouseEventSourceOfType(QRBMouseEventSource::kAbsoluteMoveX, "Absolute Move X"));
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    route->setRewriteAddress(std::string("/routed"));
    manager->insertObject(route, manager->countOfOscRoutes());
    add("/x", route);
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
    document.close();
    return path;
}

struct Phase {
    std::string name;
    std::vector<double> waitsMs;
    size_t sent = 0;
};

class Measure {
public:
    Measure(long port, bool fireOutputs)
        : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str())), fireOutputs_(fireOutputs) {}
    ~Measure() { lo_address_free(address_); }

    void arrived(lo_message message, uint64_t at) {
        if (lo_message_get_argc(message) < 1 || lo_message_get_types(message)[0] != 'f') return;
        const auto seq = size_t(lo_message_get_argv(message)[0]->f);
        std::lock_guard lock(mutex_);
        if (seq < sentAt_.size() && sentAt_[seq] != 0 && !arrived_[seq]) {
            arrived_[seq] = true;
            waits_[seq] = double(at - sentAt_[seq]) / 1e6;
        }
    }

    // Sends "/x" at 1,000 a second and, unless still, fires the outputs every 10 ms, for `seconds`;
    // answers the sequence numbers used.
    std::pair<size_t, size_t> run(double seconds) {
        const size_t first = next_;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        auto due = start;
        bool down = false;
        while (Clock::now() < end) {
            std::this_thread::sleep_until(due);
            due += std::chrono::milliseconds(1);
            const size_t seq = next_++;
            {
                std::lock_guard lock(mutex_);
                sentAt_.resize(seq + 1, 0);
                arrived_.resize(seq + 1, false);
                waits_.resize(seq + 1, 0);
                sentAt_[seq] = nowNs();
            }
            lo_send(address_, "/x", "f", float(seq));
            if (fireOutputs_ && seq % 10 == 0) {
                down = !down;
                const float value = down ? 1.0f : 0.0f;
                lo_send(address_, "/t", "f", value);
                lo_send(address_, "/combo", "f", value);
                lo_send(address_, "/click", "f", value);
                lo_send(address_, "/mx", "f", float((seq / 10) % 100) / 100.0f);
            }
        }
        return {first, next_};
    }

    // The waits of the messages [first, last), after the stragglers had `grace` seconds.
    Phase collect(const std::string& name, std::pair<size_t, size_t> range, double grace) {
        std::this_thread::sleep_for(std::chrono::duration<double>(grace));
        Phase phase{name, {}, range.second - range.first};
        std::lock_guard lock(mutex_);
        for (size_t seq = range.first; seq < range.second; ++seq)
            if (arrived_[seq]) phase.waitsMs.push_back(waits_[seq]);
        return phase;
    }

    // Sends as run() does, in slices, until `done` holds and `seconds` have passed.
    std::pair<size_t, size_t> runWhile(double seconds, const std::atomic<bool>& done) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        std::pair<size_t, size_t> range{next_, next_};
        while (!done.load() || Clock::now() < end) range.second = run(0.05).second;
        return range;
    }

    // Whether a message goes through now.
    bool routes(double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            const auto range = run(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(mutex_);
            for (size_t seq = range.first; seq < range.second; ++seq)
                if (arrived_[seq]) return true;
        }
        return false;
    }

private:
    lo_address address_;
    const bool fireOutputs_;
    std::mutex mutex_;
    size_t next_ = 0;
    std::vector<uint64_t> sentAt_;
    std::vector<bool> arrived_;
    std::vector<double> waits_;
};

// Writes a property of `megabytes` MB on a window of its own, in the largest requests the server
// takes; how long the server took, in seconds.
double writeLargeProperty(const std::string& display, size_t megabytes) {
    Display* writer = XOpenDisplay(display.c_str());
    if (!writer) return -1;
    const Window window = XCreateSimpleWindow(writer, DefaultRootWindow(writer), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(writer, "DESKTOP_WAIT_BENCH_LOAD", False);
    const long words = XExtendedMaxRequestSize(writer) > 0 ? XExtendedMaxRequestSize(writer) : XMaxRequestSize(writer);
    const size_t piece = std::min<size_t>(size_t(words) * 4 - 1024, size_t(8) << 20);
    const std::vector<unsigned char> bytes(piece, 'x');
    const auto start = Clock::now();
    for (size_t written = 0, total = megabytes << 20; written < total; written += piece)
        XChangeProperty(writer, window, property, XA_STRING, 8, written ? PropModeAppend : PropModeReplace,
                        bytes.data(), int(std::min(piece, total - written)));
    XSync(writer, False);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    XDestroyWindow(writer, window);
    XCloseDisplay(writer);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = QUORBITAL_PROGRAM;
    double seconds = 1.5;
    bool windows = false;
    bool still = false;
    size_t propertyMB = 100;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--program") && i + 1 < argc)
            program = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--windows"))
            windows = true;
        else if (!std::strcmp(argv[i], "--still"))
            still = true;
        else if (!std::strcmp(argv[i], "--property-mb") && i + 1 < argc)
            propertyMB = size_t(std::atol(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--program PATH] [--seconds S] [--windows] [--still] [--property-mb M]\n",
                         argv[0]);
            return 2;
        }
    }
    registerEngineClasses();
    platform::registerPlatformBackends();

    auto server = xvfbOnARareNumber();
    if (!server) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const int number = *server->number();
    const std::string home =
        std::filesystem::temp_directory_path() / ("desktop_wait_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    const long port = bench::freePort();
    Measure measure(port, !still);
    bench::StampedReceiver receiver(
        [&](const char* path, lo_message message, uint64_t at) {
            if (!std::strcmp(path, "/routed")) measure.arrived(message, at);
        },
        1 << 22);
    const std::string document = writeDocument(home + "/desktop.qrb3", port, receiver.port());
    auto environment = bench::homeEnvironment(home);
    environment.push_back("DISPLAY=" + *server->display());
    if (windows) environment.push_back("QT_QPA_PLATFORM=xcb");
    bench::Child child(windows ? std::vector<std::string>{program, document}
                               : std::vector<std::string>{program, "-headless", document},
                       home + "/quorbital.log", environment);
    if (!measure.routes(30)) {
        std::fprintf(stderr, "the program does not route:\n%s\n", child.output().c_str());
        return 1;
    }

    std::vector<Phase> phases;
    phases.push_back(measure.collect("plain", measure.run(seconds), 1.0));

    Display* grabber = XOpenDisplay(server->display()->c_str());
    if (!grabber) {
        std::fprintf(stderr, "a second client cannot connect\n");
        return 1;
    }
    XGrabServer(grabber);
    XSync(grabber, False);
    const auto grabbed = measure.run(seconds);
    XUngrabServer(grabber);
    XSync(grabber, False);
    XCloseDisplay(grabber);
    phases.push_back(measure.collect("grab", grabbed, 2.0));

    std::atomic<bool> written{false};
    double writing = 0;
    std::thread writer([&] {
        writing = writeLargeProperty(*server->display(), propertyMB);
        written = true;
    });
    const auto busy = measure.runWhile(seconds, written);
    writer.join();
    phases.push_back(measure.collect("busy", busy, 2.0));
    std::printf("value busy_writing_s %.2f\n", writing);

    // The windows would end with their display, not as a person ends them.
    if (windows) child.stop();
    server->stop(SIGKILL);
    server.reset();
    if (!windows) {
        SilentDisplay silent(number);
        if (!silent.listening()) {
            std::fprintf(stderr, "cannot listen on the display's socket\n");
            return 1;
        }
        phases.push_back(measure.collect("silent", measure.run(seconds + 2), 1.0));
    }

    const double baseline = bench::percentile(phases[0].waitsMs, 1.0);
    for (const auto& p : phases) {
        std::printf("value %s_longest_ms %.2f\n", p.name.c_str(), bench::percentile(p.waitsMs, 1.0));
        std::printf("value %s_median_ms %.3f\n", p.name.c_str(), bench::median(p.waitsMs));
        std::printf("value %s_lost %zu\n", p.name.c_str(), p.sent - p.waitsMs.size());
    }
    for (size_t i = 1; i < phases.size(); ++i)
        std::printf("ratio %s_over_plain_longest %.2f\n", phases[i].name.c_str(),
                    bench::percentile(phases[i].waitsMs, 1.0) / baseline);
    child.stop();
    std::filesystem::remove_all(home);
    return 0;
}
