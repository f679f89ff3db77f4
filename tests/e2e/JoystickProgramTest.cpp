// The virtual joysticks from end to end: OSC into the headless program, through the joystick
// output and the service's socket, to the reports the service hands the kernel (played by a test
// build of the service); and the service program and the program's start of it on a machine
// without /dev/uhid.

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"

#include "controllers/QRBHIDEventSource.h"
#include "controllers/QRBHIDManager.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr double kStartTimeout = 30.0;
constexpr const char* kCentred = "ff7fff7fff7fff7f000000000000";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits until `part` appears `count` times in the child's output, for at most `timeout` seconds.
bool waitForCount(e2e::ChildProcess& child, const std::string& part, size_t count, double timeout) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
        if (occurrences(child.output(), part) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return occurrences(child.output(), part) >= count;
}

// A document whose "/stick" moves Joystick-1 X of joystick 1 and whose "/fire" presses button 3
// of joystick 2; with a routed port, "/beside" goes unchanged to that port.
std::string writeDocument(const testsupport::TempDir& dir, long port, long routedPort = 0) {
    const std::string path = dir.file("joystick.qrb3");
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(port);
    auto stick = QRBContext::create("/stick", manager);
    manager->presetManager()->currentPreset()->addObject(stick);
    stick->setEventSource(QRBHIDManager::hidEventSourceWithType(100, "Joystick-1 X"));
    stick->setChannel(1);
    auto fire = QRBContext::create("/fire", manager);
    manager->presetManager()->currentPreset()->addObject(fire);
    fire->setEventSource(QRBHIDManager::hidEventSourceWithType(2, "Button-3"));
    fire->setChannel(2);
    if (routedPort != 0) {
        manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(routedPort));
        auto route = std::make_shared<QRBRouteEventSource>();
        route->setTargetIdentifier(0);
        manager->insertObject(route, 0);
        auto beside = QRBContext::create("/beside", manager);
        manager->presetManager()->currentPreset()->addObject(beside);
        beside->setEventSource(route);
    }
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
    document.close();
    return path;
}

// XDG_CONFIG_HOME and XDG_RUNTIME_DIR of the test's own, under `dir`, for the program and the service.
std::map<std::string, std::string> privateFolders(const testsupport::TempDir& dir) {
    std::filesystem::create_directories(dir.file("config"));
    std::filesystem::create_directories(dir.file("runtime"));
    return {{"XDG_CONFIG_HOME", dir.file("config")}, {"XDG_RUNTIME_DIR", dir.file("runtime")}};
}

// Twenty values into the stick, each a second of waiting if commands waited for their answers;
// the last, 0.25, is 0x3fff on the axis.
void streamToTheStick(long port) {
    for (int i = 1; i <= 20; ++i) sendOSC(port, "/stick", i == 20 ? 0.25f : 0.5f + 0.02f * float(i));
}

// The service hands the kernel the stream's last position, and nothing after it.
void expectLatestStickState(e2e::ChildProcess& service, e2e::ChildProcess& program) {
    const std::string latest = "input 0: ff3fff7fff7fff7f000000000000";
    EXPECT_TRUE(waitForCount(service, latest, 1, 10)) << service.output() << program.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string reports = service.output();
    const size_t last = reports.rfind("input 0: ");
    ASSERT_NE(last, std::string::npos) << reports;
    EXPECT_EQ(reports.substr(last, latest.size()), latest) << "the last report holds the latest state\n" << reports;
}

bool uhidUsable() { return ::access("/dev/uhid", R_OK | W_OK) == 0; }

TEST(JoystickProgramTest, AnOSCValueReachesTheKernelAsAJoystickReportAndQuittingReleasesIt) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = privateFolders(dir);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = writeDocument(dir, port);

    e2e::ChildProcess service(QUORBITAL_FAKE_UHID_SERVICE, {}, environment);
    ASSERT_TRUE(service.waitForOutput("joystick service ready", kStartTimeout)) << service.output();
    ASSERT_TRUE(waitForCount(service, std::string("input 1: ") + kCentred, 1, 10)) << service.output();

    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();

    // The server may still be starting: the value is sent again until the report shows it.
    const std::string moved = "input 0: ffffff7fff7fff7f000000000000";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waitForCount(service, moved, 1, 0.2) && std::chrono::steady_clock::now() < end)
        sendOSC(port, "/stick", 1.0f);
    ASSERT_NE(service.output().find(moved), std::string::npos) << service.output() << program.output();

    sendOSC(port, "/fire", 1.0f);
    ASSERT_TRUE(waitForCount(service, "input 1: ff7fff7fff7fff7f040000000000", 1, 10)) << service.output();

    // Quitting releases the button and centres the stick again.
    program.sendSignal(SIGINT);
    EXPECT_EQ(program.waitForExit(20), 0) << program.output();
    EXPECT_TRUE(waitForCount(service, std::string("input 0: ") + kCentred, 2, 10)) << service.output();
    EXPECT_TRUE(waitForCount(service, std::string("input 1: ") + kCentred, 2, 10)) << service.output();
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10), 0) << service.output();
}

// A service that stops answering (stopped, as a debugger or an overloaded machine stops it) while a
// controller streams into the stick: what is routed beside it goes on at once, and the stick's
// latest position reaches the kernel when the service runs again.
TEST(JoystickProgramTest, AServiceThatStopsAnsweringHoldsNoRoutingAndGetsTheLatestStateBack) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = privateFolders(dir);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    Receiver receiver;
    const std::string path = writeDocument(dir, port, receiver.port());

    e2e::ChildProcess service(QUORBITAL_FAKE_UHID_SERVICE, {}, environment);
    ASSERT_TRUE(service.waitForOutput("joystick service ready", kStartTimeout)) << service.output();
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    ASSERT_TRUE(sendUntilRouted(port, "/beside", 0.5f, receiver)) << program.output();
    const std::string moved = "input 0: ffffff7fff7fff7f000000000000";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waitForCount(service, moved, 1, 0.2) && std::chrono::steady_clock::now() < end)
        sendOSC(port, "/stick", 1.0f);
    ASSERT_NE(service.output().find(moved), std::string::npos) << service.output() << program.output();

    service.sendSignal(SIGSTOP);
    streamToTheStick(port);
    sendOSC(port, "/beside", 0.75f);
    const auto beside = receiver.receive(5.0);
    service.sendSignal(SIGCONT);
    ASSERT_TRUE(beside) << "routing waited for the stopped service\n" << program.output();
    EXPECT_NE(beside->find("0.75"), std::string::npos) << *beside;

    expectLatestStickState(service, program);

    program.sendSignal(SIGINT);
    EXPECT_EQ(program.waitForExit(20), 0) << program.output();
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10), 0) << service.output();
}

// The first use of the output looks for the joysticks, and the service may be slow to answer (here
// it is stopped until the test sees the routing go on): what is routed beside goes on meanwhile,
// and the stick's latest position reaches the kernel once the joysticks are found.
TEST(JoystickProgramTest, AFirstLookupAnsweredLateHoldsNoRoutingAndSendsTheLatestState) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = privateFolders(dir);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    Receiver receiver;
    const std::string path = writeDocument(dir, port, receiver.port());

    e2e::ChildProcess service(QUORBITAL_FAKE_UHID_SERVICE, {}, environment);
    ASSERT_TRUE(service.waitForOutput("joystick service ready", kStartTimeout)) << service.output();
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    ASSERT_TRUE(sendUntilRouted(port, "/beside", 0.5f, receiver)) << program.output();

    service.sendSignal(SIGSTOP);
    streamToTheStick(port);
    sendOSC(port, "/beside", 0.75f);
    const auto beside = receiver.receive(5.0);
    service.sendSignal(SIGCONT);
    ASSERT_TRUE(beside) << "routing waited for the joystick lookup\n" << program.output();
    EXPECT_NE(beside->find("0.75"), std::string::npos) << *beside;

    expectLatestStickState(service, program);

    program.sendSignal(SIGINT);
    EXPECT_EQ(program.waitForExit(20), 0) << program.output();
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10), 0) << service.output();
}

// A service stopped at the first value for longer than a lookup waits: it is late, not missing.
// No second service is started beside it, and once it goes on the joysticks are found and the next
// value reaches the kernel.
TEST(JoystickProgramTest, AServiceSilentAtTheFirstValueIsLookedForAgainAndGetsTheNextValue) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = privateFolders(dir);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    Receiver receiver;
    const std::string path = writeDocument(dir, port, receiver.port());

    e2e::ChildProcess service(QUORBITAL_FAKE_UHID_SERVICE, {}, environment);
    ASSERT_TRUE(service.waitForOutput("joystick service ready", kStartTimeout)) << service.output();
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    ASSERT_TRUE(sendUntilRouted(port, "/beside", 0.5f, receiver)) << program.output();

    service.sendSignal(SIGSTOP);
    sendOSC(port, "/stick", 1.0f);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    service.sendSignal(SIGCONT);
    sendOSC(port, "/stick", 0.25f);
    EXPECT_TRUE(waitForCount(service, "input 0: ff3fff7fff7fff7f000000000000", 1, 5))
        << service.output() << program.output();
    EXPECT_EQ(occurrences(program.output(), QRBHIDManager::kSilentDriverLine), 1u) << program.output();
    EXPECT_EQ(program.output().find("not available"), std::string::npos) << program.output();

    program.sendSignal(SIGINT);
    EXPECT_EQ(program.waitForExit(20), 0) << program.output();
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10), 0) << service.output();
}

// Quitting while the service is stopped: the program ends within its deadline, and once the
// service goes on no button is left down.
TEST(JoystickProgramTest, QuittingWhileTheServiceIsSilentLeavesNoButtonDown) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = privateFolders(dir);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = writeDocument(dir, port);

    e2e::ChildProcess service(QUORBITAL_FAKE_UHID_SERVICE, {}, environment);
    ASSERT_TRUE(service.waitForOutput("joystick service ready", kStartTimeout)) << service.output();
    ASSERT_TRUE(waitForCount(service, std::string("input 1: ") + kCentred, 1, 10)) << service.output();
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    const std::string pressed = "input 1: ff7fff7fff7fff7f040000000000";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waitForCount(service, pressed, 1, 0.2) && std::chrono::steady_clock::now() < end)
        sendOSC(port, "/fire", 1.0f);
    ASSERT_NE(service.output().find(pressed), std::string::npos) << service.output() << program.output();

    service.sendSignal(SIGSTOP);
    program.sendSignal(SIGINT);
    const int status = program.waitForExit(20);
    service.sendSignal(SIGCONT);
    EXPECT_EQ(status, 0) << program.output();
    EXPECT_TRUE(waitForCount(service, std::string("input 1: ") + kCentred, 2, 10)) << service.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string reports = service.output();
    const size_t last = reports.rfind("input 1: ");
    ASSERT_NE(last, std::string::npos) << reports;
    EXPECT_EQ(reports.substr(last, 9 + std::string(kCentred).size()), std::string("input 1: ") + kCentred)
        << "the button is left down\n"
        << reports;
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10), 0) << service.output();
}

TEST(JoystickProgramTest, WithoutUhidTheServiceExplainsAndTheProgramLogsOnce) {
    if (uhidUsable()) GTEST_SKIP() << "this machine has a usable /dev/uhid";
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = privateFolders(dir);
    {
        e2e::ChildProcess service(QUORBITAL_JOYSTICK_SERVICE, {}, environment);
        EXPECT_EQ(service.waitForExit(10), 1);
        EXPECT_NE(service.output().find("cannot open /dev/uhid"), std::string::npos) << service.output();
    }

    // The program starts the service beside it at the first use of the output; the service
    // cannot run here, and that is logged once however many values follow.
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = writeDocument(dir, port);
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, environment);
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();
    const std::string logged = "The virtual joysticks are not available: ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!program.waitForOutput(logged, 0.2) && std::chrono::steady_clock::now() < end) sendOSC(port, "/stick", 1.0f);
    for (int i = 0; i < 5; ++i) sendOSC(port, "/fire", i % 2 ? 1.0f : 0.0f);
    program.sendSignal(SIGINT);
    EXPECT_EQ(program.waitForExit(20), 0) << program.output();
    EXPECT_EQ(occurrences(program.output(), logged), 1u) << program.output();
    EXPECT_NE(program.output().find("ended with status 1"), std::string::npos) << program.output();
    EXPECT_NE(program.output().find("cannot open /dev/uhid"), std::string::npos) << "the service's own message";
}

// Installed into a prefix of the user's choosing, and that tree moved elsewhere, the service finds
// its libraries: it starts, and either publishes its joysticks or says why /dev/uhid cannot serve.
TEST(JoystickProgramTest, TheInstalledServiceStartsInItsPrefixAndWhereThePrefixIsMoved) {
    e2e::ProgramFolder dir;
    e2e::ChildProcess install(QUORBITAL_CMAKE, {"--install", QUORBITAL_BUILD_DIR, "--prefix", dir.file("prefix")});
    ASSERT_EQ(install.waitForExit(300.0), 0) << install.output();
    for (const char* prefix : {"prefix", "moved"}) {
        if (std::string(prefix) == "moved") std::filesystem::rename(dir.file("prefix"), dir.file("moved"));
        const std::string program = dir.file(std::string(prefix) + "/bin/quorbital-joystickd");
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        e2e::ChildProcess service(program, {"--socket", dir.file("runtime/joystick.socket")}, dir.environment());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (service.output().find("four joysticks published") == std::string::npos &&
               service.output().find("cannot open /dev/uhid") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool published = service.output().find("four joysticks published") != std::string::npos;
        EXPECT_TRUE(published || service.output().find("cannot open /dev/uhid") != std::string::npos)
            << prefix << ": " << service.output();
        // Without /dev/uhid it ends by itself with status 1.
        if (published) service.sendSignal(SIGTERM);
        const int status = service.waitForExit(10);
        EXPECT_EQ(status, published ? 0 : 1) << prefix << "\n" << service.output();
    }
}

}  // namespace
