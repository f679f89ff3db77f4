// The IR calibration window: where its targets are on their screen (any screen, not only the one
// at the desktop's origin), what its button and pictures say per state, targets that follow the
// window only until the calibration starts, closing when it ends (leaving full screen first),
// one window at a time, and a whole calibration of a remote of the fake Wii backend through the
// window.
#include "UiTestSupport.h"

#include "controllers/QRBWKTUIOCalibrationData.h"
#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "controllers/WiiDocumentFixture.h"
#include "controllers/WiiEventTestSupport.h"
#include "core/QRBPreferences.h"
#include "core/support/ManagerTestSupport.h"
#include "foundation/Exception.h"
#include "platform/wii/FakeWiiRemoteBackend.h"
#include "ui/devices/QRBWKTUIOCalibrationController.h"
#include "ui/devices/QRBWKTUIOCalibrationLayout.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using wiitest::irEvent;
using wiitest::IRPoint;

std::string imageName(const QRBWKTUIOCalibrationController& window, uint64_t location) {
    return window.imageViewForLocation(location)
        ->property(QRBWKTUIOCalibrationController::kImageNameProperty)
        .toString()
        .toStdString();
}

// Where the window's targets are, measured on the widgets themselves.
std::vector<QRBPoint> measuredTargets(const QRBWKTUIOCalibrationController& window) {
    const QRect screen = window.screen()->geometry();
    std::vector<QRBPoint> points;
    for (uint64_t location = 0; location < 4; ++location) {
        const QLabel* image = window.imageViewForLocation(location);
        const QPointF centre = image->mapToGlobal(QPointF(image->width() / 2.0, image->height() / 2.0));
        points.push_back({(centre.x() - screen.x()) / screen.width(), 1 - (centre.y() - screen.y()) / screen.height()});
    }
    return points;
}

void expectNear(const std::vector<QRBPoint>& actual, const std::vector<QRBPoint>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].x, expected[k].x, 1e-9) << k;
        EXPECT_NEAR(actual[k].y, expected[k].y, 1e-9) << k;
    }
}

void expectRaises(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "nothing raised";
    } catch (const foundation::Exception& e) {
        EXPECT_NE(e.reason().find(text), std::string::npos) << e.reason();
    }
}

class EndCounter : public QRBWKTUIOCalibrationControllerDelegate {
public:
    void calibrationControllerDidEnd(QRBWKTUIOCalibrationController&) override { ++ended; }
    int ended = 0;
};

bool shownAndPlaced(const QRBWKTUIOCalibrationController& window) {
    return window.isVisible() && window.targetPositions().size() == 4 &&
           window.targetPositions()[0].x == measuredTargets(window)[0].x;
}

}  // namespace

TEST(CalibrationLayoutTest, TargetsAreFractionsOfTheirOwnScreenFromItsBottomLeft) {
    struct Case {
        const char* what;
        QRBScreenFrame screen;
        double x, y;
        std::optional<QRBPoint> expected;
    } cases[] = {
        {"centre of the main screen", {0, 0, 1920, 1080}, 960, 540, QRBPoint{0.5, 0.5}},
        {"near its top left", {0, 0, 1920, 1080}, 192, 108, QRBPoint{0.1, 0.9}},
        {"near its bottom right", {0, 0, 1920, 1080}, 1728, 972, QRBPoint{0.9, 0.1}},
        // Beside the main screen: without its origin taken off the target would be at x = 2.
        {"centre of a screen on the right", {1920, 0, 1280, 1024}, 2560, 512, QRBPoint{0.5, 0.5}},
        {"top left of a screen on the right", {1920, 0, 1280, 1024}, 2048, 102.4, QRBPoint{0.1, 0.9}},
        {"a screen below, lower", {0, 1080, 1920, 1200}, 960, 2160, QRBPoint{0.5, 0.1}},
        {"a screen above and left", {-1280, -1024, 1280, 1024}, -640, -768, QRBPoint{0.5, 0.75}},
        {"no screen", {0, 0, 0, 0}, 960, 540, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto position = QRBTargetPositionOnScreen(c.x, c.y, c.screen);
        ASSERT_EQ(position.has_value(), c.expected.has_value());
        if (!position) continue;
        EXPECT_NEAR(position->x, c.expected->x, 1e-12);
        EXPECT_NEAR(position->y, c.expected->y, 1e-12);
    }
}

TEST(CalibrationLayoutTest, ButtonAndPicturesPerState) {
    const struct {
        unsigned state;
        const char* title;
        bool enabled;
    } buttons[] = {{QRBWKTUIOCalibrationHandlerStatePlaceWindow, "Start Calibration", true},
                   {QRBWKTUIOCalibrationHandlerStateCalibrating, "Abort Calibration", true},
                   {QRBWKTUIOCalibrationHandlerStateAborted, "Calibration Ended", false},
                   {QRBWKTUIOCalibrationHandlerStateFinished, "Calibration Ended", false}};
    for (const auto& b : buttons) {
        EXPECT_EQ(QRBCalibrationButtonTitle(b.state), b.title) << b.state;
        EXPECT_EQ(QRBCalibrationButtonEnabled(b.state), b.enabled) << b.state;
    }
    EXPECT_EQ(QRBCalibrationImageName(QRBWKTUIOCalibrationZoneStateInitial), "bulls-eyes-not-calibrated");
    EXPECT_EQ(QRBCalibrationImageName(QRBWKTUIOCalibrationZoneStateCalibrating), "bulls-eyes-calibrating");
    EXPECT_EQ(QRBCalibrationImageName(QRBWKTUIOCalibrationZoneStateCalibrated), "bulls-eyes-calibrated");
    expectRaises([] { QRBCalibrationImageName(3); }, "Invalid parameter not satisfying: imageName != nil");
}

// ---- a whole calibration, through the fake Wii backend

class CalibrationWithFakeRemote : public wiitest::WiiDocumentFixture {
protected:
    // The remote's report arrives, and what it changes in the window shows.
    void report(const std::shared_ptr<platform::FakeWiiRemote>& remote, std::vector<devices::WiiEvent> events) {
        remote->sendReport(std::move(events));
        settle(0.02);
        QApplication::processEvents();
    }
};

TEST_F(CalibrationWithFakeRemote, TargetsFollowTheWindowUntilTheCalibrationStartsThenTheWindowClosesWhenAborted) {
    auto remote = connectedSlot(1);
    EndCounter delegate;
    QRBWKTUIOCalibrationController window(remote);
    window.setDelegate(&delegate);
    expectRaises([&] { window.imageViewForLocation(4); }, "Invalid parameter not satisfying: imageView != nil");
    EXPECT_EQ(window.startCalibrationButton()->text().toStdString(), "Start Calibration");
    window.move(100, 80);
    window.show();
    ASSERT_TRUE(uitest::spinUntil([&] { return shownAndPlaced(window); }, 5));
    expectNear(window.targetPositions(), measuredTargets(window));
    for (uint64_t k = 0; k < 4; ++k) {
        EXPECT_EQ(window.singleHandler()->zoneAtLocation(k)->positionOfTarget(), window.targetPositions()[k]) << k;
        EXPECT_EQ(imageName(window, k), "bulls-eyes-not-calibrated") << k;
    }
    // Top left is left of top right and above bottom left (y grows upwards).
    EXPECT_LT(window.targetPositions()[0].x, window.targetPositions()[2].x);
    EXPECT_GT(window.targetPositions()[0].y, window.targetPositions()[1].y);

    // Moved before starting: the targets move with it.
    const std::vector<QRBPoint> before = window.targetPositions();
    window.move(window.pos() + QPoint(128, 40));
    ASSERT_TRUE(uitest::spinUntil([&] { return window.targetPositions() != before; }, 5));
    const double width = window.screen()->geometry().width();
    EXPECT_NEAR(window.targetPositions()[0].x - before[0].x, 128 / width, 1e-9);
    expectNear(window.targetPositions(), measuredTargets(window));

    window.startCalibrationButton()->click();
    EXPECT_EQ(window.handlerState(), QRBWKTUIOCalibrationHandlerStateCalibrating);
    EXPECT_EQ(window.startCalibrationButton()->text().toStdString(), "Abort Calibration");
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint) << "borderless while calibrating";
    EXPECT_EQ(imageName(window, 0), "bulls-eyes-calibrating");
    // Moved while calibrating: the targets stay where the user points.
    const std::vector<QRBPoint> fixed = window.targetPositions();
    window.move(window.pos() + QPoint(-60, 30));
    uitest::spinFor(0.2);
    EXPECT_EQ(window.targetPositions(), fixed);
    EXPECT_EQ(window.singleHandler()->zoneAtLocation(3)->positionOfTarget(), fixed[3]);

    window.startCalibrationButton()->click();
    EXPECT_EQ(window.handlerState(), QRBWKTUIOCalibrationHandlerStateAborted);
    EXPECT_EQ(window.startCalibrationButton()->text().toStdString(), "Calibration Ended");
    EXPECT_FALSE(window.startCalibrationButton()->isEnabled());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(delegate.ended, 1);
}

TEST_F(CalibrationWithFakeRemote, AFullScreenWindowLeavesFullScreenBeforeClosing) {
    auto remote = connectedSlot(1);
    EndCounter delegate;
    QRBWKTUIOCalibrationController window(remote);
    window.setDelegate(&delegate);
    window.showFullScreen();
    ASSERT_TRUE(uitest::spinUntil([&] { return window.isVisible() && window.isRunningFullscreen(); }, 5));
    window.startOrAbortCalibration();
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint) << "full screen has no frame to take off";
    window.startOrAbortCalibration();
    // The window system tells when the window has left full screen; it closes then.
    EXPECT_TRUE(uitest::spinUntil([&] { return !window.isVisible(); }, 5));
    EXPECT_FALSE(window.isRunningFullscreen());
    EXPECT_EQ(delegate.ended, 1);
}

TEST_F(CalibrationWithFakeRemote, OneWindowAtATimeAndClosingByHandAbortsTheCalibration) {
    auto first = connectedSlot(1), second = connectedSlot(2);
    int ended = 0;
    {
        QRBWKTUIOCalibrationLauncher launcher;
        launcher.setDidEndHandler([&] { ++ended; });
        EXPECT_EQ(launcher.runTUIOCalibration({}), nullptr) << "no remote, no window";
        QRBWKTUIOCalibrationController* open = launcher.runTUIOCalibration({first, second});
        ASSERT_NE(open, nullptr);
        ASSERT_NE(open->multiHandler(), nullptr);
        EXPECT_EQ(open->multiHandler()->handlers().size(), 2u);
        EXPECT_TRUE(open->isVisible());
        EXPECT_EQ(launcher.runTUIOCalibration({first}), open) << "asked again: the open one";
        EXPECT_EQ(launcher.calibrationController(), open);

        open->startOrAbortCalibration();
        for (const auto& remote : {first, second})
            EXPECT_NE(remote->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey), nullptr);
        open->close();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(launcher.calibrationController(), nullptr);
        for (const auto& remote : {first, second})
            EXPECT_EQ(remote->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey), nullptr)
                << "no calibration left running without its window";
        QPointer<QRBWKTUIOCalibrationController> closed = open;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closed.isNull()) << "the closed window is released";

        QRBWKTUIOCalibrationController* next = launcher.runTUIOCalibration({second});
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(launcher.calibrationController(), next);
        next->startOrAbortCalibration();
    }
    // The launcher went with a window open: it closed it, and the calibration with it.
    EXPECT_EQ(second->eventDispatcher()->handlerForKey(QRBWKTUIOCalibrationHandler::kHandlerKey), nullptr);
    EXPECT_EQ(ended, 1);
}

TEST_F(CalibrationWithFakeRemote, ARemoteIsCalibratedTargetByTargetAndTheWindowClosesAfterTheLast) {
    ASSERT_TRUE(manager->start());
    auto remote = wiiRemotes->plugRemote("00:1f:32:00:00:48");
    auto slot = wii->wiimoteWithSlot(1);
    ASSERT_TRUE(runUntil([&] { return slot->connected(); }));

    QRBWKTUIOCalibrationLauncher launcher;
    QRBWKTUIOCalibrationController* window = nullptr;
    // How the window was when it ended (it is released right after).
    struct End {
        unsigned state;
        std::string title;
    };
    std::vector<End> ends;
    launcher.setDidEndHandler([&] {
        ends.push_back({window->handlerState(), window->startCalibrationButton()->text().toStdString()});
    });
    window = launcher.runTUIOCalibration({slot});
    ASSERT_NE(window, nullptr);
    QPointer<QRBWKTUIOCalibrationController> alive = window;
    ASSERT_TRUE(uitest::spinUntil([&] { return shownAndPlaced(*window); }, 5));
    const std::vector<QRBPoint> targets = window->targetPositions();
    for (const QRBPoint& t : targets) {
        EXPECT_GT(t.x, 0);
        EXPECT_LT(t.x, 1);
        EXPECT_GT(t.y, 0);
        EXPECT_LT(t.y, 1);
    }
    EXPECT_EQ(window->startCalibrationButton()->text().toStdString(), "Start Calibration");
    window->startCalibrationButton()->click();
    EXPECT_EQ(window->startCalibrationButton()->text().toStdString(), "Abort Calibration");

    // Where a tilted camera sees the four targets (dyadic: their means are exact).
    const std::array<QRBPoint, 4> seen = {{{0.25, 0.75}, {0.1875, 0.25}, {0.8125, 0.875}, {0.75, 0.125}}};
    const devices::WiiEvent empty = irEvent({{false, 0, 0, 0}});
    for (uint64_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(alive.isNull());
        EXPECT_EQ(imageName(*window, k), "bulls-eyes-calibrating");
        if (k + 1 < 4) {
            EXPECT_EQ(imageName(*window, k + 1), "bulls-eyes-not-calibrated");
        }
        report(remote, std::vector<devices::WiiEvent>(19, irEvent({{true, 2, seen[k].x, seen[k].y}})));
        EXPECT_EQ(imageName(*window, k), "bulls-eyes-calibrating") << "19 samples are not enough";
        report(remote, {irEvent({{true, 2, seen[k].x, seen[k].y}})});
        if (k == 3) break;
        EXPECT_EQ(imageName(*window, k), "bulls-eyes-calibrated");
        // The source leaves the camera's view; the next target starts after 100 empty reports.
        report(remote, std::vector<devices::WiiEvent>(100, empty));
    }
    // The last target done: the calibration finished and the window closed by itself.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].state, QRBWKTUIOCalibrationHandlerStateFinished);
    EXPECT_EQ(ends[0].title, "Calibration Ended");
    EXPECT_EQ(launcher.calibrationController(), nullptr);
    // The slot corrects its camera with it: what the camera saw lands on the targets.
    ASSERT_NE(slot->TUIOCalibrationData(), nullptr);
    ASSERT_TRUE(slot->TUIOCalibrationData()->hasUsableTransform());
    for (size_t k = 0; k < 4; ++k) {
        const QRBPoint p = slot->TUIOCalibrationData()->transformPoint(seen[k]);
        EXPECT_NEAR(p.x, targets[k].x, 1e-9) << k;
        EXPECT_NEAR(p.y, targets[k].y, 1e-9) << k;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<QRBWKTUIOCalibrationController*>(top), nullptr) << "a calibration window is left";
}

TEST_F(CalibrationWithFakeRemote, TwoRemotesOneRefusedTheWindowEndsTheOtherKeepsItsCalibration) {
    ASSERT_TRUE(manager->start());
    auto first = wiiRemotes->plugRemote("00:1f:32:00:00:01");
    auto second = wiiRemotes->plugRemote("00:1f:32:00:00:02");
    auto one = wii->wiimoteWithSlot(1), two = wii->wiimoteWithSlot(2);
    ASSERT_TRUE(runUntil([&] { return one->connected() && two->connected(); }));
    const auto ownOfTwo = two->TUIOCalibrationData();

    QRBWKTUIOCalibrationLauncher launcher;
    QRBWKTUIOCalibrationController* window = nullptr;
    std::vector<unsigned> ends;
    std::array<std::string, 4> endImages;
    launcher.setDidEndHandler([&] {
        ends.push_back(window->handlerState());
        for (uint64_t k = 0; k < 4; ++k) endImages[k] = imageName(*window, k);
        // How the window looks as it ends.
        std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
        window->grab().save(QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/calibration-ended.png"));
    });
    window = launcher.runTUIOCalibration({one, two});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(uitest::spinUntil([&] { return shownAndPlaced(*window); }, 5));
    window->startCalibrationButton()->click();

    const std::array<QRBPoint, 4> seen = {{{0.25, 0.75}, {0.1875, 0.25}, {0.8125, 0.875}, {0.75, 0.125}}};
    const devices::WiiEvent empty = irEvent({{false, 0, 0, 0}});
    for (uint64_t k = 0; k < 4 && ends.empty(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(imageName(*window, k), "bulls-eyes-calibrating");
        report(first, std::vector<devices::WiiEvent>(20, irEvent({{true, 2, seen[k].x, seen[k].y}})));
        // The second camera sees every target on one spot.
        report(second, std::vector<devices::WiiEvent>(20, irEvent({{true, 2, 0.5, 0.5}})));
        if (k == 3) break;
        EXPECT_EQ(imageName(*window, k), "bulls-eyes-calibrated");
        report(first, std::vector<devices::WiiEvent>(100, empty));
        report(second, std::vector<devices::WiiEvent>(100, empty));
    }
    // The last target done: the window ended by itself, not back at the first target.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], QRBWKTUIOCalibrationHandlerStateFinished);
    for (uint64_t k = 0; k < 4; ++k) EXPECT_EQ(endImages[k], "bulls-eyes-calibrated") << k;
    EXPECT_EQ(launcher.calibrationController(), nullptr);
    ASSERT_NE(one->TUIOCalibrationData(), nullptr);
    EXPECT_TRUE(one->TUIOCalibrationData()->hasUsableTransform()) << "the first remote keeps its calibration";
    EXPECT_EQ(two->TUIOCalibrationData(), ownOfTwo) << "the refused one keeps its previous calibration";
    // Which remote was refused and why, for the status bar.
    ASSERT_TRUE(wii->statusText());
    EXPECT_EQ(wii->statusText(),
              "TUIO calibration of Wiimote 2 refused, previous one kept: targets seen on one spot "
              "or three in a line.");
    EXPECT_EQ(wii->statusType(), QRBWiiRemoteManager::kStatusAlert);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Slot 1 holds a connected remote and slot 3 none: at Start slot 3's share ends as aborted and the
// window names it, while slot 1 goes on; when slot 1 is lost as well, by the HID manager, nothing
// is left to wait for and the window ends. The same when a remote goes away before Start.
TEST_F(CalibrationWithFakeRemote, ARemoteThatIsNotConnectedEndsItsShareNamedOnScreen) {
    enum class Gone { NeverConnected, BeforeStart };
    const std::pair<const char*, Gone> cases[] = {{"never connected", Gone::NeverConnected},
                                                  {"gone before Start", Gone::BeforeStart}};
    for (const auto& [what, gone] : cases) {
        SCOPED_TRACE(what);
        auto one = connectedSlot(1);
        auto three = wii->wiimoteWithSlot(3);
        if (gone == Gone::BeforeStart) three = connectedSlot(2);
        QRBWKTUIOCalibrationLauncher launcher;
        int ended = 0;
        launcher.setDidEndHandler([&] { ++ended; });
        QRBWKTUIOCalibrationController* window = launcher.runTUIOCalibration({one, three});
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(uitest::spinUntil([&] { return shownAndPlaced(*window); }, 5));
        EXPECT_FALSE(window->noticeField()->isVisible());
        if (gone == Gone::BeforeStart) {
            wiiRemotes->unplugRemote(plugged.back());
            ASSERT_TRUE(runUntil([&] { return !three->connected(); }));
        }
        window->startCalibrationButton()->click();
        QApplication::processEvents();
        const std::string named = "TUIO calibration of Wiimote " + std::to_string(three->slot()) +
                                  " aborted, previous one kept: not connected.";
        EXPECT_EQ(window->handlerState(), QRBWKTUIOCalibrationHandlerStateCalibrating) << "slot 1 goes on";
        EXPECT_EQ(window->multiHandler()->handlers()[1]->state(), QRBWKTUIOCalibrationHandlerStateAborted);
        EXPECT_TRUE(window->noticeField()->isVisible());
        EXPECT_EQ(window->noticeField()->text().toStdString(), named);
        EXPECT_EQ(wii->statusText(), named);
        EXPECT_EQ(wii->statusType(), QRBWiiRemoteManager::kStatusAlert);
        std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
        window->grab().save(
            QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/calibration-remote-not-connected.png"));

        // Slot 1 lost by the HID manager: the calibration has no remote left and ends.
        wii->lostDevice(one->device()->device());
        QApplication::processEvents();
        EXPECT_EQ(ended, 1) << "the window waits for ever";
        EXPECT_EQ(launcher.calibrationController(), nullptr);
        EXPECT_EQ(wii->statusText(), "TUIO calibration of Wiimotes 1 and " + std::to_string(three->slot()) +
                                         " aborted, previous ones kept: not connected.");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& remote : plugged) wiiRemotes->unplugRemote(remote);
        plugged.clear();
        settle(0.05);
    }
}
