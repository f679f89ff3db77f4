#include "platform/spacemouse/SpnavSpaceMouseDriver.h"

#include "foundation/Log.h"

#include <spnav.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

namespace {
// The one client of this process, as the daemon knows no identifiers.
constexpr uint16_t kClient = 1;
constexpr uint16_t kDeviceAddress = 1;

int16_t toAxis(int value) { return static_cast<int16_t>(std::clamp(value, SHRT_MIN, SHRT_MAX)); }

// Whether the daemon's socket takes connections. Asked before the library opens its connection,
// because the library keeps memory of every attempt that fails, and the availability is asked
// often on a machine without the daemon. Asked without blocking: a daemon whose queue of
// connections is full is taken to be away until it takes connections again.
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

// The library's one connection is the process's: a thread of a driver that was given up while a
// daemon held it finishes with the library before another uses it.
std::mutex& libraryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
}  // namespace

// What the main thread and the connection's thread share. The library belongs to that thread
// while `busy`, and to the main thread otherwise; the mutex is never held across a library call
// that waits on the daemon.
struct SpnavSpaceMouseDriver::Link {
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    bool open = false;
    // Registered with the daemon on the open connection, and whether it has a device.
    bool named = false;
    bool device = false;
    // What the main thread wants: an attempt at opening now, a client registered under a name.
    bool attemptWanted = false;
    std::optional<std::string> clientName;
    // A registerClient waits for the registration that it asked for.
    bool registering = false;
    bool stopping = false;
    bool finished = false;
    uint64_t attempts = 0;
    int fd = -1;
    std::chrono::steady_clock::time_point nextRetry;

    // Whether the thread has something to do with the library.
    bool due(std::chrono::steady_clock::time_point now) const {
        if (busy) return false;
        if (open) return clientName && !named;
        return attemptWanted || (clientName && now >= nextRetry);
    }

    void run(const std::function<void()>& linked) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) break;
            const auto now = std::chrono::steady_clock::now();
            if (!due(now)) {
                if (clientName && !open)
                    changed.wait_until(lock, nextRetry);
                else
                    changed.wait(lock);
                continue;
            }
            busy = true;
            attemptWanted = false;
            const std::optional<std::string> name = clientName;
            bool isOpen = open, isNamed = named, hasDevice = device;
            int descriptor = fd;
            lock.unlock();
            {
                std::lock_guard library(libraryMutex());
                if (!isOpen) isOpen = daemonAnswers() && spnav_open() == 0;
                if (isOpen && name && !isNamed) {
                    // Older daemons know neither names nor masks; they send motion and buttons
                    // anyway. Daemons that speak the newer protocol name the device in use; older
                    // ones cannot be asked and are taken to have one.
                    spnav_client_name(name->c_str());
                    spnav_evmask(SPNAV_EVMASK_INPUT);
                    char deviceName[128];
                    hasDevice = spnav_protocol() < 1 || spnav_dev_name(deviceName, sizeof deviceName) >= 0;
                    descriptor = spnav_fd();
                    isNamed = descriptor >= 0;
                    if (!isNamed) {
                        spnav_close();
                        isOpen = false;
                    }
                }
            }
            lock.lock();
            if (stopping && isOpen) {
                // Given up meanwhile: the connection is let go here, where it was made.
                std::lock_guard library(libraryMutex());
                spnav_close();
                isOpen = false;
            }
            busy = false;
            open = isOpen;
            named = isOpen && isNamed;
            device = hasDevice;
            fd = isOpen ? descriptor : -1;
            if (!isOpen)
                nextRetry =
                    std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(kRetryInterval));
            registering = registering && !named && isOpen && clientName.has_value();
            ++attempts;
            changed.notify_all();
            if (named) linked();
        }
        finished = true;
        changed.notify_all();
    }
};

SpnavSpaceMouseDriver::SpnavSpaceMouseDriver() : link_(std::make_shared<Link>()) {
    std::weak_ptr<bool> alive = alive_;
    std::thread([link = link_, alive, this] {
        link->run([alive, this] {
            foundation::RunLoop::main().post([alive, this] {
                if (alive.lock()) linked();
            });
        });
    }).detach();
}

SpnavSpaceMouseDriver::~SpnavSpaceMouseDriver() {
    watch_.cancel();
    std::unique_lock lock(link_->mutex);
    link_->stopping = true;
    link_->clientName.reset();
    if (link_->open && !link_->busy) {
        std::lock_guard library(libraryMutex());
        spnav_close();
        link_->open = link_->named = false;
    }
    link_->changed.notify_all();
    // The thread ends on its own; a daemon that holds it in the library's open is not waited for.
    link_->changed.wait_for(lock, std::chrono::duration<double>(kStopWait), [&] { return link_->finished; });
}

bool SpnavSpaceMouseDriver::available() const {
    auto& link = *link_;
    std::unique_lock lock(link.mutex);
    if (link.open) return true;
    if (link.busy) return false;
    lock.unlock();
    // A failed attempt costs one connect on a socket path that is not there.
    if (!daemonAnswers()) return false;
    lock.lock();
    if (link.open || link.busy) return link.open;
    link.attemptWanted = true;
    const uint64_t before = link.attempts;
    link.changed.notify_all();
    link.changed.wait_for(lock, std::chrono::duration<double>(kAnswerWait),
                          [&] { return link.attempts != before && !link.busy; });
    return link.open;
}

bool SpnavSpaceMouseDriver::stillAsking() const {
    // The thread's attempt at opening is under way: the daemon took the connection, and has not
    // answered the library yet.
    std::lock_guard lock(link_->mutex);
    return link_->busy && !link_->open;
}

void SpnavSpaceMouseDriver::setStateHandler(std::function<void(const devices::SpaceMouseState&)> handler) {
    handler_ = std::move(handler);
}

void SpnavSpaceMouseDriver::removeStateHandler() { handler_ = nullptr; }

uint16_t SpnavSpaceMouseDriver::registerClient(const std::string& name) {
    if (!available()) return 0;
    // The connection is the thread's while it names the client: not read here meanwhile.
    watch_.cancel();
    {
        std::lock_guard lock(link_->mutex);
        link_->clientName = name;
        link_->named = false;
        link_->registering = true;
        link_->changed.notify_all();
    }
    registered_ = true;
    lost_ = false;
    axis_ = {};
    buttons_ = 0;
    return kClient;
}

void SpnavSpaceMouseDriver::unregisterClient(uint16_t client) {
    if (client != kClient || !registered_) return;
    registered_ = false;
    watch_.cancel();
    std::lock_guard lock(link_->mutex);
    link_->clientName.reset();
    link_->registering = false;
    if (link_->open && !link_->busy) {
        std::lock_guard library(libraryMutex());
        spnav_close();
        link_->open = link_->named = false;
        link_->fd = -1;
    }
}

int32_t SpnavSpaceMouseDriver::deviceID(uint16_t client) {
    if (client != kClient || !registered_) return 0;
    auto& link = *link_;
    std::unique_lock lock(link.mutex);
    link.changed.wait_for(lock, std::chrono::duration<double>(kAnswerWait), [&] { return !link.registering; });
    if (link.named) return link.device ? kDeviceAddress : 0;
    // Still asking: taken to have one, as an older daemon is, until the daemon says otherwise.
    return link.registering ? kDeviceAddress : 0;
}

void SpnavSpaceMouseDriver::linked() {
    int fd = -1;
    {
        std::lock_guard lock(link_->mutex);
        if (!link_->named || link_->busy) return;
        if (!registered_) {
            // Let go of meanwhile.
            std::lock_guard library(libraryMutex());
            spnav_close();
            link_->open = link_->named = false;
            link_->fd = -1;
            return;
        }
        fd = link_->fd;
    }
    if (lost_) {
        lost_ = false;
        foundation::log("The 3D mouse daemon is back");
    }
    axis_ = {};
    buttons_ = 0;
    // A client registered again on the same connection: one watch of it.
    watch_.cancel();
    watch_ = foundation::RunLoop::main().watchFd(fd, foundation::FdEvent::Readable,
                                                 [this](uint32_t events) { readEvents(events); });
}

void SpnavSpaceMouseDriver::readEvents(uint32_t events) {
    spnav_event event;
    for (;;) {
        int got = 0;
        {
            std::lock_guard library(libraryMutex());
            got = spnav_poll_event(&event);
        }
        if (got <= 0) break;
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
            if (!registered_ || !watch_.isActive()) return;
        }
    }
    if (events & (foundation::FdEvent::Error | foundation::FdEvent::HangUp)) {
        // The daemon went away: the registration with it is gone too, and is made again with the
        // daemon that comes back.
        foundation::log("The 3D mouse daemon went away");
        watch_.cancel();
        lost_ = true;
        std::lock_guard lock(link_->mutex);
        {
            std::lock_guard library(libraryMutex());
            spnav_close();
        }
        link_->open = link_->named = false;
        link_->fd = -1;
        link_->nextRetry =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(kRetryInterval));
        link_->changed.notify_all();
    }
}

}  // namespace platform
