// The 3D mouse through the space navigator daemon: the daemon's motion and buttons into the
// device state, and no driver while no daemon answers.
#include "platform/spacemouse/SpnavSpaceMouseDriver.h"

#include <gtest/gtest.h>

namespace {

using platform::SpnavSpaceMouseDriver;

TEST(SpnavSpaceMouseDriver, MotionSaturatesIntoTheAxesAndButtonsIntoTheWord) {
    const int values[6] = {350, -350, 0, 40000, -40000, 32767};
    EXPECT_EQ(SpnavSpaceMouseDriver::axesFrom(values), (std::array<int16_t, 6>{350, -350, 0, 32767, -32768, 32767}));

    uint32_t buttons = 0;
    buttons = SpnavSpaceMouseDriver::buttonsAfter(buttons, 1, true);
    EXPECT_EQ(buttons, 2u);
    buttons = SpnavSpaceMouseDriver::buttonsAfter(buttons, 0, true);
    EXPECT_EQ(buttons, 3u);
    buttons = SpnavSpaceMouseDriver::buttonsAfter(buttons, 1, false);
    EXPECT_EQ(buttons, 1u);
    EXPECT_EQ(SpnavSpaceMouseDriver::buttonsAfter(buttons, 32, true), 1u) << "past the word";
    EXPECT_EQ(SpnavSpaceMouseDriver::buttonsAfter(buttons, -1, true), 1u);
}

TEST(SpnavSpaceMouseDriver, WithoutTheDaemonThereIsNoDriver) {
    if (SpnavSpaceMouseDriver::daemonAnswers()) GTEST_SKIP() << "a space navigator daemon runs here";
    SpnavSpaceMouseDriver driver;
    EXPECT_FALSE(driver.available());
    EXPECT_EQ(driver.registerClient("Quorbital"), 0);
    EXPECT_EQ(driver.deviceID(0), 0);
    driver.unregisterClient(0);
}

}  // namespace
