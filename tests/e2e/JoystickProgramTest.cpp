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
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The test build of the service and the headless program beside it, on a document of the test's
// own; when routed, "/beside" goes to a receiver of the test's.
class JoystickRun {
public:
    explicit JoystickRun(bool routed = false) : environment(privateFolders(dir)), port(testsupport::freePort()) {
        if (routed) receiver.emplace();
    }

    // The service, then the program; when routed, the program's routing is seen to run.
    ::testing::AssertionResult start() {
        if (port == 0) return ::testing::AssertionFailure() << "no free port";
        const std::string path = writeDocument(dir, port, receiver ? receiver->port() : 0);
        service.emplace(QUORBITAL_FAKE_UHID_SERVICE, std::vector<std::string>{}, environment);
        if (!service->waitForOutput("joystick service ready", kStartTimeout))
            return ::testing::AssertionFailure() << service->output();
        if (!waitForCount(*service, std::string("input 1: ") + kCentred, 1, 10))
            return ::testing::AssertionFailure() << "no joystick published\n" << service->output();
        program.emplace(QUORBITAL_PROGRAM, std::vector<std::string>{"-headless", path}, environment);
        if (!program->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout))
            return ::testing::AssertionFailure() << program->output();
        if (receiver && !sendUntilRouted(port, "/beside", 0.5f, *receiver))
            return ::testing::AssertionFailure() << "nothing routed\n" << program->output();
        return ::testing::AssertionSuccess();
    }

    // Sends `value` to `address` until the service hands the kernel `report`: the joysticks are
    // looked for at the first value, and the service may still be starting.
    ::testing::AssertionResult sendUntilReported(const std::string& address, float value, const std::string& report) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!waitForCount(*service, report, 1, 0.2) && std::chrono::steady_clock::now() < end)
            sendOSC(port, address, value);
        if (service->output().find(report) != std::string::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << service->output() << program->output();
    }

    // Quits the program, then the service: each ends cleanly.
    void quitBoth() {
        program->sendSignal(SIGINT);
        EXPECT_EQ(program->waitForExit(20), 0) << program->output();
        service->sendSignal(SIGTERM);
        EXPECT_EQ(service->waitForExit(10), 0) << service->output();
    }

    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment;
    const long port;
    std::optional<Receiver> receiver;
    std::optional<e2e::ChildProcess> service;
    std::optional<e2e::ChildProcess> program;
};

bool uhidUsable() { return ::access("/dev/uhid", R_OK | W_OK) == 0; }

TEST(JoystickProgramTest, AnOSCValueReachesTheKernelAsAJoystickReportAndQuittingReleasesIt) {
    JoystickRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.sendUntilReported("/stick", 1.0f, "input 0: ffffff7fff7fff7f000000000000"));

    sendOSC(run.port, "/fire", 1.0f);
    ASSERT_TRUE(waitForCount(*run.service, "input 1: ff7fff7fff7fff7f040000000000", 1, 10)) << run.service->output();

    // Quitting releases the button and centres the stick again.
    run.program->sendSignal(SIGINT);
    EXPECT_EQ(run.program->waitForExit(20), 0) << run.program->output();
    EXPECT_TRUE(waitForCount(*run.service, std::string("input 0: ") + kCentred, 2, 10)) << run.service->output();
    EXPECT_TRUE(waitForCount(*run.service, std::string("input 1: ") + kCentred, 2, 10)) << run.service->output();
    run.service->sendSignal(SIGTERM);
    EXPECT_EQ(run.service->waitForExit(10), 0) << run.service->output();
}

// A service that stops answering (stopped, as a debugger or an overloaded machine stops it) while a
// controller streams into the stick: what is routed beside it goes on at once, and the stick's
// latest position reaches the kernel when the service runs again.
TEST(JoystickProgramTest, AServiceThatStopsAnsweringHoldsNoRoutingAndGetsTheLatestStateBack) {
    JoystickRun run(true);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.sendUntilReported("/stick", 1.0f, "input 0: ffffff7fff7fff7f000000000000"));

    run.service->sendSignal(SIGSTOP);
    streamToTheStick(run.port);
    sendOSC(run.port, "/beside", 0.75f);
    const auto beside = run.receiver->receive(5.0);
    run.service->sendSignal(SIGCONT);
    ASSERT_TRUE(beside) << "routing waited for the stopped service\n" << run.program->output();
    EXPECT_NE(beside->find("0.75"), std::string::npos) << *beside;

    expectLatestStickState(*run.service, *run.program);
    run.quitBoth();
}

// The first use of the output looks for the joysticks, and the service may be slow to answer (here
// it is stopped until the test sees the routing go on): what is routed beside goes on meanwhile,
// and the stick's latest position reaches the kernel once the joysticks are found.
TEST(JoystickProgramTest, AFirstLookupAnsweredLateHoldsNoRoutingAndSendsTheLatestState) {
    JoystickRun run(true);
    ASSERT_TRUE(run.start());

    run.service->sendSignal(SIGSTOP);
    streamToTheStick(run.port);
    sendOSC(run.port, "/beside", 0.75f);
    const auto beside = run.receiver->receive(5.0);
    run.service->sendSignal(SIGCONT);
    ASSERT_TRUE(beside) << "routing waited for the joystick lookup\n" << run.program->output();
    EXPECT_NE(beside->find("0.75"), std::string::npos) << *beside;

    expectLatestStickState(*run.service, *run.program);
    run.quitBoth();
}

// A service stopped at the first value for longer than a lookup waits: it is late, not missing.
// No second service is started beside it, and once it goes on the joysticks are found and the next
// value reaches the kernel.
TEST(JoystickProgramTest, AServiceSilentAtTheFirstValueIsLookedForAgainAndGetsTheNextValue) {
    JoystickRun run(true);
    ASSERT_TRUE(run.start());

    run.service->sendSignal(SIGSTOP);
    sendOSC(run.port, "/stick", 1.0f);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    run.service->sendSignal(SIGCONT);
    sendOSC(run.port, "/stick", 0.25f);
    EXPECT_TRUE(waitForCount(*run.service, "input 0: ff3fff7fff7fff7f000000000000", 1, 5))
        << run.service->output() << run.program->output();
    EXPECT_EQ(occurrences(run.program->output(), QRBHIDManager::kSilentDriverLine), 1u) << run.program->output();
    EXPECT_EQ(run.program->output().find("not available"), std::string::npos) << run.program->output();
    run.quitBoth();
}

// Quitting while the service is stopped: the program ends within its deadline, and once the
// service goes on no button is left down.
TEST(JoystickProgramTest, QuittingWhileTheServiceIsSilentLeavesNoButtonDown) {
    JoystickRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.sendUntilReported("/fire", 1.0f, "input 1: ff7fff7fff7fff7f040000000000"));

    run.service->sendSignal(SIGSTOP);
    run.program->sendSignal(SIGINT);
    const int status = run.program->waitForExit(20);
    run.service->sendSignal(SIGCONT);
    EXPECT_EQ(status, 0) << run.program->output();
    EXPECT_TRUE(waitForCount(*run.service, std::string("input 1: ") + kCentred, 2, 10)) << run.service->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string reports = run.service->output();
    const size_t last = reports.rfind("input 1: ");
    ASSERT_NE(last, std::string::npos) << reports;
    EXPECT_EQ(reports.substr(last, 9 + std::string(kCentred).size()), std::string("input 1: ") + kCentred)
        << "the button is left down\n"
        << reports;
    run.service->sendSignal(SIGTERM);
    EXPECT_EQ(run.service->waitForExit(10), 0) << run.service->output();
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
