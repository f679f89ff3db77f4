// Undo and redo of edits that take contexts out of the mapping or put them back, with input
// arriving in between: every message still reaches the mapping's one context for its address.

#include "core/support/ManagerTestSupport.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using firing::Float;
using firing::String;
using managertest::Firing;
using managertest::ManagerFixture;
using managertest::packet;
using managertest::ProbeEventSource;
using managertest::Sender;

namespace {

constexpr const char* kAddress = "/fader";

class UndoRoutingTest : public ManagerFixture {
protected:
    // A context with an output of its own, as a document brings it.
    QRBContextPtr addContext(const std::string& address, const std::shared_ptr<std::vector<Firing>>& log,
                             QRBPresetPtr preset = nullptr) {
        auto context = QRBContext::create(address, manager);
        context->setEventSource(std::make_shared<ProbeEventSource>(log));
        (preset ? preset : currentPreset())->addObject(context);
        return context;
    }
    // One step for the user, as a menu command makes it.
    void step(const std::function<void()>& edit) {
        undo->beginUndoGrouping();
        edit();
        undo->endUndoGrouping();
    }
    // Sends one value and waits until some context of the address has it.
    void sendAndWait(Sender& sender, float value) {
        sender.send(packet(kAddress, {Float(value)}));
        ASSERT_TRUE(runUntil([&] {
            auto context = manager->contextWithName(kAddress);
            return context && context->inputArgValue()->doubleValue() == static_cast<double>(value);
        }));
    }
    size_t contextsNamed(const std::string& address) const {
        size_t count = 0;
        for (const auto& context : currentPreset()->objects())
            if (context->name() == address) ++count;
        return count;
    }

    std::shared_ptr<foundation::UndoManager> undo = std::make_shared<foundation::UndoManager>();
    std::shared_ptr<std::vector<Firing>> original = std::make_shared<std::vector<Firing>>();
    std::shared_ptr<std::vector<Firing>> other = std::make_shared<std::vector<Firing>>();
};

// An edit that takes the original /fader out of routing. After it, input reaches a context the
// edit brings (whose output logs to `other`), or one learned from that input.
class UndoOfRemovingEditTest;
struct RemovingEdit {
    const char* name;
    std::function<void(UndoOfRemovingEditTest&, const QRBContextPtr& original)> edit;
};

class UndoOfRemovingEditTest : public UndoRoutingTest, public ::testing::WithParamInterface<RemovingEdit> {
public:
    // For the edits of the table.
    QRBContextPtr newContext(QRBPresetPtr preset = nullptr) { return addContext(kAddress, other, std::move(preset)); }
    QRBContextPtr unlistedContext() {
        auto context = QRBContext::create(kAddress, manager);
        context->setEventSource(std::make_shared<ProbeEventSource>(other));
        return context;
    }
    QRBPresetManager& presets() { return *manager->presetManager(); }
    QRBPresetPtr newPreset(const std::string& name) {
        auto preset = std::make_shared<QRBPreset>();
        preset->setName(name);
        return preset;
    }
    QRBManagerPtr& theManager() { return manager; }
};

const RemovingEdit kRemovingEdits[] = {
    {"Delete", [](UndoOfRemovingEditTest&, const QRBContextPtr& fader) { fader->invalidate(); }},
    // A pasted context replaces the one of its address.
    {"Paste",
     [](UndoOfRemovingEditTest& test, const QRBContextPtr& fader) {
         auto pasted = test.unlistedContext();
         fader->invalidate();
         test.presets().currentPreset()->addObject(pasted);
     }},
    {"MappingSwitch",
     [](UndoOfRemovingEditTest& test, const QRBContextPtr&) {
         auto second = test.newPreset("Second");
         test.presets().addPresetsObject(second);
         test.presets().setCurrentPreset(second);
     }},
    {"MappingImport",
     [](UndoOfRemovingEditTest& test, const QRBContextPtr&) {
         auto imported = test.newPreset("Imported");
         test.newContext(imported);
         test.presets().importPreset(imported, test.theManager(), test.theManager(), "other.qrb3");
         test.presets().setCurrentPreset(imported);
     }},
};

TEST_P(UndoOfRemovingEditTest, InputBetweenTheEditAndItsUndoOrRedoStillReachesTheMappingsContext) {
    QRBContextPtr fader = addContext(kAddress, original);
    // Edits from here on are a person's.
    manager->setUndoManager(undo);
    ASSERT_TRUE(manager->start());
    Sender sender(LO_UDP, port);
    sendAndWait(sender, 0.1f);
    ASSERT_EQ(original->size(), 1u);

    step([&] {
        GetParam().edit(*this, fader);
        // What the window does after each such command.
        manager->registerAllMethods();
    });
    sendAndWait(sender, 0.5f);
    EXPECT_EQ(original->size(), 1u);
    EXPECT_NE(manager->contextWithName(kAddress), fader);

    undo->undo();
    EXPECT_EQ(manager->contextWithName(kAddress), fader);
    EXPECT_EQ(contextsNamed(kAddress), 1u);
    sendAndWait(sender, 0.25f);
    ASSERT_EQ(original->size(), 2u);
    EXPECT_DOUBLE_EQ(original->back().value, 0.25);

    // Redo makes it as after the edit; what input made meanwhile comes back with it.
    undo->redo();
    QRBContextPtr after = manager->contextWithName(kAddress);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, fader);
    EXPECT_EQ(contextsNamed(kAddress), 1u);
    sendAndWait(sender, 0.75f);
    EXPECT_EQ(original->size(), 2u);
    EXPECT_EQ(manager->contextWithName(kAddress), after);

    undo->undo();
    EXPECT_EQ(contextsNamed(kAddress), 1u);
    sendAndWait(sender, 0.125f);
    ASSERT_EQ(original->size(), 3u);
    EXPECT_DOUBLE_EQ(original->back().value, 0.125);
}

INSTANTIATE_TEST_SUITE_P(Edits, UndoOfRemovingEditTest, ::testing::ValuesIn(kRemovingEdits),
                         [](const ::testing::TestParamInfo<RemovingEdit>& info) { return info.param.name; });

}  // namespace

namespace {

// After the undo of a delete of thousands of contexts, the table is made again beside the one in
// use, a slice a turn of the loop: messages arriving between the slices are routed, each once,
// and once the new table is in place every context put back takes its own.
TEST_F(UndoRoutingTest, AfterTheUndoOfALargeDeleteTheTableIsMadeAgainASliceATurnWhileInputIsRouted) {
    constexpr size_t kCount = 6 * QRBManager::kContextsPerRegistrationSlice;
    QRBContextPtr fader = addContext(kAddress, original);
    std::vector<QRBContextPtr> deleted;
    for (size_t i = 0; i < kCount; ++i) deleted.push_back(addContext("/row/" + std::to_string(i), other));
    manager->setUndoManager(undo);
    ASSERT_TRUE(manager->start());
    Sender sender(LO_UDP, port);
    step([&] {
        for (const QRBContextPtr& row : deleted) row->invalidate();
        manager->registerAllMethods();
    });
    EXPECT_FALSE(manager->isRegisteringMethodsInSlices()) << "asked for at once, the table is made at once";

    undo->undo();
    ASSERT_EQ(currentPreset()->countOfObjects(), kCount + 1);
    ASSERT_TRUE(runUntil([&] { return manager->isRegisteringMethodsInSlices(); }));
    // One message at a time, each routed before the next goes, while the rebuild goes on.
    size_t routedMeanwhile = 0;
    while (manager->isRegisteringMethodsInSlices()) {
        const float value = static_cast<float>(routedMeanwhile + 1);
        sendAndWait(sender, value);
        ++routedMeanwhile;
        ASSERT_EQ(original->size(), routedMeanwhile) << "a message was routed twice, or not at all";
        ASSERT_LT(routedMeanwhile, kCount) << "the rebuild never ended";
    }
    EXPECT_GE(routedMeanwhile, 2u) << "the table was made in one turn";

    // The new table: the fader's context and a row put back each take their messages.
    sendAndWait(sender, 0.5f);
    EXPECT_EQ(original->size(), routedMeanwhile + 1);
    const size_t before = other->size();
    sender.send(packet("/row/7", {Float(0.25)}));
    ASSERT_TRUE(runUntil([&] { return other->size() == before + 1; }));
    EXPECT_EQ(other->back().address, "/row/7");
    EXPECT_EQ(manager->contextWithName("/row/7"), deleted[7]);
    EXPECT_EQ(manager->contextWithName(kAddress), fader);
    EXPECT_EQ(currentPreset()->countOfObjects(), kCount + 1) << "input made no context meanwhile";
}

TEST_F(UndoRoutingTest, UndoOfDemuxTakesTheChildrenInputMadeMeanwhileAndRedoBringsThemBack) {
    QRBContextPtr d = addContext("/d", original);
    manager->setUndoManager(undo);
    ASSERT_TRUE(manager->start());
    Sender sender(LO_UDP, port);
    auto childHas = [&](double value) {
        auto child = d->contextWithName("left");
        return child && child->inputArgValue()->doubleValue() == value;
    };

    step([&] { d->demux(); });
    sender.send(packet("/d", {String("left"), Float(0.5)}));
    ASSERT_TRUE(runUntil([&] { return childHas(0.5); }));
    EXPECT_EQ(original->size(), 1u);  // the child took the context's output

    undo->undo();
    EXPECT_EQ(d->demuxRank(), -1);
    EXPECT_TRUE(d->actions().empty());
    sender.send(packet("/d", {Float(0.25)}));
    ASSERT_TRUE(runUntil([&] { return original->size() == 2u; }));
    EXPECT_DOUBLE_EQ(original->back().value, 0.25);

    undo->redo();
    ASSERT_EQ(d->subContexts().size(), 1u);
    sender.send(packet("/d", {String("left"), Float(0.75)}));
    ASSERT_TRUE(runUntil([&] { return childHas(0.75); }));
    EXPECT_EQ(original->size(), 3u);
    EXPECT_EQ(d->actions().size(), 1u);
}

}  // namespace
