// One process for all documents: the first start listens, a later one hands its documents over
// and ends; a socket left by a dead process does not stop a new first one; what arrives on the
// socket is checked whole before anything of it is opened, and a client that misbehaves does not
// stop the listener.
#include "foundation/Clock.h"
#include "foundation/PrivateFolder.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"
#include "ui/app/QRBDocumentHandOff.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Role = QRBDocumentHandOff::Role;

// A listener on a loop of the test's own, with a clock the test moves.
struct Listener {
    std::shared_ptr<foundation::ManualClock> clock = std::make_shared<foundation::ManualClock>();
    std::shared_ptr<foundation::RunLoop> loop = foundation::RunLoop::create(clock);
    std::unique_ptr<QRBDocumentHandOff> handOff;
    std::vector<std::vector<std::string>> received;
    // The mode the loop runs in: EventTracking while a menu or a modal alert is up.
    foundation::RunLoopMode mode = foundation::RunLoopMode::Default;

    explicit Listener(const std::string& folder) : handOff(std::make_unique<QRBDocumentHandOff>(folder, loop.get())) {
        handOff->setHandler([this](const std::vector<std::string>& paths) { received.push_back(paths); });
    }
    // Serves until `done` holds; a bounded number of rounds.
    bool serveUntil(const std::function<bool()>& done, int rounds = 4000) {
        for (int round = 0; round < rounds && !done(); ++round) {
            loop->runMode(mode, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
};

// A later start in a thread of its own, while the listener serves.
Role handOver(Listener& listener, const std::string& folder, const std::vector<std::string>& paths,
              std::string* error = nullptr, std::vector<QRBDocumentHandOff::NotHanded>* notHanded = nullptr) {
    std::atomic<bool> finished{false};
    Role role = Role::Alone;
    std::thread later([&] {
        QRBDocumentHandOff second(folder);
        role = second.claim(paths, 10.0);
        if (error) *error = second.error();
        if (notHanded) *notHanded = second.notHanded();
        finished = true;
    });
    listener.serveUntil([&] { return finished.load(); });
    later.join();
    return role;
}

// A document a later start can open (it hands over only those), made in `dir`.
std::string documentIn(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "";
    return path;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// What the listener answered, once it closed the connection ("(reset)" when it closed with the
// client's bytes unread).
std::string answerOf(Listener& listener, int fd) {
    std::string answer;
    bool closed = false;
    listener.serveUntil([&] {
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answer.append(buffer, size_t(n));
        if (n < 0 && errno == ECONNRESET) answer = "(reset)";
        closed = n == 0 || answer == "(reset)";
        return closed;
    });
    ::close(fd);
    return closed ? answer : "(still open)";
}

TEST(DocumentHandOff, ALaterStartHandsItsDocumentsToTheFirst) {
    testsupport::TempDir dir;
    Listener first(dir.path());
    ASSERT_EQ(first.handOff->claim({}), Role::First) << first.handOff->error();

    const std::vector<std::string> paths = {documentIn(dir, "live set.qrb3"),
                                            documentIn(dir, "r\u00e9p\u00e9tition.qrb3")};
    std::string error;
    EXPECT_EQ(handOver(first, dir.path(), paths, &error), Role::Handed) << error;
    EXPECT_EQ(handOver(first, dir.path(), {}), Role::Handed) << "naming none brings the running one forward";
    EXPECT_EQ(first.received, (std::vector<std::vector<std::string>>{paths, {}}));
}

// What the later start cannot open is not handed over (the running program would only fail to
// open it where nobody typed it), and is named with the reason; naming nothing else sends nothing,
// for an empty request would bring the running program forward.
TEST(DocumentHandOff, ADocumentALaterStartCannotOpenIsNotHandedOver) {
    testsupport::TempDir dir;
    Listener first(dir.path());
    ASSERT_EQ(first.handOff->claim({}), Role::First) << first.handOff->error();
    const std::string good = documentIn(dir, "show.qrb3");
    const std::string missing = dir.file("missing.qrb3");
    std::filesystem::create_directory(dir.file("folder.qrb3"));
    const std::string folder = dir.file("folder.qrb3");

    std::vector<QRBDocumentHandOff::NotHanded> notHanded;
    EXPECT_EQ(handOver(first, dir.path(), {missing, good, folder}, nullptr, &notHanded), Role::Handed);
    ASSERT_EQ(notHanded.size(), 2u);
    EXPECT_EQ(QRBDocumentHandOff::notHandedLine(notHanded[0]),
              "Quorbital is already running: " + missing +
                  " was not handed to it (cannot open it: No such file or directory).");
    EXPECT_EQ(QRBDocumentHandOff::notHandedLine(notHanded[1]),
              "Quorbital is already running: " + folder + " was not handed to it (it is not a regular file).");

    EXPECT_EQ(handOver(first, dir.path(), {missing}, nullptr, &notHanded), Role::Handed);
    EXPECT_EQ(notHanded.size(), 1u);
    first.serveUntil([] { return false; }, 50);
    EXPECT_EQ(first.received, (std::vector<std::vector<std::string>>{{good}}));
}

// The later start's one line reads as a sentence for any count: naming none asks for the window.
TEST(DocumentHandOff, TheLaterStartsLineSaysWhatWasHandedOver) {
    const std::vector<std::pair<size_t, std::string>> cases = {
        {0, "Quorbital is already running: it was asked to bring its window forward."},
        {1, "Quorbital is already running: the document was handed to it."},
        {3, "Quorbital is already running: 3 documents were handed to it."},
    };
    for (const auto& [count, line] : cases) EXPECT_EQ(QRBDocumentHandOff::handedLine(count), line) << count;
}

TEST(DocumentHandOff, ASocketLeftByADeadProcessDoesNotStopANewFirst) {
    testsupport::TempDir dir;
    // A socket whose listener is gone, and its lock file, as a killed process leaves them.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file(QRBDocumentHandOff::kSocketName);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        std::ofstream(dir.file(QRBDocumentHandOff::kLockName)) << "";
    }
    {
        Listener first(dir.path());
        ASSERT_EQ(first.handOff->claim({}), Role::First) << first.handOff->error();
        EXPECT_EQ(handOver(first, dir.path(), {documentIn(dir, "a.qrb3")}), Role::Handed);
        EXPECT_EQ(first.received.size(), 1u);
    }
    // The first one ended: the next start is the first again.
    Listener next(dir.path());
    EXPECT_EQ(next.handOff->claim({}), Role::First) << next.handOff->error();
}

// A running program that takes no more connections (hung, with its queue full) holds a later start
// no longer than its deadline: it runs on its own and says why.
TEST(DocumentHandOff, AFirstWhoseQueueIsFullHoldsALaterStartOnlyUntilItsDeadline) {
    testsupport::TempDir dir;
    Listener first(dir.path());
    ASSERT_EQ(first.handOff->claim({}), Role::First) << first.handOff->error();
    // The first one's loop does not turn: the connections wait in its queue until it is full.
    const auto queued = testsupport::fillListenQueue(dir.file(QRBDocumentHandOff::kSocketName), SOCK_STREAM);
    ASSERT_TRUE(queued) << "the queue never filled";

    const std::string document = documentIn(dir, "a.qrb3");
    const std::optional<int> status = testsupport::exitStatusWithin(10, [&] {
        QRBDocumentHandOff later(dir.path());
        const Role role = later.claim({document}, 1.0);
        return role == Role::Alone && later.error().find("does not answer") != std::string::npos ? 0 : 1;
    });
    EXPECT_TRUE(status) << "the later start waited on the full queue past its deadline";
    EXPECT_EQ(status.value_or(-1), 0) << "not alone, or not said why";
    for (int fd : *queued) ::close(fd);
}

TEST(DocumentHandOff, AMessageIsAcceptedOnlyWhole) {
    const std::string magic = std::string(QRBDocumentHandOff::kMagic) + '\0';
    const std::string longPath = "/" + std::string(QRBDocumentHandOff::kMaxPathLength, 'a');
    std::string tooMany = magic;
    for (size_t i = 0; i <= QRBDocumentHandOff::kMaxPaths; ++i) tooMany += "/d" + std::to_string(i) + '\0';
    const struct {
        const char* what;
        std::string message;
        std::optional<std::vector<std::string>> paths;
    } rows[] = {
        {"no documents", magic, std::vector<std::string>{}},
        {"two documents", magic + "/a.qrb3" + '\0' + "/b c/d.qrb3" + '\0',
         std::vector<std::string>{"/a.qrb3", "/b c/d.qrb3"}},
        {"the longest path", magic + longPath.substr(0, QRBDocumentHandOff::kMaxPathLength) + '\0',
         std::vector<std::string>{longPath.substr(0, QRBDocumentHandOff::kMaxPathLength)}},
        {"empty", "", std::nullopt},
        {"another protocol", std::string("GET / HTTP/1.0\r\n\r\n"), std::nullopt},
        {"cut short", magic + "/a.qrb3" + '\0' + "/b.q", std::nullopt},
        {"a relative path", magic + "/a.qrb3" + '\0' + "b.qrb3" + '\0', std::nullopt},
        {"an empty path", magic + std::string(1, '\0'), std::nullopt},
        {"a control character", magic + "/a\nb.qrb3" + '\0', std::nullopt},
        {"not UTF-8", magic + "/a\xff.qrb3" + '\0', std::nullopt},
        {"a path too long", magic + longPath + '\0', std::nullopt},
        {"too many paths", tooMany, std::nullopt},
        {"too long", magic + std::string(QRBDocumentHandOff::kMaxMessage, '/') + '\0', std::nullopt},
    };
    for (const auto& row : rows) {
        std::string why;
        EXPECT_EQ(QRBDocumentHandOff::decode(row.message, &why), row.paths) << row.what;
        EXPECT_EQ(why.empty(), row.paths.has_value()) << row.what << ": " << why;
    }
    const std::vector<std::string> paths = {"/x.qrb3", "/y/z.qrb3"};
    EXPECT_EQ(QRBDocumentHandOff::decode(QRBDocumentHandOff::encode(paths)), paths);
}

TEST(DocumentHandOff, AClientThatMisbehavesGetsNothingOpenedAndTheListenerGoesOn) {
    testsupport::TempDir dir;
    Listener first(dir.path());
    ASSERT_EQ(first.handOff->claim({}), Role::First) << first.handOff->error();
    const std::string socket = first.handOff->socketPath();

    // Refused whole: a valid path beside a relative one opens neither.
    int fd = connectTo(socket);
    ASSERT_GE(fd, 0);
    const std::string bad = QRBDocumentHandOff::encode({"/a.qrb3", "relative.qrb3"});
    ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), ssize_t(bad.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(answerOf(first, fd), QRBDocumentHandOff::kRefused);

    // Too long: cut off as soon as it passes the limit, without waiting for its end.
    fd = connectTo(socket);
    ASSERT_GE(fd, 0);
    std::atomic<bool> writing{true};
    std::thread flood([&] {
        const std::string chunk(65536, '/');
        for (size_t sent = 0; sent <= 2 * QRBDocumentHandOff::kMaxMessage;) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        writing = false;
    });
    first.serveUntil([&] { return !writing.load(); });
    flood.join();
    const std::string flooded = answerOf(first, fd);
    EXPECT_TRUE(flooded == QRBDocumentHandOff::kRefused || flooded == "(reset)") << flooded;

    // Never finished: dropped once its time is up.
    fd = connectTo(socket);
    ASSERT_GE(fd, 0);
    const std::string start = std::string(QRBDocumentHandOff::kMagic) + '\0' + "/a.q";
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
    first.serveUntil([] { return false; }, 50);  // a while, with the clock standing still
    char probe;
    EXPECT_EQ(::recv(fd, &probe, 1, MSG_DONTWAIT), -1) << "still waited for";
    first.clock->advance(QRBDocumentHandOff::kClientTimeout);
    EXPECT_EQ(answerOf(first, fd), QRBDocumentHandOff::kRefused);

    EXPECT_TRUE(first.received.empty());
    const std::string after = documentIn(dir, "after.qrb3");
    EXPECT_EQ(handOver(first, dir.path(), {after}), Role::Handed);
    EXPECT_EQ(first.received, (std::vector<std::vector<std::string>>{{after}}));
}

// Clients that connect and say nothing cannot keep a later start out: with every slot taken, a
// new client takes the slot of the one waiting longest, and silent ones are dropped within a
// second, far sooner than a person waits for a window.
TEST(DocumentHandOff, SilentClientsNeitherHoldTheSlotsNorMakeALaterStartRunAlone) {
    testsupport::TempDir dir;
    Listener first(dir.path());
    ASSERT_EQ(first.handOff->claim({}), Role::First);
    std::vector<int> silent;
    for (size_t i = 0; i < QRBDocumentHandOff::kMaxClients; ++i) {
        silent.push_back(connectTo(first.handOff->socketPath()));
        ASSERT_GE(silent.back(), 0);
        first.serveUntil([] { return false; }, 5);
    }
    // The clock stands still: only a slot given up lets the later start in.
    const std::string later = documentIn(dir, "later.qrb3");
    EXPECT_EQ(handOver(first, dir.path(), {later}), Role::Handed);
    EXPECT_EQ(first.received, (std::vector<std::vector<std::string>>{{later}}));
    EXPECT_EQ(answerOf(first, silent.front()), QRBDocumentHandOff::kRefused) << "the oldest gave its slot";
    for (size_t i = 1; i < silent.size(); ++i) ::close(silent[i]);
}

TEST(DocumentHandOff, ASilentClientIsDroppedInTimeInEitherMode) {
    for (auto mode : {foundation::RunLoopMode::Default, foundation::RunLoopMode::EventTracking}) {
        SCOPED_TRACE(mode == foundation::RunLoopMode::Default ? "default" : "modal alert");
        testsupport::TempDir dir;
        Listener first(dir.path());
        first.mode = mode;
        ASSERT_EQ(first.handOff->claim({}), Role::First);
        const int fd = connectTo(first.handOff->socketPath());
        ASSERT_GE(fd, 0);
        first.serveUntil([] { return false; }, 5);
        first.clock->advance(QRBDocumentHandOff::kClientTimeout);
        EXPECT_EQ(answerOf(first, fd), QRBDocumentHandOff::kRefused);
    }
}

// Sets an environment variable, or removes it (null), for its life.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Without a runtime folder the socket goes into the user's private folder in the temporary
// folder, the one the heartbeat uses; one that is not the user's own turns the socket off and
// says why.
TEST(DocumentHandOff, WithoutARuntimeFolderThePrivateFolderOfTheTemporaryFolderIsUsed) {
    testsupport::TempDir tmp;
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnvironment tmpdir("TMPDIR", tmp.path().c_str());
    const std::string expected = tmp.file("quorbital-" + std::to_string(::getuid()));
    ASSERT_EQ(foundation::privateFolderPath(), expected);

    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool usable;
        const char* reason;
    } cases[] = {
        {"missing: made private", [] {}, true, ""},
        {"open to others: made private",
         [&] {
             ::mkdir(expected.c_str(), 0700);
             ::chmod(expected.c_str(), 0777);
         },
         true, ""},
        {"a file", [&] { std::ofstream(expected) << "x"; }, false, "not a folder"},
        {"a link to a folder", [&] { ::symlink(tmp.path().c_str(), expected.c_str()); }, false, "not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(expected);
        c.prepare();
        std::string error;
        const auto folder = QRBDocumentHandOff::defaultFolder(&error);
        if (!c.usable) {
            EXPECT_FALSE(folder);
            EXPECT_EQ(error, expected + ": " + c.reason);
            continue;
        }
        ASSERT_EQ(folder, expected) << error;
        struct stat info {};
        ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        Listener first(*folder);
        EXPECT_EQ(first.handOff->claim({}), Role::First) << first.handOff->error();
    }
    std::filesystem::remove_all(expected);

    ScopedEnvironment session("XDG_RUNTIME_DIR", tmp.path().c_str());
    EXPECT_EQ(QRBDocumentHandOff::defaultFolder(), tmp.path());
}

TEST(DocumentHandOff, TheCommandLinesDocumentsBecomeAbsolute) {
    EXPECT_EQ(QRBDocumentHandOff::absolutePaths({"a.qrb3", "../x/./y.qrb3", "/abs/z.qrb3"}, "/home/user"),
              (std::vector<std::string>{"/home/user/a.qrb3", "/home/x/y.qrb3", "/abs/z.qrb3"}));
}

}  // namespace
