// What the input devices report of tools and pads, turned into the daemon's records.
#include "platform/TabletEventConverter.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <limits>

using namespace penmond;

namespace {

TEST(TabletEventConverter, SamplesAreScaledAndClampedIntoTheRecordsRanges) {
    struct Case {
        ToolSample sample;
        int32_t absX, absY;
        uint16_t pressure;
        int16_t tiltX, tiltY;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{50000.4, 25000.6, 0.5, 0, 0}, 50000, 25001, 32768, 0, 0},
        {{0, 100000, 1.0, -64, 64}, 0, 100000, 65535, -32767, 32767},
        // Out of range and not numbers: the nearest end, or the middle.
        {{-5, 100001, 1.5, -90, 90}, 0, 100000, 65535, -32767, 32767},
        {{nan, nan, nan, nan, -nan}, 0, 0, 0, 0, 0},
        {{1e300, -1e300, -2, 32, -32}, 100000, 0, 0, 16384, -16384},
    };
    for (const auto& c : cases) {
        const TabletPointRec point = TabletEventConverter::scaled(c.sample);
        EXPECT_EQ(point.absX, c.absX);
        EXPECT_EQ(point.absY, c.absY);
        EXPECT_EQ(point.pressure, c.pressure);
        EXPECT_EQ(point.tiltX, c.tiltX);
        EXPECT_EQ(point.tiltY, c.tiltY);
    }
}

TEST(TabletEventConverter, ToolsKeepTheirIdentityPositionAndButtons) {
    TabletEventConverter converter;
    EXPECT_FALSE(converter.point(0x10, {})) << "a tool never seen entering has no record";

    const auto pen = converter.proximity(1, 0x10, ToolKind::Pencil, 0, true);
    EXPECT_EQ(pen.deviceID, 1);
    EXPECT_EQ(pen.systemTabletID, 1);
    EXPECT_EQ(pen.pointerType, kPointerPen);
    EXPECT_NE(pen.uniqueID, 0u) << "a tool without a serial number is still a tool";
    const auto eraser = converter.proximity(2, 0x20, ToolKind::Eraser, 0xABCD, true);
    EXPECT_EQ(eraser.deviceID, 2);
    EXPECT_EQ(eraser.uniqueID, 0xABCDu);
    EXPECT_EQ(eraser.pointerType, kPointerEraser);
    EXPECT_EQ(converter.proximity(1, 0x30, ToolKind::Lens, 1, true).pointerType, kPointerPuck);

    auto point = converter.point(0x10, {.x = 100, .y = 200});
    ASSERT_TRUE(point);
    EXPECT_EQ(point->deviceID, 1);
    point = converter.tip(0x10, true);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->absX, 100) << "a button change keeps the last position";
    EXPECT_EQ(point->buttons, 0x1);
    point = converter.button(0x10, BTN_STYLUS, true);
    EXPECT_EQ(point->buttons, 0x3);
    point = converter.point(0x10, {.x = 300, .y = 200});
    EXPECT_EQ(point->buttons, 0x3) << "moves carry the buttons held";
    point = converter.tip(0x10, false);
    EXPECT_EQ(point->buttons, 0x2);
    EXPECT_FALSE(converter.button(0x10, KEY_A, true)) << "not a tool button";

    // Leaving drops the buttons: none is held on the next entry.
    converter.proximity(1, 0x10, ToolKind::Pencil, 0, false);
    EXPECT_EQ(converter.proximity(1, 0x10, ToolKind::Pencil, 0, true).deviceID, 1);
    EXPECT_EQ(converter.point(0x10, {})->buttons, 0);
}

TEST(TabletEventConverter, PadControlsBecomeControlData) {
    EXPECT_EQ(TabletEventConverter::ring(2, 0, 360.0), (ControlData{kControlTouchRing, 2, 1, 67}));
    EXPECT_EQ(TabletEventConverter::ring(2, 1, 180.0), (ControlData{kControlTouchRing, 2, 2, 34}));
    EXPECT_FALSE(TabletEventConverter::ring(2, 0, -1.0)) << "the finger left";
    EXPECT_FALSE(TabletEventConverter::ring(2, 0, std::nan("")));
    EXPECT_EQ(TabletEventConverter::strip(1, 0, 0.0), (ControlData{kControlTouchStrip, 1, 1, 1}));
    EXPECT_EQ(TabletEventConverter::strip(1, 1, 1.0), (ControlData{kControlTouchStrip, 1, 2, 13}));
    EXPECT_EQ(TabletEventConverter::strip(1, 0, 0.5), (ControlData{kControlTouchStrip, 1, 1, 7}));
    EXPECT_EQ(TabletEventConverter::strip(1, 0, -1.0), (ControlData{kControlTouchStrip, 1, 1, 0}));
    EXPECT_EQ(TabletEventConverter::padButton(1, 0, true), (ControlData{kControlExpressKey, 1, 1, 1}));
    EXPECT_EQ(TabletEventConverter::padButton(1, 8, false), (ControlData{kControlExpressKey, 1, 9, 0}));
}

}  // namespace
