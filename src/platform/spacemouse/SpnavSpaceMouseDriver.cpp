#include "platform/spacemouse/SpnavSpaceMouseDriver.h"

#include "foundation/Log.h"

#include <spnav.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// The one client of this process, as the daemon knows no identifiers.
constexpr uint16_t kClient = 1;
constexpr uint16_t kDeviceAddress = 1;

int16_t toAxis(int value) { return static_cast<int16_t>(std::clamp(value, SHRT_MIN, SHRT_MAX)); }

// Whether the daemon's socket takes connections. Asked before the library opens its connection,
// because the library keeps memory of every attempt that fails, and the availability is asked
// often on a machine without the daemon. Asked without blocking: a daemon whose queue of
// connections is full would hold the routing thread in a blocking connect; it is taken to be
// away until it takes connections again.
bool daemonAnswers() {
    const char* path = std::getenv("SPNAV_SOCKET");
    if (!path || !*path) path = "/var/run/spnav.sock";
    sockaddr_un address{};
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}
}  // namespace

SpnavSpaceMouseDriver::~SpnavSpaceMouseDriver() {
    watch_.cancel();
    close();
}

bool SpnavSpaceMouseDriver::available() const {
    // A failed attempt costs one connect on a socket path that is not there.
    if (!open_) open_ = daemonAnswers() && spnav_open() == 0;
    return open_;
}

void SpnavSpaceMouseDriver::close() const {
    if (open_) spnav_close();
    open_ = false;
}

void SpnavSpaceMouseDriver::setStateHandler(std::function<void(const devices::SpaceMouseState&)> handler) {
    handler_ = std::move(handler);
}

void SpnavSpaceMouseDriver::removeStateHandler() { handler_ = nullptr; }

uint16_t SpnavSpaceMouseDriver::registerClient(const std::string& name) {
    if (!available()) return 0;
    // Older daemons know neither names nor masks; they send motion and buttons anyway.
    spnav_client_name(name.c_str());
    spnav_evmask(SPNAV_EVMASK_INPUT);
    const int fd = spnav_fd();
    if (fd < 0) {
        close();
        return 0;
    }
    watch_ = foundation::RunLoop::main().watchFd(fd, foundation::FdEvent::Readable,
                                                 [this](uint32_t events) { readEvents(events); });
    registered_ = true;
    axis_ = {};
    buttons_ = 0;
    return kClient;
}

void SpnavSpaceMouseDriver::unregisterClient(uint16_t client) {
    if (client != kClient || !registered_) return;
    registered_ = false;
    watch_.cancel();
    close();
}

int32_t SpnavSpaceMouseDriver::deviceID(uint16_t client) {
    if (client != kClient || !registered_) return 0;
    // Daemons that speak the newer protocol name the device in use; older ones cannot be asked
    // and are taken to have one.
    if (spnav_protocol() < 1) return kDeviceAddress;
    char name[128];
    return spnav_dev_name(name, sizeof name) < 0 ? 0 : kDeviceAddress;
}

void SpnavSpaceMouseDriver::readEvents(uint32_t events) {
    spnav_event event;
    while (spnav_poll_event(&event) > 0) {
        if (event.type == SPNAV_EVENT_MOTION) {
            const auto& m = event.motion;
            axis_ = {toAxis(m.x), toAxis(m.y), toAxis(m.z), toAxis(m.rx), toAxis(m.ry), toAxis(m.rz)};
        } else if (event.type == SPNAV_EVENT_BUTTON) {
            if (event.button.bnum < 0 || event.button.bnum >= 32) continue;
            const uint32_t bit = 1u << event.button.bnum;
            buttons_ = event.button.press ? (buttons_ | bit) : (buttons_ & ~bit);
        } else {
            continue;
        }
        if (handler_) {
            devices::SpaceMouseState state;
            state.client = kClient;
            state.axis = axis_;
            state.address = kDeviceAddress;
            state.buttons = buttons_;
            // A copy: the handler may remove itself, or unregister, while it runs.
            auto handler = handler_;
            handler(state);
            if (!registered_) return;
        }
    }
    if (events & (foundation::FdEvent::Error | foundation::FdEvent::HangUp)) {
        // The daemon went away: the registration with it is gone too.
        foundation::log("The 3D mouse daemon went away");
        registered_ = false;
        watch_.cancel();
        close();
    }
}

}  // namespace platform
