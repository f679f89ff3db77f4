// The joystick driver over the service's socket: against the service run in this process on a
// kernel the test plays, and with service programs of the test's own for starting it.

#include "drivers/joystick/JoystickDaemon.h"
#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "platform/joystick/SocketJoystickDriver.h"
#include "support/FakeUhidKernel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <csignal>

namespace {

using platform::SocketJoystickDriver;

constexpr double kWait = 5.0;

// The service in a thread of its own, on a played kernel.
class InProcessService {
public:
    explicit InProcessService(const std::string& socketPath)
        : kernel_(4), daemon_(kernel_.takeServiceFds(), [](std::string_view) {}) {
        started_ = daemon_.start(socketPath, error_);
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (started_) thread_ = std::thread([this] { daemon_.run(stopFd_); });
    }
    ~InProcessService() {
        const uint64_t one = 1;
        (void)::write(stopFd_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        ::close(stopFd_);
    }
    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    testsupport::FakeUhidKernel& kernel() { return kernel_; }

private:
    testsupport::FakeUhidKernel kernel_;
    joystickd::JoystickDaemon daemon_;
    std::string error_;
    bool started_ = false;
    int stopFd_ = -1;
    std::thread thread_;
};

devices::JoystickCommand button(int32_t index, uint8_t pressed) {
    devices::JoystickCommand c{};
    std::memcpy(c.data() + 4, &index, 4);
    c[8] = pressed;
    return c;
}

std::string script(const testsupport::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(SocketJoystickDriverTest, FindsTheServicesJoysticksAndDrivesThem) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    EXPECT_EQ(driver.findJoysticks().services.size(), 0u) << "no service: no joystick, no error";
    EXPECT_EQ(driver.findJoysticks().error, 0);

    InProcessService service(path);
    ASSERT_TRUE(service.started()) << service.error();
    const auto lookup = driver.findJoysticks();
    EXPECT_EQ(lookup.error, 0);
    ASSERT_EQ(lookup.services.size(), 4u);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(lookup.services[i]->joystickID(), i);

    ASSERT_TRUE(service.kernel().nextOfType(2, UHID_CREATE2, kWait));
    EXPECT_EQ(lookup.services[2]->send(button(4, 1)), 0);
    const auto input = service.kernel().nextOfType(2, UHID_INPUT2, kWait);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->u.input2.data[8], 0x10);

    // The joystick's own refusal comes with its answer, after the command was handed over.
    std::vector<int> refusals;
    lookup.services[2]->setRefusalHandler([&](const devices::JoystickCommand& command, int error) {
        EXPECT_EQ(command, button(16, 1));
        refusals.push_back(error);
    });
    EXPECT_EQ(lookup.services[2]->send(button(16, 1)), 0);
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return !refusals.empty(); }, kWait));
    EXPECT_EQ(refusals, std::vector<int>{devices::kJoystickError});
}

// A service of the test's own that answers lookups at once and the commands only while it is
// told to: the commands it got meanwhile are answered when it answers again. It can also answer
// only every n-th command, or follow its first answer with answers nobody asked for.
class HoldingService {
public:
    explicit HoldingService(const std::string& path) {
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ =
            ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listen_, 8) == 0;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~HoldingService() {
        const uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        for (int fd : clients_) ::close(fd);
        ::close(listen_);
        ::close(stop_);
    }
    bool listening() const { return listening_; }
    void setAnswering(bool answering) { answering_ = answering; }
    void setAnswerEvery(int n) { answerEvery_ = n; }
    // The first answer to a command is followed by `count` answers nobody asked for.
    void setUnaskedAnswersAfterTheFirst(int count) { unasked_ = count; }
    std::vector<devices::JoystickCommand> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // The connections that sent commands, in the order of their first command.
    std::vector<std::vector<devices::JoystickCommand>> commandsByConnection() {
        std::lock_guard lock(mutex_);
        return byConnection_;
    }

private:
    void serve() {
        std::vector<int> held;
        std::vector<int> connectionOf;
        for (;;) {
            std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listen_, POLLIN, 0}};
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
            if (fds[0].revents) return;
            if (fds[1].revents) {
                clients_.push_back(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
                connectionOf.push_back(-1);
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t packet[joystickd::kMaxPacket];
                const ssize_t n = ::recv(fds[i].fd, packet, sizeof packet, 0);
                if (n <= 0) continue;
                uint32_t ok = 0;
                std::string reply(reinterpret_cast<const char*>(&ok), 4);
                if (packet[0] == joystickd::kMatch) reply += std::string("\0\1", 2);
                if (packet[0] == joystickd::kGetProperty) reply += std::string(8, char(0));
                if (packet[0] != joystickd::kSetProperties) {
                    ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    continue;
                }
                devices::JoystickCommand command{};
                std::memcpy(command.data(), packet + 2, std::min(command.size(), size_t(n) - 2));
                {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(command);
                    int& connection = connectionOf[i - 2];
                    if (connection < 0) {
                        connection = int(byConnection_.size());
                        byConnection_.emplace_back();
                    }
                    byConnection_[size_t(connection)].push_back(command);
                }
                if (++received_ % answerEvery_ == 0) held.push_back(fds[i].fd);
            }
            if (!answering_) continue;
            const uint32_t ok = 0;
            for (int fd : held) {
                ::send(fd, &ok, sizeof ok, MSG_NOSIGNAL);
                for (; unasked_ > 0; --unasked_)
                    if (::send(fd, &ok, sizeof ok, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
                unasked_ = 0;
            }
            held.clear();
        }
    }

    int listen_ = -1, stop_ = -1;
    bool listening_ = false;
    std::atomic<bool> answering_{true};
    std::atomic<int> answerEvery_{1};
    std::atomic<int> unasked_{0};
    int received_ = 0;
    std::vector<int> clients_;
    std::mutex mutex_;
    std::vector<devices::JoystickCommand> commands_;
    std::vector<std::vector<devices::JoystickCommand>> byConnection_;
    std::thread thread_;
};

devices::JoystickCommand axes(uint16_t x) {
    devices::JoystickCommand c{};
    const uint32_t word = 2;
    std::memcpy(c.data(), &word, 4);
    std::memcpy(c.data() + 4, &x, 2);
    return c;
}

TEST(SocketJoystickDriverTest, ASilentServiceHoldsNoSenderAndGetsTheLatestStateWhenItAnswersAgain) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    HoldingService service(path);
    ASSERT_TRUE(service.listening());
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    const auto lookup = driver.findJoysticks();
    ASSERT_EQ(lookup.services.size(), 2u);
    const auto joystick = lookup.services[0];
    foundation::LogCapture log;

    service.setAnswering(false);
    // Past the answer time-out, and far more values than may wait for their answers.
    const auto started = std::chrono::steady_clock::now();
    for (uint16_t x = 1; x <= 200; ++x) {
        EXPECT_EQ(joystick->send(axes(x)), 0);
        if (x == 100) std::this_thread::sleep_for(std::chrono::duration<double>(SocketJoystickDriver::kAnswerTimeout));
    }
    EXPECT_EQ(joystick->send(button(3, 1)), 0);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::duration<double>(SocketJoystickDriver::kAnswerTimeout + kWait))
        << "a sender waited for the silent service";
    EXPECT_TRUE(log.contains("has not answered for 1 s")) << "said once the time-out passed";
    size_t silentLines = 0;
    for (const auto& line : log.lines()) silentLines += line.find("has not answered") != std::string::npos;
    EXPECT_EQ(silentLines, 1u);
    foundation::RunLoop::main().runUntil([] { return false; }, 0.2);
    const size_t unanswered = service.commands().size();
    // What may wait for its answers, then the latest state once the time-out counted it lost.
    EXPECT_LE(unanswered, SocketJoystickDriver::kMaxUnanswered + 1) << "nothing piles up at the service";

    service.setAnswering(true);
    const auto latestArrived = [&] {
        const auto commands = service.commands();
        return commands.size() >= 2 && commands[commands.size() - 2] == axes(200) && commands.back() == button(3, 1);
    };
    EXPECT_TRUE(foundation::RunLoop::main().runUntil(latestArrived, kWait)) << service.commands().size();
    EXPECT_EQ(service.commands().size(), unanswered + 2) << "only the latest state of each control follows";
    EXPECT_TRUE(log.contains("answers again"));
}

// A stream of values into a service that skips every second answer: the commands left unanswered
// are counted lost after the time-out, and the stream's last value still gets there.
TEST(SocketJoystickDriverTest, AServiceThatAnswersEverySecondCommandGetsTheLastValueOfAStream) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    HoldingService service(path);
    ASSERT_TRUE(service.listening());
    service.setAnswerEvery(2);
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    const auto lookup = driver.findJoysticks();
    ASSERT_EQ(lookup.services.size(), 2u);
    const auto joystick = lookup.services[0];
    foundation::LogCapture log;

    constexpr uint16_t kLast = 2000;
    for (uint16_t x = 1; x <= kLast; ++x) {
        EXPECT_EQ(joystick->send(axes(x)), 0);
        foundation::RunLoop::main().runUntil([] { return false; }, 0.001);
    }
    const auto lastArrived = [&] {
        const auto commands = service.commands();
        return !commands.empty() && commands.back() == axes(kLast);
    };
    EXPECT_TRUE(foundation::RunLoop::main().runUntil(lastArrived, kWait))
        << service.commands().size() << " commands reached the service\n"
        << ::testing::PrintToString(log.lines());
}

// A connection that answers what it was not asked is not read on: it is closed, and the latest
// state of each control goes on a new connection.
TEST(SocketJoystickDriverTest, AConnectionThatAnswersWhatItWasNotAskedIsReplaced) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    HoldingService service(path);
    ASSERT_TRUE(service.listening());
    service.setUnaskedAnswersAfterTheFirst(500);
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    const auto lookup = driver.findJoysticks();
    ASSERT_EQ(lookup.services.size(), 2u);
    foundation::LogCapture log;

    EXPECT_EQ(lookup.services[1]->send(button(3, 1)), 0);
    const auto replaced = [&] { return service.commandsByConnection().size() >= 2; };
    ASSERT_TRUE(foundation::RunLoop::main().runUntil(replaced, kWait)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(service.commandsByConnection()[1], std::vector<devices::JoystickCommand>{button(3, 1)})
        << "the button is held again on the new connection";
    EXPECT_TRUE(log.contains("answered a command it was not sent"));
}

// At quit, what waits goes to a service that has stopped answering, all of it, within the deadline.
TEST(SocketJoystickDriverTest, FlushingHandsEverythingToASilentServiceWithinTheDeadline) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    HoldingService service(path);
    ASSERT_TRUE(service.listening());
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    const auto lookup = driver.findJoysticks();
    ASSERT_EQ(lookup.services.size(), 2u);
    service.setAnswering(false);
    std::vector<devices::JoystickCommand> releases;
    for (const auto& joystick : lookup.services)
        for (int32_t b = 0; b < 16; ++b) {
            EXPECT_EQ(joystick->send(button(b, 0)), 0);
            releases.push_back(button(b, 0));
        }
    const auto started = std::chrono::steady_clock::now();
    driver.flush(0.5);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "the deadline holds";
    const auto allArrived = [&] { return service.commands().size() >= releases.size(); };
    EXPECT_TRUE(foundation::RunLoop::main().runUntil(allArrived, kWait)) << service.commands().size();
    EXPECT_EQ(service.commands(), releases);
}

TEST(SocketJoystickDriverTest, AServiceThatRestartedIsReconnectedAndAMissingOneIsNotResponding) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    devices::JoystickServicePtr joystick;
    {
        InProcessService first(path);
        ASSERT_TRUE(first.started()) << first.error();
        const auto lookup = driver.findJoysticks();
        ASSERT_EQ(lookup.services.size(), 4u);
        joystick = lookup.services[0];
        EXPECT_EQ(joystick->send(button(0, 1)), 0);
    }
    EXPECT_EQ(joystick->send(button(0, 1)), devices::kJoystickNotResponding);
    InProcessService second(path);
    ASSERT_TRUE(second.started()) << second.error();
    ASSERT_TRUE(second.kernel().nextOfType(0, UHID_CREATE2, kWait));
    EXPECT_EQ(joystick->send(button(1, 1)), 0);
    const auto input = second.kernel().nextOfType(0, UHID_INPUT2, kWait);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->u.input2.data[8], 0x02);
}

TEST(SocketJoystickDriverTest, StartingAServiceThatFailsGivesItsStatusAtOnce) {
    testsupport::TempDir dir;
    const std::string failing = script(dir, "failing", "echo 'cannot open /dev/uhid' >&2; exit 1");
    SocketJoystickDriver driver(dir.file("joystick.socket"), failing);
    const auto started = std::chrono::steady_clock::now();
    const std::string problem = driver.startDriver(kWait);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "no waiting for the deadline";
    EXPECT_NE(problem.find("ended with status 1"), std::string::npos) << problem;

    SocketJoystickDriver missing(dir.file("joystick.socket"), dir.file("no-such-program"));
    EXPECT_NE(missing.startDriver(kWait).find("no-such-program"), std::string::npos);
}

TEST(SocketJoystickDriverTest, AServiceThatDoesNotPublishInTimeIsStopped) {
    testsupport::TempDir dir;
    const std::string pidFile = dir.file("pid");
    const std::string silent = script(dir, "silent", "echo $$ > '" + pidFile + "'; exec sleep 30");
    SocketJoystickDriver driver(dir.file("joystick.socket"), silent);
    const std::string problem = driver.startDriver(0.3);
    EXPECT_NE(problem.find("did not publish its joysticks within 300 ms"), std::string::npos) << problem;
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the service was stopped and collected";
}

TEST(SocketJoystickDriverTest, StartingFindsARunningServiceWithoutStartingAnother) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    InProcessService service(path);
    ASSERT_TRUE(service.started()) << service.error();
    const std::string marker = dir.file("started");
    SocketJoystickDriver driver(path, script(dir, "service", "touch '" + marker + "'"));
    EXPECT_EQ(driver.startDriver(kWait), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// ---- installation, version, stopping

TEST(SocketJoystickDriverTest, InstalledWhenTheProgramRunsAndAFolderHoldsTheRule) {
    testsupport::TempDir dir;
    const std::string etc = dir.file("etc"), lib = dir.file("lib with space");
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(lib);
    const std::string program = script(dir, "service", "exit 0");
    const std::string shipped = dir.file("share/70-quorbital-uhid.rules");

    SocketJoystickDriver missing(dir.file("s"), dir.file("no-such-program"), {etc, lib}, shipped);
    auto installation = missing.installation();
    EXPECT_FALSE(installation.programInstalled);
    EXPECT_FALSE(installation.permissionInstalled);
    EXPECT_EQ(installation.programPath, dir.file("no-such-program"));
    EXPECT_EQ(installation.grantCommands, "sudo modprobe uhid\nsudo install -m 644 " + shipped + " " + etc +
                                              "/\nsudo udevadm control --reload && sudo udevadm trigger "
                                              "--sysname-match=uhid");
    EXPECT_EQ(installation.revokeCommands, "") << "nothing to take back";

    // The rule in a later folder counts; a path with a blank is one word of the command.
    std::ofstream(lib + "/70-quorbital-uhid.rules") << "KERNEL==\"uhid\"\n";
    SocketJoystickDriver driver(dir.file("s"), program, {etc, lib}, shipped);
    installation = driver.installation();
    EXPECT_TRUE(installation.programInstalled);
    EXPECT_TRUE(installation.permissionInstalled);
    EXPECT_EQ(installation.revokeCommands.substr(0, installation.revokeCommands.find('\n')),
              "sudo rm '" + lib + "/70-quorbital-uhid.rules'");
}

TEST(SocketJoystickDriverTest, TheRunningServiceTellsItsVersionAndOneInThisProcessIsNotStopped) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    EXPECT_EQ(driver.runningVersion(), std::nullopt) << "none runs";
    EXPECT_EQ(driver.stopDriver(kWait), "") << "nothing to stop";
    InProcessService service(path);
    ASSERT_TRUE(service.started()) << service.error();
    EXPECT_EQ(driver.runningVersion(), driver.ownVersion());
    EXPECT_NE(driver.stopDriver(kWait), "");
    EXPECT_EQ(driver.runningVersion(), driver.ownVersion()) << "still serving";
}

TEST(SocketJoystickDriverTest, AnOlderServiceIsVersionZeroAndIsStopped) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    const std::string ready = dir.file("ready");
    // A service of a release before the version request: it refuses what it does not know.
    const char* older =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
        "s.bind(sys.argv[1]); s.listen(4)\n"
        "open(sys.argv[2], 'w').close()\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    while True:\n"
        "        d = c.recv(256)\n"
        "        if not d: break\n"
        "        c.send(b'\\xc2\\x02\\x00\\xe0')\n"
        "    c.close()\n";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execlp("python3", "python3", "-c", older, path.c_str(), ready.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 250 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(ready));

    SocketJoystickDriver driver(path, dir.file("no-such-program"));
    EXPECT_EQ(driver.runningVersion(), "0");
    EXPECT_EQ(driver.stopDriver(kWait), "");
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(driver.runningVersion(), std::nullopt);
}

// Without a runtime folder the socket lies in the user's private folder, never directly in /tmp.
// And whatever answers on the path must run as this user: a squatter running as nobody, on a
// socket in a folder anyone can write, gets nothing and is logged.
TEST(SocketJoystickDriverTest, AnotherUsersSocketOnThePathIsRefusedAndGetsNothing) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(joystickd::registrySocketPath(),
              "/tmp/quorbital-" + std::to_string(::getuid()) + "/quorbital-joystickd.socket");
    if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);

    if (::getuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    testsupport::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string path = dir.file("joystick.socket");
    int ready[2], received[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(received), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        // Listens as nobody and reports how many bytes anyone sent it.
        ::close(ready[0]);
        ::close(received[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
            ::chmod(path.c_str(), 0666) != 0)
            ::_exit(1);
        char c = 1;
        [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
        uint32_t total = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            const int client = ::accept(fd, nullptr, nullptr);
            char buffer[256];
            pollfd q{client, POLLIN, 0};
            while (::poll(&q, 1, 300) > 0) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                total += uint32_t(n);
            }
            ::close(client);
        }
        [[maybe_unused]] auto x = ::write(received[1], &total, sizeof total);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(received[1]);
    char c;
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the squatter could not listen";

    foundation::LogCapture log;
    platform::SocketJoystickDriver driver(path, "/nonexistent/quorbital-joystickd");
    EXPECT_TRUE(driver.findJoysticks().services.empty());
    EXPECT_FALSE(driver.runningVersion().has_value());
    EXPECT_TRUE(log.contains("it runs as user 65534")) << "refused and logged";

    uint32_t total = 99;
    pollfd r{received[0], POLLIN, 0};
    ASSERT_EQ(::poll(&r, 1, 15000), 1);
    ASSERT_EQ(::read(received[0], &total, sizeof total), ssize_t(sizeof total));
    EXPECT_EQ(total, 0u) << "the squatter received commands";
    ::waitpid(squatter, nullptr, 0);
    ::close(ready[0]);
    ::close(received[0]);
}

}  // namespace
