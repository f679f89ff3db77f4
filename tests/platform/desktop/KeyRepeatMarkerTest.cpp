// The per-display marker's notes of held keys and buttons: what a run that died held is handed to
// the next run once, a live run's note stays, and lines another process may have damaged are
// skipped without losing the runs that hold the repeat off.

#include "platform/desktop/KeyRepeatMarker.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using platform::KeyRepeatMarker;
using Held = KeyRepeatMarker::Held;

TEST(HeldNotes, ParsesWellFormedLinesAndSkipsTheRest) {
    struct Case {
        const char* line;
        bool kept;
        Held held;
    };
    const Case cases[] = {
        {"12 345 held k37 k50 b1", true, {{37, 50}, {1}}},
        {"12 345 held b3", true, {{}, {3}}},
        {"12 345", false, {}},  // a run holding the repeat off, no note
        {"12 345 held k0", false, {}},
        {"12 345 held k256", false, {}},
        {"12 345 held k-1", false, {}},
        {"12 345 held k37x", false, {}},
        {"12 345 held x37", false, {}},
        {"12 345 held k", false, {}},
        {"12 345 holds k37", false, {}},
        {"0 345 held k37", false, {}},
        {"-4 345 held k37", false, {}},
        {"99999999999 345 held k37", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto notes = platform::parseHeldNotes(c.line);
        ASSERT_EQ(notes.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(notes[0].first, (KeyRepeatMarker::Run{12, 345}));
            EXPECT_EQ(notes[0].second, c.held);
        }
    }
    EXPECT_EQ(platform::parseKeyRepeatRuns("12 345\n12 345 held k37\n").size(), 1u)
        << "a note is no run holding the repeat";
}

TEST(HeldNotes, ADeadRunsNoteGoesToTheNextRunOnceALiveOneStays) {
    testsupport::TempDir dir;
    KeyRepeatMarker marker(dir.path(), ":7");
    const pid_t child = fork();
    if (child == 0) {
        KeyRepeatMarker(dir.path(), ":7").noteHeld({{37, 50}, {1}});
        _exit(0);  // as a killed run: nothing taken out
    }
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    marker.add();
    marker.noteHeld({{28}, {}});

    const auto dead = marker.dropDeadRuns();
    EXPECT_EQ(dead.held, (Held{{37, 50}, {1}}));
    EXPECT_FALSE(dead.repeatLeftOff) << "this run still holds the repeat";
    EXPECT_TRUE(marker.dropDeadRuns().held.empty()) << "handed over once";

    std::ifstream in(marker.path());
    std::stringstream text;
    text << in.rdbuf();
    const auto notes = platform::parseHeldNotes(text.str());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, KeyRepeatMarker::self());
    EXPECT_EQ(platform::parseKeyRepeatRuns(text.str()).size(), 1u) << "the run holding the repeat is kept";
    marker.noteHeld({});
    marker.remove();
}

}  // namespace
