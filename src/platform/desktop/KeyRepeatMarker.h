#pragma once
// Which runs of the program have turned the server's key repeat off for the XTest keyboard of a
// display, noted in a file of the user's private folder. A run notes itself before it turns the
// repeat off and takes itself out when it puts it back; the last run out puts it back on. A run
// that ended without putting it back (killed, crashed) stays in the file: the next run finds it
// dead there and turns the repeat on again, so the desktop's other XTest users (xdotool, remote
// desktops, on-screen keyboards) get their auto-repeat back.
//
// The same file notes the keys and pointer buttons a run may hold down through XTest: a run killed
// while it holds a key combination would leave its modifiers down for the whole desktop, and no
// other client could tell they were never let go. The next run finds the dead run's note and lets
// go of what is still down. A run notes a key before it presses it and takes it out after the
// release, so the note may name a key already up, never miss one held.
//
// A run is its process identifier and the process's start time, so that a reused identifier is
// not taken for the run that had it. The file is locked while it is read and rewritten, so that
// two runs editing at once do not lose each other's notes. The lock is only ever tried: another
// run stopped while it holds it (a debugger, SIGSTOP, a hung home folder) must not stop this one.
// The poster's thread tries again until it has it, since a key may not be pressed before it is
// noted; the routing thread, which asks only for the dead runs as the program opens its desktop,
// reads the notes as they stand instead and leaves the dead runs' lines for this run's next edit
// to take out.
//
// Only a regular file of the user's own is the marker: anything else at its name (a FIFO, a link,
// another user's file) is left alone, said once in the log, and the marker notes nothing, so no
// key it names is let go.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class KeyRepeatMarker {
public:
    // The path, then why: "it is a FIFO, not a regular file", "it is a link", "it belongs to user
    // 1001", "it cannot be opened (...)".
    static constexpr const char* kRefusedFileFormat =
        "The held-keys marker %s is not used, nor any key it names let go: %s";

    // The file for `display` (an X display name) in `folder`; none (the private folder cannot be
    // had) leaves a marker that notes nothing.
    KeyRepeatMarker(std::optional<std::string> folder, const std::string& display);

    struct Run {
        pid_t pid = 0;
        unsigned long long startTime = 0;
        bool operator==(const Run&) const = default;
    };
    // This process.
    static Run self();
    // Whether the run is this process or another that still lives.
    static bool isAlive(const Run& run);

    // X key codes and pointer buttons, each ascending.
    struct Held {
        std::vector<unsigned> keys;
        std::vector<unsigned> buttons;
        bool empty() const { return keys.empty() && buttons.empty(); }
        bool operator==(const Held&) const = default;
    };
    // Notes what this run may hold down now, in place of its last note; nothing held takes the
    // note out.
    void noteHeld(const Held& held);

    struct DeadRuns {
        // Some runs that held the repeat off died, and no live run remains to hold it.
        bool repeatLeftOff = false;
        // What the dead runs may have held down.
        Held held;
    };
    // Drops the runs that no longer live, and their notes of held keys. On the main thread,
    // while another run holds the file's lock, answers from the notes as they stand, and the next
    // edit takes the dead runs out.
    DeadRuns dropDeadRuns();
    // Notes this run; answers whether other live runs hold the repeat off already.
    bool add();
    // Takes this run (and dead ones) out; true when no live run remains to hold the repeat off.
    bool remove();

    const std::string& path() const { return path_; }

private:
    struct Notes {
        std::vector<Run> runs;
        std::vector<std::pair<Run, Held>> held;
    };
    // Under the file's lock: reads the notes, lets `change` edit them, writes them back; answers
    // what `change` answers, none when the file cannot be had. Without `mayWait`, a lock held by
    // another run is not waited for: `change` sees the notes as they stand, nothing is written,
    // and `written` says so.
    template <typename Change>
    auto edit(Change change, bool mayWait = true, bool* written = nullptr)
        -> std::optional<decltype(change(std::declval<Notes&>()))>;
    // Takes the file's lock, trying again every few milliseconds with `mayWait`; false when
    // another run holds it (and not `mayWait`).
    bool lock(int fd, bool mayWait);

    // The file opened for reading and writing, or -1 when it cannot be had or is refused.
    int openFile();

    std::string path_;
    bool refusalSaid_ = false;
    bool waitSaid_ = false;
    // Dead runs whose notes were handed over while another run held the lock: the next edit
    // takes them out of the file.
    std::vector<Run> handedOver_;
};

// The runs that hold the repeat off as the file holds them: one "pid start-time" a line; other
// and malformed lines are skipped.
std::vector<KeyRepeatMarker::Run> parseKeyRepeatRuns(const std::string& text);

// The notes of held keys and buttons: "pid start-time held k<key>... b<button>..." a line (a
// reader that knows only the runs skips them); malformed lines are skipped.
std::vector<std::pair<KeyRepeatMarker::Run, KeyRepeatMarker::Held>> parseHeldNotes(const std::string& text);

}  // namespace platform
