// The 3D mouse from end to end in a headless run: a daemon of the test's own (a Unix socket named
// by SPNAV_SOCKET that speaks the daemon's first protocol) starts after the program, and the
// device's motion reaches the document, whose route sends it on to a port of the test's.

#include "ChildProcess.h"
#include "LoopbackOSC.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "document/QuorbitalCore.h"
#include "foundation/Format.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

constexpr double kStartTimeout = 30.0;

// A document on `port` whose "/sp/1/trans/xyz" (the first device's moves) goes unchanged to
// `routedPort`.
std::string writeDocument(const testsupport::TempDir& dir, long port, long routedPort) {
    const std::string path = dir.file("spacemouse.qrb3");
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(port);
    manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(routedPort));
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    manager->insertObject(route, 0);
    auto moves = QRBContext::create("/sp/1/trans/xyz", manager);
    manager->presetManager()->currentPreset()->addObject(moves);
    moves->setEventSource(route);
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
    document.close();
    return path;
}

TEST(SpaceMouseProgramTest, ADaemonThatStartsAfterAHeadlessRunIsConnectedAndItsMovesRouted) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("config"));
    std::filesystem::create_directories(dir.file("runtime"));
    const std::string socketPath = dir.file("spnav.sock");
    const std::map<std::string, std::string> environment = {{"XDG_CONFIG_HOME", dir.file("config")},
                                                            {"XDG_RUNTIME_DIR", dir.file("runtime")},
                                                            {"SPNAV_SOCKET", socketPath}};
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    Receiver receiver;
    const std::string path = writeDocument(dir, port, receiver.port());

    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path, "-SpaceNavigatorConnectAtStartup", "YES"},
                              environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    const std::string waiting =
        foundation::format(QuorbitalCore::kSpaceMouseRetryFormat, QuorbitalCore::kSpaceMouseRetryInterval);
    ASSERT_TRUE(program.waitForOutput(waiting, 10)) << program.output();

    // The daemon starts now.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    // The program's connection is the one that stays (the earlier ones asked whether the daemon
    // is there). A move of 250 on x is 1 on the route, which sends each of the three axes apart.
    int client = -1;
    std::optional<std::string> routed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!routed && std::chrono::steady_clock::now() < end) {
        for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            if (client >= 0) ::close(client);
            client = fd;
        }
        if (client >= 0) {
            const std::array<int32_t, 8> motion{0, 250, 0, 0, 0, 0, 0, 16};
            [[maybe_unused]] const ssize_t sent = ::send(client, motion.data(), sizeof motion, MSG_NOSIGNAL);
        }
        for (auto message = receiver.receive(0.2); message && !routed; message = receiver.receive(0.0))
            if (message->rfind("/sp/1/trans/xyz/0 ", 0) == 0) routed = message;
    }
    ASSERT_TRUE(routed) << "the daemon that came later was never connected\n" << program.output();
    EXPECT_EQ(*routed, "/sp/1/trans/xyz/0 ,f 1.000000");

    program.sendSignal(SIGINT);
    EXPECT_EQ(program.waitForExit(20), 0) << program.output();
    if (client >= 0) ::close(client);
    ::close(listener);
}

}  // namespace
