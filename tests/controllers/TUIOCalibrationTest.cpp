// The IR camera's four-corner calibration: a zone's 20 samples, the wait for an empty camera
// between zones, finishing (the slot gets the calibration) and aborting (it keeps its own),
// corners that give no usable perspective, the null calibration, the archive as a separate writer
// sees it (tests/data/write_tuio_calibration.py), and the summary of several remotes.

#include "controllers/QRBWKTUIOCalibrationData.h"
#include "controllers/QRBWKTUIOCalibrationHandler.h"
#include "controllers/QRBWKTUIOMultiDeviceCalibrationHandler.h"
#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "controllers/WiiEventTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using wiitest::hidden;
using wiitest::irEvent;
using wiitest::IRPoint;

IRPoint visible(double x, double y, uint8_t size = 2) { return {true, size, x, y}; }

// Screen targets (origin bottom left) near the corners, in location order: top left, bottom
// left, top right, bottom right.
const std::vector<QRBPoint> kTargets = {{0.1, 0.9}, {0.1, 0.1}, {0.9, 0.9}, {0.9, 0.1}};
// Where a tilted camera sees them. Dyadic values: the mean of 20 equal samples is exact.
const std::array<QRBPoint, 4> kSeen = {{{0.25, 0.75}, {0.1875, 0.25}, {0.8125, 0.875}, {0.75, 0.125}}};

// Stands in for the calibration window: goes on as soon as the current zone reports itself
// calibrated, from inside the report that completed it, as the window does.
class WindowStandIn {
public:
    explicit WindowStandIn(QRBWKTUIOCalibrationHandler& handler) : handler_(handler) {
        current_ = handler.addObserver(QRBWKTUIOCalibrationHandler::kCurrentZoneKey,
                                       [this](const foundation::KeyValueChange&) { follow(); });
        follow();
    }

private:
    void follow() {
        zone_.invalidate();
        if (auto zone = handler_.currentZone())
            zone_ = zone->addObserver(QRBWKTUIOCalibrationZone::kStateKey, [this](const foundation::KeyValueChange&) {
                auto z = handler_.currentZone();
                if (handler_.state() == QRBWKTUIOCalibrationHandlerStateCalibrating && z &&
                    z->state() == QRBWKTUIOCalibrationZoneStateCalibrated)
                    handler_.continueCalibration();
            });
    }
    QRBWKTUIOCalibrationHandler& handler_;
    foundation::ObservationToken current_;
    foundation::ObservationToken zone_;
};

class CalibrationFixture : public ::testing::Test {
protected:
    void dispatch(const devices::WiiEvent& event, int times = 1) {
        for (int i = 0; i < times; ++i) slot->eventDispatcher()->dispatchEvent(event);
    }
    // The user holds the source on the zone's target for 20 reports, then takes it away.
    void pointAt(QRBPoint seen) {
        dispatch(irEvent({visible(seen.x, seen.y)}), 20);
        dispatch(irEvent({hidden(), hidden(), hidden(), hidden()}), 100);
    }
    bool registered() const {
        return slot->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey) != nullptr;
    }

    QRBWiiRemotePtr slot = QRBWiiRemote::initWithSlot(1);
    QRBWKTUIOCalibrationHandlerPtr handler = QRBWKTUIOCalibrationHandler::handlerWithDevice(slot);
};

void expectRaises(const char* what, const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << what << ": nothing raised";
    } catch (const foundation::Exception& e) {
        EXPECT_NE(e.reason().find(text), std::string::npos) << what << ": " << e.reason();
    }
}

}  // namespace

TEST(TUIOCalibrationZoneTest, TwentySamplesOfTheFirstVisiblePointMakeTheAcquiredPoint) {
    auto zone = QRBWKTUIOCalibrationZone::initWithLocation(2);
    // Not calibrating yet: nothing is sampled.
    zone->handleEvent(irEvent({visible(0.5, 0.5)}));
    EXPECT_TRUE(zone->temporaryPoints().empty());
    zone->setState(QRBWKTUIOCalibrationZoneStateCalibrating);
    int announced = 0;
    auto token = zone->addObserver("state", [&](const foundation::KeyValueChange&) { ++announced; });
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        // Only the lowest visible index counts; events without a visible point add nothing.
        zone->handleEvent(irEvent({hidden(), visible(0.25 + 0.01 * i, 0.5, uint8_t(i % 4)), visible(0.9, 0.9, 15)}));
        zone->handleEvent(irEvent({hidden(), hidden()}));
        zone->handleEvent(irEvent({}));
        EXPECT_EQ(zone->state(),
                  i >= 19 ? QRBWKTUIOCalibrationZoneStateCalibrated : QRBWKTUIOCalibrationZoneStateCalibrating);
        EXPECT_EQ(zone->temporaryPoints().size(), size_t(std::min(i + 1, 20)));
    }
    EXPECT_EQ(announced, 1) << "one change, announced once";
    EXPECT_NEAR(zone->acquiredPoint().x, 0.25 + 0.01 * 9.5, 1e-12);
    EXPECT_EQ(zone->acquiredPoint().y, 0.5);
    // Sizes 0 1 2 3 repeated: a mean of 1.5, truncated.
    EXPECT_EQ(zone->acquiredPointSize(), 1u);
    EXPECT_EQ(zone->description().substr(zone->description().find('[')), "[state=Calibrated, location=Top Right]");
}

TEST(TUIOCalibrationZoneTest, ATargetMovesOnlyBeforeCalibrationAndANewStartForgetsOldSamples) {
    auto zone = QRBWKTUIOCalibrationZone::initWithLocation(0);
    zone->setPositionOfTarget({0.2, 0.3});
    EXPECT_EQ(zone->positionOfTarget(), (QRBPoint{0.2, 0.3}));
    zone->setState(QRBWKTUIOCalibrationZoneStateCalibrating);
    zone->handleEvent(irEvent({visible(0.1, 0.1)}));
    zone->setPositionOfTarget({0.2, 0.3});  // the same place: nothing to refuse
    expectRaises(
        "moved while calibrating",
        [&] {
            zone->setPositionOfTarget({0.4, 0.3});
        },
        "Invalid parameter not satisfying: state_ == QRBWKTUIOCalibrationZoneStateInitial");
    zone->setState(QRBWKTUIOCalibrationZoneStateInitial);
    zone->setState(QRBWKTUIOCalibrationZoneStateCalibrating);
    EXPECT_TRUE(zone->temporaryPoints().empty());
}

TEST_F(CalibrationFixture, ZonesFollowOneAnotherAfterAHundredEmptyReports) {
    handler->setPositionsOfTargets(kTargets);
    EXPECT_FALSE(registered());
    handler->startCalibration();
    EXPECT_EQ(handler->state(), QRBWKTUIOCalibrationHandlerStateCalibrating);
    EXPECT_TRUE(registered()) << "beside the ordinary handlers while calibrating";
    auto zone0 = handler->zoneAtLocation(0), zone1 = handler->zoneAtLocation(1);
    EXPECT_EQ(handler->currentZone(), zone0);
    EXPECT_EQ(zone0->state(), QRBWKTUIOCalibrationZoneStateCalibrating);

    // Empty reports before the zone is done start nothing.
    dispatch(irEvent({hidden()}), 150);
    dispatch(irEvent({visible(0.25, 0.75)}), 20);
    EXPECT_EQ(zone0->state(), QRBWKTUIOCalibrationZoneStateCalibrated);
    EXPECT_EQ(zone0->acquiredPoint(), (QRBPoint{0.25, 0.75}));
    handler->continueCalibration();
    EXPECT_EQ(handler->pendingZone(), zone1);
    // A visible point neither counts nor starts the count again.
    dispatch(irEvent({hidden(), hidden()}), 60);
    dispatch(irEvent({visible(0.5, 0.5)}), 5);
    dispatch(irEvent({hidden()}), 39);
    EXPECT_EQ(handler->noActivePointCount(), 99u);
    EXPECT_EQ(handler->currentZone(), zone0);
    EXPECT_EQ(zone1->state(), QRBWKTUIOCalibrationZoneStateInitial);
    // The 100th starts the next zone, with no samples yet.
    dispatch(irEvent({hidden()}));
    EXPECT_EQ(handler->currentZone(), zone1);
    EXPECT_EQ(handler->pendingZone(), nullptr);
    EXPECT_EQ(zone1->state(), QRBWKTUIOCalibrationZoneStateCalibrating);
    EXPECT_TRUE(zone1->temporaryPoints().empty());
    EXPECT_EQ(zone0->acquiredPoint(), (QRBPoint{0.25, 0.75})) << "the finished zone keeps its point";
}

TEST_F(CalibrationFixture, AFinishedCalibrationGoesToTheSlotAndMapsWhatTheCameraSawOntoTheTargets) {
    handler->setPositionsOfTargets(kTargets);
    WindowStandIn window(*handler);
    handler->startCalibration();
    for (const QRBPoint& seen : kSeen) pointAt(seen);
    EXPECT_EQ(handler->state(), QRBWKTUIOCalibrationHandlerStateFinished);
    EXPECT_EQ(handler->currentZone(), nullptr);
    EXPECT_FALSE(registered()) << "taken off the remote";
    ASSERT_EQ(slot->TUIOCalibrationData(), handler->calibrationData());
    for (size_t k = 0; k < 4; ++k) {
        const QRBPoint p = slot->TUIOCalibrationData()->transformPoint(kSeen[k]);
        EXPECT_NEAR(p.x, kTargets[k].x, 1e-12) << k;
        EXPECT_NEAR(p.y, kTargets[k].y, 1e-12) << k;
    }
    // Further reports reach the calibration no more.
    dispatch(irEvent({visible(0.5, 0.5)}), 30);
    EXPECT_EQ(handler->calibrationData()->zones()[0]->acquiredPoint(), kSeen[0]);
}

TEST_F(CalibrationFixture, AnAbortedOrDegenerateCalibrationLeavesTheSlotsOwn) {
    // Corners that give no perspective: the source never moved, or three corners on a line
    // (the bottom left, top right and bottom right all at x = 0.5).
    const std::vector<std::pair<const char*, std::array<QRBPoint, 4>>> degenerate = {
        {"never moved", {{{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}}},
        {"three on a line", {{{0.125, 0.125}, {0.5, 0.25}, {0.5, 0.5}, {0.5, 0.75}}}},
    };
    for (const auto& [what, corners] : degenerate) {
        SCOPED_TRACE(what);
        auto own = QRBWKTUIOCalibrationData::nullCalibrationData();
        slot->setTUIOCalibrationData(own);
        auto attempt = QRBWKTUIOCalibrationHandler::handlerWithDevice(slot);
        attempt->setPositionsOfTargets(kTargets);
        WindowStandIn window(*attempt);
        attempt->startCalibration();
        for (const QRBPoint& seen : corners) pointAt(seen);
        EXPECT_EQ(attempt->state(), QRBWKTUIOCalibrationHandlerStateAborted);
        EXPECT_FALSE(attempt->calibrationData()->hasUsableTransform());
        EXPECT_EQ(slot->TUIOCalibrationData(), own);
        EXPECT_FALSE(registered());
    }
    // Aborted by the user half way, or by the remote going away (nothing more would come).
    const std::pair<const char*, std::function<void(QRBWKTUIOCalibrationHandler&)>> ends[] = {
        {"by the user", [](QRBWKTUIOCalibrationHandler& h) { h.abortCalibration(); }},
        {"by a disconnection", [this](QRBWKTUIOCalibrationHandler&) { slot->wiimoteDidDisconnect(); }},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        auto own = slot->TUIOCalibrationData();
        auto attempt = QRBWKTUIOCalibrationHandler::handlerWithDevice(slot);
        std::weak_ptr<QRBWKTUIOCalibrationHandler> watch = attempt;
        attempt->startCalibration();
        dispatch(irEvent({visible(0.25, 0.75)}), 10);
        // Only the remote holds it now: ending must not free it under its own feet.
        auto* running = attempt.get();
        attempt.reset();
        end(*running);
        ASSERT_TRUE(watch.expired()) << "the remote let go of it";
        EXPECT_FALSE(registered());
        EXPECT_EQ(slot->TUIOCalibrationData(), own);
    }
    handler->startCalibration();
    slot->wiimoteDidDisconnect();
    EXPECT_EQ(handler->state(), QRBWKTUIOCalibrationHandlerStateAborted);
    EXPECT_EQ(handler->currentZone(), nullptr);
}

TEST_F(CalibrationFixture, ProgrammingErrorsAreRefusedWithTheirCondition) {
    expectRaises(
        "a nil zone", [&] { handler->startCalibratingZone(nullptr); }, "zone != nullptr");
    handler->startCalibration();
    expectRaises(
        "started twice", [&] { handler->startCalibration(); },
        "Invalid parameter not satisfying: state_ == QRBWKTUIOCalibrationHandlerStatePlaceWindow");
    expectRaises(
        "a target moved while calibrating", [&] { handler->setPositionsOfTargets(kTargets); },
        "QRBWKTUIOCalibrationZoneStateInitial");
    dispatch(irEvent({visible(0.25, 0.75)}), 20);
    handler->continueCalibration();
    expectRaises(
        "a pending zone left over", [&] { handler->continueCalibration(); }, "pendingZone_.lock() == nullptr");
}

TEST_F(CalibrationFixture, ANewCalibrationTakesOverFromOneLeftRunning) {
    // The first one's window went away without ending it.
    handler->startCalibration();
    auto next = QRBWKTUIOCalibrationHandler::handlerWithDevice(slot);
    next->startCalibration();
    EXPECT_EQ(handler->state(), QRBWKTUIOCalibrationHandlerStateAborted);
    EXPECT_EQ(slot->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey), next);
    dispatch(irEvent({visible(0.25, 0.75)}), 20);
    EXPECT_EQ(next->zoneAtLocation(0)->state(), QRBWKTUIOCalibrationZoneStateCalibrated);
    EXPECT_EQ(handler->zoneAtLocation(0)->temporaryPoints().size(), 0u);
}

TEST(TUIOCalibrationDataTest, TheNullCalibrationLeavesPointsAloneAndReadsAsItselfWhateverItHolds) {
    auto null = QRBWKTUIOCalibrationData::nullCalibrationData();
    EXPECT_TRUE(null->zones().empty());
    for (QRBPoint p : {QRBPoint{0, 0}, QRBPoint{0.3, 0.7}, QRBPoint{-2, 5}}) EXPECT_EQ(null->transformPoint(p), p);

    testsupport::TempDir dir;
    const std::string written = dir.file("calibrations.plist");
    auto result = testsupport::runCommand("python3 '" + std::string(QUORBITAL_TEST_DATA) +
                                          "/write_tuio_calibration.py' write '" + written + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithFile(written);
    ASSERT_NE(root.arrayValue(), nullptr);
    auto decoded = root.arrayValue()->at(1).object<QRBWKTUIONullCalibrationData>();
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->zones().empty()) << "its stray keys are ignored";
    EXPECT_EQ(decoded->transformPoint({0.3, 0.7}), (QRBPoint{0.3, 0.7}));
}

TEST(TUIOCalibrationDataTest, AnArchivedCalibrationKeepsEveryDigitBothWays) {
    testsupport::TempDir dir;
    const std::string script = "python3 '" + std::string(QUORBITAL_TEST_DATA) + "/write_tuio_calibration.py' ";
    const std::string written = dir.file("calibrations.plist");
    auto result = testsupport::runCommand(script + "write '" + written + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithFile(written);
    ASSERT_NE(root.arrayValue(), nullptr);
    auto data = root.arrayValue()->at(0).object<QRBWKTUIOCalibrationData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->calibrationDate().timeIntervalSinceReferenceDate(), 720000000.25);
    ASSERT_EQ(data->zones().size(), 4u);
    // What the writer put there (its ZONES table), compared bit for bit.
    struct Expected {
        unsigned state;
        QRBPoint target, acquired;
        uint64_t size;
    };
    const Expected expected[] = {{2, {0.1 + 0.2, 0.9}, {1.0 / 3, 0.20000000000000004}, 3},
                                 {2, {0.1, 0.1}, {0.25000000000000006, 0.8123456789012345}, 4},
                                 {2, {0.9, 2.0 / 3}, {0.7, 0.19999999999999998}, 5},
                                 {1, {0.9, 0.1}, {0.8, 1e-05}, 2}};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const auto& zone = *data->zones()[k];
        EXPECT_EQ(zone.location(), k);
        EXPECT_EQ(zone.state(), expected[k].state);
        EXPECT_EQ(std::bit_cast<uint64_t>(zone.positionOfTarget().x), std::bit_cast<uint64_t>(expected[k].target.x));
        EXPECT_EQ(std::bit_cast<uint64_t>(zone.positionOfTarget().y), std::bit_cast<uint64_t>(expected[k].target.y));
        EXPECT_EQ(std::bit_cast<uint64_t>(zone.acquiredPoint().x), std::bit_cast<uint64_t>(expected[k].acquired.x));
        EXPECT_EQ(std::bit_cast<uint64_t>(zone.acquiredPoint().y), std::bit_cast<uint64_t>(expected[k].acquired.y));
        EXPECT_EQ(zone.acquiredPointSize(), expected[k].size);
        EXPECT_TRUE(zone.temporaryPoints().empty());
    }
    // Saved back: exactly the classes' keys, and point strings that read as the same doubles.
    const std::string saved = dir.file("saved.plist");
    foundation::KeyedArchiver::archiveRootObjectToFile(root, saved);
    result = testsupport::runCommand(script + "check '" + saved + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(TUIOCalibrationDataTest, PointStringsReadTheirUsualFormsAndNothingElse) {
    const std::pair<const char*, std::optional<QRBPoint>> cases[] = {
        {"{0.5, 0.25}", QRBPoint{0.5, 0.25}},
        {"{0.5,0.25}", QRBPoint{0.5, 0.25}},
        {" { -1e-3 , 7 } ", QRBPoint{-0.001, 7}},
        {"{0.5; 0.25}", std::nullopt},
        {"{0.5, 0.25", std::nullopt},
        {"{0.5}", std::nullopt},
        {"0.5, 0.25", std::nullopt},
        {"{0.5, 0.25} x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, point] : cases) EXPECT_EQ(QRBPointFromString(text), point) << text;
    EXPECT_EQ(QRBStringFromPoint({0.5, 0}), "{0.5, 0}");
    EXPECT_EQ(QRBStringFromPoint({0.1 + 0.2, -1e-300}), "{0.30000000000000004, -1e-300}");
}

TEST(TUIOCalibrationDataTest, ADamagedCalibrationIsAnErrorNotACrash) {
    const char* cases[] = {"point-separator", "point-word",     "point-nan",     "point-trailing", "state",
                           "location",        "zones-not-list", "zone-not-zone", "date-not-date"};
    testsupport::TempDir dir;
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(std::string(name) + ".plist");
        auto result = testsupport::runCommand("python3 '" + std::string(QUORBITAL_TEST_DATA) +
                                              "/write_tuio_calibration.py' damaged '" + path + "' " + name);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_THROW(foundation::KeyedUnarchiver::unarchiveObjectWithFile(path), foundation::ArchiveError);
    }
}

TEST(TUIOCalibrationDataTest, ACalibrationWithoutFourZonesTransformsNothing) {
    auto data = QRBWKTUIOCalibrationData::initWithCountOfZones(3);
    EXPECT_FALSE(data->hasUsableTransform());
    EXPECT_TRUE(std::isnan(data->transformPoint({0.5, 0.5}).x));
}

// ---- several remotes ----------------------------------------------------------------------------

TEST(TUIOMultiDeviceCalibrationTest, TheSummaryMovesOnlyWhenEveryRemoteAgrees) {
    auto first = QRBWiiRemote::initWithSlot(1), second = QRBWiiRemote::initWithSlot(2);
    auto summary = QRBWKTUIOMultiDeviceCalibrationHandler::handlerWithDevices({first, second});
    ASSERT_EQ(summary->handlers().size(), 2u);
    auto a = summary->handlers()[0], b = summary->handlers()[1];
    EXPECT_EQ(summary->state(), QRBWKTUIOCalibrationHandlerStatePlaceWindow);
    ASSERT_NE(summary->currentZone(), nullptr);
    EXPECT_EQ(summary->currentZone()->location(), 0u);

    summary->setPositionsOfTargets(kTargets);
    EXPECT_EQ(b->zoneAtLocation(3)->positionOfTarget(), kTargets[3]);
    summary->startCalibration();
    EXPECT_EQ(summary->state(), QRBWKTUIOCalibrationHandlerStateCalibrating);
    EXPECT_EQ(summary->currentZone()->state(), QRBWKTUIOCalibrationZoneStateCalibrating);

    auto feed = [](const QRBWiiRemotePtr& slot, const devices::WiiEvent& event, int times) {
        for (int i = 0; i < times; ++i) slot->eventDispatcher()->dispatchEvent(event);
    };
    const auto point = irEvent({visible(0.25, 0.75)}), empty = irEvent({hidden()});
    // Zone 0 done on the first remote only: the summary's zone is still calibrating.
    feed(first, point, 20);
    EXPECT_EQ(summary->currentZone()->state(), QRBWKTUIOCalibrationZoneStateCalibrating);
    feed(second, point, 20);
    EXPECT_EQ(summary->currentZone()->state(), QRBWKTUIOCalibrationZoneStateCalibrated);
    summary->continueCalibration();
    // The first remote moves on to zone 1 and finishes it; the second is still on zone 0... then
    // on zone 1 and calibrating it: the summary stays where they last agreed.
    feed(first, empty, 100);
    EXPECT_EQ(a->currentZone()->location(), 1u);
    EXPECT_EQ(summary->currentZone()->location(), 0u);
    feed(second, empty, 100);
    EXPECT_EQ(summary->currentZone()->location(), 1u);
    EXPECT_EQ(summary->currentZone()->state(), QRBWKTUIOCalibrationZoneStateCalibrating);
    feed(first, point, 20);
    a->continueCalibration();
    feed(first, empty, 100);
    EXPECT_EQ(a->currentZone()->location(), 2u);
    EXPECT_EQ(summary->currentZone()->location(), 1u) << "one on zone 2, one still on zone 1";
    feed(second, point, 20);
    b->continueCalibration();
    feed(second, empty, 100);
    EXPECT_EQ(summary->currentZone()->location(), 2u);
    EXPECT_EQ(summary->currentZone()->state(), QRBWKTUIOCalibrationZoneStateCalibrating);

    // The state: one remote aborted, the other still calibrating → unchanged; both → aborted.
    a->abortCalibration();
    EXPECT_EQ(summary->state(), QRBWKTUIOCalibrationHandlerStateCalibrating);
    b->abortCalibration();
    EXPECT_EQ(summary->state(), QRBWKTUIOCalibrationHandlerStateAborted);
    EXPECT_EQ(first->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey), nullptr);
    EXPECT_EQ(second->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey), nullptr);
}

namespace {

// Stands in for the calibration window of several remotes: goes on when the summary's zone is
// calibrated, as the window does.
class SummaryWindowStandIn {
public:
    explicit SummaryWindowStandIn(QRBWKTUIOMultiDeviceCalibrationHandler& summary) : summary_(summary) {
        current_ = summary.addObserver(QRBWKTUIOMultiDeviceCalibrationHandler::kCurrentZoneKey,
                                       [this](const foundation::KeyValueChange&) { follow(); });
        follow();
    }

private:
    void follow() {
        zone_.invalidate();
        if (auto zone = summary_.currentZone())
            zone_ = zone->addObserver(
                QRBWKTUIOCalibrationZone::kStateKey,
                [this](const foundation::KeyValueChange&) {
                    auto z = summary_.currentZone();
                    if (summary_.state() == QRBWKTUIOCalibrationHandlerStateCalibrating && z &&
                        z->state() == QRBWKTUIOCalibrationZoneStateCalibrated)
                        summary_.continueCalibration();
                },
                foundation::ObservingInitial);
    }
    QRBWKTUIOMultiDeviceCalibrationHandler& summary_;
    foundation::ObservationToken current_;
    foundation::ObservationToken zone_;
};

}  // namespace

TEST(TUIOMultiDeviceCalibrationTest, ARemoteThatEndsEarlyOrIsRefusedNoLongerHoldsTheOthers) {
    enum Fate { Succeeds, Refused, TakenOver, Disconnects };
    struct Case {
        const char* name;
        std::vector<Fate> fates;  // of slots 1, 2, ...
        unsigned summaryState;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"two, the second refused",
         {Succeeds, Refused},
         QRBWKTUIOCalibrationHandlerStateFinished,
         "TUIO calibration of Wiimote 2 refused, previous one kept: targets seen on one spot or three in a line."},
        {"three, the first and last refused",
         {Refused, Succeeds, Refused},
         QRBWKTUIOCalibrationHandlerStateFinished,
         "TUIO calibration of Wiimotes 1 and 3 refused, previous ones kept: targets seen on one spot or three in a "
         "line."},
        {"two, both refused",
         {Refused, Refused},
         QRBWKTUIOCalibrationHandlerStateAborted,
         "TUIO calibration of Wiimotes 1 and 2 refused, previous ones kept: targets seen on one spot or three in a "
         "line."},
        {"two, the first taken over after its first target",
         {TakenOver, Succeeds},
         QRBWKTUIOCalibrationHandlerStateFinished,
         std::nullopt},
        {"three, the second disconnected after its first target",
         {Succeeds, Disconnects, Succeeds},
         QRBWKTUIOCalibrationHandlerStateFinished,
         "TUIO calibration of Wiimote 2 aborted, previous one kept: not connected."},
        {"three, the first refused and the second disconnected",
         {Refused, Disconnects, Succeeds},
         QRBWKTUIOCalibrationHandlerStateFinished,
         "TUIO calibration of Wiimote 2 aborted, previous one kept: not connected. TUIO calibration of Wiimote 1 "
         "refused, previous one kept: targets seen on one spot or three in a line."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int beeps = 0;
        QRBWKTUIOMultiDeviceCalibrationHandler::setSystemBeep([&] { ++beeps; });
        QRBWiiRemoteManager manager;
        std::vector<QRBWiiRemotePtr> slots;
        std::vector<QRBWKTUIOCalibrationDataPtr> own;
        for (size_t i = 0; i < c.fates.size(); ++i) {
            slots.push_back(manager.wiimoteWithSlot(static_cast<int64_t>(i + 1)));
            own.push_back(slots.back()->TUIOCalibrationData());
        }
        auto summary = QRBWKTUIOMultiDeviceCalibrationHandler::handlerWithDevices(slots);
        summary->setPositionsOfTargets(kTargets);
        SummaryWindowStandIn window(*summary);
        summary->startCalibration();
        // Every target the window shows from the start on.
        std::vector<uint64_t> shown;
        auto follow = summary->addObserver(QRBWKTUIOMultiDeviceCalibrationHandler::kCurrentZoneKey,
                                           [&](const foundation::KeyValueChange&) {
                                               if (auto zone = summary->currentZone())
                                                   shown.push_back(zone->location());
                                           });
        const auto empty = irEvent({hidden()});
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(summary->state(), QRBWKTUIOCalibrationHandlerStateCalibrating);
            ASSERT_EQ(summary->currentZone()->location(), k);
            for (size_t i = 0; i < slots.size(); ++i) {
                // A refused remote saw every target on one spot.
                const QRBPoint seen = c.fates[i] == Refused ? QRBPoint{0.5, 0.5} : kSeen[k];
                for (int n = 0; n < 20; ++n)
                    slots[i]->eventDispatcher()->dispatchEvent(irEvent({visible(seen.x, seen.y)}));
            }
            if (k == 0) {
                for (size_t i = 0; i < slots.size(); ++i) {
                    if (c.fates[i] == TakenOver)
                        QRBWKTUIOCalibrationHandler::handlerWithDevice(slots[i])->startCalibration();
                    else if (c.fates[i] == Disconnects)
                        slots[i]->wiimoteDidDisconnect();
                }
            }
            if (k == 3) break;
            for (const auto& slot : slots)
                for (int n = 0; n < 100; ++n) slot->eventDispatcher()->dispatchEvent(empty);
        }
        EXPECT_EQ(summary->state(), c.summaryState) << "the window ends";
        EXPECT_EQ(beeps, 4) << "one bell per target";
        EXPECT_EQ(shown, (std::vector<uint64_t>{1, 2, 3})) << "the window never goes back to a target";
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE(i + 1);
            if (c.fates[i] == Succeeds) {
                EXPECT_EQ(slots[i]->TUIOCalibrationData(), summary->handlers()[i]->calibrationData());
            } else
                EXPECT_EQ(slots[i]->TUIOCalibrationData(), own[i]);
        }
        EXPECT_EQ(manager.statusText(), c.status);
        if (c.status) {
            EXPECT_EQ(manager.statusType(), QRBWiiRemoteManager::kStatusAlert);
        }
        QRBWKTUIOMultiDeviceCalibrationHandler::setSystemBeep(nullptr);
    }
}
