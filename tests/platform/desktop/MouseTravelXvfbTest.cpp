// Relative mouse motion through the X session's poster, against an Xvfb server of the test's own,
// read back by an independent client: over a second of ticks the pointer travels what the rate
// asks for, also where a tick's step is a fraction of a pixel, and a pointer that someone else
// moved starts afresh from where they left it.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "Eventually.h"
#include "XvfbServer.h"

#include "controllers/QRBMouseEventSource.h"
#include "controllers/QRBMouseManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBContext.h"
#include "core/osc/QRBArg.h"
#include "document/QRBManager.h"
#include "foundation/UserDefaults.h"
#include "platform/desktop/X11Desktop.h"

#include <X11/Xlib.h>

#include <cmath>
#include <memory>

namespace {

// One second of the manager's ticks.
constexpr int kTicksPerSecond = 50;

class MouseTravelXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.display()) << "Xvfb did not start";
        client = XOpenDisplay(server.display()->c_str());
        ASSERT_NE(client, nullptr);
        warp(100, 100);
        foundation::UserDefaults::standard().setFloat(5, "MouseTrackingSpeed");
        connection = platform::X11Connection::open(*server.display());
        ASSERT_NE(connection, nullptr);
        devices::DeviceLayers layers;
        poster = std::make_shared<platform::XTestEventPoster>(connection);
        layers.events = poster;
        devices::DeviceLayers::install(layers);
        QRBMouseManager::releaseSharedInstance();
        mouse = QRBMouseManager::sharedInstance();
        manager = QRBManager::create();
    }
    void TearDown() override {
        // Closing resets the outputs, which rest the pointer through the shared manager: it goes
        // after them.
        if (manager) manager->close();
        mouse.reset();
        QRBMouseManager::releaseSharedInstance();
        devices::DeviceLayers::reset();
        foundation::UserDefaults::standard().setObject({}, "MouseTrackingSpeed");
        if (client) XCloseDisplay(client);
    }

    QRBContextPtr mapping(uint32_t type) {
        auto context = QRBContext::create("/m" + std::to_string(type), manager);
        manager->presetManager()->currentPreset()->addObject(context);
        context->setEventSource(
            QRBMouseEventSource::mouseEventSourceOfType(type, QRBMouseEventSource::nameOfType(type)));
        return context;
    }

    // Where the independent client finds the pointer.
    std::pair<int, int> pointer() {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(client, DefaultRootWindow(client), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    // Moves the pointer as someone else does, and waits until the poster has seen it there.
    void warp(int x, int y) {
        XWarpPointer(client, 0, DefaultRootWindow(client), 0, 0, 0, 0, x, y);
        XSync(client, False);
        if (poster) {
            ASSERT_TRUE(eventually([&] {
                const auto at = poster->pointerLocation();
                return at.x == x && at.y == y;
            }));
        }
    }
    // Ticks, then waits until the server has handled what the poster sent: the independent
    // client's questions could otherwise overtake the motion on the poster's connection.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) mouse->postMouseLocation();
        ASSERT_TRUE(poster->waitUntilPosted(5));
        XSync(connection->display(), False);
    }
    // Pixels a tick for a deflection v (0.5 is rest), as the relative outputs compute it.
    double rate(double v) const {
        const double u = 2 * v - 1;
        const double d = mouse->mouseTrackingSpeed() * std::copysign(std::pow(std::fabs(u), 2.7), u);
        return std::fabs(d) < 0.1 ? 0 : d;
    }

    XvfbServer server;
    std::shared_ptr<platform::X11Connection> connection;
    std::shared_ptr<platform::XTestEventPoster> poster;
    Display* client = nullptr;
    std::shared_ptr<QRBMouseManager> mouse;
    QRBManagerPtr manager;
};

// Rates of a third of a pixel to nearly two pixels a tick: the pointer's travel over a second is
// the rate's, within the pixel the server rounds to. Rounding each tick on its own would give 0
// for the slow ones and whole pixels a tick for the others.
TEST_F(MouseTravelXvfbTest, TravelOverASecondMatchesTheRateAtEveryDeflection) {
    auto x = mapping(QRBMouseEventSource::kRelativeMoveX);
    auto y = mapping(QRBMouseEventSource::kRelativeMoveY);
    for (double v : {0.75, 0.8, 0.9, 0.95, 0.25}) {
        SCOPED_TRACE(v);
        warp(300, 240);
        x->fire(QRBArg::argWithFloatValue(float(v)).get());
        ticks(kTicksPerSecond);
        x->fire(QRBArg::argWithFloatValue(0.5f).get());
        EXPECT_NEAR(pointer().first - 300, kTicksPerSecond * rate(v), 1.5);
        EXPECT_EQ(pointer().second, 240);
    }
    // Y goes up for values above the middle, scaled by the display's aspect.
    warp(300, 240);
    y->fire(QRBArg::argWithFloatValue(0.75f).get());
    ticks(kTicksPerSecond);
    EXPECT_NEAR(pointer().second - 240, -kTicksPerSecond * rate(0.75) * 640.0 / 480.0, 1.5);
}

TEST_F(MouseTravelXvfbTest, APointerMovedBySomeoneElseDropsTheFraction) {
    auto x = mapping(QRBMouseEventSource::kRelativeMoveX);
    // 0.8 is about 0.57 pixels a tick: two ticks leave the pointer 1.13 pixels on, shown on the
    // next pixel with a fraction of 0.13 kept.
    x->fire(QRBArg::argWithFloatValue(0.8f).get());
    const double step = rate(0.8);
    ASSERT_GT(step, 0.5);
    ASSERT_LT(step, 0.75);
    ticks(2);
    EXPECT_EQ(pointer().first, 101);
    // Someone else moves the pointer: the next tick starts from there, not from the fraction.
    warp(400, 300);
    ticks(1);
    EXPECT_EQ(pointer(), std::make_pair(int(std::lround(400 + step)), 300));
}

}  // namespace
