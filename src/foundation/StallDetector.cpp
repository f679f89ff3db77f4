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
#include <set>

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
    const char* article =
        !kind.empty() && std::string_view("aeiou").find(kind[0]) != std::string_view::npos ? "an" : "a";
    if (stillRunning)
        return format("Stall: %s %s has held the run loop for %.2f s so far, of which its thread ran %.2f s: %s",
                      article, kind.c_str(), seconds, cpuSeconds, callback.c_str());
    return format("Stall: %s %s held the run loop for %.2f s, of which its thread ran %.2f s: %s", article,
                  kind.c_str(), seconds, cpuSeconds, callback.c_str());
}

std::string StallDetector::callbackName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

StallDetector::StallDetector(RunLoop& loop, double bound, Reporter reporter)
    : loop_(loop.shared_from_this()), bound_(bound), reporter_(std::move(reporter)), loopThread_(pthread_self()) {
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

void StallDetector::watch() {
    clockid_t cpuClock{};
    const bool haveCpu = pthread_getcpuclockid(loopThread_, &cpuClock) == 0;
    RunLoopTurns& turns = loop_->turns();
    // Several looks per bound: a turn's length is known to within one period.
    const auto period = std::chrono::duration<double>(bound_ / 4);
    std::set<std::string> reported;  // kind and callback of what was reported

    uint64_t current = 0;  // the running turn last seen, or 0
    double beforeFirst = 0, firstSeen = 0, lastSeen = 0, cpuAtFirst = 0;
    bool currentReported = false;
    RunLoopTurns::Snapshot seen;
    double previousLook = monotonicNow();
    // Looks in a row that found the loop waiting since the same turn: after a second of them the
    // watchdog sleeps until the next turn begins, so that an idle program does not wake up.
    uint64_t idleSince = 0;
    int idleLooks = 0;
    const int idleLooksBeforeSleep = std::max(1, int(1.0 / (bound_ / 4)));

    auto report = [&](double seconds, bool stillRunning) {
        currentReported = true;
        Report r;
        r.kind = seen.kind ? seen.kind : "callback";
        r.callback = seen.callback ? callbackName(*seen.callback) : "(unknown)";
        if (!reported.insert(r.kind + '\x1f' + r.callback).second) return;
        r.seconds = seconds;
        r.stillRunning = stillRunning;
        r.cpuSeconds = cpuSeconds(haveCpu, cpuClock) - cpuAtFirst;
        if (reporter_) reporter_(r);
    };

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (wake_.wait_for(lock, period, [&] { return stopping_; })) return;
        lock.unlock();
        const double now = monotonicNow();
        const RunLoopTurns::Snapshot snapshot = turns.read();
        if (current != 0 && snapshot.turn != current) {
            // It ended between the last look that saw it and this one, and began between the look
            // before the first that saw it and that one: the middle of the two spans.
            const double seconds = ((lastSeen - firstSeen) + (now - beforeFirst)) / 2;
            if (!currentReported && seconds > bound_) report(seconds, false);
            current = 0;
        }
        if (snapshot.running()) {
            if (snapshot.turn != current) {
                current = snapshot.turn;
                beforeFirst = previousLook;
                firstSeen = now;
                cpuAtFirst = cpuSeconds(haveCpu, cpuClock);
                currentReported = false;
            }
            lastSeen = now;
            seen = snapshot;
            if (!currentReported && now - firstSeen >= kStillHeld) report(now - beforeFirst, true);
            idleLooks = 0;
        } else if (snapshot.turn == idleSince && ++idleLooks >= idleLooksBeforeSleep) {
            turns.park(snapshot.turn, [&] {
                std::lock_guard<std::mutex> stopLock(mutex_);
                return stopping_;
            });
            idleLooks = 0;
            // A turn that woke it began a moment ago.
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
