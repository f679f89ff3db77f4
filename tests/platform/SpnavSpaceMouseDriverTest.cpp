// The 3D mouse daemon's client against a daemon of the test's own: a Unix socket named by
// SPNAV_SOCKET that speaks the daemon's first protocol (it does not answer the client's protocol
// question, as an older daemon would not, and sends events of eight 32-bit integers).
#include "platform/spacemouse/SpnavSpaceMouseDriver.h"

#include "controllers/QRBSpaceNavigator.h"
#include "controllers/devices/DeviceLayers.h"
#include "support/TestSupport.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class FakeDaemon {
public:
    explicit FakeDaemon(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    ~FakeDaemon() {
        closeClient();
        if (listener_ >= 0) ::close(listener_);
    }
    bool isListening() const { return listener_ >= 0; }
    // Takes the client that connected last (connections queue: connect does not wait for
    // accept); the earlier ones were availability probes.
    bool acceptClient() {
        for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            closeClient();
            client_ = fd;
        }
        return client_ >= 0;
    }
    void send(std::array<int32_t, 8> event) { ASSERT_TRUE(trySend(event)); }
    // Whether the client took the event: a connection that only asked whether the daemon is
    // there is closed already.
    bool trySend(std::array<int32_t, 8> event) {
        return ::send(client_, event.data(), sizeof event, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof event);
    }
    ssize_t sendBytes(const char* bytes, size_t length) { return ::send(client_, bytes, length, MSG_NOSIGNAL); }
    void closeClient() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

private:
    int listener_ = -1;
    int client_ = -1;
};

// Runs the main loop a moment at a time until `holds`, at most `seconds`: what the driver's thread
// learns of the daemon comes with no notice on the loop.
bool eventually(const std::function<bool()>& holds, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        foundation::RunLoop::main().runUntil([] { return false; }, 0.02);
    }
    return true;
}

class SpnavDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorbital-spnav-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        socketPath = directory_ + "/spnav.sock";
        setenv("SPNAV_SOCKET", socketPath.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SPNAV_SOCKET");
        std::filesystem::remove_all(directory_);
    }
    std::string socketPath;

private:
    std::string directory_;
};

TEST_F(SpnavDriverTest, WithoutADaemonNothingIsAvailableOrRegistered) {
    platform::SpnavSpaceMouseDriver driver;
    EXPECT_FALSE(driver.available());
    EXPECT_EQ(driver.registerClient("Quorbital"), 0);
    EXPECT_EQ(driver.deviceID(1), 0);
}

TEST_F(SpnavDriverTest, MotionAndButtonsReachTheHandlerUntilTheDaemonGoesAway) {
    FakeDaemon daemon(socketPath);
    ASSERT_TRUE(daemon.isListening());
    platform::SpnavSpaceMouseDriver driver;
    std::vector<devices::SpaceMouseState> states;
    driver.setStateHandler([&](const devices::SpaceMouseState& state) { states.push_back(state); });
    auto& loop = foundation::RunLoop::main();
    // The daemon of the first protocol never answers the library's question: its open takes a
    // moment on the driver's thread, and the driver is available after it.
    ASSERT_TRUE(eventually([&] { return driver.available(); }, 10.0));
    const uint16_t client = driver.registerClient("Quorbital");
    ASSERT_NE(client, 0);
    EXPECT_NE(driver.deviceID(client), 0) << "an older daemon cannot be asked: taken to have a device";
    ASSERT_TRUE(daemon.acceptClient());

    // Motion (beyond the 16-bit range on one axis), then button 2 pressed, then released.
    daemon.send({0, 100, -20, 3, 40000, 5, -6, 16});
    daemon.send({1, 1, 0, 0, 0, 0, 0, 0});
    daemon.send({2, 1, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(loop.runUntil([&] { return states.size() >= 3; }, 10.0));
    const std::array<int16_t, 6> axis{100, -20, 3, 32767, 5, -6};
    for (const auto& state : states) {
        EXPECT_EQ(state.client, client);
        EXPECT_EQ(state.address, 1);
        EXPECT_EQ(state.axis, axis);
    }
    EXPECT_EQ(states[0].buttons, 0u);
    EXPECT_EQ(states[1].buttons, 2u);
    EXPECT_EQ(states[2].buttons, 0u);

    // The daemon goes: logged, and nothing is registered any more.
    foundation::LogCapture log;
    daemon.closeClient();
    ASSERT_TRUE(loop.runUntil([&] { return log.contains("The 3D mouse daemon went away"); }, 10.0));
    EXPECT_EQ(driver.deviceID(client), 0);
}

// A daemon (or a device gone wrong) that sends motion as fast as its socket takes it: the main
// loop goes on turning, the latest motion reaches the handler, and no button change is lost.
TEST_F(SpnavDriverTest, AFloodOfMotionHoldsNoTurnAndLosesNoButton) {
    FakeDaemon daemon(socketPath);
    ASSERT_TRUE(daemon.isListening());
    platform::SpnavSpaceMouseDriver driver;
    size_t states = 0;
    std::array<int16_t, 6> lastAxis{};
    std::vector<uint32_t> buttonWords;
    driver.setStateHandler([&](const devices::SpaceMouseState& state) {
        ++states;
        lastAxis = state.axis;
        if (buttonWords.empty() || buttonWords.back() != state.buttons) buttonWords.push_back(state.buttons);
    });
    ASSERT_TRUE(eventually([&] { return driver.available(); }, 10.0));
    const uint16_t client = driver.registerClient("Quorbital");
    ASSERT_NE(client, 0);
    ASSERT_TRUE(eventually(
        [&] {
            if (driver.deviceID(client) != 0 && daemon.acceptClient()) daemon.trySend({0, 1, 0, 0, 0, 0, 0, 16});
            return states > 0;
        },
        15.0));

    // The flood, from a thread of the daemon's: blocks of motion, with button 0 pressed after the
    // first second's blocks and released, and a last motion of its own, at the end.
    constexpr double kFloodSeconds = 2.0;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // Whole, as fast as the client takes them (its socket does not block).
        auto sendAll = [&](const void* data, size_t length) {
            const char* bytes = static_cast<const char*>(data);
            while (length > 0) {
                const ssize_t sent = daemon.sendBytes(bytes, length);
                if (sent < 0 && errno != EAGAIN && errno != EINTR) return;
                if (sent <= 0) continue;
                bytes += sent;
                length -= size_t(sent);
            }
        };
        const std::vector<std::array<int32_t, 8>> block(4096, std::array<int32_t, 8>{0, 7, 7, 7, 7, 7, 7, 16});
        const std::array<int32_t, 8> press{1, 0, 0, 0, 0, 0, 0, 0}, release{2, 0, 0, 0, 0, 0, 0, 0},
            lastMotion{0, 1, 2, 3, 4, 5, 6, 16};
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        bool pressed = false;
        while (since() < kFloodSeconds) {
            if (!pressed && since() > kFloodSeconds / 2) {
                sendAll(&press, sizeof press);
                pressed = true;
            }
            sendAll(block.data(), block.size() * sizeof block[0]);
        }
        sendAll(&release, sizeof release);
        sendAll(&lastMotion, sizeof lastMotion);
        flooding = false;
    });

    // The loop's turns, seen from a timer every 20 ms: the longest time between two of them.
    auto& loop = foundation::RunLoop::main();
    double longestGap = 0, previous = loop.now();
    auto timer = loop.scheduleTimer(0.02, true, foundation::RunLoopMode::Default, [&](foundation::Timer&) {
        const double now = loop.now();
        longestGap = std::max(longestGap, now - previous);
        previous = now;
    });
    const std::array<int16_t, 6> last{1, 2, 3, 4, 5, 6};
    const bool settled = loop.runUntil([&] { return !flooding && lastAxis == last; }, 60.0);
    timer->invalidate();
    flood.join();
    ASSERT_TRUE(settled) << "the last motion never arrived";
    EXPECT_LT(longestGap, 0.5) << "the flood held the loop";
    EXPECT_EQ(buttonWords, (std::vector<uint32_t>{0u, 1u, 0u})) << "a button change was lost";
}

// A daemon whose queue of connections is full (hung, or flooded by other clients) is asked on the
// routing thread: it must answer "not there now" at once, and the daemon is there again once its
// queue has room.
TEST_F(SpnavDriverTest, ADaemonWithAFullQueueIsNotWaitedFor) {
    // In a child, so that a driver that waits for ever fails the test instead of hanging it.
    const std::optional<int> status = testsupport::exitStatusWithin(10, [&] {
        const int listener = testsupport::listenUnix(socketPath, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (listener < 0 || !testsupport::fillListenQueue(socketPath, SOCK_STREAM, 64)) return 3;
        platform::SpnavSpaceMouseDriver driver;
        if (driver.available()) return 1;
        // Room again: what waited is taken, and the queue grows as a daemon's usual one.
        while (accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) >= 0) {}
        if (listen(listener, 4) != 0) return 3;
        return eventually([&] { return driver.available(); }, 5.0) ? 0 : 2;
    });
    ASSERT_TRUE(status) << "the driver waited on the daemon's full queue";
    EXPECT_NE(*status, 3) << "the queue never filled";
    EXPECT_NE(*status, 1) << "a full queue taken for a daemon that takes connections";
    EXPECT_EQ(*status, 0) << "the daemon with room again was not found";
}

// A daemon that takes connections and never answers, or whose queue has one place left and that
// takes none, is asked on the routing thread: every question answers at once (the library's open
// and its questions wait on the driver's own thread), and the driver is not available.
TEST_F(SpnavDriverTest, ADaemonThatNeverAnswersIsNotWaitedFor) {
    const struct {
        const char* daemon;
        int backlog;
        bool accepts;
    } cases[] = {
        {"takes connections and never answers", 4, true},
        {"one place left in its queue, takes none", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daemon);
        std::filesystem::remove(socketPath);
        // In a child, so that a driver that waits for ever fails the test instead of hanging it.
        const std::optional<int> status = testsupport::exitStatusWithin(20, [&] {
            const int listener = testsupport::listenUnix(socketPath, SOCK_STREAM | SOCK_NONBLOCK, c.backlog);
            if (listener < 0) return 3;
            std::vector<int> taken;
            auto& loop = foundation::RunLoop::main();
            // Far longer than a question waits for the driver's thread, far shorter than the
            // library waits for an answer.
            constexpr double kAtOnce = 0.2;
            platform::SpnavSpaceMouseDriver driver;
            for (int i = 0; i < 10; ++i) {
                if (c.accepts)
                    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) taken.push_back(fd);
                const auto start = std::chrono::steady_clock::now();
                const bool available = driver.available();
                const uint16_t client = available ? driver.registerClient("Quorbital") : 0;
                if (client != 0) driver.deviceID(client);
                if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(kAtOnce)) return 1;
                if (!c.accepts && available) return 2;
                loop.runUntil([] { return false; }, 0.1);
            }
            return 0;
        });
        ASSERT_TRUE(status) << "the driver waited on the daemon";
        EXPECT_NE(*status, 3) << "the daemon did not listen";
        EXPECT_NE(*status, 1) << "a question waited on the daemon";
        EXPECT_NE(*status, 2) << "a daemon that takes no connection taken for one that answers";
    }
}

// A daemon that takes the connection but answers later than a question waits (a loaded machine)
// is not called absent: the line a document's start writes says it has not answered yet.
TEST_F(SpnavDriverTest, ADaemonSlowToAnswerIsNotCalledAbsent) {
    // In a child: the library's open, held by the daemon, holds the library for the process.
    const std::optional<int> status = testsupport::exitStatusWithin(20, [&] {
        const int listener = testsupport::listenUnix(socketPath, SOCK_STREAM | SOCK_NONBLOCK, 4);
        if (listener < 0) return 3;
        devices::DeviceLayers layers;
        layers.spaceMouse = std::make_shared<platform::SpnavSpaceMouseDriver>();
        devices::DeviceLayers::install(layers);
        foundation::LogCapture log;
        if (QRBSpaceNavigator::sharedInstance() != nullptr) return 0;  // it answered in time after all
        if (log.contains(QRBSpaceNavigator::kDriversNotAvailable)) return 1;
        return log.contains(QRBSpaceNavigator::kDriversNotAnsweringYet) ? 0 : 2;
    });
    ASSERT_TRUE(status) << "the start waited on the daemon";
    EXPECT_NE(*status, 3) << "the daemon did not listen";
    EXPECT_NE(*status, 1) << "a daemon slow to answer was said not to run";
    EXPECT_EQ(*status, 0);
}

// A daemon that goes away under the registered client is looked for again, and the client is
// registered with the one that comes back: its moves reach the handler again.
TEST_F(SpnavDriverTest, ADaemonThatComesBackIsConnectedAgain) {
    auto daemon = std::make_unique<FakeDaemon>(socketPath);
    ASSERT_TRUE(daemon->isListening());
    platform::SpnavSpaceMouseDriver driver;
    std::vector<devices::SpaceMouseState> states;
    driver.setStateHandler([&](const devices::SpaceMouseState& state) { states.push_back(state); });
    ASSERT_TRUE(eventually([&] { return driver.available(); }, 10.0));
    const uint16_t client = driver.registerClient("Quorbital");
    ASSERT_NE(client, 0);
    // Moves until one arrives, sent once the client is registered (not into the library's
    // questions of its open).
    auto movesArrive = [&](FakeDaemon& d) {
        states.clear();
        return eventually(
            [&] {
                if (driver.deviceID(client) != 0 && d.acceptClient()) d.trySend({0, 100, 0, 0, 0, 0, 0, 16});
                return !states.empty();
            },
            15.0);
    };
    ASSERT_TRUE(movesArrive(*daemon));

    foundation::LogCapture log;
    daemon.reset();
    std::filesystem::remove(socketPath);
    ASSERT_TRUE(
        foundation::RunLoop::main().runUntil([&] { return log.contains("The 3D mouse daemon went away"); }, 10.0));
    daemon = std::make_unique<FakeDaemon>(socketPath);
    ASSERT_TRUE(daemon->isListening());
    ASSERT_TRUE(movesArrive(*daemon)) << "the daemon that came back was never connected";
    EXPECT_EQ(states.front().client, client);
    EXPECT_TRUE(log.contains("The 3D mouse daemon is back"));
    EXPECT_NE(driver.deviceID(client), 0);
}

}  // namespace
