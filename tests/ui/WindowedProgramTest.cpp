// The windowed program as a process on the fixture's X server: it opens the document named on its
// command line, routes it, and keeps routing while a modal alert runs its own loop.
#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"

#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "support/TestSupport.h"
#include "ui/QRBQtApplication.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly

TEST(WindowedProgram, RoutesToItsTargetWhileAModalAlertIsOpen) {
    e2e::ProgramFolder dir;
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    // The example, moved to ports of the test's own.
    const std::string path = dir.file("fader.qrb3");
    {
        QRBDocument example;
        example.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
        example.makeWindowControllers();
        example.oscManager()->setServerPort(port);
        example.oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiver.port()));
        example.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        example.close();
    }

    // DISPLAY and the rest of the window tests' environment are inherited.
    e2e::ChildProcess child(
        QUORBITAL_PROGRAM, {path},
        dir.environment({{"QT_QPA_PLATFORM", "xcb"},
                         {ui::QRBQtApplication::kTestModalVariable, "Routing goes on behind this alert."}}));
    ASSERT_TRUE(child.waitForOutput(ui::QRBQtApplication::kTestModalShown, kStartTimeout)) << child.output();
    EXPECT_NE(child.output().find("Routing " + path + " on port " + std::to_string(port)), std::string::npos)
        << child.output();

    const std::optional<std::string> received = sendUntilRouted(port, "/fader", 0.5f, receiver);
    ASSERT_TRUE(received) << child.output();
    EXPECT_EQ(*received, "/mixer/volume ,f 50.000000");
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(20.0), 128 + SIGTERM) << child.output();
}

// The example saved under `name`, listening on `port`.
std::string exampleOnPort(const e2e::ProgramFolder& dir, const std::string& name, long port) {
    const std::string path = dir.file(name);
    QRBDocument example;
    example.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
    example.makeWindowControllers();
    example.oscManager()->setServerPort(port);
    example.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
    example.close();
    return path;
}

TEST(WindowedProgram, ASecondStartHandsItsDocumentToTheRunningProgramAndEnds) {
    e2e::ProgramFolder dir;
    const long firstPort = testsupport::freePort();
    ASSERT_NE(firstPort, 0);
    long secondPort = testsupport::freePort();
    for (int i = 0; i < 20 && secondPort == firstPort; ++i) secondPort = testsupport::freePort();
    ASSERT_NE(secondPort, firstPort);
    const std::string first = exampleOnPort(dir, "first.qrb3", firstPort);
    const std::string second = exampleOnPort(dir, "second.qrb3", secondPort);
    // The socket of a program that was killed, left where the running program listens: it must
    // not keep the next program from starting.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file("runtime/quorbital.socket");
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    const std::map<std::string, std::string> environment = dir.environment({{"QT_QPA_PLATFORM", "xcb"}});

    e2e::ChildProcess running(QUORBITAL_PROGRAM, {first}, environment);
    const std::string firstRouting = "Routing " + first + " on port " + std::to_string(firstPort);
    ASSERT_TRUE(running.waitForOutput(firstRouting, kStartTimeout)) << running.output();

    e2e::ChildProcess later(QUORBITAL_PROGRAM, {second}, environment);
    const pid_t laterPid = later.pid();
    EXPECT_EQ(later.waitForExit(kStartTimeout), 0) << later.output();
    EXPECT_NE(later.output().find("Quorbital is already running: 1 document(s) handed to it."), std::string::npos)
        << later.output();
    // The hand-over needs no heartbeat of its own: it installs none, says nothing of one and
    // leaves no socket behind; the running program serves its own.
    EXPECT_EQ(later.output().find("heartbeat"), std::string::npos) << later.output();
    EXPECT_FALSE(std::filesystem::exists(
        dir.file("runtime/quorbital/quorbl_heartbeat." + std::to_string(laterPid) + ".sock")));
    EXPECT_TRUE(std::filesystem::exists(
        dir.file("runtime/quorbital/quorbl_heartbeat." + std::to_string(running.pid()) + ".sock")));
    const std::string secondRouting = "Routing " + second + " on port " + std::to_string(secondPort);
    EXPECT_TRUE(running.waitForOutput(secondRouting, kStartTimeout)) << running.output();

    // Quitting ends the one process, which gives up its socket on the way out.
    sendOSC(firstPort, "/quorbital/quit");
    EXPECT_EQ(running.waitForExit(20.0), 0) << running.output();
    EXPECT_FALSE(std::filesystem::exists(dir.file("runtime/quorbital.socket")));
}

TEST(WindowedProgram, DocumentsAreTheArgumentsThatAreNoOptionOrItsValue) {
    const struct {
        std::vector<const char*> argv;
        std::vector<std::string> documents;
    } rows[] = {
        {{"quorbital"}, {}},
        {{"quorbital", "a.qrb3", "b.qrb3"}, {"a.qrb3", "b.qrb3"}},
        {{"quorbital", "-screenshots", "pictures", "a.qrb3"}, {"a.qrb3"}},
        {{"quorbital", "a.qrb3", "-DefaultOSCPort"}, {"a.qrb3"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ui::documentArguments(static_cast<int>(row.argv.size()), row.argv.data()), row.documents);
}

}  // namespace
