#pragma once
// A D-Bus system bus and an avahi-daemon of a test's own, inside new network, mount and process
// namespaces where the only interface is the loopback: nothing is announced beyond the namespace,
// and the daemons die with the test. The test can stop the daemon (SIGSTOP: it holds every D-Bus
// call made to it, which D-Bus gives up on only after 25 s) and let it run on, start the bus
// without the daemon and the daemon later, and end the daemon and start it again.
//
// Header-only, for the platform tests and the whole-program tests alike; a test program that uses
// it links the platform library (the daemon counts as started once the Avahi backend connects).

#include "platform/AvahiBonjourBackend.h"

#include "SystemBusConfig.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PrivateAvahi {
public:
    ~PrivateAvahi() {
        if (pid_ > 0) {
            // unshare ignores SIGTERM while it waits; its end kills the namespace's first process
            // (--kill-child), and with it every process of the namespace.
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
    }

    // Empty when the daemon answers (or, without `daemonNow`, the bus is there and the daemon waits
    // for startDaemon()); otherwise why not. Points this process's system bus
    // (DBUS_SYSTEM_BUS_ADDRESS) at the private one.
    std::string start(bool daemonNow = true) {
        std::string unshare = findProgram("unshare");
        std::string dbus = findProgram("dbus-daemon");
        std::string avahi = findProgram("avahi-daemon");
        std::string ip = findProgram("ip");
        if (unshare.empty() || dbus.empty() || avahi.empty() || ip.empty())
            return "needs unshare, ip, dbus-daemon and avahi-daemon";

        bus_ = busPath();
        ::unlink(bus_.c_str());  // the socket of the program's last private bus, if any
        held_ = dir_.file("held");
        if (!daemonNow) std::ofstream(held_).flush();
        std::ofstream(dir_.file("bus.conf")) << systemBusConfig(bus_);
        std::ofstream(dir_.file("avahi.conf")) << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                                  "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                                  "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        std::ostringstream script;
        script << "set -e\n"
               << "mkdir -p /run/avahi-daemon\n"
               << "mount -t tmpfs tmpfs /run/avahi-daemon\n"  // its pid file, apart from any other daemon's
               << ip << " link set lo up\n"
               << ip << " link set lo multicast on\n"
               << dbus << " --config-file=" << dir_.file("bus.conf") << " --nofork --nopidfile &\n"
               << "i=0; while [ ! -S " << bus_ << " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
               << "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=" << bus_ << "\n"
               << "set +e\n"
               // The daemon runs again whenever it ends, unless it is held.
               << "while :; do\n"
               << "  while [ -e " << held_ << " ]; do sleep 0.05; done\n"
               << "  " << avahi << " -f " << dir_.file("avahi.conf")
               << " --no-drop-root --no-chroot --no-rlimits --no-proc-title\n"
               << "  sleep 0.05\n"
               << "done\n";

        std::vector<std::string> args = {unshare,  "--net",        "--mount",       "--pid",
                                         "--fork", "--kill-child", "--propagation", "private"};
        if (geteuid() != 0) args.insert(args.begin() + 1, {"--user", "--map-root-user"});
        args.insert(args.end(), {"/bin/sh", "-c", script.str()});
        std::string log = dir_.file("daemons.log");

        pid_ = fork();
        if (pid_ == 0) {
            // Should this test process die, unshare dies with it, and the namespace with unshare.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0) return "fork failed";

        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress().c_str(), 1);
        foundation::LogCapture quiet;  // the attempts before the daemon is up
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "the daemons could not start: " + readLog(log);
            }
            if (!daemonNow) {
                struct stat info;
                if (::stat(bus_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return {};
            } else if (platform::AvahiBonjourBackend().connect(5.0)) {
                return {};
            }
            // The backend's line about the absent daemon, posted to the run loop, goes here too.
            foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "the daemon did not answer: " + readLog(log);
    }

    // What DBUS_SYSTEM_BUS_ADDRESS names the private bus by, also before start().
    static std::string busAddress() { return "unix:path=" + busPath(); }

    // Stops the daemon (SIGSTOP) or lets it run on (SIGCONT); false when it is not there.
    bool stopDaemon() { return signalDaemon(SIGSTOP); }
    bool continueDaemon() { return signalDaemon(SIGCONT); }
    // Starts the daemon that start(false) held back.
    void startDaemon() { ::unlink(held_.c_str()); }
    // Ends the daemon (SIGTERM, as a service manager ends it), which starts again at once; false
    // when it is not there.
    bool restartDaemon() { return signalDaemon(SIGTERM); }

private:
    // libdbus reads DBUS_SYSTEM_BUS_ADDRESS once a process, at its first connection: every
    // private bus of a test program listens at the same path, so that the next one is found too.
    static std::string busPath() {
        static TempDir dir;
        return dir.file("bus");
    }

    static std::string findProgram(const char* name) {
        for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }

    static std::string readLog(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::vector<pid_t> childrenOf(pid_t pid) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::vector<pid_t> pids;
        for (pid_t child; children >> child;) pids.push_back(child);
        return pids;
    }

    // The shell that unshare forked is the first process of the namespace; dbus-daemon and the
    // avahi-daemon it starts are its children.
    bool signalDaemon(int signal) {
        if (pid_ <= 0) return false;
        for (pid_t shell : childrenOf(pid_))
            for (pid_t daemon : childrenOf(shell)) {
                std::ifstream comm("/proc/" + std::to_string(daemon) + "/comm");
                std::string name;
                if ((comm >> name) && name == "avahi-daemon") return kill(daemon, signal) == 0;
            }
        return false;
    }

    TempDir dir_;
    std::string bus_;
    std::string held_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
