#include "ui/plot/OpenGLCheck.h"

#include "foundation/Task.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

extern char** environ;

namespace plot {

namespace {

// The descriptor of the program being waited for, so that cancel() can kill it: a process
// descriptor names that child only, even after it ended.
std::mutex runningMutex;
int runningPidfd = -1;
bool cancelled = false;

}  // namespace

std::optional<bool> OpenGLCheck::run(const std::string& program, double timeout) {
    if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    foundation::setCleanSignalState(attr);
    // Nothing of this process but the display's address in the environment: no socket, and no
    // output (a driver's complaints are the answer's business, which is the status).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) return std::nullopt;

    // Not reaped yet, the pid cannot have been reused: the descriptor is this child's.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
        std::lock_guard lock(runningMutex);
        runningPidfd = pidfd;
        if (cancelled && pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    bool timedOut = false;
    if (pidfd >= 0) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd ready{pidfd, POLLIN, 0};
            const int n = ::poll(&ready, 1, static_cast<int>(left));
            if (n > 0) break;
            if (n < 0 && errno != EINTR) {
                timedOut = true;
                break;
            }
        }
        if (timedOut) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    // Without a process descriptor (an old kernel) the wait has no bound but the program's own.
    int status = 0;
    pid_t ended = -1;
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    {
        std::lock_guard lock(runningMutex);
        runningPidfd = -1;
    }
    if (pidfd >= 0) ::close(pidfd);
    if (ended != pid) return std::nullopt;  // reaped by someone else: the answer is lost
    if (timedOut) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void OpenGLCheck::cancel() {
    std::lock_guard lock(runningMutex);
    cancelled = true;
    if (runningPidfd >= 0) ::syscall(SYS_pidfd_send_signal, runningPidfd, SIGKILL, nullptr, 0);
}

}  // namespace plot
