// The joystick service against a kernel the test plays over socket pairs: the devices it asks
// for, the reports it sends, its answers to the kernel's requests, and its registry socket: only
// in a private folder, only for the user's own programs, never locked by idle connections, and
// with a bounded log of refused commands.

#include "drivers/joystick/JoystickDaemon.h"
#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "support/FakeUhidKernel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using joystickd::JoystickDaemon;

constexpr double kWait = 5.0;

std::vector<uint8_t> bytesOf(const uint8_t* data, size_t size) { return {data, data + size}; }

const std::vector<uint8_t> kCentred = {0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f, 0, 0, 0, 0, 0, 0};

std::string text(const __u8* field) { return reinterpret_cast<const char*>(field); }

// A service on four played devices, started on a socket in a folder of the test's own.
struct Service {
    Service()
        : kernel(4), daemon(kernel.takeServiceFds(), [this](std::string_view line) {
              std::lock_guard lock(logMutex);
              log.emplace_back(line);
          }) {}
    // Whether a line so far holds `fragment` (the service's thread may be writing).
    bool logged(const std::string& fragment) {
        std::lock_guard lock(logMutex);
        for (const auto& line : log)
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }
    bool start() { return daemon.start(dir.file("joystick.socket"), error); }
    // Serves until the kernel's next event for `device` is there.
    std::optional<uhid_event> serveUntilEvent(int device, uint32_t type) {
        for (int round = 0; round < 50; ++round) {
            daemon.runOnce(10);
            pollfd p{kernel.kernelFd(device), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) return kernel.nextOfType(device, type, kWait);
        }
        return std::nullopt;
    }

    testsupport::TempDir dir;
    testsupport::FakeUhidKernel kernel;
    std::mutex logMutex;
    std::vector<std::string> log;
    JoystickDaemon daemon;
    std::string error;
};

TEST(UhidService, AsksTheKernelForFourJoysticksWithTheirIdentity) {
    Service service;
    ASSERT_TRUE(service.start()) << service.error;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto event = service.kernel.next(i, kWait);
        ASSERT_TRUE(event);
        ASSERT_EQ(event->type, UHID_CREATE2);
        const auto& create = event->u.create2;
        EXPECT_EQ(text(create.name), "Quorbital HID " + std::to_string(i + 1));
        EXPECT_EQ(create.vendor, 0xFEEDu);
        EXPECT_EQ(create.product, 1u);
        EXPECT_EQ(create.bus, BUS_VIRTUAL);
        ASSERT_EQ(create.rd_size, 81u);
        EXPECT_EQ(bytesOf(create.rd_data, 81),
                  bytesOf(joystickd::myHIDReportDescriptor.data(), joystickd::myHIDReportDescriptor.size()));
        char location[16];
        std::snprintf(location, sizeof location, "0xfeed000%d", i);
        EXPECT_NE(text(create.phys).find(location), std::string::npos) << text(create.phys);
        EXPECT_EQ(text(create.uniq), "kQuorbitalJoystickID=" + std::to_string(i));
    }
}

TEST(UhidService, SendsTheCentredReportOnceTheKernelStartsTheDevice) {
    Service service;
    ASSERT_TRUE(service.start()) << service.error;
    ASSERT_TRUE(service.kernel.nextOfType(1, UHID_CREATE2, kWait));
    service.daemon.runOnce(10);
    EXPECT_FALSE(service.kernel.next(1, 0.05)) << "nothing is reported before the kernel starts the device";

    service.kernel.sendType(1, UHID_START);
    const auto input = service.serveUntilEvent(1, UHID_INPUT2);
    ASSERT_TRUE(input);
    EXPECT_EQ(bytesOf(input->u.input2.data, input->u.input2.size), kCentred);
    EXPECT_TRUE(service.daemon.uhid(1).started());
    service.kernel.sendType(1, UHID_OPEN);
    service.daemon.runOnce(10);
    service.daemon.runOnce(10);
    EXPECT_TRUE(service.daemon.uhid(1).opened());
}

TEST(UhidService, AnswersReadsOfTheInputReportAndRefusesTheOthers) {
    Service service;
    ASSERT_TRUE(service.start()) << service.error;
    const std::vector<uint8_t> press = {0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(service.daemon.joystick(0).setProperties(press.data(), press.size()), joystickd::kIOReturnSuccess);

    struct Case {
        uint8_t rtype;
        uint8_t rnum;
        uint16_t err;
    };
    uint32_t id = 40;
    for (const Case& c : {Case{UHID_INPUT_REPORT, 0, 0}, Case{UHID_FEATURE_REPORT, 0, EIO},
                          Case{UHID_OUTPUT_REPORT, 0, EIO}, Case{UHID_INPUT_REPORT, 3, EIO}}) {
        SCOPED_TRACE(int(c.rtype));
        service.kernel.getReport(0, ++id, c.rtype, c.rnum);
        const auto reply = service.serveUntilEvent(0, UHID_GET_REPORT_REPLY);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->u.get_report_reply.id, id);
        EXPECT_EQ(reply->u.get_report_reply.err, c.err);
        if (c.err == 0) {
            std::vector<uint8_t> expected = kCentred;
            expected[8] = 0x10;
            EXPECT_EQ(bytesOf(reply->u.get_report_reply.data, reply->u.get_report_reply.size), expected);
        }
    }
    uhid_event set{};
    set.type = UHID_SET_REPORT;
    set.u.set_report.id = 77;
    service.kernel.send(0, set);
    const auto reply = service.serveUntilEvent(0, UHID_SET_REPORT_REPLY);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->u.set_report_reply.id, 77u);
    EXPECT_EQ(reply->u.set_report_reply.err, EIO);
}

TEST(UhidService, StopsServingWhenTheKernelClosesADevice) {
    Service service;
    ASSERT_TRUE(service.start()) << service.error;
    service.kernel.close(2);
    bool served = true;
    for (int round = 0; round < 20 && served; ++round) served = service.daemon.runOnce(10);
    EXPECT_FALSE(served);
    EXPECT_EQ(service.log.back(), "The kernel closed the device \"Quorbital HID 3\".");
}

// ---- the registry

std::string request(uint8_t op, std::string body) { return std::string(1, char(op)) + body; }

uint32_t statusOf(const std::string& reply) {
    uint32_t code = 0xFFFFFFFF;
    if (reply.size() >= 4) std::memcpy(&code, reply.data(), 4);
    return code;
}

TEST(JoystickRegistry, ListsGetsTheIdentifierAndCommandsByHandle) {
    Service service;
    auto ask = [&](const std::string& packet) {
        return service.daemon.answer(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    };
    std::string listed = ask(request(joystickd::kMatch, "vantrel_driver_QuorbitalHID"));
    EXPECT_EQ(statusOf(listed), 0u);
    EXPECT_EQ(listed.substr(4), std::string("\0\1\2\3", 4));
    EXPECT_EQ(ask(request(joystickd::kMatch, "SomeOtherClass")).size(), 4u) << "no device of another class";

    const std::string id = ask(request(joystickd::kGetProperty, std::string(1, '\2') + "kQuorbitalJoystickID"));
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(statusOf(id), 0u);
    int64_t value;
    std::memcpy(&value, id.data() + 4, 8);
    EXPECT_EQ(value, 2);

    std::string command(12, '\0');
    command[0] = 1;  // analog button
    command[4] = 18;
    command[8] = char(99);
    EXPECT_EQ(statusOf(ask(request(joystickd::kSetProperties, std::string(1, '\3') + command))), 0u);
    EXPECT_EQ(service.daemon.joystick(3).report()[12], 99);
    command[4] = 20;
    EXPECT_EQ(statusOf(ask(request(joystickd::kSetProperties, std::string(1, '\3') + command))),
              joystickd::kIOReturnError)
        << "the joystick's own result";

    // The build number, as the program's own: a service of another release is told apart by it.
    const std::string version = ask(request(joystickd::kGetVersion, ""));
    EXPECT_EQ(statusOf(version), 0u);
    EXPECT_EQ(version.substr(4), foundation::Resources::runningVersion());

    struct Refusal {
        std::string packet;
        uint32_t code;
    };
    for (const Refusal& r :
         {Refusal{"", joystickd::kIOReturnBadArgument}, Refusal{request(99, ""), joystickd::kIOReturnBadArgument},
          Refusal{request(joystickd::kGetProperty, ""), joystickd::kIOReturnBadArgument},
          Refusal{request(joystickd::kGetProperty, "\4kQuorbitalJoystickID"), joystickd::kIOReturnNoDevice},
          Refusal{request(joystickd::kGetProperty, std::string(1, '\0') + "Other"), joystickd::kIOReturnNotFound},
          Refusal{request(joystickd::kSetProperties, std::string(1, char(200)) + command),
                  joystickd::kIOReturnNoDevice},
          Refusal{request(joystickd::kGetVersion, "x"), joystickd::kIOReturnBadArgument}}) {
        const std::string reply = ask(r.packet);
        EXPECT_EQ(reply.size(), 4u);
        EXPECT_EQ(statusOf(reply), r.code) << r.packet.size();
    }
}

// A client of the service's socket, with a deadline on every answer.
class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    std::string ask(const std::string& packet) {
        ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
        char reply[512];
        const ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
        return n > 0 ? std::string(reply, n) : std::string();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The service in a thread of its own, stopped through an event descriptor.
struct RunningService {
    RunningService() {
        started = service.start();
        stopFd = ::eventfd(0, EFD_CLOEXEC);
        if (started) thread = std::thread([this] { service.daemon.run(stopFd); });
    }
    ~RunningService() {
        const uint64_t one = 1;
        (void)::write(stopFd, &one, sizeof one);
        if (thread.joinable()) thread.join();
        ::close(stopFd);
    }
    Service service;
    bool started = false;
    int stopFd = -1;
    std::thread thread;
};

TEST(JoystickRegistrySocket, ACommandFromTheSocketReachesTheKernelAsAReport) {
    RunningService running;
    ASSERT_TRUE(running.started) << running.service.error;
    Client client(running.service.dir.file("joystick.socket"));
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask(request(joystickd::kMatch, "vantrel_driver_QuorbitalHID")).size(), 8u);

    ASSERT_TRUE(running.service.kernel.nextOfType(0, UHID_CREATE2, kWait));
    std::string axes(12, '\0');
    axes[0] = 2;
    axes[6] = char(0xff);
    axes[7] = char(0xff);
    EXPECT_EQ(statusOf(client.ask(request(joystickd::kSetProperties, std::string(1, '\0') + axes))), 0u);
    const auto input = running.service.kernel.nextOfType(0, UHID_INPUT2, kWait);
    ASSERT_TRUE(input);
    EXPECT_EQ(bytesOf(input->u.input2.data, input->u.input2.size),
              (std::vector<uint8_t>{0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // An oversized packet is refused, and the connection still answers.
    EXPECT_EQ(statusOf(client.ask(request(joystickd::kSetProperties, std::string(1000, '\0')))),
              joystickd::kIOReturnBadArgument);
    EXPECT_EQ(statusOf(client.ask(request(joystickd::kMatch, "x"))), 0u);
}

TEST(JoystickRegistrySocket, ASecondServiceStepsBackAndAStaleSocketIsReplaced) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    {
        RunningService first;
        ASSERT_TRUE(first.started);
        testsupport::FakeUhidKernel kernel(4);
        JoystickDaemon second(kernel.takeServiceFds(), [](std::string_view) {});
        std::string error;
        // The first one listens in its own folder: a second one started there is refused.
        EXPECT_FALSE(second.start(first.service.dir.file("joystick.socket"), error));
        EXPECT_NE(error.find("already running"), std::string::npos) << error;
        EXPECT_FALSE(kernel.next(0, 0.05)) << "a refused service asks for no device";
    }
    // A socket file nobody listens on any more, as a killed service leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    testsupport::FakeUhidKernel kernel(4);
    JoystickDaemon daemon(kernel.takeServiceFds(), [](std::string_view) {});
    std::string error;
    EXPECT_TRUE(daemon.start(path, error)) << error;
    Client client(path);
    EXPECT_TRUE(client.connected());
}

// A client that sends faster than it reads the answers still gets every one, in order: the
// service keeps what its socket could not take and stops reading that client meanwhile.
TEST(JoystickRegistrySocket, EveryRequestIsAnsweredWhenTheClientReadsLate) {
    RunningService running;
    ASSERT_TRUE(running.started) << running.service.error;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = running.service.dir.file("joystick.socket");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Far more than the socket holds of answers, sent for a while before any is read.
    constexpr size_t kRequests = 3000;
    const std::string asked = request(joystickd::kMatch, "vantrel_driver_QuorbitalHID");
    size_t sent = 0, answered = 0;
    const auto sendWhatFits = [&] {
        while (sent<kRequests&& ::send(fd, asked.data(), asked.size(), MSG_NOSIGNAL)> 0) ++sent;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
        sendWhatFits();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Then everything is read as it comes, and the rest sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool inOrder = true;
    while (answered < kRequests && std::chrono::steady_clock::now() < deadline) {
        sendWhatFits();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char reply[64];
        for (ssize_t n; (n = ::recv(fd, reply, sizeof reply, 0)) > 0; ++answered)
            inOrder = inOrder && n == 8 && statusOf(std::string(reply, size_t(n))) == 0;
    }
    ::close(fd);
    EXPECT_EQ(sent, kRequests);
    EXPECT_EQ(answered, kRequests) << "answers were dropped";
    EXPECT_TRUE(inOrder);
}

// A connection that closes leaves nothing held: the buttons, analog buttons and axes it set go
// back to rest, but not those another connection set since, nor another connection's own.
TEST(JoystickRegistrySocket, AClosedConnectionsControlsGoBackToRest) {
    RunningService running;
    ASSERT_TRUE(running.started) << running.service.error;
    const std::string path = running.service.dir.file("joystick.socket");
    const auto command = [](uint8_t joystick, uint32_t word, int32_t index, uint8_t value) {
        std::string bytes(12, '\0');
        std::memcpy(bytes.data(), &word, 4);
        std::memcpy(bytes.data() + 4, &index, 4);
        bytes[8] = char(value);
        return request(joystickd::kSetProperties, std::string(1, char(joystick)) + bytes);
    };
    const std::string moved = command(1, 2, 0, 0);  // every axis of joystick 2 to 0

    auto leaving = std::make_unique<Client>(path);
    Client staying(path);
    for (const std::string& packet : {command(0, 0, 3, 1), command(0, 0, 7, 1), command(0, 1, 17, 200), moved})
        EXPECT_EQ(statusOf(leaving->ask(packet)), 0u);
    // Button 7 is pressed again by the other connection, which also holds button 5.
    EXPECT_EQ(statusOf(staying.ask(command(0, 0, 7, 1))), 0u);
    EXPECT_EQ(statusOf(staying.ask(command(0, 0, 5, 1))), 0u);
    leaving.reset();

    auto& daemon = running.service.daemon;
    std::vector<uint8_t> expected = kCentred;
    expected[8] = (1 << 5) | (1 << 7);
    const auto atRest = [&] {
        const auto zero = daemon.joystick(0).report();
        const auto one = daemon.joystick(1).report();
        return std::vector<uint8_t>(zero.begin(), zero.end()) == expected &&
               std::vector<uint8_t>(one.begin(), one.end()) == kCentred;
    };
    for (int i = 0; i < 250 && !atRest(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto zero = daemon.joystick(0).report();
    const auto one = daemon.joystick(1).report();
    EXPECT_EQ(std::vector<uint8_t>(zero.begin(), zero.end()), expected);
    EXPECT_EQ(std::vector<uint8_t>(one.begin(), one.end()), kCentred);
}

// A service whose queue of connections is full is hung, not gone: a second one neither waits on
// it for ever nor takes its socket.
TEST(JoystickRegistrySocket, AServiceWithAFullQueueHoldsNoSecondStart) {
    testsupport::TempDir dir;
    const std::string path = dir.file("joystick.socket");
    const int listener = testsupport::listenUnix(path, SOCK_SEQPACKET, 0);
    ASSERT_GE(listener, 0);
    const auto queued = testsupport::fillListenQueue(path, SOCK_SEQPACKET);
    ASSERT_TRUE(queued) << "the queue never filled";

    const std::optional<int> status = testsupport::exitStatusWithin(10, [&] {
        testsupport::FakeUhidKernel kernel(4);
        JoystickDaemon second(kernel.takeServiceFds(), [](std::string_view) {});
        std::string error;
        const bool started = second.start(path, error);
        return started ? 2 : error.find("already running") != std::string::npos ? 0 : 1;
    });
    EXPECT_TRUE(status) << "the start waited on the full service";
    EXPECT_EQ(status.value_or(-1), 0) << "not refused as running";
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << "the hung service's socket was taken";
    for (int fd : *queued) ::close(fd);
    ::close(listener);
}

// 20,000 refused commands in a burst are one line and a summary, not 20,000 lines.
TEST(JoystickRegistry, RefusedCommandsAreLoggedInTheBoundedForm) {
    // The log's clock stands still: on a slow machine the burst still falls in one window.
    foundation::setLogClock(std::make_shared<foundation::ManualClock>());
    foundation::LogCapture log;
    testsupport::FakeUhidKernel kernel(4);
    JoystickDaemon daemon(kernel.takeServiceFds());
    std::string command(12, '\0');
    command[4] = 16;  // button 16: there are 16, from 0
    const std::string packet = request(joystickd::kSetProperties, std::string(1, '\0') + command);
    for (int i = 0; i < 20000; ++i) daemon.answer(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    foundation::flushLogSummaries(true);
    const auto lines = log.lines();
    EXPECT_LE(lines.size(), 2u);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Wrong button number"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("19,999"), std::string::npos) << lines.back();
    foundation::setLogClock(nullptr);
}

// The socket lies only in a folder other users cannot write in.
TEST(JoystickRegistrySocket, AFolderOthersCanWriteInIsRefused) {
    testsupport::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    testsupport::FakeUhidKernel kernel(4);
    JoystickDaemon daemon(kernel.takeServiceFds(), [](std::string_view) {});
    std::string error;
    EXPECT_FALSE(daemon.start(dir.file("joystick.socket"), error));
    EXPECT_NE(error.find("not private"), std::string::npos) << error;
}

// Another user reaching the socket (its folder opened up after the service started) is refused
// and logged, and the service goes on serving its own user.
TEST(JoystickRegistrySocket, AnotherUsersConnectionIsRefusedAndLogged) {
    if (::getuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    RunningService running;
    ASSERT_TRUE(running.started) << running.service.error;
    const std::string path = running.service.dir.file("joystick.socket");
    ASSERT_EQ(::chmod(running.service.dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As nobody: connect and ask for the joysticks.
        char answered = 'n';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            Client foreign(path);
            if (!foreign.connected())
                answered = 'c';
            else if (!foreign.ask(request(joystickd::kMatch, "vantrel_driver_QuorbitalHID")).empty())
                answered = 'y';
        }
        [[maybe_unused]] auto w = ::write(result[1], &answered, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    char answered = '?';
    pollfd p{result[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(result[0], &answered, 1), 1);
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(answered, 'n') << "c: could not connect at all; y: answered";
    // The refusal is written by the service's thread: wait for it.
    bool logged = false;
    for (int i = 0; i < 250 && !logged; ++i) {
        logged = running.service.logged("Refused a connection from user 65534");
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logged);
    Client own(path);
    EXPECT_EQ(own.ask(request(joystickd::kMatch, "vantrel_driver_QuorbitalHID")).size(), 8u);
}

// A process that fills every connection and sends nothing cannot lock the program out: its next
// connection takes the place of the one silent longest and is answered.
TEST(JoystickRegistrySocket, IdleConnectionsCannotLockTheServiceOut) {
    RunningService running;
    ASSERT_TRUE(running.started) << running.service.error;
    const std::string path = running.service.dir.file("joystick.socket");
    std::vector<std::unique_ptr<Client>> idle;
    for (size_t i = 0; i < JoystickDaemon::kMaxClients + 8; ++i) idle.push_back(std::make_unique<Client>(path));
    Client program(path);
    ASSERT_TRUE(program.connected());
    EXPECT_EQ(program.ask(request(joystickd::kMatch, "vantrel_driver_QuorbitalHID")).size(), 8u);
    EXPECT_EQ(idle.back()->ask(request(joystickd::kMatch, "x")).size(), 4u) << "a recent one is served too";
}

}  // namespace
