#include "foundation/Log.h"
#include "foundation/UTF8.h"

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace foundation {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

// The process's writer of standard error (startLogWriter), and the process it was started in:
// a child forked afterwards has no writer thread and writes its lines itself.
std::atomic<LogWriter*> stderrWriter{nullptr};
std::atomic<pid_t> stderrWriterProcess{0};

LogWriter* writerOfThisProcess() {
    LogWriter* writer = stderrWriter.load(std::memory_order_acquire);
    if (!writer || stderrWriterProcess.load(std::memory_order_relaxed) != ::getpid()) return nullptr;
    return writer;
}

void write(std::string_view line) {
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(line);
    } else if (LogWriter* writer = writerOfThisProcess()) {
        writer->write(line);
    } else {
        // A standard error that nobody reads any more fails here; the process ignores SIGPIPE,
        // and a log line is not worth more than that.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

// The kind of what this thread logs now (LogKind), or none.
thread_local const std::string* currentKind = nullptr;

// The windows of the kinds, one per kind that logged lately.
struct Window {
    double end = 0.0;      // when the window closes
    size_t counted = 0;    // lines held back since its first
    std::string lastLine;  // the last of them
};

struct Summaries {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
    LogSummaryWaker waker;
    std::unordered_map<std::string, Window> windows;
    // Windows that ended are forgotten by flushLogSummaries, which runs when a window has a count
    // to tell; kinds of their own per line (each line written whole) are swept as they come, once
    // the windows have doubled since the last sweep.
    size_t sweepAt = 256;

    double now() { return (clock ? clock : SystemClock::shared())->now(); }
};

Summaries& summaries() {
    static Summaries* const s = new Summaries();  // logging may go on while statics are destroyed
    return *s;
}

std::string groupedThousands(size_t n) {
    std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string summaryLine(const Window& window) {
    std::string span =
        kLogSummaryWindow == 1.0 ? std::string("the last second") : format("the last %g seconds", kLogSummaryWindow);
    return format("… %s more in %s, the last: %s", groupedThousands(window.counted).c_str(), span.c_str(),
                  window.lastLine.c_str());
}

void logLine(std::string_view line, const char* format) {
    const std::string* kind = currentKind;
    if (!kind) {
        write(line);
        return;
    }
    if (!format) {
        logOfKind(*kind, line);
        return;
    }
    std::string key;
    key.reserve(kind->size() + 1 + std::char_traits<char>::length(format));
    key.append(*kind).append(1, '\x1f').append(format);
    logOfKind(key, line);
}

}  // namespace

namespace {

// Writes `shown` with control characters and bytes that are not UTF-8 escaped; between quotes, the
// quote and the backslash are escaped too so that the quoted text reads back unambiguously.
void appendEscaped(std::string& quoted, std::string_view shown, bool inQuotes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto byteEscape = [&](unsigned char c) {
        quoted += "\\x";
        quoted += kHex[c >> 4];
        quoted += kHex[c & 0xF];
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(shown.data());
    const size_t n = shown.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
            case '"': quoted += inQuotes ? "\\\"" : "\""; break;
            case '\\': quoted += inQuotes ? "\\\\" : "\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    byteEscape(c);
                else
                    quoted += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is kept; anything else is shown byte by byte.
        uint32_t code = 0;
        const size_t length = utf8SequenceLength(shown, i, &code);
        if (length == 0) {
            byteEscape(c);
            ++i;
            continue;
        }
        if (code >= 0x80 && code <= 0x9F) {
            // C1 controls (CSI among them) drive terminals as ESC sequences do.
            quoted += "\\u00";
            quoted += kHex[code >> 4];
            quoted += kHex[code & 0xF];
        } else {
            quoted.append(shown.substr(i, length));
        }
        i += length;
    }
}

}  // namespace

std::string logQuoted(std::string_view text) {
    const std::string_view shown = text.substr(0, kLogQuotedLimit);
    std::string quoted;
    quoted.reserve(shown.size() + 2);
    quoted += '"';
    appendEscaped(quoted, shown, true);
    quoted += '"';
    if (text.size() > shown.size()) quoted += format("… (%zu bytes)", text.size());
    return quoted;
}

std::string logEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    appendEscaped(escaped, text, false);
    return escaped;
}

void log(std::string_view line) { logLine(line, nullptr); }

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logLine(text, format);
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

// ---- the writer of standard error

struct LogWriter::State {
    int fd;
    size_t maxLines;
    size_t maxBytes;

    std::mutex mutex;
    std::condition_variable wake;     // the thread: lines to write, or stop
    std::condition_variable written;  // flush(): the thread wrote some
    std::deque<std::string> lines;    // queued, each with its line break
    size_t bytes = 0;                 // of the lines queued and of the batch being written
    size_t writing = 0;               // lines in the batch being written
    size_t lost = 0;                  // refused since the last count line
    bool refusing = false;            // the queue filled up: refuse until it has been written out
    uint64_t accepted = 0;            // lines queued, ever
    uint64_t done = 0;                // of them, written (or failed)
    bool stopping = false;
    std::thread thread;

    // On a pipe, what the writer keeps free of it: room for the count line of the end of the
    // process, whose reader may have stopped (0: none kept, on anything else or a small pipe).
    size_t keptRoom = 0;
    // Held for each write to the descriptor, which then never waits where room is kept; the end
    // of the process takes it to write the count line.
    std::mutex writeMutex;
    std::string batch;        // being written, by the thread
    size_t batchWritten = 0;  // its bytes written (under mutex)
    bool ended = false;       // (under mutex) the end of the process counted what was left

    void writeBatch();
    void countWhatIsLeft();
};

namespace {

// Writes all of `text`, or what the descriptor takes before it fails: a reader that went away
// costs the line, as a failed fprintf did.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Set by flushLog, the way out of the process: a flush that times out then counts what is left.
std::atomic<bool> processEnding{false};

}  // namespace

// Writes the batch; on a pipe, a piece at a time, each no larger than the room the pipe has beyond
// what is kept: a reader that stops leaves the writer waiting here, not in write(). The kept room
// is three pages: written in whole pages as a stream is, the pipe then always has a free page.
void LogWriter::State::writeBatch() {
    for (;;) {
        std::unique_lock<std::mutex> writing(writeMutex);
        size_t at = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended || batchWritten >= batch.size()) return;
            at = batchWritten;
        }
        size_t piece = batch.size() - at;
        if (keptRoom > 0) {
            int unread = 0;
            const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
            if (capacity > 0 && ::ioctl(fd, FIONREAD, &unread) == 0) {
                const long room = long(capacity) - long(unread) - long(keptRoom);
                if (room <= 0) {
                    writing.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                piece = std::min(piece, size_t(room));
            }
        }
        const ssize_t n = ::write(fd, batch.data() + at, piece);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mutex);
        // A reader that went away costs the batch, as a failed fprintf did.
        batchWritten = n <= 0 ? batch.size() : batchWritten + size_t(n);
    }
}

// The end of the process, its reader stopped: what was not written (the lines queued, the ones
// refused, what is left of the batch, a line cut short included) is counted in one line, written
// in the room kept for it, and nothing more is written. Without kept room the descriptor may take
// nothing, and the process is not held for it.
void LogWriter::State::countWhatIsLeft() {
    if (keptRoom == 0) return;
    // Tried a while, not waited for: a write that holds it waits on the descriptor.
    std::unique_lock<std::mutex> writing(writeMutex, std::try_to_lock);
    for (int attempt = 0; attempt < 20 && !writing.owns_lock(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writing.try_lock();
    }
    if (!writing.owns_lock()) return;
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ended) return;
        ended = true;
        size_t left = lost + lines.size();
        const size_t from = std::min(batchWritten, batch.size());
        left += size_t(std::count(batch.begin() + long(from), batch.end(), '\n'));
        if (left == 0) return;
        if (from > 0 && from < batch.size() && batch[from - 1] != '\n') line = "\n";
        line += format("… %s log lines were not written: standard error did not take them in time\n",
                       groupedThousands(left).c_str());
    }
    writeAll(fd, line);
}

LogWriter::LogWriter(int fd, size_t maxLines, size_t maxBytes) : state_(std::make_unique<State>()) {
    state_->fd = fd;
    struct stat info;
    const long page = ::sysconf(_SC_PAGESIZE);
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && page > 0 && capacity >= 8 * page)
        state_->keptRoom = size_t(3 * page);
    state_->maxLines = std::max<size_t>(maxLines, 1);
    state_->maxBytes = maxBytes;
    // The thread takes no signals: they stay for the threads that handle them, and a reader that
    // went away fails its write with EPIPE instead of sending it SIGPIPE.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    state_->thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LogWriter::~LogWriter() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
}

void LogWriter::write(std::string_view line) {
    State& s = *state_;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).append(1, '\n');
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.refusing || s.lines.size() + s.writing >= s.maxLines || s.bytes + text.size() > s.maxBytes) {
            s.refusing = true;
            ++s.lost;
        } else {
            s.bytes += text.size();
            s.lines.push_back(std::move(text));
            ++s.accepted;
        }
    }
    // Also for a refused line: a line longer than the whole queue leaves nothing queued, and its
    // count line must still come.
    s.wake.notify_one();
}

bool LogWriter::flush(double timeout) {
    State& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(timeout, 0.0));
    std::unique_lock<std::mutex> lock(s.mutex);
    const uint64_t target = s.accepted;
    if (s.written.wait_until(lock, deadline, [&] { return s.done >= target && s.lost == 0; })) return true;
    lock.unlock();
    if (processEnding) s.countWhatIsLeft();
    return false;
}

void LogWriter::run() {
    State& s = *state_;
    std::string batch;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.stopping || !s.lines.empty() || s.lost > 0; });
        if (s.lines.empty() && s.lost == 0) return;  // stopping
        // Everything queued goes out in one write: a reader that is slow gets fewer, larger
        // writes, and the lock is held only to take the lines.
        size_t taken = 0;
        batch.clear();
        size_t batchBytes = 0;
        while (!s.lines.empty()) {
            batch += s.lines.front();
            batchBytes += s.lines.front().size();
            s.lines.pop_front();
            ++taken;
        }
        // The lines refused come after every line kept: counted once the queue has gone out.
        if (taken == 0) {
            batch = format("… %s log lines were not written: standard error did not take them in time",
                           groupedThousands(s.lost).c_str());
            batch += '\n';
            s.lost = 0;
            // The count is said: a line that comes while it is being written is queued after it.
            s.refusing = false;
        }
        s.writing = taken;
        s.batch.swap(batch);
        s.batchWritten = 0;
        lock.unlock();
        s.writeBatch();
        lock.lock();
        s.batch.swap(batch);
        if (s.ended) return;
        s.writing = 0;
        s.bytes -= batchBytes;
        s.done += taken;
        if (s.lines.empty() && s.lost == 0) s.refusing = false;
        s.written.notify_all();
    }
}

void startLogWriter() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: lines may be logged until the process ends, static destructors included.
        auto* writer = new LogWriter(STDERR_FILENO);
        stderrWriterProcess.store(::getpid(), std::memory_order_relaxed);
        stderrWriter.store(writer, std::memory_order_release);
        std::atexit([] { flushLog(kLogFlushTimeout); });
    });
}

bool flushLog(double timeout) {
    // Only the ways out of the process call this: a reader that does not take the lines in time
    // is told, in the last line, how many it did not get.
    processEnding = true;
    LogWriter* writer = writerOfThisProcess();
    return writer ? writer->flush(timeout) : true;
}

// ---- lines of one kind

LogKind::LogKind(std::string kind) : kind_(std::move(kind)), previous_(currentKind) { currentKind = &kind_; }

LogKind::LogKind(std::string_view site, long number)
    : LogKind(format("%.*s %ld", int(site.size()), site.data(), number)) {}

LogKind::LogKind(const char* kind) : previous_(currentKind), active_(kind != nullptr) {
    if (!active_) return;
    kind_ = kind;
    currentKind = &kind_;
}

LogKind::~LogKind() {
    if (active_) currentKind = previous_;
}

void logOfKind(std::string_view kind, std::string_view line) {
    Summaries& s = summaries();
    std::string summary;
    LogSummaryWaker waker;
    double windowEnd = 0.0;
    bool heldBack = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const double now = s.now();
        if (s.windows.size() >= s.sweepAt) {
            std::erase_if(s.windows,
                          [&](const auto& entry) { return entry.second.counted == 0 && now >= entry.second.end; });
            s.sweepAt = std::max<size_t>(256, 2 * s.windows.size());
        }
        auto [it, added] = s.windows.try_emplace(std::string(kind));
        Window& window = it->second;
        if (!added && now < window.end) {
            // Held back: counted for the window's summary.
            heldBack = true;
            window.lastLine.assign(line);
            if (++window.counted == 1 && s.waker) {
                waker = s.waker;
                windowEnd = window.end;
            }
        } else {
            // The first of its kind, or the first after its window ended: written whole, after
            // the summary of the window that ended.
            if (window.counted > 0) summary = summaryLine(window);
            window = Window{now + kLogSummaryWindow, 0, {}};
        }
    }
    if (heldBack) {
        if (waker) waker(windowEnd);
        return;
    }
    if (!summary.empty()) write(summary);
    write(line);
}

void flushLogSummaries(bool all) {
    Summaries& s = summaries();
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const double now = s.now();
        for (auto it = s.windows.begin(); it != s.windows.end();) {
            Window& window = it->second;
            const bool ended = now >= window.end;
            if (!ended && !all) {
                ++it;
                continue;
            }
            if (window.counted > 0) lines.push_back(summaryLine(window));
            // A window that ended is forgotten, so that the next line of its kind is written
            // whole; one still open at exit only loses its count, which was just written.
            if (ended) {
                it = s.windows.erase(it);
            } else {
                window.counted = 0;
                window.lastLine.clear();
                ++it;
            }
        }
    }
    for (const auto& line : lines) write(line);
}

void setLogClock(std::shared_ptr<Clock> clock) {
    Summaries& s = summaries();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clock = std::move(clock);
    s.windows.clear();
}

LogSummaryWaker setLogSummaryWaker(LogSummaryWaker waker) {
    Summaries& s = summaries();
    std::lock_guard<std::mutex> lock(s.mutex);
    LogSummaryWaker previous = std::move(s.waker);
    s.waker = std::move(waker);
    return previous;
}

void flushLogSummariesOn(RunLoop& loop) {
    RunLoop* target = &loop;
    setLogSummaryWaker([target](double windowEnd) {
        // The waker may be told on any thread; the timer is made on the loop's own.
        target->post([target, windowEnd] {
            // A little after the end, so that the window has ended by the clock the log reads.
            const double delay = std::max(0.0, windowEnd - summaries().now()) + 0.001;
            target->scheduleTimer(delay, false, RunLoopMode::Common, [](Timer&) { flushLogSummaries(); });
        });
    });
}

// ---- capture

LogCapture::LogCapture() {
    previous_ = setLogSink([this](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace foundation
