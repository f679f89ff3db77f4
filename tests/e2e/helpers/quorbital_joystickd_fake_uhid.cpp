// The joystick service with a kernel played in process, for the whole-program tests: it listens
// where quorbital-joystickd would ($XDG_RUNTIME_DIR), starts its four devices as the kernel would,
// and prints every report the devices send as "input <device>: <hex>", one line each. Ends on
// SIGINT or SIGTERM.

#include "drivers/joystick/JoystickDaemon.h"
#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "support/FakeUhidKernel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    testsupport::FakeUhidKernel kernel(joystickd::kJoystickCount);
    joystickd::JoystickDaemon daemon(kernel.takeServiceFds());
    std::string error;
    if (!daemon.start(joystickd::registrySocketPath(), error)) {
        std::fprintf(stderr, "joystick service: %s\n", error.c_str());
        return 1;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread service([&] { daemon.run(stopFd); });
    for (int device = 0; device < joystickd::kJoystickCount; ++device) kernel.sendType(device, UHID_START);
    std::printf("joystick service ready\n");
    std::fflush(stdout);

    for (;;) {
        std::vector<pollfd> fds = {{signalFd, POLLIN, 0}};
        for (int device = 0; device < joystickd::kJoystickCount; ++device)
            fds.push_back({kernel.kernelFd(device), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        for (int device = 0; device < joystickd::kJoystickCount; ++device) {
            if (fds[device + 1].revents == 0) continue;
            const auto event = kernel.next(device, 0);
            if (!event || event->type != UHID_INPUT2) continue;
            std::printf("input %d: ", device);
            for (int i = 0; i < event->u.input2.size; ++i) std::printf("%02x", event->u.input2.data[i]);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const uint64_t one = 1;
    (void)::write(stopFd, &one, sizeof one);
    service.join();
    return 0;
}
