#pragma once
// The writer thread: documents, exports and settings reach the disk here, not on the thread that
// routes. Syncing a file and its folder has no bound on a slow or hung disk (a network home, a
// failing stick), and a message must not wait for it.
//
// Jobs run one at a time, in the order they were handed over. The thread starts with the first
// job and is never joined: a write that hangs in the kernel must not hang the program's end too;
// whoever must know that the writes are done waits with a deadline (waitUntilIdle).

#include <sys/types.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace foundation {

class FileWriter {
public:
    // The process's writer. Never destroyed, so that a job still running at the end has it.
    static FileWriter& shared();

    // Runs `job` on the writer's thread after the jobs handed over before it. A job reports back
    // by posting to the run loop it belongs to; an exception it throws is logged.
    void perform(std::function<void()> job);
    // Whether every job handed over so far has run, waiting at most `seconds` for them.
    bool waitUntilIdle(double seconds);

    // What syncs a file or a folder to the disk: fsync, or a slow stand-in a test puts in (none
    // puts fsync back). Called on whichever thread writes.
    using SyncFunction = int (*)(int fd);
    static void setSyncFunction(SyncFunction sync);
    static int sync(int fd);

private:
    FileWriter() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    // The process the thread runs in: a forked child has none until it hands a job over.
    pid_t threadOf_ = 0;
};

}  // namespace foundation
