// A reader of the log that stops reading (a terminal paused with Ctrl+S, a pager left on a page)
// holds no routing: the headless program's standard error is a pipe the test leaves unread for
// several seconds while a log output writes a line for every message it gets, and the probe's
// messages still go through at once. Once the test reads again, the program says how many lines
// it could not write.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QuorbitalCore.h"
#include "features/NSLogEventSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;
constexpr double kUnread = 6.0;        // how long nobody reads the program's standard error
constexpr double kLogRate = 2000.0;    // log lines a second meanwhile, each some 250 bytes
constexpr double kGenerousWait = 1.0;  // far longer than routing takes, far shorter than the stop

// "/log" with one string of 200 bytes: its log line alone fills a pipe's buffer in 300 messages.
std::vector<char> logPacket() {
    std::vector<char> bytes(8 + 4 + 204, '\0');
    std::memcpy(bytes.data(), "/log", 4);
    std::memcpy(bytes.data() + 8, ",s", 2);
    std::memset(bytes.data() + 12, 'x', 200);
    return bytes;
}

// Sends "/log" to the program at kLogRate for `seconds`.
void sendLogLines(long port, double seconds) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = testsupport::loopbackAddress(port);
    const std::vector<char> packet = logPacket();
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const auto interval = std::chrono::duration<double>(1.0 / kLogRate);
    for (size_t i = 0; Clock::now() - begin < std::chrono::duration<double>(seconds); ++i) {
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(interval * double(i)));
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

// The child's output without the log output's own lines, which would bury what matters.
std::string withoutLogOutput(const std::string& output) {
    std::string kept;
    for (size_t at = 0; at < output.size();) {
        size_t next = output.find('\n', at);
        next = next == std::string::npos ? output.size() : next + 1;
        if (output.compare(at, 6, "/log: ") != 0) kept.append(output, at, next - at);
        at = next;
    }
    return kept;
}

}  // namespace

TEST(StallLogReader, AnUnreadStandardErrorHoldsNoRoutingAndTheLinesNotWrittenAreCounted) {
    e2e::RoutingProbe probe;
    e2e::ProgramFolder folder;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = probe.writeDocument(folder, port, [](const QRBManagerPtr& manager) {
        auto context = QRBContext::create(std::string("/log"), manager);
        manager->presetManager()->currentPreset()->addObject(context);
        context->setEventSource(std::make_shared<NSLogEventSource>());
    });
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", path}, folder.environment());
    ASSERT_TRUE(probe.programRoutes(child, port, kStartTimeout, kStartTimeout));

    // From here the test reads nothing of the child's output until the probe has its figures.
    probe.start(port);
    sendLogLines(port, kUnread);
    const e2e::RoutingProbe::Figures figures = probe.stop();
    const std::string described = figures.describe();
    EXPECT_TRUE(figures.heldLessThan(kGenerousWait)) << withoutLogOutput(child.output());

    // Reading again, the program writes what it kept and the count of the rest.
    EXPECT_TRUE(child.waitForOutput("log lines were not written", 10.0)) << described << "\n"
                                                                         << withoutLogOutput(child.output());
    std::printf("%s\n", described.c_str());

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kExitTimeout), 0) << withoutLogOutput(child.output());
}
