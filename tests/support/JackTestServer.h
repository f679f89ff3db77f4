#pragma once
// A JACK server of a test's (or a benchmark's) own: `jackd -r -d dummy` under a name no other run
// uses, started once and stopped at the end. Where jackd cannot start, whyNot() says why.

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

// Runs `step` (one short slice of the main loop, say) until `condition` holds, for at most
// `seconds` of the wall clock: a count of slices is no bound on a loaded machine, where each slice
// may do work that takes far longer than its own time-out.
inline bool waitWithDeadline(const std::function<bool()>& condition, const std::function<void()>& step,
                             double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        step();
    }
    return condition();
}

class JackTestServer {
public:
    // `period` frames at 48 kHz: the dummy driver runs a cycle every period / 48 ms.
    explicit JackTestServer(const std::string& tag, int period = 1024) : period_(period) {
        name_ = "quorbital-" + tag + "-" + std::to_string(getpid());
        start();
    }
    ~JackTestServer() { stop(); }

    // Ends the server, as a user who stops it would (SIGTERM; SIGKILL after 5 s).
    void stop() {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        kill(pid_, SIGCONT);
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        removeSemaphores();
    }

    // Starts it (again) under its name; whyNot() says whether it runs.
    void start() {
        whyNot_.clear();
        const std::string nameOption = "-n" + name_;
        const std::string periodOption = std::to_string(period_);
        // A client time-out of 5 s keeps a busy machine from failing clients as they activate.
        const char* argv[] = {"jackd", "-r", "-t",    "5000", nameOption.c_str(),   "-d",
                              "dummy", "-r", "48000", "-p",   periodOption.c_str(), nullptr};
        constexpr int kNotRun = 127;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the process that started it, also one that crashed or was
            // killed: a failed test leaves no server behind. (Only calls safe after a fork.)
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(kNotRun);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp("jackd", const_cast<char**>(argv));
            _exit(kNotRun);
        }
        if (pid_ < 0) {
            pid_ = 0;
            whyNot_ = "jackd could not be run (no process could be made)";
            return;
        }
        // Up when a client can connect: at most 30 s of the wall clock (each probe itself may
        // take seconds on a loaded machine, so a count of probes is no bound). Until then libjack
        // would say on standard error that there is no server.
        jack_set_error_function([](const char*) {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (jack_client_t* probe = openClient("probe")) {
                jack_client_close(probe);
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                whyNot_ = WIFEXITED(status) && WEXITSTATUS(status) == kNotRun
                              ? "jackd could not be run (is jackd2 installed?)"
                              : "jackd exited at start-up";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        whyNot_ = "jackd did not accept clients within 30 s";
    }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    const std::string& name() const { return name_; }

    // Holds the whole server still for `seconds`, as a machine too busy to run it would: the
    // cycles meanwhile come late, all at once.
    void pause(double seconds) const {
        if (!pid_) return;
        kill(pid_, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        kill(pid_, SIGCONT);
    }
    // The same held for as long as the caller likes: until resume() (or stop()).
    void hold() const {
        if (pid_) kill(pid_, SIGSTOP);
    }
    void resume() const {
        if (pid_) kill(pid_, SIGCONT);
    }
    // Empty when the server runs.
    const std::string& whyNot() const { return whyNot_; }

    // Another program on this server; null when it refused.
    jack_client_t* openClient(const char* clientName) const {
        jack_status_t status{};
        return jack_client_open(clientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                name_.c_str());
    }

private:
    // The semaphores of clients still open when the server ended (a process that exits without
    // closing its client) stay in /dev/shm under the server's name: no later run uses that name.
    void removeSemaphores() const {
        const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            const std::string file = entry.path().filename().string();
            if (file.compare(0, prefix.size(), prefix) == 0) std::filesystem::remove(entry.path(), error);
        }
    }

    int period_;
    pid_t pid_ = 0;
    std::string name_;
    std::string whyNot_;
};
