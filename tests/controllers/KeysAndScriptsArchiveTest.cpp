// The key combination and script outputs and their per-document lists, read from an archive of a
// separate writer (tests/data/write_keys_and_scripts.py, from each class's keys) and saved back
// with exactly their keys.

#include "controllers/QRBKeyEventManager.h"
#include "controllers/QRBScriptManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "foundation/KeyedArchiver.h"
#include "platform/desktop/FakeKeyboard.h"
#include "support/ArchiveWriterTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const testsupport::ArchiveWriter writer("write_keys_and_scripts.py");

}  // namespace

TEST(KeysAndScriptsArchive, WrittenOutputsAndListsDecodeAndSaveBackWithTheirKeys) {
    devices::DeviceLayers layers;
    layers.keyboard = std::make_shared<platform::FakeKeyboard>(platform::XkbKeymap::fromNames("us"));
    devices::DeviceLayers::install(layers);

    testsupport::TempDir dir;
    const std::string written = dir.file("keys.plist");
    auto result = writer("write '" + written + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;

    foundation::KeyedUnarchiver reader(foundation::readFile(written));
    const foundation::Value outputs = reader.decodeObject("outputs");
    auto keys = reader.decodeObjectOfClass<QRBKeyEventManager>("keyEventManager");
    auto scripts = reader.decodeObjectOfClass<QRBScriptManager>("scriptManager");
    const foundation::Array* list = outputs.arrayValue();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 5u);
    ASSERT_TRUE(keys && scripts);

    auto newTab = testsupport::objectAt<QRBKeyComboEventSource>(*list, 0);
    auto superTab = testsupport::objectAt<QRBKeyComboEventSource>(*list, 1);
    auto nothing = testsupport::objectAt<QRBKeyComboEventSource>(*list, 2);
    auto echo = testsupport::objectAt<QRBScriptEventSource>(*list, 3);
    auto empty = testsupport::objectAt<QRBScriptEventSource>(*list, 4);
    ASSERT_TRUE(newTab && superTab && nothing && echo && empty);
    EXPECT_EQ(newTab->keyCombo(), (detail::KeyCombo{0x60000, 17}));
    EXPECT_EQ(newTab->memo(), "new tab");
    EXPECT_EQ(newTab->targetApp(), "Terminal");
    EXPECT_EQ(newTab->name(), "new tab");
    EXPECT_EQ(newTab->keyComboString(), "Ctrl+Shift+T");
    EXPECT_EQ(superTab->keyCombo(), (detail::KeyCombo{0x100000, 48}));
    EXPECT_EQ(superTab->name(), superTab->makeName()) << "saved without a name: the generated one";
    EXPECT_FALSE(superTab->memo());
    EXPECT_FALSE(superTab->targetApp());
    EXPECT_EQ(nothing->keyComboString(), "");
    EXPECT_EQ(echo->scriptSource(), "echo hi");
    EXPECT_EQ(echo->name(), "New Script");
    EXPECT_EQ(empty->name(), "Empty");
    EXPECT_FALSE(empty->scriptSource());

    // The lists hold the very outputs of the list above.
    EXPECT_EQ(keys->keyCombos(), (std::vector<QRBKeyComboEventSourcePtr>{newTab, superTab}));
    ASSERT_EQ(keys->keyCombosSortDescriptors().size(), 1u);
    EXPECT_EQ(keys->keyCombosSortDescriptors()[0]->key(), "name");
    EXPECT_FALSE(keys->keyCombosSortDescriptors()[0]->ascending());
    EXPECT_EQ(keys->targetAppName(), "Live");
    EXPECT_EQ(scripts->appleScripts(), (std::vector<QRBScriptEventSourcePtr>{echo, empty}));

    // Saved back: every class with its own keys, and only those.
    foundation::KeyedArchiver archiver;
    archiver.encodeObject(outputs, "outputs");
    archiver.encodeObject(foundation::Value(keys), "keyEventManager");
    archiver.encodeObject(foundation::Value(scripts), "scriptManager");
    const std::string path = dir.file("saved.plist");
    foundation::writeFileAtomically(path, archiver.finish());
    result = writer("check '" + path + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    devices::DeviceLayers::reset();
}
