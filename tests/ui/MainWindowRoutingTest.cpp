// The routing state of a main window as a table: from paused, running or stopped by an error,
// the toggle, a port change and the boot, with the start succeeding or failing, give a state, a
// status line and the starts and stops made on the document, in order.
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "ui/main/QRBMainWindowRouting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RecordingHost : public QRBRoutingHost {
public:
    long startRouting() override {
        calls.push_back("start " + std::to_string(port));
        if (startResult != 0) error = "Port " + std::to_string(port) + " already in use";
        return startResult;
    }
    long stopRouting() override {
        calls.push_back("stop");
        return 1;
    }
    long serverPort() const override { return port; }
    void setServerPort(long p) override {
        calls.push_back("port " + std::to_string(p));
        port = p;
    }
    std::optional<std::string> lastOSCError() const override { return error; }

    long startResult = 0;
    long port = 8000;
    std::optional<std::string> error;
    std::vector<std::string> calls;
};

enum class Event { Toggle, PortChange, Boot };

struct Case {
    const char* name;
    long from;
    Event event;
    long startResult;
    long state;
    const char* status;  // what the status line shows afterwards
    std::vector<std::string> calls;
};

const char* const kBefore = "(before)";

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class MainWindowRoutingTable : public ::testing::TestWithParam<Case> {};

TEST_P(MainWindowRoutingTable, GivesTheStateTheStatusAndTheCalls) {
    const Case& c = GetParam();
    auto loop = foundation::RunLoop::create(std::make_shared<foundation::ManualClock>());
    QRBStatusBarController status(loop.get());
    RecordingHost host;
    QRBMainWindowRouting routing(host, status);
    int changes = 0;
    // Reach the starting state as the window would, then start from a clean record.
    if (c.from == QRBMainWindowRouting::kRunning) routing.toggleRouting();
    if (c.from == QRBMainWindowRouting::kStopped) {
        host.startResult = -1;
        routing.toggleRouting();
    }
    ASSERT_EQ(routing.routingState(), c.from);
    status.displayInfo(std::string(kBefore));
    host.calls.clear();
    host.startResult = c.startResult;
    routing.setStateChangedHandler([&](long) { ++changes; });

    switch (c.event) {
    case Event::Toggle: routing.toggleRouting(); break;
    case Event::PortChange: routing.setOscServerPort(9000); break;
    case Event::Boot: routing.bootRouting(); break;
    }

    EXPECT_EQ(routing.routingState(), c.state);
    EXPECT_EQ(status.shownText(), c.status);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(status.statusIndicator(), c.state == QRBMainWindowRouting::kRunning);
    EXPECT_EQ(changes, c.from == c.state ? 0 : 1) << "the window hears of changes only";
    if (c.state == QRBMainWindowRouting::kStopped && c.from != c.state) {
        EXPECT_EQ(status.shownBackgroundColor(), QRBStatusColor::alertBackground());
        EXPECT_FALSE(status.hasPendingTimeout()) << "the alert stays until replaced";
    }
}

const char* const kFailed = "Routing Stopped (Port 8000 already in use)";
const char* const kFailed9000 = "Routing Stopped (Port 9000 already in use)";

INSTANTIATE_TEST_SUITE_P(
    States, MainWindowRoutingTable,
    ::testing::Values(
        Case{"PausedToggleStarts", 1, Event::Toggle, 0, 0, "Running\u2026", {"start 8000"}},
        Case{"PausedToggleFails", 1, Event::Toggle, -1, -1, kFailed, {"start 8000"}},
        Case{"RunningToggleStops", 0, Event::Toggle, 0, 1, "Routing Paused", {"stop"}},
        Case{"StoppedToggleStarts", -1, Event::Toggle, 0, 0, "Running\u2026", {"start 8000"}},
        Case{"StoppedToggleFailsAgain", -1, Event::Toggle, -1, -1, kBefore, {"start 8000"}},
        Case{"PausedPortStaysPaused", 1, Event::PortChange, 0, 1, kBefore, {"port 9000"}},
        Case{"RunningPortRestarts", 0, Event::PortChange, 0, 0, kBefore, {"stop", "port 9000", "start 9000"}},
        Case{"RunningPortFails", 0, Event::PortChange, -1, -1, kFailed9000, {"stop", "port 9000", "start 9000"}},
        Case{"StoppedPortStartsAgain", -1, Event::PortChange, 0, 0, "Running\u2026", {"port 9000", "start 9000"}},
        Case{"StoppedPortFailsAgain", -1, Event::PortChange, -1, -1, kBefore, {"port 9000", "start 9000"}},
        Case{"BootStarts", 1, Event::Boot, 0, 0, "Running\u2026", {"port 8000", "start 8000"}},
        Case{"BootFails", 1, Event::Boot, -1, -1, kFailed, {"port 8000", "start 8000"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(MainWindowRoutingPort, OnlyWholeNumbersFrom1024To65535AreAPort) {
    struct PortCase {
        const char* text;
        std::optional<long> port;
    };
    for (const PortCase& c : std::vector<PortCase>{{"8000", 8000},
                                                   {" 1024 ", 1024},
                                                   {"65535", 65535},
                                                   {"1023", std::nullopt},
                                                   {"65536", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"80.5", std::nullopt},
                                                   {"8000x", std::nullopt},
                                                   {"-8000", std::nullopt},
                                                   {"99999999999999999999", std::nullopt}}) {
        const auto result = QRBMainWindowRouting::validateOscServerPort(c.text);
        EXPECT_EQ(result.port, c.port) << '"' << c.text << '"';
        EXPECT_EQ(result.error.empty(), c.port.has_value()) << '"' << c.text << '"';
    }
    EXPECT_NE(QRBMainWindowRouting::validateOscServerPort("").error.find("Unspecified Value"), std::string::npos);
}

}  // namespace
