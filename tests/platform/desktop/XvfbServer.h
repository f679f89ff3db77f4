#pragma once
// An X server of the test's own: Xvfb on a free display number it picks itself (-displayfd), or on
// a number given (a server started again where one ended), no TCP, stopped when the object goes.
// Waits at most 10 s for the server to be ready.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class XvfbServer {
public:
    XvfbServer() : XvfbServer(std::nullopt) {}
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit XvfbServer(std::optional<int> number, const std::string& screen = "640x480x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // A copy of the write end that survives exec, for the server to tell its number; the
        // command line is made before fork, which leaves the child nothing to allocate.
        const int toldFd = dup(fds[1]);
        std::vector<std::string> arguments = {"Xvfb"};
        // With a number, -displayfd still tells when the server listens.
        if (number) arguments.push_back(":" + std::to_string(*number));
        for (const std::string& a :
             {std::string("-displayfd"), std::to_string(toldFd), std::string("-nolisten"), std::string("tcp"),
              std::string("-screen"), std::string("0"), screen, std::string("-noreset")})
            arguments.push_back(a);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(toldFd);
        close(fds[1]);
        std::string told;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') {
                display_ = ":" + told;
                break;
            }
            told += c;
        }
        close(fds[0]);
    }
    ~XvfbServer() { stop(); }
    // Ends the server now, as a crash would with SIGKILL; its clients lose their connection.
    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            usleep(10000);
        }
        pid_ = -1;
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", none when the server did not start.
    const std::optional<std::string>& display() const { return display_; }
    // N.
    std::optional<int> number() const {
        if (!display_) return std::nullopt;
        return std::stoi(display_->substr(1));
    }

private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
};

// A server on a display number that servers picking the lowest free one (as most tests' do) are
// unlikely to take while it is down: for a test that starts a server again on the number it had.
inline std::unique_ptr<XvfbServer> xvfbOnARareNumber(const std::string& screen = "640x480x24") {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto server = std::make_unique<XvfbServer>(300 + (getpid() + attempt * 37) % 600, screen);
        if (server->display()) return server;
    }
    return nullptr;
}
