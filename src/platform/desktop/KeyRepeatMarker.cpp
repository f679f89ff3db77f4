#include "platform/desktop/KeyRepeatMarker.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace platform {

namespace {

// Field 22 of /proc/<pid>/stat, after the command name in parentheses (which may hold blanks).
std::optional<unsigned long long> startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

}  // namespace

std::vector<KeyRepeatMarker::Run> parseKeyRepeatRuns(const std::string& text) {
    std::vector<KeyRepeatMarker::Run> runs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long long pid = 0;
        unsigned long long start = 0;
        std::string rest;
        if (!(fields >> pid >> start) || (fields >> rest) || pid <= 0 || pid > 0x7FFFFFFF) continue;
        runs.push_back({pid_t(pid), start});
    }
    return runs;
}

std::vector<std::pair<KeyRepeatMarker::Run, KeyRepeatMarker::Held>> parseHeldNotes(const std::string& text) {
    std::vector<std::pair<KeyRepeatMarker::Run, KeyRepeatMarker::Held>> notes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long long pid = 0;
        unsigned long long start = 0;
        std::string word;
        if (!(fields >> pid >> start >> word) || word != "held" || pid <= 0 || pid > 0x7FFFFFFF) continue;
        KeyRepeatMarker::Held held;
        bool wellFormed = true;
        while (wellFormed && fields >> word) {
            // A key code or a button: a letter, then a number X has (a byte for either).
            unsigned value = 0;
            const char* end = word.data() + word.size();
            const auto [stop, error] = std::from_chars(word.data() + 1, end, value);
            if (word.size() < 2 || error != std::errc() || stop != end || value == 0 || value > 255)
                wellFormed = false;
            else if (word[0] == 'k')
                held.keys.push_back(value);
            else if (word[0] == 'b')
                held.buttons.push_back(value);
            else
                wellFormed = false;
        }
        if (wellFormed) notes.push_back({{pid_t(pid), start}, std::move(held)});
    }
    return notes;
}

KeyRepeatMarker::KeyRepeatMarker(std::optional<std::string> folder, const std::string& display) {
    if (!folder) return;
    std::string name = "xtest-repeat-";
    for (char c : display) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
    path_ = *folder + "/" + name;
}

KeyRepeatMarker::Run KeyRepeatMarker::self() {
    // Read once per process: a note is written at key presses. A forked child reads its own.
    static Run known;
    const pid_t pid = ::getpid();
    if (known.pid != pid) known = {pid, startTimeOf(pid).value_or(0)};
    return known;
}

bool KeyRepeatMarker::isAlive(const Run& run) {
    const auto start = startTimeOf(run.pid);
    return start && *start == run.startTime;
}

int KeyRepeatMarker::openFile() {
    // Without waiting and without following a link, then looked at, so that what is checked is
    // what is read: a FIFO put in the marker's place would hold the start in its first read, and a
    // file of another user's would have this run let go of keys that another client holds down.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    std::string refusal;
    struct stat info {};
    if (fd < 0)
        refusal = errno == ELOOP    ? std::string("it is a link")
                  : errno == EISDIR ? std::string("it is a folder, not a regular file")
                                    : std::string("it cannot be opened (") + std::strerror(errno) + ")";
    else if (::fstat(fd, &info) != 0)
        refusal = std::string("it cannot be examined (") + std::strerror(errno) + ")";
    else if (!S_ISREG(info.st_mode))
        refusal = std::string("it is ") +
                  (S_ISFIFO(info.st_mode)   ? "a FIFO"
                   : S_ISSOCK(info.st_mode) ? "a socket"
                                            : "a device") +
                  ", not a regular file";
    else if (info.st_uid != ::getuid())
        refusal = "it belongs to user " + std::to_string(info.st_uid);
    if (refusal.empty()) {
        // Made by this user with a mode open to others: no one else reads which keys we hold.
        if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
        return fd;
    }
    if (fd >= 0) ::close(fd);
    if (!refusalSaid_) foundation::logf(kRefusedFileFormat, path_.c_str(), refusal.c_str());
    refusalSaid_ = true;
    return -1;
}

bool KeyRepeatMarker::lock(int fd, bool mayWait) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // A file system without locks: edited as before there were any.
        if (errno != EWOULDBLOCK) return true;
        if (!mayWait) return false;
        if (!waitSaid_ && std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
            waitSaid_ = true;
            foundation::logf("The held-keys marker %s is locked by another run: keys wait until it lets go",
                             path_.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

template <typename Change>
auto KeyRepeatMarker::edit(Change change, bool mayWait, bool* written)
    -> std::optional<decltype(change(std::declval<Notes&>()))> {
    if (path_.empty()) return std::nullopt;
    const int fd = openFile();
    if (fd < 0) return std::nullopt;
    const bool locked = lock(fd, mayWait);
    if (written) *written = locked;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // A file of a sane size: a run is one short line. Read without the lock, it may be caught in
    // another run's rewrite: a line cut there is skipped, and a key named twice is let go once.
    while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    Notes notes{parseKeyRepeatRuns(text), parseHeldNotes(text)};
    if (!locked) {
        const auto answer = change(notes);
        ::close(fd);
        return answer;
    }
    if (!handedOver_.empty()) {
        auto handed = [&](const Run& run) {
            return std::find(handedOver_.begin(), handedOver_.end(), run) != handedOver_.end();
        };
        std::erase_if(notes.runs, handed);
        std::erase_if(notes.held, [&](const auto& note) { return handed(note.first); });
        handedOver_.clear();
    }
    const auto answer = change(notes);
    std::string out;
    for (const auto& run : notes.runs) out += std::to_string(run.pid) + " " + std::to_string(run.startTime) + "\n";
    for (const auto& [run, held] : notes.held) {
        if (held.empty()) continue;
        out += std::to_string(run.pid) + " " + std::to_string(run.startTime) + " held";
        for (unsigned key : held.keys) out += " k" + std::to_string(key);
        for (unsigned button : held.buttons) out += " b" + std::to_string(button);
        out += "\n";
    }
    // Rewritten in place, not removed: a run waiting for the lock holds the file open and writes
    // to it. Written over, then cut to size: a file cut to nothing before it is written again is
    // flushed to the disk at close by some file systems, which a key press would wait for.
    if (out.empty() || ::pwrite(fd, out.data(), out.size(), 0) == ssize_t(out.size())) {
        [[maybe_unused]] int cut = ::ftruncate(fd, off_t(out.size()));
    }
    ::close(fd);
    return answer;
}

KeyRepeatMarker::DeadRuns KeyRepeatMarker::dropDeadRuns() {
    std::vector<Run> dropped;
    bool written = true;
    const auto answer = edit(
        [&](Notes& notes) {
            DeadRuns dead;
            const size_t before = notes.runs.size();
            std::erase_if(notes.runs, [&](const Run& run) {
                if (isAlive(run)) return false;
                dropped.push_back(run);
                return true;
            });
            dead.repeatLeftOff = notes.runs.size() < before && notes.runs.empty();
            std::erase_if(notes.held, [&](const auto& note) {
                if (isAlive(note.first)) return false;
                dropped.push_back(note.first);
                dead.held.keys.insert(dead.held.keys.end(), note.second.keys.begin(), note.second.keys.end());
                dead.held.buttons.insert(dead.held.buttons.end(), note.second.buttons.begin(),
                                         note.second.buttons.end());
                return true;
            });
            for (auto* list : {&dead.held.keys, &dead.held.buttons}) {
                std::sort(list->begin(), list->end());
                list->erase(std::unique(list->begin(), list->end()), list->end());
            }
            return dead;
        },
        // The start of a run, as the program opens its desktop, is the routing thread's.
        !foundation::RunLoop::isMainThread(), &written);
    // Let go of by this run all the same: its next edit takes them out, so that no later run lets
    // go of the same keys again.
    if (answer && !written) handedOver_.insert(handedOver_.end(), dropped.begin(), dropped.end());
    return answer.value_or(DeadRuns{});
}

void KeyRepeatMarker::noteHeld(const Held& held) {
    const Run me = self();
    edit([&](Notes& notes) {
        std::erase_if(notes.held, [&](const auto& note) { return note.first == me; });
        if (!held.empty()) notes.held.push_back({me, held});
        return true;
    });
}

bool KeyRepeatMarker::add() {
    const Run me = self();
    return edit([&](Notes& notes) {
               auto& runs = notes.runs;
               std::erase_if(runs, [&](const Run& run) { return run == me || !isAlive(run); });
               const bool others = !runs.empty();
               runs.push_back(me);
               return others;
           })
        .value_or(false);
}

bool KeyRepeatMarker::remove() {
    const Run me = self();
    // Without the file there is no one to leave the repeat off for.
    return edit([&](Notes& notes) {
               auto& runs = notes.runs;
               std::erase_if(runs, [&](const Run& run) { return run == me || !isAlive(run); });
               return runs.empty();
           })
        .value_or(true);
}

}  // namespace platform
