#pragma once
// What the benchmarks share besides sockets: the programs they run (the program under test, a
// bridge, a JACK server), each with its output in a log file, and the percentile of a sample.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A program a benchmark runs. Its standard output and error go to `logPath`; `environment`
// ("NAME=value" entries) is set on top of the benchmark's own. It dies with the benchmark, and is
// asked to end (SIGTERM, then SIGKILL after 2 s) when the object goes.
class Child {
public:
    Child(std::vector<std::string> arguments, std::string logPath, std::vector<std::string> environment = {})
        : logPath_(std::move(logPath)), environment_(std::move(environment)) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            for (auto& entry : environment_) putenv(entry.data());
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Asks the program to end: SIGTERM, then SIGKILL after 2 s.
    void stop() { interrupt(SIGTERM, 2.0); }
    // Sends `signal` and waits up to `timeout` seconds for the program to end by itself; kills it
    // after that. True when it ended by itself.
    bool interrupt(int signal, double timeout) {
        if (pid_ <= 0) return false;
        kill(pid_, signal);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }

    // Resident memory in kB; -1 when unknown.
    long residentKB() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
    // User and system CPU time in seconds; -1 when unknown.
    double cpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    std::string output() const {
        std::ifstream in(logPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool waitForOutput(const std::string& text, double timeout) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string logPath_;
    std::vector<std::string> environment_;  // putenv keeps pointers into these in the child
};

// Settings and run-time files of a child under `home` (made if missing), away from the user's.
inline std::vector<std::string> homeEnvironment(const std::string& home) {
    std::filesystem::create_directories(home + "/config");
    std::filesystem::create_directories(home + "/runtime");
    return {"XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home + "/runtime"};
}

// Starts a program without copying this process (posix_spawn): a forked child shares every page
// of the benchmark until it has replaced itself, and each first write here to one of those pages
// afterwards costs a fault that no other program on a machine brings (the program under test
// starts its own children that way too). Its output goes to `log` (nothing when empty); `extra`
// ("NAME=value") is set on top of the benchmark's environment. The process id, or -1.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, const std::string& log = {},
                          const std::vector<std::string>& extra = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    for (const std::string& entry : extra) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string output = log.empty() ? "/dev/null" : log;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a program spawnProgram started: SIGTERM, then SIGKILL after 2 s.
inline void endProgram(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Other programs keeping cores busy: each spins, and ends with the object or, should the benchmark
// die first, at its next look for it.
class BusyCores {
public:
    explicit BusyCores(unsigned count) {
        const std::string loop = "while :; do i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; kill -0 " +
                                 std::to_string(getpid()) + " 2>/dev/null || exit 0; done";
        for (unsigned i = 0; i < count; ++i)
            if (const pid_t pid = spawnProgram({"sh", "-c", loop}); pid > 0) children_.push_back(pid);
    }
    ~BusyCores() {
        for (const pid_t pid : children_) kill(pid, SIGKILL);
        for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> children_;
};

// The nearest-rank percentile of `values` for `fraction` (0.5 the median, 0.99 the 99th); NAN
// for no values.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(fraction * static_cast<double>(values.size()));
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(std::max(rank, 1.0)) - 1);
    return values[index];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

}  // namespace bench
