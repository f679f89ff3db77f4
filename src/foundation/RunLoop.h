#pragma once
// The run loop of a thread: timers, delayed performs, signalled sources, functions posted from
// other threads and watched file descriptors, all dispatched on the loop's thread.
//
// All model work runs on the main thread's loop (RunLoop::main()). Other threads only wait, copy
// and hand over: they signal a source or post a function. The loop is built on one epoll
// descriptor that also holds an eventfd (wake-ups) and a timerfd (the next timer deadline), so a
// host event loop (the Qt interface) can watch fd() and call dispatchReady() when it is readable.
//
// Time comes from the loop's Clock. With a ManualClock, tests advance time and call
// dispatchReady() to fire due timers in virtual time; the timerfd is only armed with the system
// clock.
//
// Every method of RunLoop, Timer and RunLoopSource may be called from any thread; the callbacks
// run on the thread that runs the loop (one thread per loop). Callbacks may add, remove and
// invalidate anything, and may run the loop again (a nested run, as a modal wait does).
// An exception thrown by a callback is caught at the dispatch boundary and logged; the loop goes
// on.

#include "foundation/Clock.h"
#include "foundation/Identity.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace foundation {

class RunLoop;

// What a loop's thread runs now, for a watchdog on another thread (StallDetector): every callback
// the loop dispatches (a timer, a delayed perform, a source, a posted function, a descriptor's
// callback) is a turn. The loop's thread marks each with a few relaxed stores, no lock and no
// allocation, since it does so for every message routed; the watchdog reads the marks as they are.
class RunLoopTurns {
public:
    struct Snapshot {
        uint64_t turn = 0;                         // odd while a turn runs; another number at every start
        const std::type_info* callback = nullptr;  // the type of the callable that runs
        const char* kind = nullptr;                // "timer", "posted function", ...
        uint64_t run = 0;                          // odd while the thread works without waiting
        bool running() const { return (turn & 1) != 0; }
        bool working() const { return (run & 1) != 0; }
    };
    // From any thread. A snapshot taken while a turn begins may pair its number with the turn
    // before's callback; a turn long enough to matter is read many times, and consistently.
    Snapshot read() const noexcept {
        Snapshot s;
        s.turn = turn_.load(std::memory_order_acquire);
        s.callback = callback_.load(std::memory_order_relaxed);
        s.kind = kind_.load(std::memory_order_relaxed);
        s.run = run_.load(std::memory_order_relaxed);
        return s;
    }

    // A turn, on the loop's thread. A callback that runs the loop again (a modal wait) holds
    // turns of its own; when they end, what is left of the callback is a turn anew.
    class Scope {
    public:
        Scope(RunLoopTurns& turns, const std::type_info& callback, const char* kind) noexcept
            : turns_(turns),
              outerCallback_(turns.callback_.load(std::memory_order_relaxed)),
              outerKind_(turns.kind_.load(std::memory_order_relaxed)),
              outerRunning_((turns.turn_.load(std::memory_order_relaxed) & 1) != 0) {
            turns_.begin(&callback, kind);
        }
        ~Scope() {
            if (outerRunning_)
                turns_.begin(outerCallback_, outerKind_);
            else
                turns_.end();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunLoopTurns& turns_;
        const std::type_info* outerCallback_;
        const char* outerKind_;
        bool outerRunning_;
    };

    // The loop's thread waits for work inside a turn (a callback that runs the loop again, or a
    // host loop's own wait for events): no turn runs while it waits, and what ran before goes on
    // as a turn anew after it. Waits on one thread follow each other, so one place keeps it.
    void waitBegins() noexcept {
        resumeAfterWait_ = (turn_.load(std::memory_order_relaxed) & 1) != 0;
        if (!resumeAfterWait_) return;
        resumeCallback_ = callback_.load(std::memory_order_relaxed);
        resumeKind_ = kind_.load(std::memory_order_relaxed);
        end();
    }
    void waitEnds() noexcept {
        if (!resumeAfterWait_) return;
        resumeAfterWait_ = false;
        begin(resumeCallback_, resumeKind_);
    }

    // A run: the loop's thread works, pass after pass, without waiting for events; it ends when
    // the thread waits (the loop's own wait, or a host loop's) or leaves the loop. A run of many
    // short turns holds routing as one long turn does; in the windows, Qt's own event handling is
    // the part of a run that no turn of ours covers. Beginning a run that runs already does
    // nothing, so that every pass may say it.
    void runBegins() noexcept {
        const uint64_t run = run_.load(std::memory_order_relaxed);
        if (run & 1) return;
        run_.store(run + 1, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (parked_.load(std::memory_order_relaxed) != 0) unpark();
    }
    void runEnds() noexcept {
        const uint64_t run = run_.load(std::memory_order_relaxed);
        if (run & 1) run_.store(run + 1, std::memory_order_release);
    }

    // A watcher (the stall detector's thread) sleeps while the loop has waited since `seen`'s turn
    // ended and its run too, until a turn or a run begins or `unpark()` is called; `stop()` answers
    // whether it should not sleep at all (checked after it announced its sleep, so that an unpark
    // before cannot be lost). The loop's thread pays one fence and one load a turn for it.
    template <class Stop> void park(const Snapshot& seen, Stop&& stop) noexcept {
        parked_.store(1, std::memory_order_seq_cst);
        if (turn_.load(std::memory_order_seq_cst) == seen.turn && run_.load(std::memory_order_seq_cst) == seen.run &&
            !stop())
            parked_.wait(1, std::memory_order_seq_cst);
        parked_.store(0, std::memory_order_relaxed);
    }
    void unpark() noexcept {
        parked_.store(0, std::memory_order_seq_cst);
        parked_.notify_all();
    }

private:
    void begin(const std::type_info* callback, const char* kind) noexcept {
        callback_.store(callback, std::memory_order_relaxed);
        kind_.store(kind, std::memory_order_relaxed);
        turn_.store((turn_.load(std::memory_order_relaxed) + 2) | 1, std::memory_order_release);
        // Pairs with park(): either the watcher sees this turn, or this sees it parked.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (parked_.load(std::memory_order_relaxed) != 0) unpark();
    }
    void end() noexcept {
        turn_.store((turn_.load(std::memory_order_relaxed) + 1) & ~uint64_t(1), std::memory_order_release);
    }

    std::atomic<uint64_t> turn_{0};
    std::atomic<const std::type_info*> callback_{nullptr};
    std::atomic<const char*> kind_{nullptr};
    std::atomic<uint32_t> parked_{0};
    std::atomic<uint64_t> run_{0};
    // The loop's thread's own (waitBegins).
    bool resumeAfterWait_ = false;
    const std::type_info* resumeCallback_ = nullptr;
    const char* resumeKind_ = nullptr;
};

// The modes a timer or source runs in. A loop runs in one mode at a time (Default or
// EventTracking); Common stands for both, so that what is added for Common also runs while a
// menu or a resize tracks events.
enum class RunLoopMode : uint8_t { Default = 1, EventTracking = 2, Common = 3 };

// A timer: fires its callback once, or repeatedly every interval, on the loop it is added to.
// A repeating timer that fell behind fires once and its next date moves to the next multiple of
// its interval that lies in the future; it never fires a burst to catch up.
// A loop holds its timers until they are invalidated (a one-shot timer after it fired); the timer
// holds its callback, and so whatever the callback captures, until then.
class Timer : public std::enable_shared_from_this<Timer> {
    struct Key {};

public:
    using Callback = std::function<void(Timer&)>;

    // An unscheduled timer. Its first fire date is `interval` seconds after it is added to a run
    // loop, unless setFireDate() gives another. A repeating timer needs an interval above 0.
    static std::shared_ptr<Timer> create(double interval, bool repeats, Callback callback);

    Timer(Key, double interval, bool repeats, Callback callback);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Removes the timer from its loop for good. Callable from anywhere, also from inside its own
    // callback or another timer's; a timer invalidated before it fires never fires.
    void invalidate();
    bool isValid() const;

    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }

    // The next fire date in the loop clock's seconds; nothing until the timer is added to a loop
    // (or given a date).
    std::optional<double> fireDate() const;
    // Moves the next firing. Called from inside the timer's own callback, the new date replaces
    // the one the repeat would have chosen.
    void setFireDate(double date);

private:
    friend class RunLoop;

    const double interval_;
    const bool repeats_;
    Callback callback_;
    // What a stall report names: the callback's type (a delayed perform's own function's) and kind.
    const std::type_info* callbackType_;
    const char* turnKind_ = "timer";

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::optional<double> fireDate_;
    bool valid_ = true;
    bool firing_ = false;  // its callback runs; a nested run does not fire it again
    std::weak_ptr<RunLoop> loop_;

    // The rest is guarded by the owning loop's mutex.
    uint8_t modes_ = 0;
    uint64_t order_ = 0;                   // schedule order, to fire timers due at the same date in order
    const void* performTarget_ = nullptr;  // set for performAfter's timers
    std::optional<double> queuedDate_;     // the date the loop's queues hold it under
};

// A source that other threads signal and the loop performs. Signals are never lost: one made
// before the source is added to a loop, or while the loop is busy, is performed when the loop next
// runs in one of the source's modes. Several signals before one dispatch may give one perform.
// A source belongs to at most one loop.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
    struct Key {};

public:
    static std::shared_ptr<RunLoopSource> create(std::function<void()> perform);

    RunLoopSource(Key, std::function<void()> perform);
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Marks the source ready and wakes its loop. Thread-safe, async-signal-unsafe.
    void signal();
    // Removes the source from its loop for good; later signals do nothing.
    void invalidate();
    bool isValid() const { return valid_.load(); }

private:
    friend class RunLoop;

    std::function<void()> perform_;
    const std::type_info* performType_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::weak_ptr<RunLoop> loop_;

    // Guarded by the owning loop's mutex.
    uint8_t modes_ = 0;
};

// What a watched descriptor is ready for (and Error / HangUp, which are always reported).
namespace FdEvent {
inline constexpr uint32_t Readable = 1u << 0;
inline constexpr uint32_t Writable = 1u << 1;
inline constexpr uint32_t Error = 1u << 2;
inline constexpr uint32_t HangUp = 1u << 3;
}  // namespace FdEvent

// Keeps a descriptor watched; destroying it or calling cancel() stops the watch (also from inside
// the watch's own callback).
class [[nodiscard]] FdWatch {
public:
    FdWatch() = default;
    FdWatch(FdWatch&& other) noexcept;
    FdWatch& operator=(FdWatch&& other) noexcept;
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;
    ~FdWatch();

    void cancel();
    bool isActive() const { return id_ != 0; }

private:
    friend class RunLoop;
    FdWatch(std::weak_ptr<RunLoop> loop, uint64_t id) : loop_(std::move(loop)), id_(id) {}

    std::weak_ptr<RunLoop> loop_;
    uint64_t id_ = 0;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
    struct Key {};

public:
    // How a run in a mode ended.
    enum class RunResult { Stopped, TimedOut, HandledSource };

    static constexpr double kForever = std::numeric_limits<double>::infinity();

    // A loop of its own, for a thread that runs it or for tests.
    static std::shared_ptr<RunLoop> create(std::shared_ptr<Clock> clock = nullptr);
    // The main thread's loop, made on first use with the system clock. It is never destroyed, so
    // that what its timers hold does not outlive the rest of the program's statics.
    static RunLoop& main();
    // The loop of the calling thread (main() on the main thread), made on first use.
    static RunLoop& current();
    // Whether the calling thread is the process's first one, whose loop is main(). Asked once a
    // thread: the answer takes two system calls, and routing asks at every message.
    static bool isMainThread();

    RunLoop(Key, std::shared_ptr<Clock> clock);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // --- time
    double now() const;
    std::shared_ptr<Clock> clock() const;
    // Replaces the clock; scheduled timers keep their remaining time until they fire.
    void setClock(std::shared_ptr<Clock> clock);

    // --- timers
    // Schedules `timer` in `mode` (adding it again for another mode widens its modes).
    void addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode);
    // Creates a timer and adds it.
    std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats, RunLoopMode mode, Timer::Callback callback);

    // --- delayed performs (default mode)
    // Runs `fn` after `delay` seconds. `target` is only a key for cancelPerforms().
    void performAfter(double delay, const void* target, std::function<void()> fn);
    template <class T> void performAfter(double delay, const T* target, std::function<void()> fn) {
        performAfter(delay, identityKey(target), std::move(fn));
    }
    template <class T> void performAfter(double delay, const std::shared_ptr<T>& target, std::function<void()> fn) {
        performAfter(delay, identityKey(target), std::move(fn));
    }
    // Cancels every pending perform made for `target`.
    void cancelPerforms(const void* target);
    template <class T> void cancelPerforms(const T* target) { cancelPerforms(identityKey(target)); }
    template <class T> void cancelPerforms(const std::shared_ptr<T>& target) { cancelPerforms(identityKey(target)); }

    // --- sources
    void addSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
    // Takes the source out of `mode`; out of every mode, it leaves the loop (and may be added to
    // this or another loop again).
    void removeSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);

    // --- functions from any thread; they run in order, in every mode.
    void post(std::function<void()> fn);

    // --- descriptors: `events` is FdEvent::Readable and/or Writable. The callback gets what the
    // descriptor is ready for and runs in every mode. The descriptor should be non-blocking, and
    // the callback must consume, cancel or close on Error and HangUp (they repeat while they last).
    // A descriptor can be watched once per loop.
    FdWatch watchFd(int fd, uint32_t events, std::function<void(uint32_t events)> callback);

    // --- running
    // Runs in the default mode until stop().
    void run();
    // Runs in the default mode until the clock reaches `deadline` or stop().
    void runUntil(double deadline);
    // Runs in the default mode until `predicate` holds (checked before each pass), at most
    // `timeout` seconds; answers the predicate.
    bool runUntil(const std::function<bool()>& predicate, double timeout);
    // Runs in `mode` (Default or EventTracking) for at most `timeout` seconds. With a time-out of
    // 0, performs what is ready once. With returnAfterSourceHandled, returns after the first pass
    // that performed a source, a posted function or a descriptor's callback.
    RunResult runMode(RunLoopMode mode, double timeout, bool returnAfterSourceHandled = false);
    // Makes the innermost run return; a stop made while nothing runs ends the next run at once.
    void stop();

    // Performs what is ready now in `mode`, without blocking: for a host event loop that watches
    // fd(). Work made ready by the callbacks waits for the next call. After dispatching in
    // EventTracking, the host calls dispatchReady() (Default) again when tracking ends, because
    // default-mode work that became ready meanwhile does not keep fd() readable.
    void dispatchReady(RunLoopMode mode = RunLoopMode::Default);

    // The epoll descriptor: readable when something may be ready.
    int fd() const { return epollFd_; }

    // The turns of the thread that runs the loop, for a stall detector. A host event loop that
    // drives this loop may mark its own dispatch as turns too.
    RunLoopTurns& turns() { return turns_; }

    // A point between two slices of long work on the main thread (reading a large document):
    // the handler a host event loop installed performs what must not wait for all of the work
    // (routing the messages of the documents already open). Without a handler (a headless run,
    // whose loop does not run yet while it reads its documents) nothing happens.
    static void setBetweenSlicesHandler(std::function<void()> handler);
    static void betweenSlices();
    // The same, once work that began at `workStart` (on sliceClock()) has gone on for
    // kSliceInterval since it began or since the last point between slices, whichever came
    // later: work shorter than that never gives way, whoever runs it.
    static void betweenSlicesIfDue(double workStart);
    static constexpr double kSliceInterval = 0.004;
    // Another interval than kSliceInterval (a test makes every step a slice with 0).
    static void setSliceInterval(double seconds);
    // Seconds on the monotonic clock, whatever clock the loop's timers follow: work takes real time.
    static double sliceClock();

private:
    friend class Timer;
    friend class RunLoopSource;
    friend class FdWatch;

    // The epoll registration of a watch carries the watch's address, so that a pass finds its
    // callback without a look-up under the lock. A watch that is cancelled stays allocated until
    // no pass can hold its address any more (see retiredWatches_).
    struct Watch {
        int fd;
        std::function<void(uint32_t)> callback;
        const std::type_info* callbackType = nullptr;
        std::atomic<bool> active{true};
        uint64_t lastServedWait = 0;  // the loop's thread only
    };
    struct Frame {
        RunLoopMode mode;
        double deadline;
    };
    struct ReadyEvent {
        uint64_t id;  // kWakeId, kTimerId or a Watch's address
        uint32_t events;
    };
    // What one wait reported, kept on the caller's stack: a pass runs for every message that
    // arrives, and a nested run has its own.
    struct ReadyEvents {
        static constexpr int kCapacity = 64;
        ReadyEvent items[kCapacity];
        int count = 0;
        bool wake = false;   // the eventfd is among them
        bool timer = false;  // the timerfd is among them
        const ReadyEvent* begin() const { return items; }
        const ReadyEvent* end() const { return items + count; }
    };

    void wake();
    void timerChanged(Timer* timer);
    void removeTimer(Timer* timer);
    // The queues hold every timer of the loop that may fire (valid, not firing, with a date), by
    // date and schedule order, once per mode it runs in.
    void queueLocked(Timer& timer);
    void unqueueLocked(Timer& timer);
    void detachSource(RunLoopSource* source);
    void unwatch(uint64_t id);
    void freeRetiredWatches();
    // Counts one wait and the pass after it; the outermost frees the watches cancelled meanwhile.
    struct PassScope {
        RunLoop& loop;
        explicit PassScope(RunLoop& l) : loop(l) { loop.passDepth_.fetch_add(1); }
        ~PassScope() {
            if (loop.passDepth_.fetch_sub(1) == 1 && loop.hasRetiredWatches_.load(std::memory_order_acquire))
                loop.freeRetiredWatches();
        }
    };

    RunResult runInternal(RunLoopMode mode, double deadline, bool returnAfterSourceHandled,
                          const std::function<bool()>* predicate);
    // One pass over what is ready; answers how many sources, posts and descriptors were handled.
    int dispatchPass(RunLoopMode mode, const ReadyEvents& events, uint64_t waitNumber);
    void waitForEvents(int timeoutMs, ReadyEvents& events, uint64_t& waitNumber);
    // Whether posted functions, signalled sources of `mode` or due timers wait: answered from the
    // hints below without the lock when they say nothing waits, the usual case between messages.
    bool hasReadyWork(RunLoopMode mode, double now) const;
    bool hasSignalledSourceLocked(RunLoopMode mode) const;
    // The loop's clock without the lock (clocks replaced stay alive in retiredClocks_).
    Clock& clockNow() const { return *currentClock_.load(std::memory_order_acquire); }
    // Sets the earliest timer dates and the timerfd after any change of the timers.
    void rearmLocked();
    double& earliestTimerLocked(RunLoopMode mode) { return earliestTimer_[mode == RunLoopMode::EventTracking ? 1 : 0]; }
    bool drain(int fd);  // true when it read something

    const int epollFd_;
    // The waits and passes under way (nested runs make more); changed by the loop's thread only.
    std::atomic<int> passDepth_{0};
    const int wakeFd_;
    const int timerFd_;

    mutable std::mutex mutex_;
    std::shared_ptr<Clock> clock_;
    std::atomic<Clock*> currentClock_{nullptr};          // clock_.get()
    std::vector<std::shared_ptr<Clock>> retiredClocks_;  // replaced clocks that a pass may still read
    Clock::ListenerId clockListener_ = 0;
    // Every timer of the loop, and the ones that may fire in order of their dates for each mode
    // (Default, EventTracking): a pass looks only at the timers that are due, however many wait,
    // and a timer joins or leaves in logarithmic time. Performs are listed by target for
    // cancelPerforms.
    using TimerQueue = std::set<std::tuple<double, uint64_t, Timer*>>;
    std::unordered_map<const Timer*, std::shared_ptr<Timer>> timers_;
    TimerQueue timerQueues_[2];
    std::unordered_map<const void*, std::unordered_set<Timer*>> performs_;
    uint64_t nextTimerOrder_ = 1;
    std::vector<std::shared_ptr<RunLoopSource>> sources_;
    std::deque<std::function<void()>> posted_;
    // Hints read without the lock, so that a pass in which nothing was posted and no source was
    // signalled takes no lock for them: how many functions are posted, and whether a source may
    // be signalled (set by every signal and whenever a pass leaves a signalled source for
    // another mode; cleared by the pass that then looks).
    std::atomic<size_t> postedCount_{0};
    std::atomic<bool> sourcesMaybeSignalled_{false};
    std::map<uint64_t, std::unique_ptr<Watch>> watches_;
    // Cancelled watches, freed by the loop's thread once no pass is under way (guarded by mutex_;
    // hasRetiredWatches_ tells without it).
    std::vector<std::unique_ptr<Watch>> retiredWatches_;
    std::atomic<bool> hasRetiredWatches_{false};
    uint64_t nextWatchId_ = 2;  // 0 and 1 are the eventfd and the timerfd
    std::vector<Frame> frames_;
    RunLoopMode idleMode_ = RunLoopMode::Default;
    std::atomic<uint64_t> waitCounter_{0};
    // The earliest date at which a timer of each mode (Default, EventTracking) can fire, or
    // kForever (guarded by mutex_): set with the timerfd whenever a timer changes, so that a pass
    // or a wait looks at each timer only when one may be due. It may be early (a timer fired
    // since), never late.
    double earliestTimer_[2] = {kForever, kForever};
    // The same, for a pass to read without the lock (written with earliestTimer_).
    std::atomic<double> earliestTimerHint_[2] = {kForever, kForever};
    // Changes whenever a source joins or leaves the loop or changes its modes (written under
    // mutex_), so that a pass performs what it found signalled without looking again when
    // nothing changed meanwhile.
    std::atomic<uint64_t> sourcesGeneration_{0};
    // What the timerfd was last set to (guarded by mutex_), so that a pass that did not change
    // the earliest timer does not set it again. Forgotten when the timerfd's expiry is read.
    std::optional<std::pair<int64_t, int64_t>> armed_;
    std::atomic<bool> stopRequested_{false};
    RunLoopTurns turns_;
};

// Long work on the main thread (reading a large document) counts its steps here: every
// `checkEvery` steps the clock is looked at, and the documents already open are given a pass
// when one is due (RunLoop::betweenSlicesIfDue). Cheap enough for a loop over every object.
// Only work that may give way uses it: whatever its caller holds must allow other documents'
// routing in between.
class SliceSteps {
public:
    // The work begins now. Without `givingWay` the steps are only counted.
    explicit SliceSteps(unsigned checkEvery, bool givingWay = true)
        : checkEvery_(checkEvery), givingWay_(givingWay), start_(givingWay ? RunLoop::sliceClock() : 0) {}
    void step() {
        if (!givingWay_ || ++steps_ < checkEvery_) return;
        steps_ = 0;
        RunLoop::betweenSlicesIfDue(start_);
    }

private:
    unsigned checkEvery_;
    bool givingWay_;
    unsigned steps_ = 0;
    double start_;
};

}  // namespace foundation
