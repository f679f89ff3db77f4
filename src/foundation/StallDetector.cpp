#include "foundation/StallDetector.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

namespace foundation {

namespace {

double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time the loop's thread has used so far; 0 when it cannot be read.
double cpuSeconds(bool available, clockid_t clock) {
    timespec ts{};
    if (!available || clock_gettime(clock, &ts) != 0) return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Appends `line` to the file named by the environment: one write with O_APPEND, so that the
// reports of programs that run at once (a parallel test run) stay whole lines.
void appendToReportsFile(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string entry = format("%s[%d] %s\n", program_invocation_short_name, int(::getpid()), line.c_str());
    ssize_t written;
    do {
        written = ::write(fd, entry.data(), entry.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
}

}  // namespace

std::string StallDetector::Report::line() const {
    std::string what;
    if (kind == kRunKind) {
        what = format("%zu turns back to back, with no wait between,", turns);
    } else if (kind == kWindowsKind) {
        what = "the windows' event handling";
    } else {
        const char* article =
            !kind.empty() && std::string_view("aeiou").find(kind[0]) != std::string_view::npos ? "an" : "a";
        what = format("%s %s", article, kind.c_str());
    }
    std::string text = stillRunning
                           ? format("Stall: %s has held the run loop for %.2f s so far, of which its thread ran %.2f s",
                                    what.c_str(), seconds, cpuSeconds)
                           : format("Stall: %s held the run loop for %.2f s, of which its thread ran %.2f s",
                                    what.c_str(), seconds, cpuSeconds);
    if (!callback.empty()) text += (kind == kRunKind ? ", the last of them " : ": ") + callback;
    if (unwritten > 0) text += format(" (and %zu more like it since the last line)", unwritten);
    return text;
}

std::string StallDetector::callbackName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

StallDetector::StallDetector(RunLoop& loop, double bound, Reporter reporter, double reportInterval)
    : loop_(loop.shared_from_this()),
      bound_(bound),
      reportInterval_(reportInterval),
      reporter_(std::move(reporter)),
      loopThread_(pthread_self()) {
    // The watchdog takes no signals: they stay for the threads that handle them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    watchdog_ = std::thread([this] { watch(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

StallDetector::~StallDetector() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    loop_->turns().unpark();
    watchdog_.join();
}

namespace {

// Something the watchdog follows from look to look: a turn, or a run of them.
struct Hold {
    uint64_t number = 0;  // the turn's or run's number while it is followed, else 0
    double beforeFirst = 0, firstSeen = 0, lastSeen = 0, cpuAtFirst = 0;
    bool stillReported = false;  // its "so far" report was made
    bool stillWritten = false;   // and written: its whole length is written too

    void begin(uint64_t n, double previousLook, double now, double cpu) {
        *this = Hold{};
        number = n;
        beforeFirst = previousLook;
        firstSeen = lastSeen = now;
        cpuAtFirst = cpu;
    }
    // It ended between the last look that saw it and `now`, and began between the look before the
    // first that saw it and that one: the middle of the two spans.
    double length(double now) const { return ((lastSeen - firstSeen) + (now - beforeFirst)) / 2; }
};

}  // namespace

void StallDetector::watch() {
    clockid_t cpuClock{};
    const bool haveCpu = pthread_getcpuclockid(loopThread_, &cpuClock) == 0;
    RunLoopTurns& turns = loop_->turns();
    // Several looks per bound: a turn's length is known to within one period.
    const auto period = std::chrono::duration<double>(bound_ / 4);

    // The lines written for each callback (each kind of run): when last, and how many since not.
    struct Written {
        double last = -std::numeric_limits<double>::infinity();
        size_t unwritten = 0;
    };
    std::map<std::string, Written> written;
    // Answers whether the report was written.
    auto deliver = [&](Report r, bool whole) {
        Written& w = written[r.kind + '\x1f' + r.callback];
        const double now = monotonicNow();
        if (!whole && now - w.last < reportInterval_) {
            ++w.unwritten;
            return false;
        }
        r.unwritten = w.unwritten;
        w.unwritten = 0;
        w.last = now;
        if (reporter_) reporter_(r);
        return true;
    };

    Hold turn, run;
    RunLoopTurns::Snapshot seen;  // the last turn seen running
    // Of the current run: the time its long turns took (reported for themselves), how many looks saw
    // it and how many of them saw a turn of the loop's, and the turn it began at.
    double runInLongTurns = 0;
    size_t runLooks = 0, runLooksInTurns = 0;
    uint64_t runFirstTurn = 0, runLastTurn = 0;
    double previousLook = monotonicNow();
    // Looks in a row that found the loop waiting since the same turn: after a second of them the
    // watchdog sleeps until the next turn or run begins, so that an idle program does not wake up.
    uint64_t idleSince = 0;
    int idleLooks = 0;
    const int idleLooksBeforeSleep = std::max(1, int(1.0 / (bound_ / 4)));

    auto turnReport = [&](double seconds, bool stillRunning) {
        Report r;
        r.kind = seen.kind ? seen.kind : "callback";
        r.callback = seen.callback ? callbackName(*seen.callback) : "(unknown)";
        r.seconds = seconds;
        r.stillRunning = stillRunning;
        r.cpuSeconds = cpuSeconds(haveCpu, cpuClock) - turn.cpuAtFirst;
        return r;
    };
    auto runReport = [&](double seconds, bool stillRunning) {
        Report r;
        // A run in which the looks mostly found no turn of the loop's running was the host loop's
        // own work: in the windows, Qt's event handling.
        const bool host = runLooksInTurns * 2 < runLooks;
        r.kind = host ? kWindowsKind : kRunKind;
        if (!host && seen.callback) r.callback = callbackName(*seen.callback);
        r.turns = size_t((runLastTurn - runFirstTurn + 1) / 2);
        r.seconds = seconds;
        r.stillRunning = stillRunning;
        r.cpuSeconds = cpuSeconds(haveCpu, cpuClock) - run.cpuAtFirst;
        return r;
    };

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (wake_.wait_for(lock, period, [&] { return stopping_; })) return;
        lock.unlock();
        const double now = monotonicNow();
        const RunLoopTurns::Snapshot snapshot = turns.read();

        if (turn.number != 0 && snapshot.turn != turn.number) {
            const double seconds = turn.length(now);
            if (seconds > bound_) {
                deliver(turnReport(seconds, false), turn.stillWritten);
                if (run.number != 0) runInLongTurns += seconds;
            }
            turn.number = 0;
        }
        if (run.number != 0 && snapshot.run != run.number) {
            const double seconds = run.length(now);
            if (seconds - runInLongTurns > bound_) deliver(runReport(seconds, false), run.stillWritten);
            run.number = 0;
        }

        if (snapshot.working()) {
            if (snapshot.run != run.number) {
                run.begin(snapshot.run, previousLook, now, cpuSeconds(haveCpu, cpuClock));
                runInLongTurns = 0;
                runLooks = runLooksInTurns = 0;
                runFirstTurn = runLastTurn = snapshot.turn;
            }
            run.lastSeen = now;
            ++runLooks;
            if (snapshot.running()) ++runLooksInTurns;
            runLastTurn = snapshot.turn;
        }
        if (snapshot.running()) {
            if (snapshot.turn != turn.number)
                turn.begin(snapshot.turn, previousLook, now, cpuSeconds(haveCpu, cpuClock));
            turn.lastSeen = now;
            seen = snapshot;
            if (!turn.stillReported && now - turn.firstSeen >= kStillHeld) {
                turn.stillReported = true;
                turn.stillWritten = deliver(turnReport(turn.length(now), true), false);
            }
        }
        if (run.number != 0 && !run.stillReported) {
            // What of the run so far no long turn holds.
            const double currentTurn = snapshot.running() ? now - turn.firstSeen : 0;
            if (now - run.firstSeen - runInLongTurns - (currentTurn > bound_ ? currentTurn : 0) >= kStillHeld) {
                run.stillReported = true;
                run.stillWritten = deliver(runReport(run.length(now), true), false);
            }
        }

        if (snapshot.running() || snapshot.working()) {
            idleLooks = 0;
        } else if (snapshot.turn == idleSince && ++idleLooks >= idleLooksBeforeSleep) {
            turns.park(snapshot, [&] {
                std::lock_guard<std::mutex> stopLock(mutex_);
                return stopping_;
            });
            idleLooks = 0;
            // A turn or run that woke it began a moment ago.
            previousLook = monotonicNow();
            lock.lock();
            continue;
        } else if (snapshot.turn != idleSince) {
            idleSince = snapshot.turn;
            idleLooks = 1;
        }
        previousLook = now;
        lock.lock();
    }
}

void StallDetector::startForMainLoop() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* file = std::getenv(kReportsVariable);
        std::string path = file ? file : "";
        // Never destroyed: it watches the main loop as long as the process runs.
        new StallDetector(RunLoop::main(), kBound, [path](const Report& report) {
            const std::string line = report.line();
            log(line);
            if (!path.empty()) appendToReportsFile(path, line);
        });
    });
}

}  // namespace foundation
