// The per-display marker's notes of held keys and buttons: what a run that died held is handed to
// the next run once, a live run's note stays, and lines another process may have damaged are
// skipped without losing the runs that hold the repeat off.

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "platform/desktop/KeyRepeatMarker.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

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

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `body` in a child process and answers its exit status, or -1 when it has not ended within
// 10 s (it is then killed): a marker that blocks must fail its case, not hang the test.
int exitOfBoundedChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    if (child < 0) return -2;
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Whatever else stands at the marker's name (a FIFO another user made while the folder was open,
// a link, a folder, a file of another user's naming keys that another client holds down) is not
// the marker: the run neither waits on it nor lets go of the keys it names, and says so once.
TEST(HeldNotes, OnlyARegularFileOfTheUsersOwnIsTheMarker) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string deadRunsNote = std::to_string(ended) + " 1 held k37 k64\n";
    const bool root = ::getuid() == 0;

    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& elsewhere)> make;
        const char* said;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); },
         "it is a FIFO, not a regular file"},
        {"a link to a note elsewhere",
         [&](const std::string& path, const std::string& elsewhere) {
             std::ofstream(elsewhere) << deadRunsNote;
             ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
         },
         "it is a link"},
        {"a folder", [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         "it is a folder, not a regular file"},
        // Made by root for another user: only root can give a file away.
        {"another user's note",
         [&](const std::string& path, const std::string&) {
             std::ofstream(path) << deadRunsNote;
             ASSERT_EQ(chmod(path.c_str(), 0666), 0);
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         "it belongs to user 65534", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": only root can make a file of another user" << std::endl;
            continue;
        }
        testsupport::TempDir dir;
        KeyRepeatMarker probe(dir.path(), ":7");
        c.make(probe.path(), dir.file("elsewhere"));
        const std::string before = contentsOf(dir.file("elsewhere"));
        const int status = exitOfBoundedChild([&] {
            foundation::LogCapture log;
            KeyRepeatMarker marker(dir.path(), ":7");
            const auto dead = marker.dropDeadRuns();
            marker.add();
            marker.noteHeld({{50}, {}});
            marker.remove();
            if (!dead.held.empty()) return 1;
            const std::string said =
                foundation::format(KeyRepeatMarker::kRefusedFileFormat, marker.path().c_str(), c.said);
            if (testsupport::reportedLines(log.lines(), said) != 1) return 2;
            return 0;
        });
        EXPECT_NE(status, -1) << "waited on what stands at the marker's name";
        EXPECT_NE(status, 1) << "let go of keys another user's file names";
        EXPECT_EQ(status, 0) << "not said once";
        EXPECT_EQ(contentsOf(dir.file("elsewhere")), before) << "written through the link";
    }
}

// A marker the user made open to others (an older run, a hand-made file) is kept, and closed.
TEST(HeldNotes, TheUsersOwnMarkerOpenToOthersIsKeptAndMadePrivate) {
    testsupport::TempDir dir;
    KeyRepeatMarker marker(dir.path(), ":7");
    std::ofstream(marker.path()) << "";
    ASSERT_EQ(chmod(marker.path().c_str(), 0666), 0);
    marker.noteHeld({{50}, {}});
    struct stat info {};
    ASSERT_EQ(stat(marker.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::parseHeldNotes(contentsOf(marker.path())).size(), 1u);
    marker.noteHeld({});
}

// Another run holds the marker's lock (stopped while it edits, or a hung home folder). The start
// of this run, on the routing thread, does not wait: it lets go of what the dead runs held as the
// notes stand. A key is still noted before it is pressed: the poster's thread waits for the lock,
// and its note lands once the lock is let go, with what the other run wrote meanwhile kept and the
// dead run's lines taken out.
TEST(HeldNotesLocks, AnotherRunsLockHoldsNoStartAndLosesNoNote) {
    testsupport::TempDir dir;
    KeyRepeatMarker marker(dir.path(), ":7");
    const pid_t child = fork();
    if (child == 0) {
        KeyRepeatMarker(dir.path(), ":7").noteHeld({{37}, {1}});
        _exit(0);  // as a killed run: nothing taken out
    }
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);

    // The other run: an open file description of its own, whose flock is not this one's. It lets
    // go when told, or after 10 s at the latest (something waited for it).
    const int other = open(marker.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::mutex mutex;
    std::condition_variable told;
    bool letGo = false, timedOut = false;
    std::thread holder([&] {
        std::unique_lock lock(mutex);
        timedOut = !told.wait_for(lock, std::chrono::seconds(10), [&] { return letGo; });
        close(other);
    });
    auto release = [&] {
        {
            std::lock_guard lock(mutex);
            letGo = true;
        }
        told.notify_all();
        holder.join();
    };

    const auto dead = marker.dropDeadRuns();
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(timedOut) << "the start waited for another run's lock";
    }
    EXPECT_EQ(dead.held, (Held{{37}, {1}})) << "what the dead run held is let go all the same";

    std::atomic<bool> noted{false};
    std::thread poster([&] {
        marker.noteHeld({{50}, {}});
        noted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(noted) << "a key is never noted, and so never pressed, past another run's lock";
    // What the other run writes under its lock is kept.
    const std::string othersText = contentsOf(marker.path()) + "4242 77\n";
    ASSERT_EQ(pwrite(other, othersText.data(), othersText.size(), 0), ssize_t(othersText.size()));
    release();
    poster.join();
    EXPECT_FALSE(timedOut) << "the poster's note did not wait for the lock";

    const std::string text = contentsOf(marker.path());
    EXPECT_EQ(platform::parseKeyRepeatRuns(text), (std::vector<KeyRepeatMarker::Run>{{4242, 77}})) << text;
    const auto notes = platform::parseHeldNotes(text);
    ASSERT_EQ(notes.size(), 1u) << "the dead run's note is taken out: " << text;
    EXPECT_EQ(notes[0].first, KeyRepeatMarker::self());
    EXPECT_EQ(notes[0].second, (Held{{50}, {}}));
    EXPECT_TRUE(marker.dropDeadRuns().held.empty()) << "handed over once";
    marker.noteHeld({});
}

}  // namespace
