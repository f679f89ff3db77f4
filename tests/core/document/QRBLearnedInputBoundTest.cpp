// What received messages may make of one document: past its bounds (argument actions, contexts,
// bytes) a message that would add to it is refused whole with a line in the log, summarised under
// a flood, while the addresses it already learned go on routing; deleting messages makes room.

#include "core/support/ManagerTestSupport.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBMessageEndpoint.h"
#include "core/osc/QRBOSCMessage.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using managertest::ManagerFixture;

namespace {

class LearnedInputBoundTest : public ManagerFixture {
protected:
    // The log's flood window runs on a clock that stands still, so that a slow machine's flood
    // still falls in one window.
    void SetUp() override {
        ManagerFixture::SetUp();
        foundation::setLogClock(logClock);
    }
    void TearDown() override {
        foundation::setLogClock(nullptr);
        ManagerFixture::TearDown();
    }
    void receive(const std::string& path, size_t arguments, const std::string& label = {}) {
        std::vector<QRBArgPtr> args;
        if (!label.empty()) args.push_back(QRBArg::argWithStringValue(label));
        for (size_t i = 0; i < arguments; ++i) args.push_back(QRBArg::argWithFloatValue(0.25f));
        auto message = QRBOSCMessage::OSCMessageWithPath(path, args);
        // What the catch-all does for a new address, and a context's entry for a known one.
        if (auto context = manager->contextWithName(path))
            context->receive(message, QRBMessageEndpoint::appEndpoint(), foundation::Date::now());
        else
            manager->receive(message, QRBMessageEndpoint::appEndpoint(), foundation::Date::now());
    }
    // Takes every context but `keep` out of the mapping.
    void removeAllBut(const std::string& keep) {
        const std::vector<QRBContextPtr> contexts = currentPreset()->objects();
        for (auto at = contexts.rbegin(); at != contexts.rend(); ++at)
            if ((*at)->name() != keep) currentPreset()->removeObject(*at);
        manager->learnedInputBudget().invalidate();
    }
    size_t refusals(const foundation::LogCapture& log) const {
        size_t lines = 0;
        for (const std::string& line : log.lines())
            if (line.rfind("Refused a message to ", 0) == 0 &&
                line.find("the most received messages add to") != std::string::npos)
                ++lines;
        return lines;
    }
    std::shared_ptr<foundation::ManualClock> logClock = std::make_shared<foundation::ManualClock>();
};

TEST_F(LearnedInputBoundTest, ADocumentGrowsFromInputOnlyUpToItsBounds) {
    ASSERT_TRUE(manager->start());
    using Budget = QRBLearnedInputBudget;
    struct Case {
        const char* name;
        std::string address;   // of each new message, numbered
        size_t arguments;      // floats each
        const char* exceeded;  // what the bound is
    };
    // Wide messages meet the argument actions' bound; long addresses (each kept several times) the
    // bytes' long before either count.
    const std::vector<Case> cases = {
        {"wide messages", "/wide/", QRBContext::kMaxArgumentActionsPerMessage, "arguments"},
        {"long addresses", "/" + std::string(60000, 'a') + "/", 1, "bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logClock->advance(foundation::kLogSummaryWindow);
        removeAllBut("/known");
        receive("/known", 1);
        foundation::LogCapture log;
        size_t learned = 0;
        // A bounded flood: far more than the bounds admit.
        for (size_t n = 0; n < 2000 && refusals(log) == 0; ++n) {
            receive(c.address + std::to_string(n), c.arguments);
            if (manager->contextWithName(c.address + std::to_string(n))) ++learned;
        }
        ASSERT_EQ(refusals(log), 1u) << "the flood was never refused";
        Budget& budget = manager->learnedInputBudget();
        EXPECT_LE(budget.argumentActions(), Budget::kMaxArgumentActions);
        EXPECT_LE(budget.bytes(), Budget::kMaxBytes);
        EXPECT_GT(learned, 0u);
        if (std::string(c.exceeded) == "arguments") {
            EXPECT_GT(budget.argumentActions() + c.arguments, Budget::kMaxArgumentActions);
        } else
            EXPECT_GT(budget.bytes() + Budget::bytesFor(c.address.size() + 5, 1, 0), Budget::kMaxBytes);

        // Further refusals within the second are counted, not written.
        const size_t contexts = currentPreset()->countOfObjects();
        for (size_t n = 0; n < 200; ++n) receive(c.address + "late/" + std::to_string(n), c.arguments);
        EXPECT_EQ(currentPreset()->countOfObjects(), contexts);
        EXPECT_EQ(refusals(log), 1u);

        // The known address routes on; a message that would give it as many arguments as the
        // refused ones is refused too.
        receive("/known", 1);
        EXPECT_EQ(manager->contextWithName("/known")->lastReceivedMessage()->arguments().size(), 1u);
        receive("/known", QRBContext::kMaxArgumentActionsPerMessage);
        if (std::string(c.exceeded) == "arguments") {
            EXPECT_TRUE(manager->contextWithName("/known")->actions().empty());
        }

        // Deleting what the flood made makes room again.
        removeAllBut("/known");
        receive("/after", 2);
        ASSERT_NE(manager->contextWithName("/after"), nullptr);
        EXPECT_EQ(manager->contextWithName("/after")->actions().size(), 2u);
    }
}

// Child contexts of a demultiplexed message are what input makes too.
TEST_F(LearnedInputBoundTest, DemultiplexedChildrenCountAgainstTheBound) {
    ASSERT_TRUE(manager->start());
    receive("/demux", 1, "first");
    QRBContextPtr demux = manager->contextWithName("/demux");
    ASSERT_NE(demux, nullptr);
    demux->setDemuxRank(0);
    foundation::LogCapture log;
    // Labels of 60,000 bytes: each child holds one.
    size_t children = 0;
    for (size_t n = 0; n < 2000 && refusals(log) == 0; ++n) {
        receive("/demux", 1, std::to_string(n) + std::string(60000, 'x'));
        children = demux->subContexts().size();
    }
    EXPECT_EQ(refusals(log), 1u);
    EXPECT_GT(children, 0u);
    EXPECT_LE(manager->learnedInputBudget().bytes(), QRBLearnedInputBudget::kMaxBytes);
    receive("/demux", 1, "more" + std::string(60000, 'x'));
    EXPECT_EQ(demux->subContexts().size(), children);
}

}  // namespace
