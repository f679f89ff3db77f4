#include "platform/spacemouse/SpnavSpaceMouseDriver.h"

#include "foundation/Log.h"

#include <spnav.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace platform {

SpnavSpaceMouseDriver::~SpnavSpaceMouseDriver() {
    watch_.cancel();
    close();
}

bool SpnavSpaceMouseDriver::open() const {
    if (!open_) open_ = spnav_open() == 0;
    return open_;
}

void SpnavSpaceMouseDriver::close() const {
    if (open_) spnav_close();
    open_ = false;
}

bool SpnavSpaceMouseDriver::daemonAnswers() {
    // The library's own connection attempt leaks when nobody answers, and availability is asked
    // often (menus): the daemon's socket is tried here, where the library would look for it.
    const char* configured = std::getenv("SPNAV_SOCKET");
    const std::string path = configured && *configured ? configured : "/var/run/spnav.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

bool SpnavSpaceMouseDriver::available() const { return client_ != 0 || daemonAnswers(); }

uint16_t SpnavSpaceMouseDriver::registerClient(const std::string&) {
    if (client_ != 0) unregisterClient(client_);
    if (!daemonAnswers() || !open()) return 0;
    spnav_evmask(SPNAV_EVMASK_INPUT);
    const int fd = spnav_fd();
    if (fd < 0) {
        close();
        return 0;
    }
    state_ = {};
    state_.client = kClient;
    state_.address = 1;
    watch_ = foundation::RunLoop::main().watchFd(fd, foundation::FdEvent::Readable, [this](uint32_t) { readEvents(); });
    client_ = kClient;
    return client_;
}

void SpnavSpaceMouseDriver::unregisterClient(uint16_t client) {
    if (client == 0 || client != client_) return;
    watch_.cancel();
    client_ = 0;
    close();
}

int32_t SpnavSpaceMouseDriver::deviceID(uint16_t client) {
    if (client == 0 || client != client_) return 0;
    // The daemon names its device when it has one.
    return spnav_dev_name(nullptr, 0) > 0 ? 1 : 0;
}

std::array<int16_t, 6> SpnavSpaceMouseDriver::axesFrom(const int (&values)[6]) {
    std::array<int16_t, 6> axes{};
    for (size_t i = 0; i < axes.size(); ++i)
        axes[i] = static_cast<int16_t>(
            std::clamp<int>(values[i], std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    return axes;
}

uint32_t SpnavSpaceMouseDriver::buttonsAfter(uint32_t buttons, int number, bool pressed) {
    if (number < 0 || number >= 32) return buttons;
    const uint32_t mask = 1u << number;
    return pressed ? buttons | mask : buttons & ~mask;
}

void SpnavSpaceMouseDriver::readEvents() {
    spnav_event event;
    int got;
    while ((got = spnav_poll_event(&event)) > 0) {
        if (event.type == SPNAV_EVENT_MOTION) {
            const int values[6] = {event.motion.x,  event.motion.y,  event.motion.z,
                                   event.motion.rx, event.motion.ry, event.motion.rz};
            state_.axis = axesFrom(values);
        } else if (event.type == SPNAV_EVENT_BUTTON) {
            state_.buttons = buttonsAfter(state_.buttons, event.button.bnum, event.button.press != 0);
        } else {
            continue;
        }
        if (!handler_) continue;
        try {
            auto handler = handler_;  // may remove itself
            handler(state_);
        } catch (const std::exception& e) {
            foundation::logf("Error while handling a 3D mouse state: %s", e.what());
        }
        if (client_ == 0) return;  // unregistered by the handler
    }
    // Readable with nothing to read is the end of the connection: left watched, it would wake
    // the loop for ever.
    const int fd = spnav_fd();
    char byte;
    if (got < 0 || fd < 0 || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        // The daemon went away: nothing more will arrive on this connection.
        foundation::log("The 3D mouse daemon closed the connection.");
        watch_.cancel();
        client_ = 0;
        close();
    }
}

}  // namespace platform
