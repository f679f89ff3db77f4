#pragma once
// Questions to the file system that may never be answered: a folder on a network home whose
// server went away, a failing stick, a user-space file system whose process stopped. The thread
// that routes never asks them itself. Each runs on a thread of its own that is never joined (a
// call that hangs in the kernel hangs only that thread); whoever asked either waits for it with a
// deadline, letting routing run between slices, or is told through the main run loop.

#include "foundation/Exception.h"
#include "foundation/Value.h"

#include <functional>
#include <string>

namespace foundation {

// A question the file system did not answer in time.
class FileTimeout : public Exception {
public:
    explicit FileTimeout(std::string reason) : Exception("FileTimeout", std::move(reason)) {}
};

namespace FileAccess {

// How long a read of a document or an exchange file may take, and a question about a file.
inline constexpr double kReadDeadline = 5.0;
inline constexpr double kQuestionDeadline = 2.0;
// How long a write (a save, an export) may wait for the disk before it is reported as failed.
inline constexpr double kWriteDeadline = 10.0;

// Runs `job` on a thread of its own and waits for it at most `seconds`, letting routing run
// between slices. What `job` throws is thrown here. When the time passes first, throws FileTimeout
// saying `what` did not answer; the job goes on alone, so it must hold only copies of what it uses.
void runWithin(double seconds, const std::string& what, std::function<void()> job);

// The same on the writer thread, after the writes handed over before it (on the main thread; any
// other thread runs `job` itself).
void writeWithin(double seconds, const std::string& what, std::function<void()> job);

// A file's bytes (foundation::readFile's bounds and errors), read on a thread of its own within
// `seconds`: FileTimeout when they do not come in time.
Data readFile(const std::string& path, double seconds = kReadDeadline);

// Runs `job` on a thread of its own; nobody waits for it.
void runDetached(std::function<void()> job);

// The sentence said when a file or folder did not answer in time.
std::string timeoutSentence(const std::string& path, double seconds);

}  // namespace FileAccess

}  // namespace foundation
