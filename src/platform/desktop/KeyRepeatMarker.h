#pragma once
// Which runs of the program have turned the server's key repeat off for the XTest keyboard of a
// display, noted in a file of the user's private folder. A run notes itself before it turns the
// repeat off and takes itself out when it puts it back; the last run out puts it back on. A run
// that ended without putting it back (killed, crashed) stays in the file: the next run finds it
// dead there and turns the repeat on again, so the desktop's other XTest users (xdotool, remote
// desktops, on-screen keyboards) get their auto-repeat back.
//
// A run is its process identifier and the process's start time, so that a reused identifier is
// not taken for the run that had it. The file is locked while it is read and rewritten.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

class KeyRepeatMarker {
public:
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

    // Drops the runs that no longer live; true when some were dropped and no live run remains:
    // the repeat was left off by runs that died.
    bool dropDeadRuns();
    // Notes this run; answers whether other live runs hold the repeat off already.
    bool add();
    // Takes this run (and dead ones) out; true when no live run remains to hold the repeat off.
    bool remove();

    const std::string& path() const { return path_; }

private:
    // Under the file's lock: reads the runs, lets `change` edit them, writes them back. None when
    // the file cannot be had.
    template <typename Change> std::optional<bool> edit(Change change);

    std::string path_;
};

// The runs as the file holds them: one "pid start-time" a line; malformed lines are skipped.
std::vector<KeyRepeatMarker::Run> parseKeyRepeatRuns(const std::string& text);

}  // namespace platform
