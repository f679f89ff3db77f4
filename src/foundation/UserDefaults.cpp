#include "foundation/UserDefaults.h"

#include "foundation/FileWriter.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace foundation {

namespace {

// Text read as a number the way settings typed on a command line are: the leading number.
std::optional<double> leadingNumber(const std::string& s) {
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(p, &end);
    if (end == p) return std::nullopt;
    return d;
}

bool textAsBool(const std::string& s) {
    if (s.empty()) return false;
    char c = s[0];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    auto n = leadingNumber(s);
    return n && *n != 0.0;
}

int64_t saturatedInteger(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed: a write still on the writer thread at the program's end has its defaults.
    static UserDefaults* defaults = new UserDefaults(defaultPersistentPath());
    return *defaults;
}

std::string UserDefaults::defaultPersistentPath() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".config";
    } else {
        base = fs::temp_directory_path();
    }
    return (base / "quorbital" / "Quorbital.plist").string();
}

namespace {
// Reads the file to its end into `data`; 0, or the errno of a read that failed.
int readAll(int fd, Data& data) {
    for (;;) {
        uint8_t buffer[16384];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            data.insert(data.end(), buffer, buffer + count);
            continue;
        }
        if (count == 0) return 0;
        if (errno != EINTR) return errno;
    }
}
}  // namespace

UserDefaults::UserDefaults(std::string persistentPath) : path_(std::move(persistentPath)) { load(); }

UserDefaults::~UserDefaults() {
    std::lock_guard writes(writes_->mutex);
    writes_->alive = false;
    if (retry_) retry_->invalidate();
}

void UserDefaults::load() {
    // Opened without blocking and then looked at, so that what is checked is what is read: a FIFO
    // at the path would otherwise hold start-up until someone writes to it.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return;  // nothing saved yet
        leaveAsFound(format("could not be opened (%s)", std::strerror(errno)));
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        ::close(fd);
        if (status.st_mode == 0)
            leaveAsFound(format("could not be examined (%s)", std::strerror(error)));
        else
            leaveAsFound(format("are not in a regular file (%s)", S_ISDIR(status.st_mode)    ? "a folder"
                                                                  : S_ISFIFO(status.st_mode) ? "a FIFO"
                                                                  : S_ISSOCK(status.st_mode) ? "a socket"
                                                                                             : "a device"));
        return;
    }
    Data data;
    const int error = readAll(fd, data);
    ::close(fd);
    if (error != 0) {
        leaveAsFound(format("could not be read (%s)", std::strerror(error)));
        return;
    }

    // Only bytes that were read and are no settings are damaged.
    try {
        Value v = propertyListFromData(data);
        if (auto d = v.dictionaryValue()) {
            persistent_ = *d;
            return;
        }
        throw PropertyListError("not a dictionary");
    } catch (const PropertyListError& e) {
        moveAside(e.reason());
    }
}

void UserDefaults::moveAside(const std::string& reason) {
    // Each damaged file keeps its own backup: one found on a later start never replaces the
    // first. The rename refuses to replace; a file system that cannot do that gets link and
    // unlink, which refuse as well.
    for (int n = 1; n <= 1000; ++n) {
        const std::string aside = n == 1 ? path_ + ".damaged" : format("%s.damaged-%d", path_.c_str(), n);
        int result = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = ::link(path_.c_str(), aside.c_str());
            if (result == 0 && ::unlink(path_.c_str()) != 0) {
                const int error = errno;
                ::unlink(aside.c_str());
                errno = error;
                result = -1;
            }
        }
        if (result == 0) {
            logf("User defaults in %s are damaged (%s); moved aside to %s.", path_.c_str(), reason.c_str(),
                 aside.c_str());
            return;
        }
        if (errno != EEXIST) {
            leaveAsFound(format("are damaged (%s), and could not be moved aside to %s (%s)", reason.c_str(),
                                aside.c_str(), std::strerror(errno)));
            return;
        }
    }
    leaveAsFound(format("are damaged (%s), and a thousand damaged ones are already kept beside them", reason.c_str()));
}

void UserDefaults::leaveAsFound(const std::string& what) {
    leftAsFound_ = true;
    logf("User defaults in %s %s; the registered values are used, and the file is left as it is.", path_.c_str(),
         what.c_str());
}

void UserDefaults::setArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    setArguments(args);
}

void UserDefaults::setArguments(const std::vector<std::string>& arguments) {
    Dictionary parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.size() > 1 && a[0] == '-' && i + 1 < arguments.size()) {
            parsed[a.substr(1)] = Value(arguments[i + 1]);
            ++i;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        arguments_ = std::move(parsed);
    }
    changed();
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const auto& [k, v] : defaults) registration_[k] = v;
    }
    changed();
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const Dictionary* domain : {&arguments_, &persistent_, &registration_}) {
        auto found = domain->find(key);
        if (found != domain->end()) return found->second;
    }
    return Value();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto s = v.stringValue()) return textAsBool(*s);
    return v.boolValue().value_or(false);
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto s = v.stringValue()) return saturatedInteger(leadingNumber(*s).value_or(0.0));
    return v.integerValue().value_or(0);
}

uint64_t UserDefaults::unsignedLongLongForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto s = v.stringValue()) {
        errno = 0;
        unsigned long long u = std::strtoull(s->c_str(), nullptr, 10);
        return errno == ERANGE ? std::numeric_limits<uint64_t>::max() : u;
    }
    return v.uint64Value().value_or(0);
}

double UserDefaults::doubleForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto s = v.stringValue()) return leadingNumber(*s).value_or(0.0);
    return v.realValue().value_or(0.0);
}

float UserDefaults::floatForKey(const std::string& key) const {
    double d = doubleForKey(key);
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto s = v.stringValue()) return *s;
    if (auto i = v.getIf<int64_t>()) return std::to_string(*i);
    if (auto d = v.getIf<double>()) return std::to_string(*d);
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto d = v.dataValue()) return *d;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto d = v.dictionaryValue()) return *d;
    return std::nullopt;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    if (value.type() == Value::Type::Object) throw PropertyListError("objects cannot be stored in user defaults");
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        persistent_[key] = value;
        changedKeys_[key] = ++changeCount_;
    }
    scheduleSynchronize();
    changed();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (persistent_.erase(key) == 0) return;
        changedKeys_[key] = ++changeCount_;
    }
    scheduleSynchronize();
    changed();
}

std::vector<std::string> UserDefaults::persistentKeys() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [k, v] : persistent_) keys.push_back(k);
    return keys;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Dictionary all = registration_;
    for (const auto& [k, v] : persistent_) all[k] = v;
    for (const auto& [k, v] : arguments_) all[k] = v;
    return all;
}

namespace {

// What another process left in the file: none when there is no file, or no settings in it.
std::optional<Dictionary> readWrittenDefaults(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    Data data;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) readAll(fd, data);
    ::close(fd);
    try {
        const Value value = propertyListFromData(data);
        if (const Dictionary* d = value.dictionaryValue()) return *d;
    } catch (const PropertyListError&) {}
    return std::nullopt;
}

// An exclusive lock on a file beside the settings, held while they are read and written again,
// so that two programs saving at once do not lose each other's keys. Taken without waiting:
// another program stopped inside its own write (or a hung network home) may hold it for good.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) return;
        int result;
        while ((result = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
        held_ = result != 0 && errno == EWOULDBLOCK;
    }
    ~WriteLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    // Another writer has it. A lock file that cannot be had at all (a read-only folder) leaves
    // the write to go on without it, as the settings' own write then says what is wrong.
    bool heldElsewhere() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

}  // namespace

UserDefaults::WriteResult UserDefaults::writeOnce() {
    std::map<std::string, uint64_t> changes;
    Dictionary mine;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (changedKeys_.empty()) return WriteResult::Unchanged;
        if (leftAsFound_) {
            logf("User defaults not saved: %s is left as it was found at start-up.", path_.c_str());
            return WriteResult::Failed;
        }
        changes = changedKeys_;
        mine = persistent_;
    }
    // The disk is not touched under the defaults' mutex: the routing thread reads settings.
    Dictionary merged;
    try {
        std::error_code ec;
        fs::create_directories(fs::path(path_).parent_path(), ec);
        WriteLock writers(path_ + ".lock");
        if (writers.heldElsewhere()) return WriteResult::LockHeld;
        // Without a file that reads as settings (none yet, or one gone bad meanwhile), what this
        // program holds is written whole.
        merged = readWrittenDefaults(path_).value_or(mine);
        for (const auto& [key, change] : changes) {
            auto value = mine.find(key);
            if (value != mine.end())
                merged[key] = value->second;
            else
                merged.erase(key);
        }
        writeFileAtomicallyHere(path_, binaryPropertyListData(Value(merged)));
    } catch (const PropertyListError& e) {
        logf("Could not save user defaults: %s", e.reason().c_str());
        return WriteResult::Failed;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A key changed again while the file was written keeps its new value, and is written next.
    for (const auto& [key, change] : changes) {
        auto now = changedKeys_.find(key);
        if (now != changedKeys_.end() && now->second == change) changedKeys_.erase(now);
    }
    for (const auto& [key, change] : changedKeys_) {
        auto value = persistent_.find(key);
        if (value != persistent_.end())
            merged[key] = value->second;
        else
            merged.erase(key);
    }
    persistent_ = std::move(merged);
    return WriteResult::Written;
}

bool UserDefaults::synchronize() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSynchronizeDeadline);
    // The write goes to the writer thread, after the writes on their way: the disk, the lock and a
    // folder that does not answer are the writer's to wait for, and the caller (the program's
    // quit) waits at most until the deadline.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool written = false;
    };
    auto outcome = std::make_shared<Outcome>();
    FileWriter::shared().perform([this, writes = writes_, outcome, deadline] {
        bool written = false;
        {
            std::lock_guard lock(writes->mutex);
            for (bool trying = writes->alive; trying;) {
                switch (writeOnce()) {
                case WriteResult::Written:
                case WriteResult::Unchanged: written = true; [[fallthrough]];
                case WriteResult::Failed: trying = false; break;
                case WriteResult::LockHeld:
                    if (std::chrono::steady_clock::now() >= deadline) {
                        logf("User defaults not saved: another program has held the lock %s.lock for %g s.",
                             path_.c_str(), kSynchronizeDeadline);
                        trying = false;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    break;
                }
            }
        }
        std::lock_guard lock(outcome->mutex);
        outcome->written = written;
        outcome->finished = true;
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    // A little past the deadline: a lock tried until then is said by the writer itself.
    if (outcome->done.wait_until(lock, deadline + std::chrono::milliseconds(250), [&] { return outcome->finished; }))
        return outcome->written;
    lock.unlock();
    std::string keys;
    {
        std::lock_guard<std::recursive_mutex> changed(mutex_);
        for (const auto& [key, change] : changedKeys_) keys += (keys.empty() ? "" : ", ") + key;
    }
    logf(
        "User defaults not saved within %g s: the writer is still at an earlier write or %s does not answer. "
        "Not written: %s.",
        kSynchronizeDeadline, path_.c_str(), keys.empty() ? "nothing changed" : keys.c_str());
    return false;
}

void UserDefaults::synchronizeSoonAfterChanges(RunLoop& loop, double delay) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        saveLoop_ = &loop;
        saveDelay_ = delay;
    }
    scheduleSynchronize();
}

bool UserDefaults::synchronizesSoonAfterChanges() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return saveLoop_ != nullptr;
}

void UserDefaults::scheduleSynchronize() {
    RunLoop* loop = nullptr;
    double delay = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!saveLoop_ || changedKeys_.empty()) return;
        loop = saveLoop_;
        delay = saveDelay_;
    }
    if (savePending_.exchange(true)) return;
    // Posted, so that a change made on another thread is saved by the loop's thread; a timer of
    // every mode, so that a dialog left open does not hold the save back.
    loop->post([this, loop, delay, writes = writes_] {
        if (!writes->alive) return;
        loop->scheduleTimer(delay, false, RunLoopMode::Common, [this, writes](Timer&) {
            if (!writes->alive) return;
            savePending_ = false;
            synchronizeInBackground();
        });
    });
}

void UserDefaults::synchronizeInBackground() {
    if (writing_) {
        writeAgain_ = true;
        return;
    }
    writing_ = true;
    writeAgain_ = false;
    if (retry_) retry_->invalidate();
    retry_.reset();
    RunLoop* loop = saveLoop_;
    FileWriter::shared().perform([this, weakLoop = loop->weak_from_this(), writes = writes_] {
        WriteResult result = WriteResult::LockHeld;
        {
            // The program's last write (synchronize) may have it: this one is then tried again.
            std::unique_lock lock(writes->mutex, std::try_to_lock);
            if (lock.owns_lock()) {
                if (!writes->alive) return;
                result = writeOnce();
            }
        }
        const std::shared_ptr<RunLoop> loop = weakLoop.lock();
        if (!loop) return;
        loop->post([this, loop = loop.get(), result, writes] {
            if (!writes->alive) return;
            writing_ = false;
            if (result == WriteResult::LockHeld) {
                // The values of the moment are written when the lock is let go: the last win.
                retry_ = loop->scheduleTimer(kLockRetryInterval, false, RunLoopMode::Common, [this, writes](Timer&) {
                    if (writes->alive) synchronizeInBackground();
                });
            } else if (writeAgain_) {
                synchronizeInBackground();
            }
        });
    });
}

void UserDefaults::changed() {
    // Called with no lock held, so observers may read the defaults from any thread.
    NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification, this);
}

UserDefaultsController& UserDefaultsController::shared() {
    static UserDefaultsController controller;
    return controller;
}

}  // namespace foundation
