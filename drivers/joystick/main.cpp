// quorbital-joystickd: publishes four virtual joysticks through /dev/uhid for every program of the
// machine, and lets quorbital drive them through a Unix socket under $XDG_RUNTIME_DIR.
//
//   quorbital-joystickd [--socket PATH]
//
// Ends on SIGINT or SIGTERM, removing its devices and its socket.

#include "drivers/joystick/JoystickDaemon.h"
#include "drivers/joystick/JoystickRegistryProtocol.h"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUhidPath = "/dev/uhid";

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = joystickd::registrySocketPath();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--socket PATH]\n", argv[0]);
            return 2;
        }
    }

    std::vector<int> fds;
    for (int i = 0; i < joystickd::kJoystickCount; ++i) {
        const int fd = ::open(kUhidPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            const int reason = errno;
            std::fprintf(stderr, "%s: cannot open %s: %s.", argv[0], kUhidPath, std::strerror(reason));
            if (reason == EACCES || reason == EPERM)
                std::fprintf(stderr,
                             " Install the udev rule 70-quorbital-uhid.rules (see the README) and log in again.");
            else if (reason == ENOENT)
                std::fprintf(stderr, " Load the kernel module: modprobe uhid.");
            std::fprintf(stderr, "\n");
            for (int open : fds) ::close(open);
            return 1;
        }
        fds.push_back(fd);
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int stopFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    joystickd::JoystickDaemon daemon(std::move(fds));
    std::string error;
    if (!daemon.start(socketPath, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: four joysticks published on %s\n", argv[0], socketPath.c_str());
    const int status = daemon.run(stopFd);
    ::close(stopFd);
    return status;
}
