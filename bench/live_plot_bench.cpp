// What an open live plot costs the routing of its action: one context receives a float 1,000
// times a second for a few seconds, with no plot and with a plot window open on it, in alternating
// rounds of the same run. The routing cost is the time spent in the context's receive (scaling,
// firing, handing the value to the plot); the plot's own drawing happens between messages on the
// same thread and is reported apart, with the frames it drew (at most one per 0.03 s).
//
//   live_plot_bench [--seconds S] [--rounds N]
//
// Runs on the X display in DISPLAY (the plot then draws with OpenGL), else on Qt's offscreen
// platform (the plot shows its text form). Prints "value" lines, then "ratio" lines.

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBArg.h"
#include "core/osc/QRBOSCMessage.h"
#include "document/EngineClasses.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Date.h"
#include "foundation/UndoManager.h"
#include "ui/plot/QRBLivePlotView.h"
#include "ui/plot/QRBLivePlotWindowController.h"

#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double threadCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Round {
    double routingSeconds = 0;  // inside receive
    double threadSeconds = 0;   // everything the thread did, drawing included
    long messages = 0;
    size_t frames = 0;
    double wallSeconds = 0;
};

// One round: `seconds` at 1,000 messages a second, events processed between messages.
Round runRound(const QRBContextPtr& context, const QRBManagerPtr& manager, double seconds, QRBLivePlotView* view) {
    Round round;
    const size_t framesBefore = view ? view->drawnFrames() : 0;
    const double cpuBefore = threadCPUSeconds();
    const auto start = Clock::now();
    const long count = std::lround(seconds * 1000);
    for (long i = 0; i < count; ++i) {
        const auto due = start + std::chrono::microseconds(1000 * i);
        // Waits without spinning, so that the thread's time is the work done.
        while (Clock::now() < due) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::microseconds(200)));
        }
        const float value = static_cast<float>(0.5 + 0.5 * std::sin(i * 0.01));
        auto message = QRBOSCMessage::OSCMessageWithPath("/bench", {QRBArg::argWithFloatValue(value)});
        const auto before = Clock::now();
        context->receive(message, manager->oscInputEndpoint(), foundation::Date::now());
        round.routingSeconds += std::chrono::duration<double>(Clock::now() - before).count();
        ++round.messages;
    }
    QApplication::processEvents();
    round.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.threadSeconds = threadCPUSeconds() - cpuBefore;
    round.frames = view ? view->drawnFrames() - framesBefore : 0;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[++i]);
    }
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    registerEngineClasses();
    QApplication application(argc, argv);

    QRBDocument::setWindowControllerFactory(std::make_shared<QRBHeadlessWindowControllerFactory>());
    auto document = std::make_shared<QRBDocument>();
    document->makeWindowControllers();
    const QRBManagerPtr& manager = document->oscManager();
    document->undoManager()->disableUndoRegistration();
    const QRBPresetPtr preset = manager->presetManager()->currentPreset();
    QRBContextPtr context = QRBContext::create("/bench", manager);
    preset->addObject(context);
    context->receive(QRBOSCMessage::OSCMessageWithPath("/bench", {QRBArg::argWithFloatValue(0.5f)}),
                     manager->oscInputEndpoint(), foundation::Date::now());

    auto plot = std::make_shared<QRBLivePlotWindowController>();
    std::vector<Round> without, with;
    for (int r = 0; r < rounds; ++r) {
        // Alternating, so that whatever else the machine does falls on both.
        context->setLogger(nullptr);
        if (plot->window()) plot->window()->hide();
        without.push_back(runRound(context, manager, seconds, nullptr));
        plot->setAction(context);
        plot->showWindow(false);
        QApplication::processEvents();
        QRBLivePlotView* view = plot->window()->panel()->glView();
        with.push_back(runRound(context, manager, seconds, view));
        plot->stop();
    }
    const bool gl = plot->window()->panel()->glView() != nullptr;
    plot->close();

    const auto total = [](const std::vector<Round>& list, double Round::*field) {
        double sum = 0;
        for (const Round& round : list) sum += round.*field;
        return sum;
    };
    long messages = 0;
    for (const Round& round : without) messages += round.messages;
    const double routeWithout = total(without, &Round::routingSeconds) / messages * 1e9;
    const double routeWith = total(with, &Round::routingSeconds) / messages * 1e9;
    const double cpuWithout = total(without, &Round::threadSeconds) / total(without, &Round::wallSeconds);
    const double cpuWith = total(with, &Round::threadSeconds) / total(with, &Round::wallSeconds);
    size_t frames = 0;
    double plottedSeconds = 0, maxFrameRate = 0;
    for (const Round& round : with) {
        frames += round.frames;
        plottedSeconds += round.wallSeconds;
        maxFrameRate = std::max(maxFrameRate, round.frames / round.wallSeconds);
    }
    std::printf("value drawing %s\n", gl ? "opengl" : "text");
    std::printf("value messages_per_phase %ld\n", messages);
    std::printf("value routing_ns_per_message_without_plot %.1f\n", routeWithout);
    std::printf("value routing_ns_per_message_with_plot %.1f\n", routeWith);
    std::printf("value thread_cpu_share_without_plot %.4f\n", cpuWithout);
    std::printf("value thread_cpu_share_with_plot %.4f\n", cpuWith);
    std::printf("value plot_frames_per_second %.1f (max of a round %.1f, limit %.1f)\n", frames / plottedSeconds,
                maxFrameRate, 1.0 / QRBLivePlotRing::kFrameInterval);
    std::printf("ratio routing_with_plot/without %.3f (goal < 1.2)\n", routeWith / routeWithout);
    std::printf("ratio thread_cpu_with_plot/without %.3f (drawing included, for information)\n", cpuWith / cpuWithout);
    document->undoManager()->enableUndoRegistration();
    document->close();
    return 0;
}
