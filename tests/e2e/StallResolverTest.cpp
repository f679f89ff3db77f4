// Routing goes on while targets given by host name wait for a resolver that never answers, as on a
// stage network without its name server: the headless program routes the probe's messages to
// 127.0.0.1 while eight named targets of the same document are sent to all along.
//
// The resolver is the system's own (glibc's), asked through a resolv.conf that names a loopback
// name server where a stand-in reads the questions and never replies. The stand-in needs port 53,
// so the program, the stand-in and the probe all run in network and mount namespaces of their
// own: the test runs its other half, DISABLED_InsideItsNamespaces, inside them through unshare
// and tells what it found.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set for the half that runs inside the namespaces.
constexpr const char* kInsideVariable = "QUORBITAL_STALL_RESOLVER_INSIDE";
constexpr int kNamedTargets = 8;
constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kStopSeconds = 6.0;

using Clock = std::chrono::steady_clock;

std::string findProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// A name server on the loopback's port 53 that reads every question and answers none.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = testsupport::loopbackAddress(53);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        reader_ = std::thread([this] {
            while (reading_) {
                pollfd ready{fd_, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                char question[1500];
                if (recv(fd_, question, sizeof question, MSG_DONTWAIT) > 0) ++questions_;
            }
        });
    }
    ~SilentNameServer() {
        reading_ = false;
        if (reader_.joinable()) reader_.join();
        close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Empty when it listens.
    const std::string& error() const { return error_; }
    size_t questions() const { return questions_; }

private:
    int fd_ = -1;
    std::string error_;
    std::atomic<bool> reading_{true};
    std::atomic<size_t> questions_{0};
    std::thread reader_;
};

// "/named<n>" ,f 0.5
std::vector<uint8_t> namedPacket(int n) {
    std::string path = "/named" + std::to_string(n);
    std::vector<uint8_t> bytes(path.begin(), path.end());
    bytes.resize((bytes.size() / 4 + 1) * 4, 0);
    for (char c : {',', 'f', '\0', '\0'}) bytes.push_back(static_cast<uint8_t>(c));
    float value = 0.5f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = htonl(bits);
    const auto* big = reinterpret_cast<const uint8_t*>(&bits);
    bytes.insert(bytes.end(), big, big + 4);
    return bytes;
}

TEST(StallResolver, NoMessageWaitsWhileNamedTargetsWaitForAResolverThatNeverAnswers) {
    const std::string unshare = findProgram("unshare");
    const std::string ip = findProgram("ip");
    if (unshare.empty() || ip.empty()) GTEST_SKIP() << "needs unshare and ip";
    std::vector<std::string> namespaces = {"--net", "--mount", "--propagation", "private"};
    if (geteuid() != 0) namespaces.insert(namespaces.begin(), {"--user", "--map-root-user"});
    std::string check = unshare;
    for (const auto& argument : namespaces) check += " " + argument;
    if (testsupport::runCommand(check + " /bin/true", 30.0).exitCode != 0)
        GTEST_SKIP() << "making network and mount namespaces is not allowed here";

    testsupport::TempDir dir;
    const std::string resolv = dir.file("resolv.conf");
    std::ofstream(resolv) << "nameserver 127.0.0.1\n";
    // The hosts file first, as usual, then the name server: the names of the document are in no
    // hosts file.
    const std::string nsswitch = dir.file("nsswitch.conf");
    std::ofstream(nsswitch) << "hosts: files dns\n";
    std::ostringstream script;
    script << "set -e\n"
           << ip << " link set lo up\n"
           << "mount --bind " << resolv << " /etc/resolv.conf\n"
           << "mount --bind " << nsswitch
           << " /etc/nsswitch.conf\n"
           // A name service cache would answer for the switch, from the real name servers.
           << "if [ -d /run/nscd ]; then mount -t tmpfs tmpfs /run/nscd; fi\n"
           << "exec " << std::filesystem::read_symlink("/proc/self/exe").string()
           << " --gtest_also_run_disabled_tests --gtest_filter=StallResolver.DISABLED_InsideItsNamespaces\n";
    std::vector<std::string> arguments = namespaces;
    arguments.insert(arguments.end(), {"/bin/sh", "-c", script.str()});
    e2e::ChildProcess inside(unshare, arguments, {{kInsideVariable, "1"}});
    const int status = inside.waitForExit(kStartTimeout + kStopSeconds + 90);
    std::printf("%s\n", inside.output().c_str());
    EXPECT_EQ(status, 0) << "the half inside the namespaces failed (its output is above)";
    EXPECT_NE(inside.output().find("[  PASSED  ] 1 test"), std::string::npos);
}

// Run by the test above, inside its namespaces: the loopback is the only interface, port 53 is
// free, and /etc/resolv.conf names the loopback.
TEST(StallResolver, DISABLED_InsideItsNamespaces) {
    if (!std::getenv(kInsideVariable)) GTEST_SKIP() << "runs inside the namespaces StallResolver makes";
    SilentNameServer nameServer;
    ASSERT_EQ(nameServer.error(), "") << "the stand-in name server could not listen";

    e2e::ProgramFolder folder;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    // Unused ports of the loopback: nothing will be sent there anyway.
    const std::string document = probe.writeDocument(folder, port, [](const QRBManagerPtr& manager) {
        for (int n = 1; n <= kNamedTargets; ++n) {
            manager->oscTargets()[n]->setTargetSpec(
                (n % 2 ? "" : "osc.tcp://") +
                ("desk-" + std::to_string(n) + ".stage.invalid:" + std::to_string(9000 + n)));
            auto route = std::make_shared<QRBRouteEventSource>();
            route->setTargetIdentifier(n);
            manager->insertObject(route, manager->countOfOscRoutes());
            auto context = QRBContext::create("/named" + std::to_string(n), manager);
            manager->presetManager()->currentPreset()->addObject(context);
            context->setEventSource(route);
        }
    });
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", document}, folder.environment());
    ASSERT_TRUE(probe.programRoutes(child, port, kStartTimeout, 10));

    // The named targets are sent to all along, 200 messages a second each.
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = testsupport::loopbackAddress(port);
    std::vector<std::vector<uint8_t>> packets;
    for (int n = 1; n <= kNamedTargets; ++n) packets.push_back(namedPacket(n));
    probe.start(port);
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < kStopSeconds) {
        for (const auto& packet : packets)
            sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        child.collectOutput();
    }
    const e2e::RoutingProbe::Figures figures = probe.stop();
    close(sender);
    std::printf("%s; %zu questions to the name server\n", figures.describe().c_str(), nameServer.questions());
    EXPECT_TRUE(figures.heldLessThan(1.0)) << child.output();
    EXPECT_GT(nameServer.questions(), 0u) << "the program did not ask the name server";

    // What could not wait is counted and told when routing ends.
    child.sendSignal(SIGINT);
    EXPECT_EQ(child.waitForExit(20), 0) << child.output();
    EXPECT_NE(child.output().find("messages to OSC target host desk-1.stage.invalid dropped while its address was "
                                  "not known"),
              std::string::npos)
        << child.output();
}

}  // namespace
