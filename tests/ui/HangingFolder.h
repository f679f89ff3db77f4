#pragma once
// A folder that hangs: a pass-through user-space file system (tests/data/passthrough_folder.py,
// python3-fusepy) over a folder of the caller's own, whose process the caller stops (SIGSTOP) so
// that every call into it waits, as on a network home whose server went away. It is mounted in a
// mount namespace of the caller's own (unshare -rm), so that nothing of it reaches the machine's
// mounts, and a stopped folder ends with the process: a test runs itself again in one
// (OwnMountNamespace.h), a benchmark starts itself again in one (mountNamespaceMaker).
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace uitest {

// Set in a run inside a mount namespace of its own.
inline constexpr const char* kOwnMountsVariable = "QUORBITAL_OWN_MOUNTS";

inline bool inOwnMountsRun() {
    const char* own = std::getenv(kOwnMountsVariable);
    return own && *own;
}

// The unshare program, when it can make a mount namespace of the caller's own here; otherwise
// empty, and `why` says why not.
inline std::string mountNamespaceMaker(std::string& why) {
    std::string unshare;
    for (const char* candidate : {"/usr/bin/unshare", "/bin/unshare"})
        if (::access(candidate, X_OK) == 0) unshare = candidate;
    if (unshare.empty()) {
        why = "unshare (util-linux) is not installed: no mount namespace of one's own";
        return {};
    }
    std::string said;
    FILE* probe = ::popen((unshare + " -rm true 2>&1").c_str(), "r");
    if (!probe) {
        why = "unshare could not be started";
        return {};
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, probe)) said += buffer;
    if (::pclose(probe) != 0) {
        why = "no mount namespace of one's own can be made here (unshare -rm): " + said;
        return {};
    }
    return unshare;
}

class HangingFolder {
public:
    // A pass-through of `backing` mounted at `mountPoint` (both made when missing).
    HangingFolder(const std::string& backing, const std::string& mountPoint)
        : backing_(backing), mountPoint_(mountPoint) {
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(mountPoint);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            unavailable_ = "/dev/fuse cannot be opened here: no user-space file system";
            return;
        }
        const std::string log = backing + ".log";
        pid_ = ::fork();
        if (pid_ == 0) {
            // The folder ends with the test, stopped or not.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            const std::string script = std::string(QUORBITAL_TEST_DATA) + "/passthrough_folder.py";
            // Debian's python3 holds python3-fusepy; another one on the PATH may not.
            for (const char* python : {"/usr/bin/python3", "python3"})
                ::execlp(python, python, script.c_str(), backing.c_str(), mountPoint.c_str(), trapFile().c_str(),
                         static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            if (mounted()) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::ifstream in(log);
                std::stringstream said;
                said << in.rdbuf();
                unavailable_ = "the pass-through folder did not mount: " + said.str();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        unavailable_ = "the pass-through folder did not mount within 15 s";
    }
    ~HangingFolder() {
        resume();
        // Taken out of the namespace's mounts first: a folder whose process is gone answers
        // every call with an error, a removal of the folder around it too.
        if (pid_ > 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (watchdog_.joinable()) watchdog_.join();
    }
    HangingFolder(const HangingFolder&) = delete;
    HangingFolder& operator=(const HangingFolder&) = delete;

    // Why the folder could not be made; empty when it is mounted.
    const std::string& unavailable() const { return unavailable_; }
    std::string file(const std::string& name) const { return mountPoint_ + "/" + name; }
    std::string backingFile(const std::string& name) const { return backing_ + "/" + name; }

    // Stops the folder's process: every call into the folder waits. It goes on by itself after
    // `atMost` seconds, so that a program that waits for it shows as a long wait, not a hung test.
    void stop(double atMost) {
        if (pid_ <= 0) return;
        if (watchdog_.joinable()) {
            resume();
            watchdog_.join();
        }
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ::kill(pid_, SIGSTOP);
        startWatchdog(atMost);
    }
    // The folder goes on answering until the first call on a path holding `name`, which stops it
    // there (for `atMost` seconds at most, as stop()): a test can have it hang at one step of an
    // action, after the steps before have been answered.
    void stopAtFirstCallOn(const std::string& name, double atMost) {
        if (pid_ <= 0) return;
        if (watchdog_.joinable()) {
            resume();
            watchdog_.join();
        }
        {
            const std::string written = trapFile() + ".new";
            std::ofstream(written) << name;
            std::filesystem::rename(written, trapFile());
        }
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;  // soon: going on is harmless to a folder that did not stop yet
        }
        startWatchdog(atMost);
    }
    void resume() {
        std::lock_guard lock(mutex_);
        if (!stopped_) return;
        stopped_ = false;
        ::kill(pid_, SIGCONT);
        changed_.notify_all();
    }

private:
    std::string trapFile() const { return backing_ + ".trap"; }
    void startWatchdog(double atMost) {
        watchdog_ = std::thread([this, atMost] {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::duration<double>(atMost), [this] { return !stopped_; });
            if (stopped_) {
                stopped_ = false;
                ::kill(pid_, SIGCONT);
            }
        });
    }
    bool mounted() const {
        std::ifstream mounts("/proc/self/mounts");
        std::string device, point;
        std::string rest;
        while (mounts >> device >> point && std::getline(mounts, rest))
            if (point == mountPoint_) return true;
        return false;
    }

    std::string backing_;
    std::string mountPoint_;
    std::string unavailable_;
    pid_t pid_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread watchdog_;
};

}  // namespace uitest
