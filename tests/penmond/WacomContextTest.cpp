// The daemon's driver contexts against the scripted driver: the exact events of start-up, install
// and removal, the version check and the command line read as defaults.
#include "WacomContext.h"
#include "platform/FakeTabletDriver.h"

#include "foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace penmond;

namespace {

const std::string kVersionRead = "core/getd ----=prop(vers) of Drvr(#1) rtyp=type(vers)";
const std::string kTabletCount = "core/cnte kocl=type(Tblt) ----=Drvr(#1)";

std::string create(int tablet) {
    return "core/crel kocl=type(CTxt) insh=Tblt(#" + std::to_string(tablet) + ") for =type(Pos )";
}
std::string countControls(const char* kind, int context) {
    return std::string("core/cnte kocl=type(") + kind + ") ----=CTxt(id " + std::to_string(context) + ")";
}
std::string mapping(int context) {
    return "core/setd ----=prop(Tomp) of CTxt(id " + std::to_string(context) +
           ") rtyp=type(lrct) data=lrct(0,0,100000,100000) [no reply]";
}
std::string destroy(int context) { return "core/delo ----=CTxt(id " + std::to_string(context) + ") [no reply]"; }
std::string override(int ring, int function, int context) {
    return "core/setd ----=prop(OvrF) of WCtF(#" + std::to_string(function) + ") of WRnG(#" + std::to_string(ring) +
           ") of CTxt(id " + std::to_string(context) + ") rtyp=type(bool) data=bool(1) [no reply]";
}

FakeTablet plainTablet() { return {}; }

class WacomContextTest : public ::testing::Test {
protected:
    std::unique_ptr<WacomContext> start(FakeTabletScript script, const std::vector<std::string>& arguments = {}) {
        driver = std::make_shared<FakeTabletDriver>(std::move(script));
        defaults.setArguments(arguments);
        return WacomContext::initWithOSCURL(defaults.stringForKey(kTargetURLKey), driver, defaults);
    }

    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("penmond.plist")};
    std::shared_ptr<FakeTabletDriver> driver;
};

TEST_F(WacomContextTest, TwoTabletsGetOneContextEachAtStartAndLoseThemOnQuit) {
    auto context = start({.tablets = {plainTablet(), plainTablet()}});
    ASSERT_TRUE(context);
    const std::vector<std::string> started = {
        kVersionRead,
        kTabletCount,
        create(1),
        countControls("WRnG", 101),
        countControls("WTcS", 101),
        countControls("WExK", 101),
        mapping(101),
        create(2),
        countControls("WRnG", 102),
        countControls("WTcS", 102),
        countControls("WExK", 102),
        mapping(102),
        "Wacm/WSnd data=enum(WePx)",
    };
    EXPECT_EQ(driver->events(), started);
    EXPECT_EQ(context->contextsByTabletID(), (std::map<uint16_t, uint32_t>{{1, 101}, {2, 102}}));

    driver->clearEvents();
    context->installCustomContext(true);
    EXPECT_EQ(driver->events(), std::vector<std::string>{kTabletCount}) << "installing again creates nothing";

    driver->clearEvents();
    context->quit();
    EXPECT_EQ(driver->events(), (std::vector<std::string>{kTabletCount, destroy(101), destroy(102)}));
    EXPECT_TRUE(driver->liveContexts().empty());
    EXPECT_TRUE(context->contextsByTabletID().empty());
}

TEST_F(WacomContextTest, EveryAvailableFunctionOfEveryRingIsOverriddenInOrder) {
    FakeTablet tablet;
    tablet.rings = {{true, true, true, true}, {true, true, true, true}};
    auto context = start({.tablets = {tablet}});
    ASSERT_TRUE(context);
    std::vector<std::string> expected;
    for (int ring = 1; ring <= 2; ++ring)
        for (int function = 1; function <= 4; ++function) expected.push_back(override(ring, function, 101));
    EXPECT_EQ(driver->eventsContaining("prop(OvrF)"), expected);
}

TEST_F(WacomContextTest, UnavailableFunctionsAreLeftAndAFailedOverrideIsLoggedWithoutStopping) {
    FakeTablet tablet;
    tablet.rings = {{true, false}, {true, true, true}};
    tablet.strips = {{true}};
    tablet.keys = {{false}, {true}};
    foundation::LogCapture log;
    auto context = start({.tablets = {tablet}, .refuseOverrideOf = {{2, 2}}});
    ASSERT_TRUE(context);
    EXPECT_EQ(
        driver->eventsContaining("prop(OvrF)"),
        (std::vector<std::string>{
            override(1, 1, 101),
            override(2, 1, 101),
            override(2, 2, 101),
            override(2, 3, 101),
            "core/setd ----=prop(OvrF) of WCtF(#1) of WTcS(#1) of CTxt(id 101) rtyp=type(bool) data=bool(1) [no reply]",
            "core/setd ----=prop(OvrF) of WCtF(#1) of WExK(#2) of CTxt(id 101) rtyp=type(bool) data=bool(1) [no reply]",
        }));
    EXPECT_TRUE(log.contains("Failed to override Ring#2 Function#2."));
    EXPECT_EQ(context->contextsByTabletID().size(), 1u);
}

struct PointerCase {
    const char* mode;
    size_t contextsAtStart;
    std::vector<std::string> pointerWritesOnInstall;
    std::vector<std::string> pointerWritesOnRemoval;
};

class PointerSettingTest : public WacomContextTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PointerSettingTest, OnlyTheLockingModesTakeThePointerAndGiveItBack) {
    const auto& c = GetParam();
    auto context = start({.tablets = {plainTablet()}}, {"-MouseLockMode", c.mode});
    ASSERT_TRUE(context);
    EXPECT_EQ(context->contextsByTabletID().size(), c.contextsAtStart);
    context->quit();
    driver->clearEvents();

    context->installCustomContext(true);
    EXPECT_EQ(driver->eventsContaining("prop(Mvsc)"), c.pointerWritesOnInstall);
    EXPECT_EQ(context->movesMousePointer(), c.pointerWritesOnInstall.empty());
    driver->clearEvents();
    context->installCustomContext(false);
    EXPECT_EQ(driver->eventsContaining("prop(Mvsc)"), c.pointerWritesOnRemoval);
    EXPECT_TRUE(context->movesMousePointer());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PointerSettingTest,
    ::testing::Values(
        PointerCase{"0", 1, {}, {}},
        PointerCase{"1",
                    0,
                    {"core/setd ----=prop(Mvsc) of CTxt(id 101) rtyp=type(bool) data=bool(0) [no reply]"},
                    {"core/setd ----=prop(Mvsc) of CTxt(id 101) rtyp=type(bool) data=bool(1) [no reply]"}},
        PointerCase{"2",
                    0,
                    {"core/setd ----=prop(Mvsc) of CTxt(id 101) rtyp=type(bool) data=bool(0) [no reply]"},
                    {"core/setd ----=prop(Mvsc) of CTxt(id 101) rtyp=type(bool) data=bool(1) [no reply]"}}));

TEST_F(WacomContextTest, ASilentDriverGivesNoContextAndNothingIsSentToIt) {
    foundation::LogCapture log;
    EXPECT_FALSE(start({.tablets = {plainTablet()}, .answers = false}));
    EXPECT_EQ(driver->events(), std::vector<std::string>{kVersionRead});
    EXPECT_TRUE(log.lines().empty()) << "no reply is no driver, and says nothing";

    // A driver that goes silent once the daemon runs counts no tablet.
    auto context = start({.tablets = {plainTablet()}}, {"-MouseLockMode", "1"});
    ASSERT_TRUE(context);
    driver->script().answers = false;
    driver->clearEvents();
    context->installCustomContext(true);
    EXPECT_EQ(driver->events(), std::vector<std::string>{kTabletCount});
    EXPECT_TRUE(context->contextsByTabletID().empty());
}

TEST_F(WacomContextTest, AContextTheDriverDidNotMakeIsSkippedAndNeverConfigured) {
    foundation::LogCapture log;
    auto context = start({.tablets = {plainTablet(), plainTablet()}, .refuseContextFor = {1}});
    ASSERT_TRUE(context);
    EXPECT_TRUE(log.contains("Failed to create a custom context for tablet 1."));
    EXPECT_TRUE(driver->eventsContaining("id 0").empty()) << "nothing is asked of or written to context 0";
    EXPECT_EQ(context->contextsByTabletID(), (std::map<uint16_t, uint32_t>{{2, 101}}));

    // The tablet is tried again at the next install.
    driver->script().refuseContextFor.clear();
    context->installCustomContext(true);
    EXPECT_EQ(context->contextsByTabletID(), (std::map<uint16_t, uint32_t>{{1, 102}, {2, 101}}));
}

TEST_F(WacomContextTest, AnyChangeOfTheDefaultsDropsAnEngagementOfTheLockingModes) {
    auto context = start({.tablets = {plainTablet()}}, {"-MouseLockMode", "1"});
    ASSERT_TRUE(context);
    context->installCustomContext(true);  // as an engagement does
    ASSERT_EQ(context->contextsByTabletID().size(), 1u);
    defaults.setString("anything", "SomeOtherKey");
    EXPECT_TRUE(context->contextsByTabletID().empty());
    EXPECT_TRUE(driver->liveContexts().empty());
    EXPECT_FALSE(context->isDriverEngaged());
}

struct VersionCase {
    std::vector<uint8_t> bytes;
    std::optional<int> major;
    const char* text;
};

TEST(DriverVersion, ReadFromTheLowOrTheHighBytes) {
    const VersionCase cases[] = {
        {{6, 25, 0, 0}, 6, "6.2.5"}, {{0, 0, 25, 6}, 6, "6.2.5"},      {{5, 0, 0, 0}, 5, "5.0.0"},
        {{4, 99, 0, 0}, 4, "4.9.9"}, {{6, 255, 0, 0, 7}, 6, "6.25.5"}, {{}, std::nullopt, ""},
        {{6, 25}, std::nullopt, ""}, {{6, 25, 0}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto version = parseDriverVersion(c.bytes);
        ASSERT_EQ(version.has_value(), c.major.has_value()) << c.text;
        if (!version) continue;
        EXPECT_EQ(version->major, *c.major);
        EXPECT_EQ(version->text, c.text);
    }
}

struct AvailabilityCase {
    std::optional<std::vector<uint8_t>> bytes;
    bool usable;
    const char* logged;  // empty: nothing logged
};

TEST_F(WacomContextTest, OnlyADriverOfVersionFiveOrLaterIsUsed) {
    const AvailabilityCase cases[] = {
        {std::vector<uint8_t>{6, 25, 0, 0}, true, "+++ Using Tablet Driver Version: 6.2.5 +++"},
        {std::vector<uint8_t>{5, 0, 0, 0}, true, "+++ Using Tablet Driver Version: 5.0.0 +++"},
        {std::vector<uint8_t>{4, 99, 0, 0}, false, "No tablet drivers present"},
        {std::vector<uint8_t>{6, 25}, false, "No tablet drivers present"},
        {std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        foundation::LogCapture log;
        auto context = start({.version = c.bytes, .tablets = {plainTablet()}});
        EXPECT_EQ(context != nullptr, c.usable) << c.logged;
        EXPECT_EQ(log.lines(),
                  std::string(c.logged).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
        if (!c.usable) {
            EXPECT_TRUE(driver->eventsContaining("crel").empty());
        }
    }
}

struct CommandLineCase {
    std::vector<std::string> arguments;
    std::optional<std::string> url;
    int32_t mode;
    bool engaged;
    int32_t keyCode;
    uint64_t modifierFlags;
};

TEST_F(WacomContextTest, TheCommandLineIsReadAsDefaults) {
    const CommandLineCase cases[] = {
        {{}, "osc.udp://localhost:8000/", 0, true, 0, 0},
        {{"-TargetURL", "osc.udp://127.0.0.1:9123/", "-MouseLockMode", "0"},
         "osc.udp://127.0.0.1:9123/",
         0,
         true,
         0,
         0},
        {{"-TargetURL", "osc.udp://127.0.0.1:9123", "-MouseLockMode", "1"},
         "osc.udp://127.0.0.1:9123/",
         1,
         false,
         0,
         0},
        {{"-MouseLockMode", "2", "-KeyCode", "96", "-ModifierFlags", "1179648"},
         "osc.udp://localhost:8000/",
         2,
         false,
         96,
         0x120000},
        // The hot key belongs to mode 2 only.
        {{"-MouseLockMode", "1", "-KeyCode", "96", "-ModifierFlags", "1179648"},
         "osc.udp://localhost:8000/",
         1,
         false,
         0,
         0},
        {{"-MouseLockMode", "lock"}, "osc.udp://localhost:8000/", 0, true, 0, 0},
        {{"-MouseLockMode", "99999999999"}, "osc.udp://localhost:8000/", 2147483647, false, 0, 0},
        // An address liblo cannot read: the daemon runs, and sends nothing.
        {{"-TargetURL", "no address"}, std::nullopt, 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        auto context = start({.tablets = {plainTablet()}}, c.arguments);
        ASSERT_TRUE(context);
        SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments.back());
        EXPECT_EQ(context->addressURL(), c.url);
        EXPECT_EQ(context->mouseLockMode(), c.mode);
        EXPECT_EQ(context->isDriverEngaged(), c.engaged);
        EXPECT_EQ(context->isDriverForcedEngaged(), c.engaged);
        EXPECT_EQ(context->contextsByTabletID().size(), c.engaged ? 1u : 0u);
        EXPECT_EQ(context->hotKeyCode(), c.keyCode);
        EXPECT_EQ(context->hotKeyModifierFlags(), c.modifierFlags);
    }
}

}  // namespace
