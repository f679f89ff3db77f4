// The virtual joystick output and its shared manager on the in-process joystick driver: values
// become the 12-byte commands of the chosen joystick, the driver is started once when no joystick
// is found, and quitting leaves nothing held.

#include "HeldJoystickLookups.h"
#include "controllers/QRBHIDElement.h"
#include "controllers/QRBHIDEventSource.h"
#include "controllers/QRBHIDManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBTrigger.h"
#include "core/support/ManagerTestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "platform/joystick/FakeJoystickDriver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace {

using devices::JoystickCommand;
using platform::FakeJoystick;
using platform::FakeJoystickDriver;

JoystickCommand indexCommand(uint32_t word, int32_t index, uint8_t value) {
    JoystickCommand c{};
    std::memcpy(c.data(), &word, 4);
    std::memcpy(c.data() + 4, &index, 4);
    c[8] = value;
    return c;
}

JoystickCommand axesCommand(uint16_t x, uint16_t y, uint16_t rx, uint16_t ry) {
    JoystickCommand c{};
    const uint32_t word = 2;
    const uint16_t values[4] = {x, y, rx, ry};
    std::memcpy(c.data(), &word, 4);
    std::memcpy(c.data() + 4, values, 8);
    return c;
}

constexpr uint16_t kCentre = 32767;

TEST(JoystickClipAndScale, ClampsScalesAndInverts) {
    const struct {
        double x;
        unsigned scale;
        bool invert;
        unsigned expected;
    } cases[] = {
        {0.5, 65535, false, 32767},
        {1.0, 65535, false, 65535},
        {7.0, 65535, false, 65535},
        {-0.2, 65535, false, 0},
        {0.25, 65535, true, 49150},
        {0.0, 65535, true, 65535},
        {1.0, 65535, true, 0},
        // Values so small that the rounding goes below 0 stay at 0 instead of wrapping round.
        {0.000001, 65535, false, 0},
        {1e-300, 65535, false, 0},
        {1.0 - 1e-12, 65535, true, 0},
        {std::numeric_limits<double>::quiet_NaN(), 65535, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), 65535, true, 0},
        {std::numeric_limits<double>::infinity(), 255, false, 255},
        {0.5, 255, false, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QRBHIDElement::clipTo01(c.x, c.scale, c.invert), c.expected) << c.x << (c.invert ? " inverted" : "");
}

class JoystickOutputTest : public managertest::ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        devices::DeviceLayers layers = devices::DeviceLayers::current();
        layers.joysticks = driver;
        devices::DeviceLayers::install(layers);
        QRBHIDManager::releaseSharedInstance();
    }
    void TearDown() override {
        QRBHIDManager::releaseSharedInstance();
        devices::DeviceLayers layers = devices::DeviceLayers::current();
        layers.joysticks = nullptr;
        devices::DeviceLayers::install(layers);
        ManagerFixture::TearDown();
    }
    void publish(int count) {
        for (int i = 0; i < count; ++i) joysticks.push_back(driver->publish(static_cast<uint8_t>(i)));
    }
    QRBContextPtr mapping(int32_t type, int64_t channel = 1) {
        auto context = QRBContext::create("/j" + std::to_string(++count), manager);
        currentPreset()->addObject(context);
        context->setEventSource(QRBHIDManager::hidEventSourceWithType(type, "joystick"));
        context->setChannel(channel);
        return context;
    }
    QRBAcceptResult accept(const QRBContextPtr& c, double v) {
        const auto value = QRBArg::argWithFloatValue(static_cast<float>(v));
        c->setInputArgValue(*value);
        c->setArgValue(*value);
        return c->eventSource()->acceptAction(*c);
    }

    std::shared_ptr<FakeJoystickDriver> driver = std::make_shared<FakeJoystickDriver>();
    std::vector<std::shared_ptr<FakeJoystick>> joysticks;
    int count = 0;
};

TEST_F(JoystickOutputTest, AxesSendAllFourAxesStartingCentredWithYInverted) {
    publish(1);
    auto x = mapping(100);
    auto y = mapping(101);
    auto ry = mapping(103);
    EXPECT_EQ(x->trigger()->mode(), QRBTrigger::kAlways);

    // The first move keeps the other axes where the joystick has them: centred.
    EXPECT_EQ(accept(x, 1.0), QRBAcceptResult::Done);
    accept(y, 0.0);
    accept(ry, 0.25);
    const std::vector<JoystickCommand> expected = {
        axesCommand(65535, kCentre, kCentre, kCentre),
        axesCommand(65535, 65535, kCentre, kCentre),
        axesCommand(65535, 65535, kCentre, 49150),
    };
    EXPECT_EQ(joysticks[0]->commands(), expected);

    // The same value again sends nothing; so does a value that scales to the same number.
    accept(y, 0.0);
    accept(x, 1.5);
    EXPECT_EQ(joysticks[0]->commands().size(), 3u);
    EXPECT_EQ(QRBHIDManager::sharedInstance()->elementWithID(0)->joysticks(),
              (std::array<uint16_t, 4>{65535, 65535, kCentre, 49150}));
}

TEST_F(JoystickOutputTest, ButtonsAndAnalogButtonsSendTheirCommandsToTheChannelsJoystick) {
    publish(4);
    auto button = mapping(15, 2);
    auto analog = mapping(19, 4);
    EXPECT_EQ(button->trigger()->mode(), QRBTrigger::kEither);
    EXPECT_EQ(analog->trigger()->mode(), QRBTrigger::kAlways);

    accept(button, 1.0);
    accept(button, 0.0);
    accept(analog, 1.0);
    accept(analog, 0.5);
    EXPECT_EQ(joysticks[1]->commands(), (std::vector<JoystickCommand>{indexCommand(0, 15, 1), indexCommand(0, 15, 0)}));
    EXPECT_EQ(joysticks[3]->commands(),
              (std::vector<JoystickCommand>{indexCommand(1, 19, 255), indexCommand(1, 19, 127)}));
    EXPECT_TRUE(joysticks[0]->commands().empty());
    EXPECT_TRUE(joysticks[2]->commands().empty());
}

TEST_F(JoystickOutputTest, AChannelBeyondTheJoysticksFoundIsLoggedAndSendsNothing) {
    publish(2);
    foundation::LogCapture log;
    EXPECT_EQ(accept(mapping(3, 3), 1.0), QRBAcceptResult::Done);
    EXPECT_TRUE(log.contains("Error: joystick driver id out of bounds: 2")) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(joysticks[0]->commands().empty());
    EXPECT_TRUE(joysticks[1]->commands().empty());

    // A fast controller on that channel is summarised, not a line per value.
    auto fast = mapping(101, 3);
    for (int i = 0; i < 49; ++i) accept(fast, (i % 10) / 10.0);
    foundation::flushLogSummaries(true);
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "out of bounds: 2"), 50u);
    EXPECT_LE(log.lines().size(), 3u) << ::testing::PrintToString(log.lines());
}

TEST_F(JoystickOutputTest, RefusedCommandsAreLoggedAndTheAxisKeepsItsNewValue) {
    publish(1);
    joysticks[0]->setSendError(devices::kJoystickError);
    foundation::LogCapture log;
    auto x = mapping(100);
    accept(x, 0.0);
    accept(mapping(2), 1.0);
    accept(mapping(16), 1.0);
    EXPECT_TRUE(log.contains("Error [-536870212] occurred while sending report for the joysticks: general error"))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("An Error occurred while sending report for the buttons."));
    EXPECT_TRUE(log.contains("Error occurred while sending report for the buttons."));
    joysticks[0]->setSendError(0);
    accept(x, 0.0);
    EXPECT_TRUE(joysticks[0]->commands().empty()) << "the value was kept: the same one sends nothing";
}

// A service answering a different code each time is still summarised: one summary for each kind
// of command, whatever the code.
TEST_F(JoystickOutputTest, RefusalsWithVaryingCodesAreSummarisedWhateverTheCode) {
    publish(1);
    // The log's clock stands still: on a slow machine the burst still falls in one window.
    foundation::setLogClock(std::make_shared<foundation::ManualClock>());
    foundation::LogCapture log;
    auto x = mapping(100), fire = mapping(2), analog = mapping(16);
    for (int i = 0; i < 100; ++i) {
        joysticks[0]->setSendError(0x1000 + i);
        accept(x, i % 2 ? 0.3 : 0.7);
        accept(fire, i % 2);
        accept(analog, (i % 10) / 10.0);
    }
    foundation::flushLogSummaries(true);
    foundation::setLogClock(nullptr);
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "sending report for the joysticks"), 100u);
    EXPECT_EQ(testsupport::reportedLines(log.lines(), "sending report for the buttons"), 200u);
    EXPECT_LE(log.lines().size(), 6u) << ::testing::PrintToString(log.lines());
}

TEST_F(JoystickOutputTest, QuittingReleasesAndCentresEveryJoystick) {
    publish(4);
    accept(mapping(5, 4), 1.0);
    accept(mapping(102, 3), 1.0);
    accept(mapping(17, 2), 1.0);
    for (auto& joystick : joysticks) joystick->setSendError(0);
    std::vector<size_t> before;
    for (auto& joystick : joysticks) before.push_back(joystick->commands().size());

    QRBHIDManager::terminateSharedInstance();
    for (size_t id = 0; id < 4; ++id) {
        SCOPED_TRACE(id);
        const auto& sent = joysticks[id]->commands();
        std::vector<JoystickCommand> expected;
        for (int32_t b = 0; b < 16; ++b) expected.push_back(indexCommand(0, b, 0));
        for (int32_t a = 16; a < 20; ++a) expected.push_back(indexCommand(1, a, 0));
        // Only a moved axis needs centring again.
        if (id == 2) expected.push_back(axesCommand(kCentre, kCentre, kCentre, kCentre));
        EXPECT_EQ(std::vector<JoystickCommand>(sent.begin() + before[id], sent.end()), expected);
    }
    EXPECT_FALSE(QRBHIDManager::sharedInstance()->isOpened()) << "closed after the reset";
}

TEST_F(JoystickOutputTest, WithoutJoysticksTheDriverIsStartedOnceAndItsJoysticksFound) {
    driver->setStartHandler([this](double timeout) {
        EXPECT_GE(timeout, 1.0) << "a service needs more than a moment to come up";
        publish(4);
        return std::string();
    });
    const auto hid = QRBHIDManager::sharedInstance();
    ASSERT_TRUE(hid);
    EXPECT_EQ(driver->startCount(), 1);
    EXPECT_EQ(hid->hidElements().size(), 4u);
    EXPECT_EQ(hid->hidElements()[3]->joystickID(), 3);
}

TEST_F(JoystickOutputTest, ADriverThatDoesNotStartIsLoggedOnceAndTheOutputDoesNothing) {
    driver->setStartHandler([](double) { return std::string("quorbital-joystickd: cannot open /dev/uhid"); });
    foundation::LogCapture log;
    auto x = mapping(100);
    accept(x, 1.0);
    accept(x, 0.0);
    EXPECT_EQ(QRBHIDEventSource::classProposedEventSourcesCollection(nullptr), foundation::Value());
    EXPECT_EQ(driver->startCount(), 1);
    EXPECT_EQ(testsupport::reportedLines(log.lines(),
                                         "The virtual joysticks are not available: "
                                         "quorbital-joystickd: cannot open /dev/uhid"),
              1u);
    publish(1);
    accept(x, 0.5);
    EXPECT_TRUE(joysticks[0]->commands().empty()) << "no second try in the same run";
}

TEST_F(JoystickOutputTest, LookupErrorsAndUnreadableIdentifiersAreLogged) {
    foundation::LogCapture log;
    driver->setLookupError(devices::kJoystickError);
    EXPECT_FALSE(QRBHIDManager::sharedInstance());
    EXPECT_TRUE(log.contains("IOServiceGetMatchingServices returned 0xe00002bc"));

    QRBHIDManager::releaseSharedInstance();
    driver->setLookupError(0);
    driver->publish(std::nullopt);
    driver->publish(1);
    const auto hid = QRBHIDManager::sharedInstance();
    ASSERT_TRUE(hid);
    EXPECT_TRUE(log.contains("Error: Can't get the joystick ID from our driver."));
    ASSERT_EQ(hid->hidElements().size(), 1u) << "the unreadable one is skipped";
    EXPECT_EQ(hid->hidElements()[0]->joystickID(), 1);
}

TEST_F(JoystickOutputTest, ValuesDuringASlowLookupWaitAndTheLatestOfEachControlGoesOnceFound) {
    publish(2);
    HeldJoystickLookups lookup(*driver);
    auto x = mapping(100), analog = mapping(16), fire = mapping(2, 2);
    for (double v : {0.2, 0.4, 1.0}) EXPECT_EQ(accept(x, v), QRBAcceptResult::Done);
    accept(analog, 0.3);
    accept(analog, 1.0);
    accept(fire, 1.0);
    accept(fire, 0.0);
    accept(fire, 1.0);
    EXPECT_FALSE(lookup.released()) << "the routing waited for the lookup";
    EXPECT_TRUE(joysticks[0]->commands().empty());
    EXPECT_TRUE(joysticks[1]->commands().empty());

    lookup.letGo();
    const auto hid = QRBHIDManager::sharedInstance();
    ASSERT_TRUE(hid) << "a manager still looking is there for the outputs";
    ASSERT_TRUE(runUntil([&] { return hid->isOpened(); }, 10));
    EXPECT_EQ(joysticks[0]->commands(),
              (std::vector<JoystickCommand>{axesCommand(65535, kCentre, kCentre, kCentre), indexCommand(1, 16, 255)}));
    EXPECT_EQ(joysticks[1]->commands(), std::vector<JoystickCommand>{indexCommand(0, 2, 1)});
    accept(x, 0.0);
    EXPECT_EQ(joysticks[0]->commands().back(), axesCommand(0, kCentre, kCentre, kCentre)) << "sent at once now";
}

TEST_F(JoystickOutputTest, ASlowLookupThatFindsNothingDropsTheWaitingValuesAndLogsOnce) {
    driver->setStartHandler([](double) { return std::string("quorbital-joystickd: cannot open /dev/uhid"); });
    foundation::LogCapture log;
    HeldJoystickLookups lookup(*driver);
    auto x = mapping(100);
    accept(x, 1.0);
    accept(x, 0.5);
    EXPECT_FALSE(lookup.released()) << "the routing waited for the lookup";
    lookup.letGo();
    ASSERT_TRUE(runUntil([] { return !QRBHIDManager::sharedInstance(); }, 10));
    accept(x, 0.0);
    publish(1);
    accept(x, 1.0);
    EXPECT_TRUE(joysticks[0]->commands().empty()) << "no second try in the same run";
    EXPECT_EQ(driver->startCount(), 1);
    EXPECT_EQ(testsupport::reportedLines(log.lines(),
                                         "The virtual joysticks are not available: "
                                         "quorbital-joystickd: cannot open /dev/uhid"),
              1u);
}

// A driver that is there but does not answer in time (its service stopped, or swapped out, at the
// first use) is late, not missing: no other is started in its place, the outputs' values wait as
// the latest of each control, and it is asked again until it answers.
TEST_F(JoystickOutputTest, ADriverThatDoesNotAnswerIsAskedAgainAndGetsTheLatestValues) {
    publish(2);
    driver->setStartHandler([](double) { return std::string("another joystick service is already running"); });
    driver->setLookupSilent(true);
    foundation::LogCapture log;
    auto x = mapping(100), fire = mapping(2, 2);
    accept(x, 0.2);
    accept(fire, 1.0);
    ASSERT_TRUE(runUntil([&] { return driver->lookupCount() >= 3; }, 10)) << "asked again";
    accept(x, 1.0);
    const auto hid = QRBHIDManager::sharedInstance();
    ASSERT_TRUE(hid) << "a late driver is not none";
    EXPECT_EQ(driver->startCount(), 0) << "no second driver beside the one that holds its place";

    driver->setLookupSilent(false);
    ASSERT_TRUE(runUntil([&] { return hid->isOpened(); }, 10));
    EXPECT_EQ(joysticks[0]->commands(), std::vector<JoystickCommand>{axesCommand(65535, kCentre, kCentre, kCentre)});
    EXPECT_EQ(joysticks[1]->commands(), std::vector<JoystickCommand>{indexCommand(0, 2, 1)});
    EXPECT_EQ(testsupport::reportedLines(log.lines(), QRBHIDManager::kSilentDriverLine), 1u) << "said once";
    EXPECT_FALSE(log.contains("not available"));
}

TEST_F(JoystickOutputTest, QuittingDuringASlowLookupSendsNothingWhenItEnds) {
    publish(1);
    HeldJoystickLookups lookup(*driver);
    auto x = mapping(100);
    accept(x, 1.0);
    const auto hid = QRBHIDManager::sharedInstance();
    ASSERT_TRUE(hid);
    QRBHIDManager::terminateSharedInstance();
    lookup.letGo();
    // The lookup's end comes back through the loop: it is let through, and changes nothing.
    settle(0.5);
    EXPECT_FALSE(hid->isOpened());
    EXPECT_TRUE(joysticks[0]->commands().empty());
}

TEST_F(JoystickOutputTest, TheProposalListGroupsAxesButtonsAndAnalogButtons) {
    publish(1);
    const foundation::Value list = QRBHIDEventSource::classProposedEventSourcesCollection(nullptr);
    const foundation::Array* groups = list.arrayValue();
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->size(), 5u);
    EXPECT_EQ(groups->at(1).object<QRBEventSource>(), QRBEventSource::menuSeparatorMarker());
    const struct {
        size_t position;
        const char* title;
        size_t count;
        const char* firstName;
        int32_t firstType;
        const char* lastName;
        int32_t lastType;
    } expected[] = {
        {0, "Axes", 4, "Joystick-1 X", 100, "Joystick-2 Y", 103},
        {2, "Buttons", 16, "Button-1", 0, "Button-16", 15},
        {4, "Analog Buttons", 4, "Button-17 (Analog)", 16, "Button-20 (Analog)", 19},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.title);
        const foundation::Dictionary* group = groups->at(e.position).dictionaryValue();
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->count(e.title), 1u);
        const foundation::Array* outputs = group->at(e.title).arrayValue();
        ASSERT_NE(outputs, nullptr);
        ASSERT_EQ(outputs->size(), e.count);
        auto first = outputs->front().object<QRBHIDEventSource>();
        auto last = outputs->back().object<QRBHIDEventSource>();
        ASSERT_TRUE(first && last);
        EXPECT_EQ(first->name(), e.firstName);
        EXPECT_EQ(first->hidTokenType(), e.firstType);
        EXPECT_EQ(last->name(), e.lastName);
        EXPECT_EQ(last->hidTokenType(), e.lastType);
    }
}

}  // namespace
