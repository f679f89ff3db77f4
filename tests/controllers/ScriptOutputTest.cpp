// The script output: shell scripts that write files prove what ran, how often and with which
// text; the check of the text, its failures and what is kept after them; one run at a time per
// output; the run loop routing while a script sleeps; the document's list in the menus.

#include "controllers/QRBScriptEventSource.h"
#include "controllers/QRBScriptManager.h"
#include "core/mapping/QRBEventSourceMerging.h"
#include "core/mapping/QRBTrigger.h"
#include "core/support/ManagerTestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// A shell word for a path of the test's temporary folder (no quotes in it).
std::string quoted(const std::string& path) { return "'" + path + "'"; }

class ScriptOutputTest : public managertest::ManagerFixture {
protected:
    QRBContextPtr mapping(const std::string& address, const QRBEventSourcePtr& output) {
        auto context = QRBContext::create(address, manager);
        currentPreset()->addObject(context);
        context->setEventSource(output);
        return context;
    }

    std::shared_ptr<QRBScriptEventSource> script(const std::string& text) {
        auto s = std::make_shared<QRBScriptEventSource>();
        s->setScriptSource(text);
        return s;
    }

    // Runs the loop until the output's check and the run it started have ended.
    bool waitForEnd(const QRBScriptEventSource& s) {
        return runUntil([&] { return !s.isChecking() && !s.isRunning(); });
    }

    // Runs the loop until the shell has answered whether the text reads.
    std::optional<bool> check(QRBScriptEventSource& s) {
        std::optional<bool> reads;
        if (!s.compile([&](bool r) { reads = r; })) return false;
        runUntil([&] { return reads.has_value(); });
        return reads;
    }

    // Makes the check's shell a stand-in that reads the text only once `go` exists (10 s at most).
    void slowCheckShell(const std::string& go) {
        const std::string shell = dir.file("slow-sh");
        std::ofstream(shell) << "#!/bin/sh\ni=0\nwhile [ ! -e " << quoted(go)
                             << " ] && [ $i -lt 400 ]; do sleep 0.025; i=$((i+1)); done\nexec /bin/sh \"$@\"\n";
        ASSERT_EQ(chmod(shell.c_str(), 0755), 0);
        QRBScriptEventSource::setCheckShell(shell);
    }
    void TearDown() override {
        QRBScriptEventSource::setCheckShell(QRBScriptEventSource::kShell);
        managertest::ManagerFixture::TearDown();
    }

    static QRBArgPtr f(double v) { return QRBArg::argWithFloatValue(static_cast<float>(v)); }

    testsupport::TempDir dir;
};

TEST_F(ScriptOutputTest, AnUpwardCrossingRunsTheScriptOnce) {
    const std::string out = dir.file("runs");
    auto s = script("echo run >> " + quoted(out));
    auto context = mapping("/pad", s);
    EXPECT_EQ(context->trigger()->mode(), QRBTrigger::kUp);
    for (double v : {1.0, 1.0, 0.8, 0.0}) {
        context->fire(f(v).get());
        ASSERT_TRUE(waitForEnd(*s));
    }
    EXPECT_EQ(contents(out), "run\n");
    context->fire(f(1).get());
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_EQ(contents(out), "run\nrun\n");
}

TEST_F(ScriptOutputTest, TheTextReachesTheShellAsItIs) {
    // Quotes, dollars and semicolons belong to the script: nothing is pasted into a command.
    const std::string out = dir.file("said");
    const std::string text = "x='it'\"'\"'s'; printf '%s|%s|%s\\n' \"$x\" \"$0\" '$1;`id`' > " + quoted(out);
    auto s = script(text);
    auto context = mapping("/pad", s);
    context->fire(f(0).get());
    context->setArgValue(*f(1));
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_EQ(contents(out), "it's|/bin/sh|$1;`id`\n");
}

TEST_F(ScriptOutputTest, FailuresAndWhatIsKeptAfterThem) {
    foundation::LogCapture log;
    auto context = mapping("/pad", std::make_shared<QRBScriptEventSource>());
    context->fire(f(0).get());
    context->setArgValue(*f(1));

    // No text: a failure nobody needs to read about.
    auto empty = std::make_shared<QRBScriptEventSource>();
    EXPECT_EQ(empty->acceptAction(*context), QRBAcceptResult::Failed);
    EXPECT_EQ(empty->acceptAction(*context), QRBAcceptResult::Failed);
    EXPECT_TRUE(log.lines().empty());

    // A text that does not parse is checked again at every firing, so that mending it is enough;
    // the firing does not wait for the answer.
    auto broken = script("if then");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(broken->acceptAction(*context), QRBAcceptResult::Done);
        ASSERT_TRUE(waitForEnd(*broken));
    }
    EXPECT_FALSE(broken->appleScript());
    std::vector<std::string> complaints;
    for (const auto& line : log.lines())
        if (line.find("Error while compiling applescript: ") != std::string::npos) complaints.push_back(line);
    ASSERT_EQ(complaints.size(), 2u) << testing::PrintToString(log.lines());
    EXPECT_NE(complaints[0].find("then"), std::string::npos) << complaints[0];
    const std::string out = dir.file("mended");
    broken->setScriptSource("touch " + quoted(out));
    EXPECT_EQ(broken->acceptAction(*context), QRBAcceptResult::Done);
    ASSERT_TRUE(waitForEnd(*broken));
    EXPECT_TRUE(exists(out));

    // A script that fails while running: the firing answered Done when it started (the run does
    // not block the routing); the end is logged with its status and shows in the run state, which
    // observers hear of. It stays checked.
    log.clear();
    auto failing = script("exit 3");
    failing->setName(std::string("Three"));
    std::vector<QRBScriptEventSource::RunState> heard;
    auto observation = failing->addObserver(QRBScriptEventSource::kRunStateKey, [&](const foundation::KeyValueChange&) {
        heard.push_back(failing->runState());
    });
    EXPECT_EQ(failing->acceptAction(*context), QRBAcceptResult::Done);
    ASSERT_TRUE(waitForEnd(*failing));
    EXPECT_TRUE(log.contains("Error occurred while executing script: \"Three\" ended with exit status 3"))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(heard, (std::vector{QRBScriptEventSource::RunState::Running, QRBScriptEventSource::RunState::Failed}));
    EXPECT_EQ(failing->runFailure(), "exit status 3");
    EXPECT_EQ(broken->runState(), QRBScriptEventSource::RunState::Succeeded);
    EXPECT_EQ(failing->appleScript(), "exit 3");
    // A changed text drops the checked one.
    failing->setScriptSource(std::string("exit 0"));
    EXPECT_FALSE(failing->appleScript());
}

TEST_F(ScriptOutputTest, TheCheckRunsNothing) {
    const std::string out = dir.file("ran");
    auto s = script("touch " + quoted(out));
    EXPECT_EQ(check(*s), true);
    EXPECT_EQ(s->appleScript(), "touch " + quoted(out));
    EXPECT_FALSE(s->isRunning());
    settle(0.1);
    EXPECT_FALSE(exists(out));
}

// One run at a time per output: a firing while the script still runs starts nothing, and the
// first firing after it ended runs it again.
TEST_F(ScriptOutputTest, AFiringWhileTheScriptRunsIsSkipped) {
    foundation::LogCapture log;
    const std::string out = dir.file("starts");
    auto s = script("echo start >> " + quoted(out) + "; sleep 0.5");
    s->setName(std::string("Slow"));
    ASSERT_EQ(check(*s), true);
    auto context = mapping("/pad", s);
    context->fire(f(0).get());
    context->setArgValue(*f(1));
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Nothing);
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Nothing);
    EXPECT_TRUE(log.contains("Script \"Slow\" is still running"));
    EXPECT_EQ(log.lines().size(), 1u) << "told once per run";
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_EQ(contents(out), "start\nstart\n");
}

// The check of a text waits for a shell that reads it only when the test says so (a loaded
// machine, a stopped process): the firings return at once and wait for the answer, then run once
// the text reads, or are dropped with the shell's complaint each, and a broken text never runs.
TEST_F(ScriptOutputTest, FiringsWaitForASlowCheckWithoutHoldingTheLoop) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const std::string out = dir.file("ran");
    const Case cases[] = {
        {"reads", "echo run >> " + quoted(out), true},
        {"broken", "echo run >> " + quoted(out) + "; if then", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        const std::string go = dir.file(std::string("go-") + c.name);
        slowCheckShell(go);

        foundation::LogCapture log;
        auto s = script(c.text);
        s->setName(std::string("Slow"));
        auto context = mapping("/pad", s);
        context->fire(f(0).get());
        context->setArgValue(*f(1));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
        settle(0.2);
        EXPECT_FALSE(exists(out)) << "nothing runs before the check has answered";
        EXPECT_FALSE(s->appleScript());

        std::ofstream(go).put('\n');
        const auto complaints = [&] {
            size_t n = 0;
            for (const auto& line : log.lines())
                n += line.find("Error while compiling applescript: ") != std::string::npos;
            return n;
        };
        if (c.reads) {
            ASSERT_TRUE(runUntil([&] { return exists(out) && !s->isRunning(); }));
            EXPECT_EQ(contents(out), "run\n") << "one run at a time: the later firings met the run";
            EXPECT_TRUE(log.contains("Script \"Slow\" is still running")) << testing::PrintToString(log.lines());
            EXPECT_EQ(s->appleScript(), c.text);
        } else {
            ASSERT_TRUE(runUntil([&] { return complaints() == 3; })) << testing::PrintToString(log.lines());
            settle(0.2);
            EXPECT_FALSE(exists(out));
            EXPECT_FALSE(s->appleScript());
        }
        EXPECT_EQ(complaints(), c.reads ? 0u : 3u);
    }
}

// The text changes while the shell reads the old one: the old answer is not taken for the new
// text, which is checked in turn, and the firing that waited runs the text as it is now.
TEST_F(ScriptOutputTest, ATextChangedDuringItsCheckIsCheckedBeforeItRuns) {
    const std::string go = dir.file("go"), out = dir.file("ran");
    slowCheckShell(go);
    auto s = script("echo old > " + quoted(out));
    auto context = mapping("/pad", s);
    context->fire(f(0).get());
    context->setArgValue(*f(1));
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
    s->setScriptSource("echo new > " + quoted(out) + "; if then");
    std::ofstream(go).put('\n');
    foundation::LogCapture log;
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_FALSE(exists(out)) << contents(out);
    EXPECT_TRUE(log.contains("Error while compiling applescript: ")) << testing::PrintToString(log.lines());

    s->setScriptSource("echo new > " + quoted(out));
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
    s->setScriptSource("echo newer > " + quoted(out));
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_EQ(contents(out), "newer\n");
}

// A shell that never finishes reading is stopped at the check's time limit (on the loop's clock,
// moved by the test): the check fails as before, and the firing that waited never runs.
TEST_F(ScriptOutputTest, AShellThatNeverAnswersIsStoppedAtTheTimeLimit) {
    auto clock = std::make_shared<foundation::ManualClock>(100);
    auto& loop = foundation::RunLoop::main();
    const auto previousClock = loop.clock();
    loop.setClock(clock);
    struct Restore {
        foundation::RunLoop& loop;
        std::shared_ptr<foundation::Clock> clock;
        ~Restore() { loop.setClock(clock); }
    } restore{loop, previousClock};

    const std::string out = dir.file("ran");
    slowCheckShell(dir.file("never"));
    foundation::LogCapture log;
    auto s = script("touch " + quoted(out));
    auto context = mapping("/pad", s);
    context->fire(f(0).get());
    context->setArgValue(*f(1));
    EXPECT_EQ(s->acceptAction(*context), QRBAcceptResult::Done);
    loop.runMode(foundation::RunLoopMode::Default, 0);
    clock->advance(QRBScriptEventSource::kCheckTimeout - 0.5);
    loop.runMode(foundation::RunLoopMode::Default, 0);
    EXPECT_TRUE(s->isChecking()) << "not stopped before its time";
    clock->advance(0.5);
    // The loop's own waits go by the manual clock: the test bounds its wait in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s->isChecking() && std::chrono::steady_clock::now() < deadline) {
        loop.runMode(foundation::RunLoopMode::Default, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(s->isChecking());
    EXPECT_TRUE(log.contains("Error while compiling applescript: the shell did not finish reading the text"))
        << testing::PrintToString(log.lines());
    EXPECT_FALSE(s->isRunning());
    EXPECT_FALSE(exists(out));
}

// The script sleeps until the test, having seen another message routed, lets it go (for 10 s at
// most): routing went on while it ran, whatever the machine's speed.
TEST_F(ScriptOutputTest, TheRunLoopRoutesWhileAScriptSleeps) {
    ASSERT_TRUE(manager->start());
    const std::string go = dir.file("go"), out = dir.file("woke");
    auto s = script("i=0; while [ ! -e " + quoted(go) +
                    " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; touch " + quoted(out));
    mapping("/script", s);
    managertest::Sender sender(LO_UDP, port);
    sender.send(managertest::packet("/script", {firing::Float(1)}));
    ASSERT_TRUE(runUntil([&] { return s->isRunning(); }));
    sender.send(managertest::packet("/other", {firing::Float(0.5)}));
    ASSERT_TRUE(runUntil([&] { return !firingsOf("/other").empty(); }));
    EXPECT_TRUE(s->isRunning()) << "routed while the script waits";
    EXPECT_FALSE(exists(out));
    std::ofstream(go).put('\n');
    ASSERT_TRUE(waitForEnd(*s));
    EXPECT_TRUE(exists(out));
}

// A script may start a program that outlives the document (`player &`): the listening sockets
// must not go with it, or the next start finds the document's port taken.
TEST_F(ScriptOutputTest, AScriptHoldsNoneOfTheDocumentsSockets) {
    ASSERT_TRUE(manager->start());
    const std::string out = dir.file("fds");
    auto s = script("ls -l /proc/$$/fd > " + quoted(out));
    auto context = mapping("/pad", s);
    context->fire(f(1).get());
    ASSERT_TRUE(waitForEnd(*s));
    const std::string listing = contents(out);
    EXPECT_NE(listing.find(" 0 -> "), std::string::npos) << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST_F(ScriptOutputTest, EqualityCopyAndProposals) {
    auto a = script("echo a"), same = script("echo a"), other = script("echo b");
    EXPECT_TRUE(a->isEqualToEventSource(*same));
    EXPECT_FALSE(a->isEqualToEventSource(*other));
    ASSERT_EQ(check(*a), true);
    auto copy = a->copy();
    EXPECT_TRUE(copy->isEqualToEventSource(*a));
    EXPECT_EQ(copy->name(), "New Script");
    EXPECT_FALSE(copy->appleScript()) << "a copy is checked on its own";

    auto context = mapping("/pad", a);
    const auto& cls = QRBScriptEventSource::staticClass();
    const foundation::Value none = cls.proposedEventSourcesCollectionForAction(context.get());
    ASSERT_NE(none.dictionaryValue(), nullptr) << none.debugDescription();
    EXPECT_EQ(*none.dictionaryValue(),
              (foundation::Dictionary{{"No User Defined AppleScript", foundation::Value(foundation::Array{})}}));

    // By name.
    const auto& scripts = manager->scriptManager();
    a->setName(std::string("b"));
    other->setName(std::string("a"));
    scripts->insertObject(a, 0);
    scripts->insertObject(other, 1);
    const foundation::Value proposed = cls.proposedEventSourcesCollectionForAction(context.get());
    ASSERT_NE(proposed.arrayValue(), nullptr);
    EXPECT_EQ(*proposed.arrayValue(), (foundation::Array{foundation::Value(QRBEventSourcePtr(other)),
                                                         foundation::Value(QRBEventSourcePtr(a))}));
}

TEST_F(ScriptOutputTest, ListEditsUndoAtTheirIndexAndOlderDocumentsScriptsJoin) {
    auto undo = std::make_shared<foundation::UndoManager>();
    manager->setUndoManager(undo);
    const auto& scripts = manager->scriptManager();
    auto first = script("echo 1"), second = script("echo 2");
    scripts->insertObject(first, 0);
    scripts->insertObject(second, 1);
    undo->closeEventGroup();
    scripts->removeObjectFromAppleScriptsAtIndex(0);
    undo->closeEventGroup();
    EXPECT_EQ(scripts->appleScripts(), std::vector<QRBScriptEventSourcePtr>{second});
    undo->undo();
    EXPECT_EQ(scripts->appleScripts(), (std::vector<QRBScriptEventSourcePtr>{first, second}));
    undo->undo();
    EXPECT_TRUE(scripts->appleScripts().empty());

    scripts->fixAppleScripts(foundation::Value());
    EXPECT_TRUE(scripts->appleScripts().empty());
    auto older = script("echo old");
    scripts->fixAppleScripts(foundation::Value(foundation::Array{foundation::Value(QRBEventSourcePtr(older))}));
    EXPECT_EQ(scripts->appleScripts(), std::vector<QRBScriptEventSourcePtr>{older});
    EXPECT_EQ(older->undoManager(), undo);

    // Carried into another document: an equal script there is reused.
    auto other = QRBManager::create();
    EXPECT_EQ(script("echo old")->merger()->mergeFromOSCManager(other, manager), older);
    EXPECT_EQ(scripts->countOfAppleScripts(), 1u);
    other->close();
}

}  // namespace
