#include "foundation/FileWriter.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

using namespace foundation;

TEST(UserDefaults, DomainsAreSearchedArgumentsFirst) {
    testsupport::TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    d.registerDefaults({{"headless", "registered"}, {"port", 8000}, {"only", true}});
    d.setObject(Value("persistent"), "headless");
    EXPECT_EQ(d.stringForKey("headless"), "persistent");
    const char* argv[] = {"quorbital", "-headless", "/path/doc.qrb3", "-port", "9001", "stray"};
    d.setArguments(6, argv);
    EXPECT_EQ(d.stringForKey("headless"), "/path/doc.qrb3");
    EXPECT_EQ(d.integerForKey("port"), 9001) << "command-line text reads as a number";
    EXPECT_TRUE(d.boolForKey("only"));
    EXPECT_TRUE(d.objectForKey("stray").isNull()) << "a trailing word without a value is no setting";
    d.removeObjectForKey("headless");
    d.setArguments(std::vector<std::string>{});
    EXPECT_EQ(d.stringForKey("headless"), "registered");
}

TEST(UserDefaults, TypedGetters) {
    testsupport::TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    d.setUnsignedLongLong(std::numeric_limits<uint64_t>::max(), "u64");
    d.setDouble(2.75, "real");
    d.setString("YES", "yes");
    d.setString("12abc", "text");
    d.setObject(Value(Data{1, 2}), "data");
    EXPECT_EQ(d.unsignedLongLongForKey("u64"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d.integerForKey("real"), 2);
    EXPECT_FLOAT_EQ(d.floatForKey("real"), 2.75f);
    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_EQ(d.integerForKey("text"), 12);
    EXPECT_EQ(d.dataForKey("data"), (Data{1, 2}));
    EXPECT_FALSE(d.dataForKey("text").has_value());
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_FALSE(d.stringForKey("missing").has_value());
}

TEST(UserDefaults, PersistentDomainSurvivesAndDamagedFileIsKept) {
    testsupport::TempDir dir;
    std::string path = dir.file("sub/d.plist");
    {
        UserDefaults d(path);
        d.setInteger(42, "answer");
        d.setUnsignedLongLong(std::numeric_limits<uint64_t>::max() - 5, "big");
        EXPECT_TRUE(d.synchronize());
    }
    {
        UserDefaults d(path);
        EXPECT_EQ(d.integerForKey("answer"), 42);
        EXPECT_EQ(d.unsignedLongLongForKey("big"), std::numeric_limits<uint64_t>::max() - 5);
        EXPECT_EQ(d.persistentKeys(), (std::vector<std::string>{"answer", "big"}));
    }
    { std::ofstream(path) << "this is not a property list"; }
    LogCapture log;
    UserDefaults d(path);
    EXPECT_EQ(d.integerForKey("answer"), 0);
    EXPECT_TRUE(log.contains("are damaged"));
    std::ifstream kept(path + ".damaged");
    EXPECT_TRUE(kept.good()) << "the damaged file is set aside, not lost";
}

// Two programs of the user's share one settings file: each write keeps what the other wrote
// meanwhile and replaces only the keys it changed itself, the file is replaced whole, and a
// program's change is written a moment later without being asked.
TEST(UserDefaults, TwoProgramsOnOneFileKeepEachOthersChanges) {
    testsupport::TempDir dir;
    const std::string path = dir.file("quorbital/Quorbital.plist");
    UserDefaults first(path);
    UserDefaults second(path);
    first.setString("a", "first");
    first.setInteger(1, "both");
    second.setString("b", "second");
    ASSERT_TRUE(first.synchronize());
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(second.stringForKey("first"), "a") << "what the other wrote is read in";
    {
        UserDefaults later(path);
        EXPECT_EQ(later.persistentKeys(), (std::vector<std::string>{"both", "first", "second"}));
    }

    // A removal and a change, each by one of them: the other's keys stay as they are.
    second.removeObjectForKey("first");
    ASSERT_TRUE(second.synchronize());
    first.setInteger(2, "both");
    ASSERT_TRUE(first.synchronize());
    UserDefaults later(path);
    EXPECT_EQ(later.persistentKeys(), (std::vector<std::string>{"both", "second"}));
    EXPECT_EQ(later.integerForKey("both"), 2);
    // Only the settings and the writers' lock are left in the folder: no half-written file.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("quorbital")))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Quorbital.plist", "Quorbital.plist.lock"}));
}

TEST(UserDefaults, AChangeIsWrittenAMomentLaterOnItsOwn) {
    testsupport::TempDir dir;
    const std::string path = dir.file("Quorbital.plist");
    auto clock = std::make_shared<ManualClock>(100.0);
    std::shared_ptr<RunLoop> loop = RunLoop::create(clock);
    UserDefaults defaults(path);
    defaults.synchronizeSoonAfterChanges(*loop, 1.0);
    defaults.setBool(true, "soon");
    defaults.setBool(true, "alongside");
    loop->dispatchReady();
    EXPECT_FALSE(std::filesystem::exists(path)) << "not at once";
    clock->advance(1.0);
    loop->dispatchReady(RunLoopMode::EventTracking);  // also while a menu or a dialog is open
    // Written by the writer thread, which tells the loop when it is done.
    ASSERT_TRUE(FileWriter::shared().waitUntilIdle(10.0));
    loop->dispatchReady();
    EXPECT_EQ(UserDefaults(path).persistentKeys(), (std::vector<std::string>{"alongside", "soon"}));
    // The next change is written in turn.
    defaults.setBool(false, "soon");
    loop->dispatchReady();
    clock->advance(1.0);
    loop->dispatchReady();
    ASSERT_TRUE(FileWriter::shared().waitUntilIdle(10.0));
    loop->dispatchReady();
    EXPECT_FALSE(UserDefaults(path).boolForKey("soon"));
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Another program's hold on a lock file: an open file description of its own, as another
// process's would be (flock belongs to it, not to the process). It lets go when told, or after
// `seconds` at the latest, so that code that waits for it ends the test instead of hanging it;
// whether it let go then says that something waited.
class LockHolder {
public:
    LockHolder(const std::string& path, double seconds)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
        watchdog_ = std::thread([this, seconds] {
            std::unique_lock lock(mutex_);
            if (!letGo_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return told_; })) timedOut_ = true;
            ::close(fd_);
        });
    }
    ~LockHolder() { release(); }
    bool locked() const { return locked_; }
    void release() {
        {
            std::lock_guard lock(mutex_);
            told_ = true;
        }
        letGo_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }
    // It had to let go on its own: the code under test waited for the lock.
    bool timedOut() {
        std::lock_guard lock(mutex_);
        return timedOut_;
    }

private:
    int fd_;
    bool locked_ = false;
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool told_ = false;
    bool timedOut_ = false;
    std::thread watchdog_;
};

int64_t writtenValue(const std::string& path, const std::string& key) {
    if (!std::filesystem::exists(path)) return -1;
    return UserDefaults(path).integerForKey(key);
}

}  // namespace

// A second program stopped inside its own write holds the writers' lock: the loop that routes
// never waits for it. The write is tried again until the lock is let go, with the values of the
// moment; the program's last write waits for it only a while, and says that it could not write.
TEST(UserDefaultsLocks, AnotherProgramsLockHoldsNeitherTheLoopNorTheLastValues) {
    testsupport::TempDir dir;
    const std::string path = dir.file("Quorbital.plist");
    std::shared_ptr<RunLoop> loop = RunLoop::create();
    UserDefaults defaults(path);
    defaults.synchronizeSoonAfterChanges(*loop, 0.0);
    {
        LockHolder other(path + ".lock", 8.0);
        ASSERT_TRUE(other.locked());
        defaults.setInteger(1, "value");
        loop->runUntil(loop->now() + 0.5);
        defaults.setInteger(2, "value");
        defaults.setInteger(3, "other");
        loop->runUntil(loop->now() + 0.5);
        EXPECT_FALSE(other.timedOut()) << "the loop waited for the lock";
        EXPECT_EQ(writtenValue(path, "value"), -1) << "nothing is written under another's lock";
    }
    EXPECT_TRUE(loop->runUntil([&] { return writtenValue(path, "value") == 2; }, 10.0))
        << "written once the lock is let go, with the last value";
    EXPECT_EQ(writtenValue(path, "other"), 3);

    LogCapture log;
    LockHolder other(path + ".lock", 8.0);
    defaults.setInteger(4, "value");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_FALSE(other.timedOut()) << "the last write waits only a while";
    EXPECT_TRUE(log.contains("User defaults not saved: another program has held the lock"))
        << ::testing::PrintToString(log.lines());
    other.release();
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(writtenValue(path, "value"), 4);
}

namespace {

// A disk that takes its time: every sync waits until the test lets it go (10 s at most).
std::mutex slowDiskMutex;
std::condition_variable slowDiskChanged;
int syncsStarted = 0;
bool diskFree = false;
// A sync ended by its 10 s rather than by the test: someone waited for it that should not have.
bool syncTimedOut = false;

int slowSync(int fd) {
    std::unique_lock lock(slowDiskMutex);
    ++syncsStarted;
    slowDiskChanged.notify_all();
    if (!slowDiskChanged.wait_for(lock, std::chrono::seconds(10), [] { return diskFree; })) syncTimedOut = true;
    return ::fsync(fd);
}

class SlowDisk {
public:
    SlowDisk() {
        std::lock_guard lock(slowDiskMutex);
        syncsStarted = 0;
        diskFree = false;
        syncTimedOut = false;
        FileWriter::setSyncFunction(slowSync);
    }
    ~SlowDisk() {
        letGo();
        FileWriter::shared().waitUntilIdle(10.0);
        FileWriter::setSyncFunction(nullptr);
    }
    bool waitForSync(double seconds) {
        std::unique_lock lock(slowDiskMutex);
        return slowDiskChanged.wait_for(lock, std::chrono::duration<double>(seconds), [] { return syncsStarted > 0; });
    }
    bool timedOut() {
        std::lock_guard lock(slowDiskMutex);
        return syncTimedOut;
    }
    void letGo() {
        {
            std::lock_guard lock(slowDiskMutex);
            diskFree = true;
        }
        slowDiskChanged.notify_all();
    }
};

}  // namespace

// A disk that takes seconds to sync holds neither the loop that writes the settings nor, for a
// document's save, the routing between the save's slices; what is saved lands, and a save that
// fails is still told to its caller.
TEST(FileWriter, ASlowDiskHoldsNoRouting) {
    testsupport::TempDir dir;
    {
        SlowDisk disk;
        const std::string path = dir.file("Quorbital.plist");
        std::shared_ptr<RunLoop> loop = RunLoop::create();
        UserDefaults defaults(path);
        defaults.synchronizeSoonAfterChanges(*loop, 0.0);
        defaults.setInteger(7, "value");
        bool routed = false;
        loop->runUntil(loop->now() + 0.1);  // the write's timer fires
        ASSERT_TRUE(disk.waitForSync(5.0));
        loop->post([&] { routed = true; });
        EXPECT_TRUE(loop->runUntil([&] { return routed; }, 1.0)) << "the loop routes while the disk syncs";
        EXPECT_FALSE(disk.timedOut()) << "the loop waited for the disk";
        disk.letGo();
        EXPECT_TRUE(loop->runUntil([&] { return writtenValue(path, "value") == 7; }, 10.0));
    }
    {
        SlowDisk disk;
        int slices = 0;
        RunLoop::setBetweenSlicesHandler([&] {
            ++slices;
            if (slices == 3) disk.letGo();
        });
        const std::string document = dir.file("document.qrb3");
        writeFileAtomically(document, Data{1, 2, 3});
        RunLoop::setBetweenSlicesHandler({});
        EXPECT_GE(slices, 3) << "the documents routed while the save waited for the disk";
        EXPECT_EQ(readFile(document), (Data{1, 2, 3}));
        EXPECT_THROW(writeFileAtomically(dir.file("no/such/folder/document.qrb3"), Data{1}), PropertyListError);
    }
}

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// While it lives, this thread checks file permissions as a user's thread does, also when the
// tests run as root: the capabilities that override them leave its effective set.
class FilePermissionsHold {
public:
    FilePermissionsHold() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FilePermissionsHold() {
        if (changed_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

// Whether this thread, as it is now, is refused a file without permissions: root keeps reading
// it where its capabilities cannot be dropped.
bool permissionsAreChecked(const testsupport::TempDir& dir) {
    const std::string probe = dir.file("probe");
    std::ofstream(probe) << "x";
    ::chmod(probe.c_str(), 0);
    const bool refused = std::ifstream(probe).fail();
    std::filesystem::remove(probe);
    return refused;
}

}  // namespace

// What is found at the settings path decides what is read, what is moved aside and what is
// never written over; each case says in the log what happened.
TEST(UserDefaults, WhatIsFoundAtThePathIsReadMovedAsideOrLeftAsItIs) {
    struct Case {
        const char* name;
        bool needsPermissions;
        std::string written;  // what the file holds, when it is a file
        // What else is done to the folder or the path.
        std::function<void(const std::string& folder, const std::string& path)> stage;
        const char* logged;
        bool movedAside;
    };
    const std::string valid = [] {
        testsupport::TempDir scratch;
        UserDefaults d(scratch.file("v.plist"));
        d.setInteger(42, "answer");
        d.synchronize();
        return contents(scratch.file("v.plist"));
    }();
    const std::string damaged = "not a property list";
    const std::vector<Case> cases = {
        {"unreadable", true, valid, [](const std::string&, const std::string& path) { ::chmod(path.c_str(), 0); },
         "could not be opened (Permission denied); the registered values are used, and the file is left as it is.",
         false},
        {"damaged in a read-only folder", true, damaged,
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0555); },
         "could not be moved aside to", false},
        {"a FIFO", false, "", [](const std::string&, const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         "are not in a regular file (a FIFO); the registered values are used", false},
        {"a folder", false, "",
         [](const std::string&, const std::string& path) { std::filesystem::create_directory(path); },
         "are not in a regular file (a folder)", false},
        {"damaged", false, damaged, {}, "are damaged (", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string folder = dir.file("quorbital");
        const std::string path = folder + "/Quorbital.plist";
        std::filesystem::create_directory(folder);
        FilePermissionsHold permissions;
        if (c.needsPermissions && !permissionsAreChecked(dir)) {
            std::cout << "[  SKIPPED ] " << c.name
                      << ": this user reads and writes every file whatever its permissions\n";
            continue;
        }
        const bool regular = !c.written.empty();
        if (regular) std::ofstream(path, std::ios::binary) << c.written;
        if (c.stage) c.stage(folder, path);

        LogCapture log;
        {
            UserDefaults d(path);
            EXPECT_TRUE(d.objectForKey("answer").isNull()) << "nothing of what was found is used";
            d.setInteger(7, "answer");
            EXPECT_EQ(d.synchronize(), c.movedAside) << "what is left as it is, is never written over";
        }
        ::chmod(folder.c_str(), 0755);
        ::chmod(path.c_str(), 0644);
        EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
        if (c.movedAside) {
            EXPECT_EQ(contents(path + ".damaged"), c.written);
            EXPECT_EQ(UserDefaults(path).integerForKey("answer"), 7);
        } else {
            EXPECT_FALSE(log.contains("; moved aside to")) << "no move is claimed that did not happen";
            EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
            if (regular) {
                EXPECT_EQ(contents(path), c.written) << "the file is as it was found";
            }
            EXPECT_EQ(std::filesystem::is_fifo(path), std::string(c.name) == "a FIFO");
        }
    }
}

TEST(UserDefaults, EachDamagedFileKeepsABackupOfItsOwn) {
    testsupport::TempDir dir;
    const std::string path = dir.file("Quorbital.plist");
    const std::vector<std::string> damaged = {"first damage", "second damage", "third damage"};
    for (const std::string& text : damaged) {
        std::ofstream(path) << text;
        LogCapture log;
        UserDefaults d(path);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(log.contains("; moved aside to")) << testing::PrintToString(log.lines());
    }
    EXPECT_EQ(contents(path + ".damaged"), damaged[0]);
    EXPECT_EQ(contents(path + ".damaged-2"), damaged[1]);
    EXPECT_EQ(contents(path + ".damaged-3"), damaged[2]);
}

TEST(Versions, CompareLikeReleaseNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"20261210", "20090904", 1}, {"20090904", "20090904", 0}, {"20090105", "20090904", -1},
        {"1.0", "1.0.1", -1},        {"1.10", "1.9", 1},          {"1.0b1", "1.0", -1},
        {"1.0", "1.0b1", 1},         {"1.0a", "1.0b", -1},        {"2", "10", -1},
        {"1.0.0", "1.0", 1},
    };
    for (const auto& c : cases) {
        int r = compareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(Resources, FindsTheShippedInitialValues) {
    auto path = Resources::pathForResource("UserDefaults", "plist");
    ASSERT_TRUE(path.has_value());
    EXPECT_FALSE(Resources::pathForResource("NoSuchThing", "plist").has_value());
    EXPECT_FALSE(Resources::runningVersion().empty());
}
