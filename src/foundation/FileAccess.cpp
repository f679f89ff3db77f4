#include "foundation/FileAccess.h"

#include "foundation/FileWriter.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace foundation::FileAccess {

void runDetached(std::function<void()> job) {
    std::thread([job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& e) {
            logf("A question to the file system failed unexpectedly: %s", e.what());
        }
    }).detach();
}

namespace {

// What a job tells its waiter; shared, so that neither side outlives it: the waiter may leave
// before the job ends.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
};

std::function<void()> reporting(const std::shared_ptr<Outcome>& outcome, std::function<void()> job) {
    return [outcome, job = std::move(job)] {
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->failure = failure;
        outcome->finished = true;
        outcome->done.notify_all();
    };
}

void waitFor(Outcome& outcome, double seconds, const std::string& what) {
    const double start = RunLoop::sliceClock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock lock(outcome.mutex);
    while (!outcome.done.wait_for(lock, std::chrono::milliseconds(2), [&] { return outcome.finished; })) {
        if (std::chrono::steady_clock::now() >= until) throw FileTimeout(timeoutSentence(what, seconds));
        lock.unlock();
        RunLoop::betweenSlicesIfDue(start);
        lock.lock();
    }
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

}  // namespace

void runWithin(double seconds, const std::string& what, std::function<void()> job) {
    auto outcome = std::make_shared<Outcome>();
    std::thread(reporting(outcome, std::move(job))).detach();
    waitFor(*outcome, seconds, what);
}

void writeWithin(double seconds, const std::string& what, std::function<void()> job) {
    if (!RunLoop::isMainThread()) return job();
    auto outcome = std::make_shared<Outcome>();
    FileWriter::shared().perform(reporting(outcome, std::move(job)));
    waitFor(*outcome, seconds, what);
}

Data readFile(const std::string& path, double seconds) {
    auto data = std::make_shared<Data>();
    runWithin(seconds, path, [path, data] { *data = foundation::readFile(path); });
    return std::move(*data);
}

std::string timeoutSentence(const std::string& path, double seconds) {
    return format(
        "\u201c%s\u201d did not answer within %g s: its folder may hang (a network home whose server went away, "
        "a failing disk).",
        path.c_str(), seconds);
}

}  // namespace foundation::FileAccess
