#pragma once
// A watchdog for a run loop's thread: it notices a turn (one callback the loop dispatched, see
// RunLoopTurns) that lasts longer than a bound, and a run (turns back to back, and in the windows
// Qt's own event handling, without the thread waiting between) that does, and reports which
// callback held the loop, for how long, and how much of that time the loop's thread ran on a CPU,
// so that a loaded machine that left the thread waiting (a long turn in which it ran little) can
// be told from a callback that held the loop itself.
//
// The watchdog looks at the loop's marks a few times per bound; the loop's thread pays only for
// the marks. A report is made when the turn or run ends, and while it still runs once it has lasted
// kStillHeld, so that a loop that never comes back is told too (its whole length follows when it
// ends). Every hold is reported, but at most one line every reportInterval seconds for each
// callback (for each kind of run); the next line written says how many were not. The program's detector
// (startForMainLoop) logs its reports, through the log's writer, which never waits on standard
// error; when the environment names a file in QUORBITAL_STALL_REPORTS, each report is also appended
// there as one line, so that a whole test run's reports can be read afterwards.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

#include <pthread.h>

namespace foundation {

class RunLoop;

class StallDetector {
public:
    // Longer than this, a turn makes routing wait more than anyone at a show accepts.
    static constexpr double kBound = 0.1;
    // A turn still running after this long is reported before it ends.
    static constexpr double kStillHeld = 1.0;
    // At most one line this often for each callback.
    static constexpr double kReportInterval = 5.0;
    // What a report names as the kind of a run.
    static constexpr const char* kRunKind = "run of turns";
    static constexpr const char* kWindowsKind = "window event handling";
    static constexpr const char* kReportsVariable = "QUORBITAL_STALL_REPORTS";

    struct Report {
        std::string kind;       // "timer", "posted function", ..., kRunKind, kWindowsKind
        std::string callback;   // the callback's type, demangled: a lambda's names the function it is in
        double seconds = 0;     // how long the turn lasted (so far, when it still runs)
        double cpuSeconds = 0;  // how much of it the loop's thread ran
        bool stillRunning = false;
        size_t turns = 0;      // for a run: how many turns of the loop it held
        size_t unwritten = 0;  // reports of the same callback since the last line, not written
        // The line the log shows.
        std::string line() const;
    };
    using Reporter = std::function<void(const Report&)>;

    // Watches `loop`, whose callbacks run on the calling thread, and tells `reporter` (on the
    // watchdog's thread) of the turns and runs longer than `bound` seconds.
    StallDetector(RunLoop& loop, double bound = kBound, Reporter reporter = {},
                  double reportInterval = kReportInterval);
    // Stops the watchdog.
    ~StallDetector();
    StallDetector(const StallDetector&) = delete;
    StallDetector& operator=(const StallDetector&) = delete;

    // The program's detector on the main loop, started from the main thread (once; it lives as
    // long as the process). Its reports go to the log and to QUORBITAL_STALL_REPORTS's file.
    static void startForMainLoop();

    // The name of a callable's type as a report gives it.
    static std::string callbackName(const std::type_info& type);

private:
    void watch();

    std::shared_ptr<RunLoop> loop_;
    const double bound_;
    const double reportInterval_;
    Reporter reporter_;
    pthread_t loopThread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watchdog_;
};

}  // namespace foundation
