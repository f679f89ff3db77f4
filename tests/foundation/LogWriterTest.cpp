// The writer of standard error's lines: on a pipe of the test's own, lines arrive whole and in
// order; a reader that stops holds no caller, the end of a run waits for it only until its
// deadline, and once it reads again the lines kept arrive, then one line counts the rest; a child
// forked from a process with a writer writes its own lines.

#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace foundation;

namespace {

using Steady = std::chrono::steady_clock;

// A pipe with the smallest buffer the kernel allows, so that a few lines fill it.
struct SmallPipe {
    int read = -1;
    int write = -1;
    SmallPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read = fds[0];
        write = fds[1];
        ::fcntl(write, F_SETPIPE_SZ, 4096);
        ::fcntl(read, F_SETFL, O_NONBLOCK);
    }
    ~SmallPipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // Reads until `text` has arrived, at most `timeout` seconds: everything read.
    std::string readUntil(const std::string& text, double timeout) {
        const auto end = Steady::now() + std::chrono::duration<double>(timeout);
        while (received.find(text) == std::string::npos && Steady::now() < end) {
            pollfd p{read, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, size_t(n));
        }
        return received;
    }
    std::string received;
};

std::string numbered(int i) { return "line " + std::to_string(i) + " " + std::string(90, '.'); }

}  // namespace

TEST(LogWriter, WritesWholeLinesInOrder) {
    SmallPipe pipe;
    ASSERT_GE(pipe.write, 0);
    LogWriter writer(pipe.write);
    // Fewer than the pipe's buffer holds: the lines never wait for the test.
    constexpr int kLines = 30;
    for (int i = 0; i < kLines; ++i) writer.write(numbered(i));
    std::string expected;
    for (int i = 0; i < kLines; ++i) expected += numbered(i) + "\n";
    EXPECT_EQ(pipe.readUntil(numbered(kLines - 1) + "\n", 5.0), expected);
    EXPECT_TRUE(writer.flush(5.0));
}

TEST(LogWriter, AReaderThatStopsHoldsNoCallerAndTheLinesNotWrittenAreCounted) {
    SmallPipe pipe;
    ASSERT_GE(pipe.write, 0);
    constexpr int kLines = 5000;
    constexpr size_t kKept = 100;
    LogWriter writer(pipe.write, kKept);

    // Nobody reads: every line is taken at once all the same (the deadline only bounds a fault).
    auto writing = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i) writer.write(numbered(i));
    });
    const bool tookAll = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A writer that waited on the reader is let go before the test fails.
    while (writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) pipe.readUntil("\a", 0.1);
    ASSERT_TRUE(tookAll) << "a stopped reader held a caller";
    // The end of a run gives up on the reader at its deadline.
    const auto flushBegin = Steady::now();
    EXPECT_FALSE(writer.flush(0.2)) << "the reader has not taken the lines";
    EXPECT_LT(std::chrono::duration<double>(Steady::now() - flushBegin).count(), 5.0);

    // Reading again: the first lines in order, then how many were not written, then the next line.
    const std::string received = pipe.readUntil("were not written", 10.0);
    writer.write("after");
    const std::string all = pipe.readUntil("after\n", 10.0);
    EXPECT_TRUE(writer.flush(5.0));

    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = all.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(all.substr(at, next - at));
    ASSERT_GE(lines.size(), 2u) << all;
    const size_t kept = lines.size() - 2;
    EXPECT_GE(kept, kKept) << "the queue's lines and what the pipe took";
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(lines[i], numbered(int(i)));
    EXPECT_EQ(lines[kept], "… " + std::to_string(kLines - kept).insert(1, ",") +
                               " log lines were not written: standard error did not take them in time");
    EXPECT_EQ(lines[kept + 1], "after");
}

// The end of a process whose standard error (a pipe) stopped being read: what the reader never
// got is counted in one last line, which the pipe has room for, so that a reader that comes back
// after the process ended learns how many lines it missed.
namespace {

// In a process of its own (a writer of standard error is one a process): its standard error is a
// pipe nobody reads until the way out of the process has given up on it. 0 when what the reader
// then finds is the lines in order, then the count of the rest; else what went wrong.
int endWithAStoppedReader() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::dup2(fds[1], STDERR_FILENO) < 0) return 10;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    constexpr int kLines = 3000;  // some 280 KB: far more than the pipe holds
    startLogWriter();
    for (int i = 0; i < kLines; ++i) log(numbered(i));
    // The way out of the process: its deadline passes with the reader stopped.
    if (flushLog(0.3)) return 11;
    // The reader comes back once the process is through with its standard error.
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = all.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(all.substr(at, next - at));
    // The lines that came whole, in order, then the count of the rest, a line cut short included.
    size_t whole = 0;
    while (whole < lines.size() && lines[whole] == numbered(int(whole))) ++whole;
    if (lines.size() != whole + 1 && lines.size() != whole + 2) return 12;
    if (lines.size() == whole + 2 && numbered(int(whole)).rfind(lines[whole], 0) != 0) return 13;
    const std::string count = "… " + std::to_string(kLines - whole).insert(1, ",") +
                              " log lines were not written: standard error did not take them in time";
    return lines.back() == count ? 0 : 14;
}

}  // namespace

TEST(LogWriter, TheEndOfTheProcessCountsWhatAStoppedReaderNeverGot) {
    // A process started anew for it, not a fork of this one with its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(endWithAStoppedReader()), ::testing::ExitedWithCode(0), "")
        << "10: no pipe, 11: the stopped reader taken for one that read, 12: not the lines then one count, 13: a "
           "line cut short is not the start of the next, 14: the count line is not there or counts wrong";
}

TEST(LogWriter, AChildForkedFromAProcessWithAWriterWritesItsOwnLines) {
    startLogWriter();
    SmallPipe pipe;
    ASSERT_GE(pipe.write, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer's thread did not come along: the line must be out before _exit, which
        // flushes nothing.
        ::dup2(pipe.write, STDERR_FILENO);
        foundation::log("from the child");
        ::_exit(0);
    }
    EXPECT_NE(pipe.readUntil("from the child\n", 10.0).find("from the child\n"), std::string::npos);
    int status = 0;
    const auto end = Steady::now() + std::chrono::seconds(10);
    while (::waitpid(child, &status, WNOHANG) == 0 && Steady::now() < end) ::usleep(10000);
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the child hung";
    }
}
