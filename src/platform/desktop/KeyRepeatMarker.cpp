#include "platform/desktop/KeyRepeatMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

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

KeyRepeatMarker::KeyRepeatMarker(std::optional<std::string> folder, const std::string& display) {
    if (!folder) return;
    std::string name = "xtest-repeat-";
    for (char c : display) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
    path_ = *folder + "/" + name;
}

KeyRepeatMarker::Run KeyRepeatMarker::self() { return {::getpid(), startTimeOf(::getpid()).value_or(0)}; }

bool KeyRepeatMarker::isAlive(const Run& run) {
    const auto start = startTimeOf(run.pid);
    return start && *start == run.startTime;
}

template <typename Change> std::optional<bool> KeyRepeatMarker::edit(Change change) {
    if (path_.empty()) return std::nullopt;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    std::string text;
    char buffer[4096];
    ssize_t n;
    // A file of a sane size: a run is one short line.
    while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    std::vector<Run> runs = parseKeyRepeatRuns(text);
    const bool answer = change(runs);
    std::string out;
    for (const auto& run : runs) out += std::to_string(run.pid) + " " + std::to_string(run.startTime) + "\n";
    // Emptied, not removed: a run waiting for the lock holds the file open and writes to it.
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && !out.empty()) {
        [[maybe_unused]] ssize_t written = ::write(fd, out.data(), out.size());
    }
    ::close(fd);
    return answer;
}

bool KeyRepeatMarker::dropDeadRuns() {
    return edit([](std::vector<Run>& runs) {
               const size_t before = runs.size();
               std::erase_if(runs, [](const Run& run) { return !isAlive(run); });
               return runs.size() < before && runs.empty();
           })
        .value_or(false);
}

bool KeyRepeatMarker::add() {
    const Run me = self();
    return edit([&](std::vector<Run>& runs) {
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
    return edit([&](std::vector<Run>& runs) {
               std::erase_if(runs, [&](const Run& run) { return run == me || !isAlive(run); });
               return runs.empty();
           })
        .value_or(true);
}

}  // namespace platform
