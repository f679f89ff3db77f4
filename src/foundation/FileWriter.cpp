#include "foundation/FileWriter.h"

#include "foundation/Log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace foundation {

namespace {
std::atomic<FileWriter::SyncFunction> syncFunction{nullptr};
}  // namespace

FileWriter& FileWriter::shared() {
    static FileWriter* writer = new FileWriter;
    return *writer;
}

void FileWriter::setSyncFunction(SyncFunction sync) { syncFunction = sync; }

int FileWriter::sync(int fd) {
    const SyncFunction sync = syncFunction.load();
    return sync ? sync(fd) : ::fsync(fd);
}

void FileWriter::perform(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // The thread is not copied into a forked child: the child gets one of its own, and what the
    // parent's thread was doing is not the child's.
    if (threadOf_ != ::getpid()) {
        threadOf_ = ::getpid();
        busy_ = false;
        std::thread([this] { run(); }).detach();
    }
    changed_.notify_all();
}

bool FileWriter::waitUntilIdle(double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return jobs_.empty() && !busy_; });
}

void FileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty(); });
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            logf("A write to the disk failed unexpectedly: %s", e.what());
        }
        job = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace foundation
