// The key combination output on the in-process desktop: its text and name, the undo of its
// settings, what a mapping's values post (modifiers with the key, the repeat after twice the
// key-repeat delay on a virtual clock, the extra Super release after Super-Tab, the pauses left
// to the poster after a release), and the document's list of combinations: its menu proposals,
// its undo and the merger between documents.

#include "KeyPostingFixture.h"
#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "controllers/SRKeyCodeTransformer.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBEventSourceMerger.h"
#include "core/mapping/QRBTrigger.h"
#include "core/support/FiringTestSupport.h"
#include "core/support/ManagerTestSupport.h"
#include "foundation/UndoManager.h"
#include "platform/desktop/FakeEventPoster.h"
#include "platform/desktop/FakeKeyboard.h"

#include <gtest/gtest.h>

#include "foundation/Log.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::FakeEventPoster;

constexpr uint64_t kCommand = devices::kCommandKeyFlag;
constexpr uint64_t kShift = devices::kShiftKeyFlag;
constexpr uint64_t kControl = devices::kControlKeyFlag;
constexpr uint16_t kTab = QRBKeyComboEventSource::kTabKeyCode;
constexpr uint16_t kSuper = QRBKeyComboEventSource::kCommandKeyCode;

// A posted key as the tests compare it.
struct Key {
    uint16_t code;
    uint64_t flags;
    bool down;
    std::optional<std::string> application;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << k.code << " flags " << std::hex << k.flags << std::dec << (k.down ? " down" : " up")
              << (k.application ? " to " + *k.application : "");
}

Key down(uint16_t code, uint64_t flags, std::optional<std::string> app = std::nullopt) {
    return {code, flags, true, std::move(app)};
}
Key up(uint16_t code, uint64_t flags, std::optional<std::string> app = std::nullopt) {
    return {code, flags, false, std::move(app)};
}

QRBKeyComboEventSourcePtr combo(uint16_t code, uint64_t flags, std::optional<std::string> app = std::nullopt) {
    auto c = std::make_shared<QRBKeyComboEventSource>();
    c->setKeyCombo({flags, code});
    c->setTargetApp(std::move(app));
    return c;
}

class KeyComboOutputTest : public keytest::KeyPostingFixture {
protected:
    void TearDown() override {
        QRBKeyComboEventSource::setNameWidthFunction({});
        KeyPostingFixture::TearDown();
    }

    std::vector<Key> takeKeys() {
        std::vector<Key> keys;
        for (const auto& k : poster->keys())
            keys.push_back({k.event.keyCode, k.event.flags, k.event.down, k.application});
        poster->clear();
        return keys;
    }
};

TEST_F(KeyComboOutputTest, TextAndName) {
    QRBKeyComboEventSource fresh;
    EXPECT_EQ(fresh.keyCombo().code, 1024);
    EXPECT_EQ(fresh.keyComboString(), "");
    EXPECT_FALSE(fresh.name());

    const std::string commandA = "Super+" + keyCodeDisplayString(0).value();
    EXPECT_EQ(commandA, "Super+A");
    auto c = combo(0, kCommand);
    EXPECT_EQ(c->keyComboString(), commandA);
    EXPECT_EQ(c->name(), commandA + " \t");

    // The memo lines up in a column 56 points from the start: a narrower text gets a second tab.
    double width = 0;
    std::string measured;
    QRBKeyComboEventSource::setNameWidthFunction([&](const std::string& text) {
        measured = text;
        return width;
    });
    const struct {
        double width;
        std::optional<std::string> memo;
        std::optional<std::string> app;
        std::string name;
    } cases[] = {
        {55.9, "copy", std::nullopt, commandA + " \t\tcopy"},
        {56.0, "copy", std::nullopt, commandA + " \tcopy"},
        {10, std::string(), std::nullopt, commandA + " \t"},
        {10, "copy", "Synth", commandA + " \t\tcopy \u279B Synth"},
        {10, std::nullopt, "Synth", commandA + " \t \u279B Synth"},
        // An empty application is none.
        {10, std::nullopt, std::string(), commandA + " \t"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        width = k.width;
        c->setMemo(k.memo);
        c->setTargetApp(k.app);
        c->setName(c->makeName());
        EXPECT_EQ(c->name(), k.name);
        if (k.memo && !k.memo->empty()) {
            EXPECT_EQ(measured, commandA + " \t");
        }
    }

    // Without the interface's measure, a fixed width per character (not per byte).
    QRBKeyComboEventSource::setNameWidthFunction({});
    EXPECT_DOUBLE_EQ(QRBKeyComboEventSource::nameWidth("\u2318\u21E7A"), 3 * 7.0);
}

TEST_F(KeyComboOutputTest, SettersAreUndoableAndEqualValuesRegisterNothing) {
    auto undo = std::make_shared<foundation::UndoManager>();
    auto c = combo(0, kCommand, "Synth");
    c->setMemo(std::string("copy"));
    c->setUndoManager(undo);
    const auto name = c->name();

    c->setKeyCombo({kCommand, 0});
    c->setMemo(std::string("copy"));
    c->setTargetApp(std::string("Synth"));
    undo->closeEventGroup();
    EXPECT_FALSE(undo->canUndo()) << "nothing changed";

    c->setKeyCombo({kCommand | kShift, 1});
    c->setMemo(std::string("save"));
    c->setTargetApp(std::nullopt);
    undo->closeEventGroup();
    EXPECT_NE(c->name(), name);
    undo->undo();
    EXPECT_EQ(c->keyCombo(), (detail::KeyCombo{kCommand, 0}));
    EXPECT_EQ(c->memo(), "copy");
    EXPECT_EQ(c->targetApp(), "Synth");
    EXPECT_EQ(c->name(), name);
}

TEST_F(KeyComboOutputTest, CopyKeepsEverythingButTheUndoManager) {
    auto c = combo(3, kControl, "Synth");
    c->setMemo(std::string("find"));
    c->setUndoManager(std::make_shared<foundation::UndoManager>());
    auto copy = c->copy();
    EXPECT_NE(copy, c);
    EXPECT_TRUE(copy->isEqualToEventSource(*c));
    EXPECT_EQ(copy->memo(), "find");
    EXPECT_EQ(copy->name(), c->name());
    EXPECT_EQ(copy->undoManager(), nullptr);
}

TEST_F(KeyComboOutputTest, PressRepeatAndRelease) {
    firing::VirtualMainLoop loop;
    poster->setKeyRepeat(0.5, 0.03);
    auto source = combo(17, kControl | kShift);
    auto context = mapping("/pad", source);
    context->fire(f(1).get());
    const uint64_t flags = kControl | kShift;
    EXPECT_EQ(takeKeys(), (std::vector<Key>{down(17, flags)}));
    EXPECT_EQ(context->trigger()->mode(), QRBTrigger::kEither);
    EXPECT_DOUBLE_EQ(context->trigger()->retriggerThreshold(), 1.0) << "twice the key-repeat delay";

    loop.advanceInSteps(0.99, 0.01);
    EXPECT_TRUE(takeKeys().empty()) << "no repeat before twice the delay";
    loop.advanceInSteps(0.02, 0.01);
    EXPECT_EQ(takeKeys(), (std::vector<Key>{up(17, flags), down(17, flags)}));
    loop.advanceInSteps(0.09, 0.01);
    EXPECT_EQ(takeKeys().size(), 6u) << "three repeats at the interval";

    context->fire(f(0).get());
    EXPECT_EQ(takeKeys(), (std::vector<Key>{up(17, flags)}));
    EXPECT_FALSE(context->userInfo_triggerState());
    loop.advanceInSteps(2, 0.05);
    EXPECT_TRUE(takeKeys().empty()) << "no repeat after the release";
}

TEST_F(KeyComboOutputTest, AcceptResultsAndReset) {
    auto source = combo(1, kCommand);
    auto context = mapping("/pad", source);
    context->fire(f(0).get());  // a float input, below the threshold: nothing
    context->setArgValue(*f(1));
    EXPECT_EQ(source->acceptAction(*context), QRBAcceptResult::Done);
    context->setArgValue(*f(0));
    EXPECT_EQ(source->acceptAction(*context), QRBAcceptResult::Nothing);
    EXPECT_EQ(source->acceptAction(*context), QRBAcceptResult::Nothing);
    EXPECT_EQ(takeKeys(), (std::vector<Key>{down(1, kCommand), up(1, kCommand)}));

    // A reset releases what is held, once.
    context->fire(f(1).get());
    source->reset(*context);
    source->reset(*context);
    EXPECT_EQ(takeKeys(), (std::vector<Key>{down(1, kCommand), up(1, kCommand)}));
}

TEST_F(KeyComboOutputTest, SuperTabReleasesSuperAtTheSession) {
    firing::VirtualMainLoop loop;
    poster->setKeyRepeat(0.25, 0.1);
    poster->setRunningApplications({"Synth"});
    const struct {
        const char* what;
        QRBKeyComboEventSourcePtr output;
        std::vector<Key> keys;
    } cases[] = {
        {"Super-Tab",
         combo(kTab, kCommand),
         {down(kTab, kCommand), up(kTab, kCommand), down(kTab, kCommand), up(kTab, kCommand), up(kSuper, 0)}},
        {"Super-Tab to an application: the extra release still goes to the session",
         combo(kTab, kCommand | kShift, "Synth"),
         {down(kTab, kCommand | kShift, "Synth"), up(kTab, kCommand | kShift, "Synth"),
          down(kTab, kCommand | kShift, "Synth"), up(kTab, kCommand | kShift, "Synth"), up(kSuper, 0)}},
        {"Control-Tab",
         combo(kTab, kControl),
         {down(kTab, kControl), up(kTab, kControl), down(kTab, kControl), up(kTab, kControl)}},
        {"Super-A", combo(0, kCommand), {down(0, kCommand), up(0, kCommand), down(0, kCommand), up(0, kCommand)}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto context = mapping("/pad" + std::to_string(n++), c.output);
        context->fire(f(1).get());
        loop.advanceInSteps(0.55, 0.01);  // one repeat, after 0.5 s
        context->fire(f(0).get());
        EXPECT_EQ(takeKeys(), c.keys);
    }
}

// A posted key with the pause the poster is to keep after it.
struct PausedKey {
    uint16_t code;
    bool down;
    bool repeat;
    std::chrono::microseconds pause;
    bool operator==(const PausedKey&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PausedKey& k) {
    return os << k.code << (k.down ? " down" : " up") << (k.repeat ? " (repeat)" : "") << ", then " << k.pause.count()
              << " us";
}

// After the up of a repeat and after a release, the desktop is left alone for 100 us, so that the
// receiver sees the key up before it goes down again; after Super-Tab's release the pause follows
// the extra Super release, the last event. The pause travels with the event to the poster, which
// keeps it; the output itself waits for nothing.
TEST_F(KeyComboOutputTest, ReleasesCarryThePauseThatMustFollowThem) {
    constexpr std::chrono::microseconds kPause{100}, kNone{0};
    auto shortcut = combo(17, kControl | kShift);
    auto held = mapping("/held", shortcut);
    auto superTab = mapping("/tab", combo(kTab, kCommand));
    const struct {
        const char* what;
        std::function<void()> fire;
        std::vector<PausedKey> keys;
    } steps[] = {
        {"a press", [&] { held->fire(f(1).get()); }, {{17, true, false, kNone}}},
        {"a repeat while held",
         [&] { shortcut->acceptAction(*held); },
         {{17, false, true, kPause}, {17, true, true, kNone}}},
        {"the release", [&] { held->fire(f(0).get()); }, {{17, false, false, kPause}}},
        {"Super-Tab's press", [&] { superTab->fire(f(1).get()); }, {{kTab, true, false, kNone}}},
        {"Super-Tab's release",
         [&] { superTab->fire(f(0).get()); },
         {{kTab, false, false, kNone}, {kSuper, false, false, kPause}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.fire();
        std::vector<PausedKey> keys;
        for (const auto& k : poster->keys())
            keys.push_back({k.event.keyCode, k.event.down, k.event.repeat, k.event.pauseAfter});
        poster->clear();
        EXPECT_EQ(keys, step.keys);
    }
}

TEST_F(KeyComboOutputTest, TheOutputsApplicationComesBeforeTheDocumentsDefault) {
    poster->setRunningApplications({"Synth", "Mixer"});
    const auto& keys = manager->keyEventManager();
    keys->setTargetAppName(std::string("Mixer"));
    auto own = mapping("/own", combo(1, kCommand, "Synth"));
    auto empty = mapping("/empty", combo(2, kCommand, std::string()));
    own->fire(f(1).get());
    empty->fire(f(1).get());
    EXPECT_EQ(takeKeys(), (std::vector<Key>{down(1, kCommand, "Synth"), down(2, kCommand, "Mixer")}));
    // An application that does not run gets nothing, and the output still counts as done.
    auto absent = combo(3, kCommand, "Gone");
    auto context = mapping("/gone", absent);
    context->fire(f(0).get());
    context->setArgValue(*f(1));
    EXPECT_EQ(absent->acceptAction(*context), QRBAcceptResult::Done);
    EXPECT_TRUE(takeKeys().empty());
}

// An application name is the document's text: the line about an application that does not run
// quotes it, so that a name with a line break writes no line of its own.
TEST_F(KeyComboOutputTest, AnApplicationNameInTheLogIsQuoted) {
    foundation::LogCapture log;
    auto forged = mapping("/forged", combo(3, kCommand, "evil\nFAKE: line"));
    forged->fire(f(1).get());
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.lines()[0], "Keys for the application \"evil\\nFAKE: line\" are dropped: it is not running");
}

TEST_F(KeyComboOutputTest, ProposalsAreTheDocumentsListInItsOrder) {
    auto context = mapping("/pad", combo(0, kCommand));
    const auto& cls = QRBKeyComboEventSource::staticClass();
    const foundation::Value empty = cls.proposedEventSourcesCollectionForAction(context.get());
    const foundation::Dictionary* dictionary = empty.dictionaryValue();
    ASSERT_NE(dictionary, nullptr) << empty.debugDescription();
    ASSERT_EQ(dictionary->size(), 1u);
    EXPECT_EQ(dictionary->begin()->first, "No User Defined Key Combo");
    ASSERT_NE(dictionary->begin()->second.arrayValue(), nullptr);
    EXPECT_TRUE(dictionary->begin()->second.arrayValue()->empty());

    // Ordered by the combination's text unless the document says otherwise.
    const auto& keys = manager->keyEventManager();
    auto b = combo(11, 0), a = combo(0, 0), none = std::make_shared<QRBKeyComboEventSource>();
    keys->insertObject(b, 0);
    keys->insertObject(a, 1);
    keys->insertObject(none, 2);
    auto proposed = [&] {
        std::vector<QRBEventSourcePtr> list;
        const foundation::Value value = cls.proposedEventSourcesCollectionForAction(context.get());
        for (const auto& entry : *value.arrayValue()) list.push_back(entry.object<QRBEventSource>());
        return list;
    };
    EXPECT_EQ(proposed(), (std::vector<QRBEventSourcePtr>{none, a, b}));
    keys->setKeyCombosSortDescriptors({foundation::SortDescriptor::create("keyComboString", false)});
    EXPECT_EQ(proposed(), (std::vector<QRBEventSourcePtr>{b, a, none}));
}

TEST_F(KeyComboOutputTest, ListEditsUndoAtTheirIndexAndTheMergerKeepsOneEqualOutput) {
    auto undo = std::make_shared<foundation::UndoManager>();
    manager->setUndoManager(undo);
    const auto& keys = manager->keyEventManager();
    auto first = combo(0, kCommand), second = combo(1, kCommand), third = combo(2, kCommand);
    for (const auto& c : {first, second, third}) keys->insertObject(c, keys->countOfKeyCombos());
    undo->closeEventGroup();
    keys->removeObjectFromKeyCombosAtIndex(1);
    undo->closeEventGroup();
    undo->undo();
    EXPECT_EQ(keys->keyCombos(), (std::vector<QRBKeyComboEventSourcePtr>{first, second, third}));
    EXPECT_EQ(second->undoManager(), undo);
    keys->insertObject(combo(3, 0), 1);
    undo->closeEventGroup();
    undo->undo();
    EXPECT_EQ(keys->keyCombos(), (std::vector<QRBKeyComboEventSourcePtr>{first, second, third}));

    // Carried into another document: an equal combination there is reused, a new one joins its
    // list once.
    auto other = QRBManager::create();
    auto othersOwn = combo(1, kCommand);
    other->keyEventManager()->insertObject(othersOwn, 0);
    EXPECT_EQ(second->merger()->mergeFromOSCManager(manager, other), othersOwn);
    EXPECT_EQ(first->merger()->mergeFromOSCManager(manager, other), first);
    EXPECT_EQ(combo(0, kCommand)->merger()->mergeFromOSCManager(manager, other), first);
    EXPECT_EQ(other->keyEventManager()->keyCombos(), (std::vector<QRBKeyComboEventSourcePtr>{othersOwn, first}));
    other->close();
}

TEST_F(KeyComboOutputTest, OlderDocumentsCombinationsJoinTheList) {
    const auto& keys = manager->keyEventManager();
    auto undo = std::make_shared<foundation::UndoManager>();
    keys->setUndoManager(undo);
    keys->fixKeyCombos(foundation::Value());
    EXPECT_EQ(keys->countOfKeyCombos(), 0u);
    auto older = combo(5, kShift);
    keys->fixKeyCombos(foundation::Value(foundation::Array{foundation::Value(QRBEventSourcePtr(older)),
                                                           foundation::Value(std::string("not an output"))}));
    EXPECT_EQ(keys->keyCombos(), std::vector<QRBKeyComboEventSourcePtr>{older});
    EXPECT_EQ(older->undoManager(), undo);
}

}  // namespace
