#pragma once
// User defaults: the settings of the application, looked up in three domains in turn:
//   1. the argument domain: "-key value" pairs of the command line ("-headless /path");
//   2. the persistent domain: a property-list file under $XDG_CONFIG_HOME/quorbital/;
//   3. the registration domain: the initial values the application registers at start-up.
// Writes go to the persistent domain, which `synchronize` saves. Every change posts
// kUserDefaultsDidChangeNotification.

#include "foundation/Value.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

class RunLoop;
class Timer;

inline constexpr const char* kUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

class UserDefaults {
public:
    // The process's defaults, stored in $XDG_CONFIG_HOME/quorbital/Quorbital.plist (or
    // ~/.config/quorbital/Quorbital.plist).
    static UserDefaults& standard();
    static std::string defaultPersistentPath();

    // Defaults stored in another file (tests, tools). The file is read now, if it exists. A file
    // whose bytes were read but are no property list is moved aside under a name of its own
    // (".damaged", ".damaged-2", …). A file that cannot be read, anything at the path that is not
    // a regular file (a FIFO would block here), and a damaged file that cannot be moved aside are
    // left as they are and never overwritten: the registered values are used for the run. Each
    // case is logged as it happened.
    explicit UserDefaults(std::string persistentPath);
    // Waits for a write of its own still on its way (see synchronize for how long).
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Sets the argument domain from a command line (argv[0] is skipped).
    void setArguments(int argc, const char* const* argv);
    void setArguments(const std::vector<std::string>& arguments);
    void registerDefaults(const Dictionary& defaults);

    Value objectForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    uint64_t unsignedLongLongForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    void setObject(const Value& value, const std::string& key);  // a null value removes the key
    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setInteger(int64_t value, const std::string& key) { setObject(Value(value), key); }
    void setUnsignedLongLong(uint64_t value, const std::string& key) { setObject(Value(value), key); }
    void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
    void setFloat(float value, const std::string& key) { setObject(Value(value), key); }
    void setString(const std::string& value, const std::string& key) { setObject(Value(value), key); }
    void removeObjectForKey(const std::string& key);

    // The keys of the persistent domain, and every key's effective value.
    std::vector<std::string> persistentKeys() const;
    Dictionary dictionaryRepresentation() const;

    // Writes the persistent domain to its file when it changed; false when writing failed, or
    // when the file found at start-up is left as it is (logged). Another process (a second
    // running program) may have written the file meanwhile: what it wrote is kept and read in,
    // and only the keys changed here since the last write replace it. The file is replaced as a
    // whole (a new file renamed over it), under a lock beside it that the writers share. Waits at
    // most kSynchronizeDeadline for that lock and for a write still on its way: this is the
    // write of the program's end, and of tests; a lock held longer is said in the log.
    bool synchronize();
    static constexpr double kSynchronizeDeadline = 2.0;
    // From now on, a change is written `delay` seconds after it (and the changes that follow
    // within that time with it) by a timer of `loop`, which also runs under menus and dialogs; a
    // crash or a killed session loses at most that much. The writer thread writes (FileWriter.h):
    // the loop waits for no disk. While another process holds the writers' lock the write is
    // tried again every kLockRetryInterval, with the values of the moment, until it is done.
    void synchronizeSoonAfterChanges(RunLoop& loop, double delay);
    static constexpr double kLockRetryInterval = 0.25;
    // Whether the defaults are written on their own (the program's are; a test's are not): the
    // program's quit writes them once more.
    bool synchronizesSoonAfterChanges() const;
    const std::string& persistentPath() const { return path_; }

private:
    void changed();
    void load();
    void moveAside(const std::string& reason);
    void leaveAsFound(const std::string& what);

    void scheduleSynchronize();
    // On the save loop's thread: hands a write to the writer thread, or notes that another is due
    // after the one on its way.
    void synchronizeInBackground();

    // One try at writing what changed, taking the writers' lock without waiting. The caller holds
    // writes_->mutex.
    enum class WriteResult { Written, Unchanged, Failed, LockHeld };
    WriteResult writeOnce();

    mutable std::recursive_mutex mutex_;
    std::string path_;
    // The keys set or removed since the last write, each with the number of its last change: only
    // they replace what the file holds, and a key changed again while it was written stays.
    std::map<std::string, uint64_t> changedKeys_;
    uint64_t changeCount_ = 0;
    RunLoop* saveLoop_ = nullptr;
    double saveDelay_ = 0;
    std::atomic<bool> savePending_{false};
    Dictionary arguments_;
    Dictionary persistent_;
    Dictionary registration_;
    // What is at the path was not read, or not moved aside: it is never written over.
    bool leftAsFound_ = false;

    // One write at a time, and none after the defaults are gone: the writer thread's job and
    // the save loop's reports hold this, not the defaults.
    struct Writes {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
    // The save loop's thread only: a write is with the writer thread, another is due after it,
    // and the timer that tries again while the lock is held.
    bool writing_ = false;
    bool writeAgain_ = false;
    std::shared_ptr<Timer> retry_;
};

// The initial values a preferences window resets to.
class UserDefaultsController {
public:
    static UserDefaultsController& shared();
    const Dictionary& initialValues() const { return initialValues_; }
    void setInitialValues(Dictionary values) { initialValues_ = std::move(values); }

private:
    Dictionary initialValues_;
};

}  // namespace foundation
