// The controller outputs read from archives of a separate writer (tests/data/write_controller_outputs.py,
// from each class's keys), the older slot key included, and saved back with exactly their keys.

#include "controllers/QRBHIDEventSource.h"
#include "controllers/QRBKeyEventSource.h"
#include "controllers/QRBMouseEventSource.h"
#include "controllers/QRBWiiEnableEventSource.h"
#include "controllers/QRBWiiLEDEventSource.h"
#include "controllers/QRBWiiMotionPlusReset.h"
#include "controllers/QRBWiiVibrateEventSource.h"
#include "foundation/KeyedArchiver.h"
#include "support/ArchiveWriterTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const testsupport::ArchiveWriter writer("write_controller_outputs.py");

}  // namespace

TEST(ControllerOutputsArchive, WrittenOutputsDecodeWithTheirFieldsAndSaveBackWithTheirKeys) {
    testsupport::TempDir dir;
    const std::string written = dir.file("outputs.plist");
    auto result = writer("write '" + written + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithFile(written);
    const foundation::Array* list = root.arrayValue();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 10u);

    auto level = testsupport::objectAt<QRBWiiLEDEventSource>(*list, 0);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->slot(), 3);
    EXPECT_EQ(level->ledType(), 1u);
    auto older = testsupport::objectAt<QRBWiiLEDEventSource>(*list, 1);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->slot(), 5) << "the slot of the older form";
    EXPECT_EQ(older->ledType(), 0u);
    EXPECT_EQ(testsupport::objectAt<QRBWiiVibrateEventSource>(*list, 2)->slot(), 2);
    EXPECT_EQ(testsupport::objectAt<QRBWiiEnableEventSource>(*list, 3)->slot(), 8);
    EXPECT_EQ(testsupport::objectAt<QRBWiiMotionPlusReset>(*list, 4)->slot(), 1);
    EXPECT_EQ(testsupport::objectAt<QRBWiiVibrateEventSource>(*list, 5)->slot(), 6) << "no version: the older slot key";
    EXPECT_EQ(testsupport::objectAt<QRBKeyEventSource>(*list, 6)->keycode(), 49u);
    testsupport::objectAt<QRBKeyFromCodeEventSource>(*list, 7);
    EXPECT_EQ(testsupport::objectAt<QRBMouseEventSource>(*list, 8)->mouseActionType(), 5u);
    auto joystick = testsupport::objectAt<QRBHIDEventSource>(*list, 9);
    ASSERT_TRUE(joystick);
    EXPECT_EQ(joystick->hidTokenType(), 102);
    EXPECT_EQ(joystick->name(), "Joystick-2 X");

    // Saved back: every class with its own keys, and only those.
    const std::string path = dir.file("saved.plist");
    foundation::KeyedArchiver::archiveRootObjectToFile(root, path);
    result = writer("check '" + path + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
}
