// The IR camera as TUIO 2D cursors: nothing while the output is off, the messages of a report in
// their order (source, alive, one set per visible point, fseq), positions through the slot's
// calibration, speeds kept while a point holds still, points without a finite position left out;
// and end to end, reports of a fake remote reaching a document whose TUIO interpretation makes a
// context per cursor.

#include "controllers/QRBWKIRTUIOEventHandler.h"
#include "controllers/QRBWKTUIOCalibrationHandler.h"
#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "controllers/WiiDocumentFixture.h"
#include "controllers/WiiEventTestSupport.h"
#include "core/QRBPreferences.h"
#include "core/support/ManagerTestSupport.h"
#include "foundation/Host.h"
#include "platform/wii/FakeWiiRemoteBackend.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using wiitest::hidden;
using wiitest::irEvent;
using wiitest::IRPoint;

// One message of the bundle: its path and type tags, its arguments as text (numbers as the
// integer or the float), and its floats for comparisons within rounding.
struct Message {
    std::string path;
    std::string types;
    std::vector<std::string> words;
    std::vector<float> floats;
};

std::vector<Message> readBundle(const QRBWKReportBundle& bundle) {
    std::vector<Message> out;
    std::vector<uint8_t> bytes(bundle.data(), bundle.data() + bundle.size());
    for (size_t at = 16; at + 4 <= bytes.size();) {
        const size_t size =
            (size_t{bytes[at]} << 24) | (size_t{bytes[at + 1]} << 16) | (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        at += 4;
        int result = 0;
        lo_message message = lo_message_deserialise(bytes.data() + at, size, &result);
        EXPECT_NE(message, nullptr) << result;
        if (!message) break;
        Message m{reinterpret_cast<const char*>(bytes.data() + at), lo_message_get_types(message), {}, {}};
        lo_arg** argv = lo_message_get_argv(message);
        for (size_t a = 0; a < m.types.size(); ++a) {
            if (m.types[a] == 's') {
                m.words.emplace_back(&argv[a]->s);
            } else if (m.types[a] == 'i') {
                int32_t value = 0;
                std::memcpy(&value, static_cast<const void*>(argv[a]), sizeof value);
                m.words.push_back(std::to_string(value));
            } else if (m.types[a] == 'f') {
                float value = 0;
                std::memcpy(&value, static_cast<const void*>(argv[a]), sizeof value);
                m.floats.push_back(value);
                m.words.push_back("f");
            }
        }
        lo_message_free(message);
        out.push_back(std::move(m));
        at += size;
    }
    EXPECT_EQ(out.size(), bundle.messageCount());
    return out;
}

IRPoint visible(double x, double y) { return {true, 3, x, y}; }

class IRTUIOFixture : public ::testing::Test {
protected:
    void SetUp() override {
        slot->setOutputIRTUIO(true);
        // No smoothing: each position is the point itself.
        slot->setSmoothingIR(1);
    }
    // The messages the slot's handlers make of one report.
    std::vector<Message> report(QRBWiiRemote& remote, const devices::WiiEvent& event) {
        remote.wiimoteWillInterpretReport();
        remote.eventDispatcher()->dispatchEvent(event);
        std::vector<Message> messages;
        if (const QRBWKReportBundle* bundle = remote.oscBundle()) messages = readBundle(*bundle);
        remote.wiimoteDidInterpretReport();
        return messages;
    }
    std::vector<Message> report(const devices::WiiEvent& event) { return report(*slot, event); }
    const QRBWKIRTUIOEventHandler& tuio() const {
        return dynamic_cast<const QRBWKIRTUIOEventHandler&>(*slot->eventDispatcher()->handlerForKey("IR-TUIO"));
    }
    // Words of the messages, one line each: "source <name>", "alive 4 6", "set 4 f f f f f", ...
    static std::vector<std::string> lines(const std::vector<Message>& messages) {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            EXPECT_EQ(m.path, "/tuio/2Dcur");
            std::string line;
            for (const auto& word : m.words) line += (line.empty() ? "" : " ") + word;
            out.push_back(line);
        }
        return out;
    }
    void expectSet(const Message& set, std::vector<float> values) {
        EXPECT_EQ(set.types, "sifffff");
        ASSERT_EQ(set.floats.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(set.floats[i], values[i], 1e-6) << i;
    }

    QRBWiiRemotePtr slot = QRBWiiRemote::initWithSlot(1);
    std::string source = "quorbital-wiimote-1@" + foundation::currentHostAddress();
};

}  // namespace

TEST_F(IRTUIOFixture, WithTheOutputOffAReportGetsNothing) {
    slot->setOutputIRTUIO(false);
    EXPECT_TRUE(report(irEvent({visible(0.5, 0.5)}, 7)).empty());
}

TEST_F(IRTUIOFixture, WithoutVisiblePointsAReportStillNamesItsSourceAndFrame) {
    for (const auto& points : {std::vector<IRPoint>{}, std::vector<IRPoint>{hidden(), hidden(), hidden(), hidden()}}) {
        const auto messages = report(irEvent(points, 41));
        EXPECT_EQ(lines(messages), (std::vector<std::string>{"source " + source, "alive", "fseq 41"}));
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[1].types, "s") << "an alive without identifiers";
    }
}

TEST_F(IRTUIOFixture, VisiblePointsBecomeCursorsOfTheSlotInOneBundleInOrder) {
    const auto messages = report(irEvent({visible(0.25, 0.5), hidden(), visible(0.75, 0.125), hidden()}, 9));
    EXPECT_EQ(lines(messages), (std::vector<std::string>{"source " + source, "alive 4 6", "set 4 f f f f f",
                                                         "set 6 f f f f f", "fseq 9"}));
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].types, "ss");
    EXPECT_EQ(messages[1].types, "sii");
    EXPECT_EQ(messages[4].types, "si");
    // The first position is a move from (0, 0).
    expectSet(messages[2], {0.25f, 0.5f, 0.25f, 0.5f, float(std::hypot(0.25, 0.5))});
    expectSet(messages[3], {0.75f, 0.125f, 0.75f, 0.125f, float(std::hypot(0.75, 0.125))});

    // Another slot's cursors are numbered from its own four.
    auto eighth = QRBWiiRemote::initWithSlot(8);
    eighth->setOutputIRTUIO(true);
    EXPECT_EQ(lines(report(*eighth, irEvent({hidden(), hidden(), hidden(), visible(0.5, 0.5)})))[1], "alive 35");
    auto third = QRBWiiRemote::initWithSlot(3);
    third->setOutputIRTUIO(true);
    EXPECT_EQ(report(*third, irEvent({}))[0].words[1], "quorbital-wiimote-3@" + foundation::currentHostAddress());
}

TEST_F(IRTUIOFixture, APointHeldStillKeepsItsSpeedAndAVanishedOneComesBackUnderItsIdentifier) {
    report(irEvent({visible(0.25, 0.25)}));
    report(irEvent({visible(0.5, 0.25)}));
    auto messages = report(irEvent({visible(0.5, 0.25)}));
    ASSERT_EQ(messages.size(), 4u);
    // Speed of the last change (0.25, 0), acceleration 0.25 - |(0.25, 0.25)|.
    const float acceleration = float(0.25 - std::hypot(0.25, 0.25));
    expectSet(messages[2], {0.5f, 0.25f, 0.25f, 0.0f, acceleration});

    EXPECT_EQ(lines(report(irEvent({hidden(), visible(0.1, 0.1)})))[1], "alive 5");
    EXPECT_FALSE(tuio().cursors()[0].alive());
    messages = report(irEvent({visible(0.5, 0.75), visible(0.1, 0.1)}));
    EXPECT_EQ(lines(messages)[1], "alive 4 5");
    // Back from where it was hidden: its speed from its last stored position.
    expectSet(messages[2], {0.5f, 0.75f, 0.0f, 0.5f, float(0.5 - 0.25)});
}

TEST_F(IRTUIOFixture, PositionsGoThroughTheSlotsCalibration) {
    // Calibrate: the camera sees the targets (0, 0), (0, 1), (1, 0), (1, 1) at a quarter scale.
    auto calibration = QRBWKTUIOCalibrationHandler::handlerWithDevice(slot);
    calibration->setPositionsOfTargets({{0, 1}, {0, 0}, {1, 1}, {1, 0}});
    calibration->startCalibration();
    const QRBPoint seen[] = {{0, 0.25}, {0, 0}, {0.25, 0.25}, {0.25, 0}};
    for (const QRBPoint& p : seen) {
        for (int i = 0; i < 20; ++i) slot->eventDispatcher()->dispatchEvent(irEvent({visible(p.x, p.y)}));
        calibration->continueCalibration();
        for (int i = 0; i < 100; ++i) slot->eventDispatcher()->dispatchEvent(irEvent({hidden()}));
    }
    ASSERT_EQ(calibration->state(), QRBWKTUIOCalibrationHandlerStateFinished);

    const auto messages = report(irEvent({visible(0.125, 0.0625)}));
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_NEAR(messages[2].floats[0], 0.5, 1e-6);
    EXPECT_NEAR(messages[2].floats[1], 0.25, 1e-6);
    // A slot decoded without a calibration sends the camera's points as they are.
    slot->setTUIOCalibrationData(nullptr);
    EXPECT_NEAR(report(irEvent({visible(0.125, 0.0625)}))[2].floats[0], 0.125, 1e-6);
}

TEST_F(IRTUIOFixture, PointsWithoutAFinitePositionAreLeftOutAndLeaveNoTrace) {
    slot->setSmoothingIR(10);  // the filters remember: a NaN fed to them would stay
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(lines(report(irEvent({visible(nan, 0.5), visible(0.5, inf)})))[1], "alive");
    // A calibration that puts every point at 0 / 0 (three zones only: no transform).
    slot->setTUIOCalibrationData(QRBWKTUIOCalibrationData::initWithCountOfZones(3));
    EXPECT_EQ(lines(report(irEvent({visible(0.5, 0.5)})))[1], "alive");
    slot->setTUIOCalibrationData(QRBWKTUIOCalibrationData::nullCalibrationData());
    const auto messages = report(irEvent({visible(0.5, 0.25), visible(0.75, 0.75)}));
    EXPECT_EQ(lines(messages)[1], "alive 4 5");
    // The filters' first input passes unchanged: nothing of the refused points stayed in them.
    expectSet(messages[2], {0.5f, 0.25f, 0.5f, 0.25f, float(std::hypot(0.5, 0.25))});
    expectSet(messages[3], {0.75f, 0.75f, 0.75f, 0.75f, float(std::hypot(0.75, 0.75))});
}

// ---- in a document ----------------------------------------------------------------------------------

namespace {

class IRTUIODocumentFixture : public wiitest::WiiDocumentFixture {};

}  // namespace

TEST_F(IRTUIODocumentFixture, ARemotesCameraReachesTheDocumentAsOneContextPerCursor) {
    ASSERT_TRUE(manager->start());
    auto remote = wiiRemotes->plugRemote("00:1f:32:00:00:44");
    auto slot = wii->wiimoteWithSlot(1);
    ASSERT_TRUE(runUntil([&] { return slot->connected(); }));
    slot->setOutputIRTUIO(true);
    EXPECT_TRUE(remote->acceptsIRCamera()) << "the output asks the remote for camera reports";

    int32_t frame = 0;
    auto send = [&](std::vector<IRPoint> points) {
        remote->sendReport({irEvent(std::move(points), ++frame)});
        settle(0.02);
    };
    // The interpretation gives the two sessions (4 and 6) the lowest free cursors, 0 and 1, each
    // a context of its own whose first two arguments are x and y.
    ASSERT_TRUE(runUntil([&] {
        send({visible(0.25, 0.5), hidden(), visible(0.75, 0.125)});
        return !firingsOf("/tuio/2D/cur/1/1").empty();
    }));
    std::vector<std::string> contexts;
    for (const auto& context : currentPreset()->objects()) contexts.push_back(context->name().value_or(""));
    for (const char* name : {"/tuio/2D/cur/0", "/tuio/2D/cur/1"})
        EXPECT_NE(std::find(contexts.begin(), contexts.end(), name), contexts.end()) << name;
    const std::pair<const char*, double> coordinates[] = {
        {"/tuio/2D/cur/0/0", 0.25}, {"/tuio/2D/cur/0/1", 0.5}, {"/tuio/2D/cur/1/0", 0.75}, {"/tuio/2D/cur/1/1", 0.125}};
    for (const auto& [address, value] : coordinates) {
        ASSERT_FALSE(firingsOf(address).empty()) << address;
        EXPECT_NEAR(firingsOf(address).back().value, value, 1e-6) << address;
    }
    EXPECT_EQ(firingsOf("/tuio/2D/cur/0/alive").front().value, 1.0);

    // Only the first point stays, and moves: only its cursor gets coordinates.
    slot->setSmoothingIR(1);
    const size_t second = firingsOf("/tuio/2D/cur/1/0").size();
    ASSERT_TRUE(runUntil([&] {
        send({visible(0.375, 0.5)});
        return std::fabs(firingsOf("/tuio/2D/cur/0/0").back().value - 0.375) < 1e-6;
    }));
    EXPECT_EQ(firingsOf("/tuio/2D/cur/1/0").size(), second);
}
