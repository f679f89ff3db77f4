#include "platform/spacemouse/SpnavSpaceMouseDriver.h"

#include "foundation/Log.h"

#include <spnav.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// What the main thread and the connection's thread share. The library is the thread's: the main
// thread asks for what it wants (an attempt at opening, a client named, the connection closed) and
// wakes the thread, which answers through the fields and the deliveries. The mutex is never held
// across a library call that waits on the daemon.
struct SpnavSpaceMouseDriver::Link {
    std::mutex mutex;
    std::condition_variable changed;
    // Wakes the thread while it waits for the daemon's events.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool busy = false;
    bool open = false;
    // Registered with the daemon on the open connection, and whether it has a device.
    bool named = false;
    bool device = false;
    // What the main thread wants: an attempt at opening now, a client registered under a name,
    // the connection closed.
    bool attemptWanted = false;
    std::optional<std::string> clientName;
    bool closeWanted = false;
    // A registerClient waits for the registration that it asked for.
    bool registering = false;
    bool stopping = false;
    bool finished = false;
    uint64_t attempts = 0;
    int fd = -1;
    std::chrono::steady_clock::time_point nextRetry;
    std::shared_ptr<foundation::PartyQueue<Delivery>> deliveries;
    // The thread's own: the axes and buttons as the events left them.
    std::array<int16_t, 6> axis{};
    uint32_t buttons = 0;

    ~Link() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // From the main thread, with the mutex held.
    void wake() {
        changed.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    // Whether the thread has something to do with the library.
    bool due(std::chrono::steady_clock::time_point now) const {
        if (busy) return false;
        if (open) return closeWanted || (clientName && !named);
        return attemptWanted || (clientName && now >= nextRetry);
    }

    void retryLater() {
        nextRetry = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(kRetryInterval));
    }

    // With the mutex held; the library is not in use.
    void closeConnection() {
        {
            std::lock_guard library(libraryMutex());
            spnav_close();
        }
        open = named = false;
        fd = -1;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) break;
            const auto now = std::chrono::steady_clock::now();
            if (!due(now)) {
                if (named && fd >= 0) {
                    const int descriptor = fd;
                    lock.unlock();
                    const bool wentAway = readEvents(descriptor);
                    lock.lock();
                    if (wentAway && named && fd == descriptor && !stopping) {
                        // The registration went with the daemon, and is made again with the
                        // daemon that comes back.
                        closeConnection();
                        retryLater();
                        deliveries->change([](std::deque<Delivery>& items) {
                            items.push_back(Delivery{Delivery::Kind::WentAway, {}});
                        });
                        changed.notify_all();
                    }
                } else if (clientName && !open) {
                    changed.wait_until(lock, nextRetry);
                } else {
                    changed.wait(lock);
                }
                continue;
            }
            if (open && closeWanted) {
                closeWanted = false;
                closeConnection();
                changed.notify_all();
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
            busy = false;
            open = isOpen;
            named = isOpen && isNamed;
            device = hasDevice;
            fd = isOpen ? descriptor : -1;
            if (!isOpen) retryLater();
            registering = registering && !named && isOpen && clientName.has_value();
            ++attempts;
            if (named && isNamed && name) {
                axis = {};
                buttons = 0;
                deliveries->change([](std::deque<Delivery>& items) {
                    items.push_back(Delivery{Delivery::Kind::Linked, {}});
                });
            }
            changed.notify_all();
        }
        // Given up: the connection is let go here, where it is used.
        if (open) closeConnection();
        finished = true;
        changed.notify_all();
    }

    // Waits for the daemon's events, or a wake-up, and hands over what a share of them leaves.
    // Answers whether the daemon went away.
    bool readEvents(int descriptor) {
        pollfd fds[2] = {{descriptor, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) return false;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
        }
        if (fds[0].revents == 0) return false;
        // A share of the events at a time, so that the main thread's wishes are looked at between.
        constexpr int kEventsAtOnce = 256;
        for (int i = 0; i < kEventsAtOnce; ++i) {
            spnav_event event;
            int got = 0;
            {
                std::lock_guard library(libraryMutex());
                got = spnav_poll_event(&event);
            }
            if (got <= 0) return (fds[0].revents & (POLLERR | POLLHUP)) != 0;
            handOver(event);
        }
        return false;
    }

    void handOver(const spnav_event& event) {
        Delivery delivery;
        if (event.type == SPNAV_EVENT_MOTION) {
            const auto& m = event.motion;
            axis = {toAxis(m.x), toAxis(m.y), toAxis(m.z), toAxis(m.rx), toAxis(m.ry), toAxis(m.rz)};
            delivery.kind = Delivery::Kind::Motion;
        } else if (event.type == SPNAV_EVENT_BUTTON) {
            if (event.button.bnum < 0 || event.button.bnum >= 32) return;
            const uint32_t bit = 1u << event.button.bnum;
            buttons = event.button.press ? (buttons | bit) : (buttons & ~bit);
        } else {
            return;
        }
        delivery.state.client = kClient;
        delivery.state.axis = axis;
        delivery.state.address = kDeviceAddress;
        delivery.state.buttons = buttons;
        if (delivery.kind == Delivery::Kind::Motion) {
            // Only the latest of the motions that wait counts: it replaces the one at the end.
            bool replaced = false;
            deliveries->change([&](std::deque<Delivery>& items) {
                if (!items.empty() && items.back().kind == Delivery::Kind::Motion) {
                    items.back() = delivery;
                    replaced = true;
                }
            });
            if (replaced) return;
        }
        deliveries->push(delivery);
    }
};

SpnavSpaceMouseDriver::SpnavSpaceMouseDriver() : link_(std::make_shared<Link>()) {
    deliveries_ = std::make_shared<foundation::PartyQueue<Delivery>>(foundation::RunLoop::main(), "The 3D mouse daemon",
                                                                     kStateQueue, kStatesPerTurn,
                                                                     [this](Delivery& delivery) { deliver(delivery); });
    link_->deliveries = deliveries_;
    std::thread([link = link_] { link->run(); }).detach();
}

SpnavSpaceMouseDriver::~SpnavSpaceMouseDriver() {
    deliveries_->close();
    std::unique_lock lock(link_->mutex);
    link_->stopping = true;
    link_->clientName.reset();
    link_->wake();
    // The thread ends on its own and lets the connection go; a daemon that holds it in the
    // library's open is not waited for.
    link_->changed.wait_for(lock, std::chrono::duration<double>(kStopWait), [&] { return link_->finished; });
}

bool SpnavSpaceMouseDriver::available() const {
    auto& link = *link_;
    std::unique_lock lock(link.mutex);
    if (link.open && !link.closeWanted) return true;
    if (link.busy) return false;
    lock.unlock();
    // A failed attempt costs one connect on a socket path that is not there.
    if (!daemonAnswers()) return false;
    lock.lock();
    if (link.busy) return false;
    if (link.open) {
        // Kept rather than closed and opened again.
        link.closeWanted = false;
        return true;
    }
    link.attemptWanted = true;
    const uint64_t before = link.attempts;
    link.wake();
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
    {
        std::lock_guard lock(link_->mutex);
        link_->clientName = name;
        link_->closeWanted = false;
        link_->named = false;
        link_->registering = true;
        link_->wake();
    }
    registered_ = true;
    lost_ = false;
    return kClient;
}

void SpnavSpaceMouseDriver::unregisterClient(uint16_t client) {
    if (client != kClient || !registered_) return;
    registered_ = false;
    std::lock_guard lock(link_->mutex);
    link_->clientName.reset();
    link_->registering = false;
    link_->named = false;
    if (link_->open) {
        link_->closeWanted = true;
        link_->wake();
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

void SpnavSpaceMouseDriver::deliver(Delivery& delivery) {
    switch (delivery.kind) {
    case Delivery::Kind::Linked:
        if (lost_ && registered_) {
            lost_ = false;
            foundation::log("The 3D mouse daemon is back");
        }
        return;
    case Delivery::Kind::WentAway:
        foundation::log("The 3D mouse daemon went away");
        lost_ = registered_;
        return;
    case Delivery::Kind::State:
    case Delivery::Kind::Motion:
        if (!registered_ || !handler_) return;
        {
            // A copy: the handler may remove itself, or unregister, while it runs.
            auto handler = handler_;
            handler(delivery.state);
        }
        return;
    }
}

}  // namespace platform
