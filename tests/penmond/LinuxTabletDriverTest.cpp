// The Linux tablet driver: models from the tablet database by USB number, and the driver's answers
// for tablets given to it (no tablet is attached to the machines the tests run on).
#include "WacomContext.h"
#include "platform/LinuxTabletDriver.h"

#include "foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace penmond;

namespace {

struct ModelCase {
    uint16_t vendor;
    uint16_t product;
    std::optional<std::string> name;
    std::vector<int> ringModes;
    std::vector<int> stripModes;
    int buttons;
};

TEST(TabletDatabase, ModelsAreFoundByVendorAndProduct) {
    const ModelCase cases[] = {
        {0x056a, 0x00b9, "Wacom Intuos4 6x9", {4}, {}, 9},
        {0x056a, 0x003f, "Wacom Cintiq 21UX", {}, {1, 1}, 8},
        {0x056a, 0x00f4, "Wacom Cintiq 24HD", {3, 3}, {}, 16},
        {0x1234, 0x5678, std::nullopt, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("unknown"));
        auto model = lookupTabletModel(c.vendor, c.product);
        ASSERT_EQ(model.has_value(), c.name.has_value());
        if (!model) continue;
        EXPECT_EQ(model->name, *c.name);
        EXPECT_EQ(model->ringModes, c.ringModes);
        EXPECT_EQ(model->stripModes, c.stripModes);
        EXPECT_EQ(model->buttons, c.buttons);
    }
}

class LinuxTabletDriverTest : public ::testing::Test {
protected:
    // A tablet whose event devices are plain files: they open, but refuse to be grabbed.
    TabletDevice tablet(uint16_t product, bool openable = true) {
        TabletDevice t;
        t.key = "usb-" + std::to_string(product);
        t.vendor = 0x056a;
        t.product = product;
        t.penNode = openable ? dir.file("pen" + std::to_string(product)) : dir.file("missing-pen");
        t.padNode = openable ? dir.file("pad" + std::to_string(product)) : dir.file("missing-pad");
        if (openable) {
            std::ofstream(t.penNode) << "";
            std::ofstream(t.padNode) << "";
        }
        t.model = lookupTabletModel(t.vendor, t.product);
        return t;
    }

    std::unique_ptr<WacomContext> start(std::shared_ptr<LinuxTabletDriver> backend,
                                        const std::vector<std::string>& arguments = {}) {
        defaults.setArguments(arguments);
        return WacomContext::initWithOSCURL(std::nullopt, std::move(backend), defaults);
    }

    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("penmond.plist")};
};

TEST_F(LinuxTabletDriverTest, EveryControlOfTheModelIsTakenOverAndReleasedWithItsContext) {
    const std::vector<TabletDevice> tablets = {tablet(0x00b9), tablet(0x003f)};
    auto driver = std::make_shared<LinuxTabletDriver>([&] { return tablets; });
    foundation::LogCapture log;
    auto context = start(driver);
    ASSERT_TRUE(context);
    EXPECT_TRUE(log.contains("+++ Using Tablet Driver Version: 6.0.0 +++"));
    ASSERT_EQ(context->contextsByTabletID(), (std::map<uint16_t, uint32_t>{{1, 1}, {2, 2}}));

    const auto* intuos = driver->context(1);
    ASSERT_TRUE(intuos);
    EXPECT_GE(intuos->penFd, 0);
    EXPECT_GE(intuos->padFd, 0);
    EXPECT_EQ(intuos->overridden.size(), 4u + 9u) << "the ring's four modes and nine keys";
    EXPECT_EQ(intuos->overridden.count({wacom::cWTDTouchRing, 1, 4}), 1u);
    EXPECT_EQ(std::vector<int32_t>(intuos->mapping, intuos->mapping + 4), (std::vector<int32_t>{0, 0, 100000, 100000}));
    const auto* cintiq = driver->context(2);
    ASSERT_TRUE(cintiq);
    EXPECT_EQ(cintiq->overridden.size(), 2u + 8u) << "two strips and eight keys";
    EXPECT_EQ(cintiq->overridden.count({wacom::cWTDTouchStrip, 2, 1}), 1u);

    context->quit();
    EXPECT_FALSE(driver->context(1));
    EXPECT_FALSE(driver->context(2));
}

TEST_F(LinuxTabletDriverTest, ATabletWhoseDevicesCannotBeOpenedIsSkipped) {
    const std::vector<TabletDevice> tablets = {tablet(0x00b9, false), tablet(0x00f4)};
    auto driver = std::make_shared<LinuxTabletDriver>([&] { return tablets; });
    foundation::LogCapture log;
    auto context = start(driver);
    ASSERT_TRUE(context);
    EXPECT_TRUE(log.contains("Cannot open the tablet device"));
    EXPECT_TRUE(log.contains("Failed to create a custom context for tablet 1."));
    EXPECT_EQ(context->contextsByTabletID(), (std::map<uint16_t, uint32_t>{{2, 1}}));
}

TEST_F(LinuxTabletDriverTest, APenThatCannotBeGrabbedIsLoggedAndTheContextStays) {
    const std::vector<TabletDevice> tablets = {tablet(0x00b9)};
    auto driver = std::make_shared<LinuxTabletDriver>([&] { return tablets; });
    auto context = start(driver, {"-MouseLockMode", "1"});
    ASSERT_TRUE(context);
    foundation::LogCapture log;
    context->installCustomContext(true);
    EXPECT_TRUE(log.contains("Cannot grab the tablet pen"));
    ASSERT_TRUE(driver->context(1));
    EXPECT_FALSE(driver->context(1)->penGrabbed);
}

TEST_F(LinuxTabletDriverTest, WithoutATabletTheDaemonRunsAndHoldsNothing) {
    auto driver = std::make_shared<LinuxTabletDriver>([] { return std::vector<TabletDevice>{}; });
    foundation::LogCapture log;
    auto context = start(driver);
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->contextsByTabletID().empty());
    EXPECT_EQ(testsupport::reportedLines(log.lines(), kNoTabletFoundMessage), 1u);
    context->installCustomContext(true);
    EXPECT_EQ(testsupport::reportedLines(log.lines(), kNoTabletFoundMessage), 1u) << "said once, not at every look";

    // The machine's own devices, looked up for real: whatever is attached, the look succeeds.
    for (const auto& t : findTablets()) EXPECT_FALSE(t.penNode.empty() && t.padNode.empty());
}

}  // namespace
