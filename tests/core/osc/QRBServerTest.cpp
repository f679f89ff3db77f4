// The OSC servers on the loopback: the hand-off to the main thread, the method table, start and
// stop, the errors, malformed input, sending from the server's socket and the publication.
// Every test runs once over UDP and once over TCP.

#include "core/osc/QRBServer.h"

#include "core/osc/QRBTransport.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "platform/FakeBonjourBackend.h"

#include "core/support/OSCBytes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using foundation::LogCapture;
using foundation::RunLoop;
using oscbytes::bundleHead;
using oscbytes::Bytes;

namespace {

constexpr double kWait = 10.0;  // seconds a test waits for input at most

long freePort() {
    long port = testsupport::freePort();
    EXPECT_NE(port, 0) << "no free port";
    return port;
}

// An OSC message as bytes, made by liblo.
std::vector<uint8_t> serialise(const char* path, lo_message message) {
    size_t size = 0;
    void* data = lo_message_serialise(message, path, nullptr, &size);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    lo_message_free(message);
    return bytes;
}

std::vector<uint8_t> intMessage(const char* path, int32_t value) {
    lo_message m = lo_message_new();
    lo_message_add_int32(m, value);
    return serialise(path, m);
}

enum class Family { IPv4, IPv6 };

// Makes `fd` send from `source`, an IPv4 loopback address (127.0.0.2, 127.0.0.3, ...: each
// stands for another machine), or an IPv6 address of a network routed to the loopback (see
// OneNetworkTest); null leaves the system's choice (127.0.0.1, ::1).
void bindSource(int fd, const char* source) {
    if (!source) return;
    if (std::strchr(source, ':')) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, source, &local.sin6_addr), 1) << source;
        // The network is routed to the loopback, but none of its addresses is the interface's own.
        const int on = 1;
        ASSERT_EQ(setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on), 0) << std::strerror(errno);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, source, &local.sin_addr), 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
}

// The server's address on the loopback of `family`, and its length.
socklen_t loopbackDestination(long port, Family family, sockaddr_storage& to) {
    to = {};
    if (family == Family::IPv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        v6->sin6_addr = in6addr_loopback;
        return sizeof *v6;
    }
    *reinterpret_cast<sockaddr_in*>(&to) = testsupport::loopbackAddress(port);
    return sizeof(sockaddr_in);
}

// A client on the loopback (127.0.0.1, or ::1; an IPv4 client may send from another loopback
// address): datagrams over UDP, count-prefixed frames over one TCP connection.
class Sender {
public:
    Sender(int protocol, long port, Family family = Family::IPv4, const char* source = nullptr) : protocol_(protocol) {
        const int domain = family == Family::IPv6 ? AF_INET6 : AF_INET;
        fd_ = socket(domain, protocol == LO_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
        bindSource(fd_, source);
        destinationLength_ = loopbackDestination(port, family, destination_);
        if (protocol == LO_TCP) {
            EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&destination_), destinationLength_), 0);
        }
    }
    ~Sender() { close(fd_); }

    // One packet: a datagram, or a frame with its length.
    void send(const std::vector<uint8_t>& packet) {
        if (protocol_ == LO_UDP) {
            ssize_t sent = sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&destination_),
                                  destinationLength_);
            EXPECT_EQ(sent, ssize_t(packet.size()));
        } else {
            sendRaw(Bytes().element(packet));
        }
    }
    // Bytes as they are (TCP: no length before them). The server reads on this same thread, so
    // while the connection is full the main run loop runs; a connection the server closed ends
    // the sending.
    void sendRaw(const std::vector<uint8_t>& bytes) {
        if (protocol_ == LO_UDP) return send(bytes);
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                RunLoop::main().runMode(foundation::RunLoopMode::Default, 0.01);
            } else {
                return;
            }
        }
    }
    long localPort() const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    // Ends the connection (TCP): what the server still holds of it is all it gets.
    void hangUp() { shutdown(fd_, SHUT_WR); }
    int fd() const { return fd_; }

private:
    int protocol_;
    int fd_;
    sockaddr_storage destination_{};
    socklen_t destinationLength_ = 0;
};

class RecordingDelegate : public QRBServerDelegate {
public:
    void server(QRBServer&, const std::string& errorOccurred) override { errors.push_back(errorOccurred); }
    std::vector<std::string> errors;
};

// What a handler saw of one message.
struct Call {
    std::string path;
    std::string types;
    std::vector<int64_t> ints;
    std::string senderHost;
    std::string senderPort;
    std::thread::id thread;
    lo_timetag tag;
    int libloArgc;
};

Call record(const QRBServerMessage& m) {
    Call call{m.path,
              m.types,
              {},
              m.senderHost,
              m.senderPort,
              std::this_thread::get_id(),
              m.message ? lo_message_get_timestamp(m.message) : LO_TT_IMMEDIATE,
              m.message ? lo_message_get_argc(m.message) : m.argc};
    for (int i = 0; i < m.argc; ++i) {
        if (m.types[i] == 'i') {
            int32_t v;
            std::memcpy(&v, m.argv[i], sizeof v);
            call.ints.push_back(v);
        } else if (m.types[i] == 'h') {
            int64_t v;
            std::memcpy(&v, m.argv[i], sizeof v);
            call.ints.push_back(v);
        }
    }
    return call;
}

class ServerTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        foundation::BonjourBackend::setShared(bonjour);
        port = freePort();
        server = QRBServer::create(protocol());
        server->setPort(port);
        server->setDelegate(delegate);
    }
    void TearDown() override {
        server.reset();
        foundation::BonjourBackend::setShared(nullptr);
    }

    int protocol() const { return GetParam(); }
    const char* name() const { return protocol() == LO_UDP ? "UDP" : "TCP"; }

    bool runUntil(const std::function<bool()>& predicate) { return RunLoop::main().runUntil(predicate, kWait); }

    // Starts the server with an entry that records the calls of `path` and a recording catch-all.
    void startRecording(const std::string& path = "/test/a") {
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->registerMethod(path, [this](const QRBServerMessage& m) {
            calls.push_back(record(m));
            return 0;
        }));
        server->registerRootCallback([this](const QRBServerMessage& m) {
            unmatched.push_back(record(m));
            return 0;
        });
    }

    std::shared_ptr<platform::FakeBonjourBackend> bonjour = std::make_shared<platform::FakeBonjourBackend>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QRBServer> server;
    long port = 0;
    std::vector<Call> calls;
    std::vector<Call> unmatched;
};

// The log on a clock of its own while it lives: each case of a table starts a window of its own
// (next), so that its first line stands whole rather than counted with the last case's.
class LogWindows {
public:
    LogWindows() { foundation::setLogClock(clock_); }
    ~LogWindows() { foundation::setLogClock(nullptr); }
    void next() {
        clock_->advance(2 * foundation::kLogSummaryWindow);
        foundation::flushLogSummaries();
    }

private:
    std::shared_ptr<foundation::ManualClock> clock_ = std::make_shared<foundation::ManualClock>();
};

TEST_P(ServerTest, MessagesAreDispatchedOnTheMainThreadAndTheCatchAllTakesTheRest) {
    startRecording();
    Sender sender(protocol(), port);
    lo_message big = lo_message_new();
    lo_message_add_int64(big, int64_t(1) << 40);  // an 8-byte value at a 4-byte offset
    lo_message_add_int32(big, 9);
    sender.send(intMessage("/test/a", 42));
    sender.send(serialise("/test/a", big));
    sender.send(intMessage("/elsewhere", 7));
    sender.send(serialise("/test/a", lo_message_new()));  // the type list "," alone
    ASSERT_TRUE(runUntil([&] { return calls.size() == 3 && unmatched.size() == 1; }));

    EXPECT_EQ(calls[0].path, "/test/a");
    EXPECT_EQ(calls[0].types, "i");
    EXPECT_EQ(calls[0].ints, std::vector<int64_t>{42});
    EXPECT_EQ(calls[1].types, "hi");
    EXPECT_EQ(calls[1].ints, (std::vector<int64_t>{int64_t(1) << 40, 9}));
    EXPECT_EQ(calls[2].types, "");
    EXPECT_TRUE(calls[2].ints.empty());
    EXPECT_EQ(unmatched[0].path, "/elsewhere");
    for (const Call& c : {calls[0], calls[1], calls[2], unmatched[0]}) {
        EXPECT_EQ(c.thread, std::this_thread::get_id());
        EXPECT_EQ(c.senderHost, "127.0.0.1");
        EXPECT_EQ(c.senderPort, std::to_string(sender.localPort()));
        // A message outside a bundle is for now, and liblo's view of it agrees with the handler's.
        EXPECT_EQ(c.tag.sec, LO_TT_IMMEDIATE.sec);
        EXPECT_EQ(c.tag.frac, LO_TT_IMMEDIATE.frac);
        EXPECT_EQ(c.libloArgc, int(c.types.size()));
    }
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_P(ServerTest, ABurstArrivesWholeAndInOrder) {
    startRecording("/burst");
    // Within what a default UDP receive buffer holds while the main thread is not reading.
    const int count = protocol() == LO_UDP ? 100 : 500;
    Sender sender(protocol(), port);
    for (int i = 0; i < count; ++i) sender.send(intMessage("/burst", i));
    ASSERT_TRUE(runUntil([&] { return int(calls.size()) == count; })) << calls.size();
    for (int i = 0; i < count; ++i) ASSERT_EQ(calls[size_t(i)].ints, std::vector<int64_t>{i});
    EXPECT_TRUE(unmatched.empty());
}

TEST_P(ServerTest, BundlesDispatchEachElementWithItsTimeTag) {
    startRecording("/b");
    lo_bundle bundle = lo_bundle_new(lo_timetag{3'000'000'000u, 1u << 31});  // in 1995: due at once
    lo_message first = lo_message_new();
    lo_message_add_int32(first, 1);
    lo_message second = lo_message_new();
    lo_message_add_int32(second, 2);
    lo_bundle_add_message(bundle, "/b", first);
    lo_bundle_add_message(bundle, "/other", second);
    size_t size = 0;
    void* data = lo_bundle_serialise(bundle, nullptr, &size);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    lo_bundle_free_recursive(bundle);

    std::vector<lo_timetag> tags;
    server->registerMethod("/other", [&](const QRBServerMessage& m) {
        tags.push_back(lo_message_get_timestamp(m.message));
        return 0;
    });
    Sender(protocol(), port).send(bytes);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1 && tags.size() == 1; }));
    EXPECT_EQ(calls[0].ints, std::vector<int64_t>{1});
    EXPECT_EQ(tags[0].sec, 3'000'000'000u);
    EXPECT_EQ(tags[0].frac, 1u << 31);
}

TEST_P(ServerTest, PatternsReachEveryMatchingEntryUnderItsOwnPath) {
    startRecording("/fader/1");
    ASSERT_TRUE(server->registerMethod("/fader/2", [&](const QRBServerMessage& m) {
        calls.push_back(record(m));
        return 0;
    }));
    Sender(protocol(), port).send(intMessage("/fader/*", 5));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 2 && unmatched.size() == 1; }));
    EXPECT_EQ(calls[0].path, "/fader/1");
    EXPECT_EQ(calls[1].path, "/fader/2");
    // A pattern walks the whole table, the catch-all included, which gets the pattern itself.
    EXPECT_EQ(unmatched[0].path, "/fader/*");
}

TEST_P(ServerTest, TheTableKeepsTheCatchAllLastAndTakesOnlyPlainPathsWhileRunning) {
    EXPECT_FALSE(server->registerMethod("/early", [](const QRBServerMessage&) { return 0; }));
    ASSERT_TRUE(server->start());
    std::vector<std::string> order;
    server->registerRootCallback([&](const QRBServerMessage& m) {
        order.push_back(std::string("catch-all ") + m.path);
        return 0;
    });
    ASSERT_TRUE(server->registerMethod("/x", [&](const QRBServerMessage& m) {
        order.push_back(std::string("x ") + m.path);
        return 0;
    }));
    ASSERT_TRUE(server->addMethod(std::string("/typed"), std::string("i"), [&](const QRBServerMessage&) {
        order.push_back("typed i");
        return 0;
    }));
    for (const char* pattern : {"/a b", "/a#", "/a*", "/a,", "/a?", "/a[", "/a]", "/a{", "/a}"})
        EXPECT_FALSE(server->registerMethod(pattern, [](const QRBServerMessage&) { return 0; })) << pattern;
    EXPECT_EQ(server->methodCount(), 3u);

    Sender sender(protocol(), port);
    sender.send(intMessage("/x", 1));
    sender.send(intMessage("/typed", 2));
    lo_message f = lo_message_new();
    lo_message_add_float(f, 2.5f);
    sender.send(serialise("/typed", f));  // no coercion: only the catch-all takes ",f"
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"x /x", "typed i", "catch-all /typed"}));

    server->clearRegisteredMethods();  // the typed entry and the catch-all stay
    EXPECT_EQ(server->methodCount(), 2u);
    sender.send(intMessage("/typed", 3));
    sender.send(intMessage("/x", 4));
    ASSERT_TRUE(runUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order[3], "typed i");
    EXPECT_EQ(order[4], "catch-all /x");
    server->stop();
    EXPECT_EQ(server->methodCount(), 0u);
    ASSERT_TRUE(server->start());
    EXPECT_EQ(server->methodCount(), 0u);  // every start begins with an empty table
}

// A plain path walks only its own entries and those without a path, found through an index
// that every change of the table keeps up to date: the walk must stay the table's order through
// entries sharing a path, typed entries without a path, a catch-all moved last, deletions and
// additions after them.
TEST_P(ServerTest, APlainPathWalksItsEntriesInTableOrderThroughEveryChangeOfTheTable) {
    ASSERT_TRUE(server->start());
    std::vector<std::string> seen;
    // Each entry declines, so that the walk shows every entry a message reaches.
    auto entry = [&](std::string label) {
        return [&seen, label](const QRBServerMessage&) {
            seen.push_back(label);
            return 1;
        };
    };
    Sender sender(protocol(), port);
    // Around each message, one that only the sentinel's entry takes (the typed entries take ",i").
    auto sentinel = [] {
        lo_message m = lo_message_new();
        lo_message_add_float(m, 0);
        return serialise("/sentinel", m);
    };
    auto walk = [&](const char* path) {
        seen.clear();
        sender.send(sentinel());
        sender.send(intMessage(path, 1));
        sender.send(sentinel());
        EXPECT_TRUE(runUntil([&] { return std::count(seen.begin(), seen.end(), "sentinel") == 2; })) << path;
        std::vector<std::string> between;
        for (const auto& label : seen)
            if (label != "sentinel") between.push_back(label);
        return between;
    };
    server->registerRootCallback(entry("catch-all A"));
    ASSERT_TRUE(server->registerMethod("/sentinel", [&](const QRBServerMessage&) {
        seen.push_back("sentinel");
        return 0;
    }));
    // A path of its own first, then entries around it.
    ASSERT_TRUE(server->addMethod(std::string("/p"), std::string("i"), entry("p typed")));
    ASSERT_TRUE(server->addMethod(std::nullopt, std::string("i"), entry("pathless typed")));
    ASSERT_TRUE(server->registerMethod("/p", entry("p")));
    EXPECT_EQ(walk("/p"), (std::vector<std::string>{"p typed", "pathless typed", "p", "catch-all A"}));

    // The first entry of the path goes; the one that shares its path is still found.
    server->deleteMethod(std::string("/p"), std::string("i"));
    EXPECT_EQ(walk("/p"), (std::vector<std::string>{"pathless typed", "p", "catch-all A"}));

    // A new catch-all goes last; entries added after it go before it.
    server->registerRootCallback(entry("catch-all B"));
    ASSERT_TRUE(server->registerMethod("/q", entry("q")));
    EXPECT_EQ(walk("/q"), (std::vector<std::string>{"pathless typed", "q", "catch-all B"}));
    EXPECT_EQ(walk("/elsewhere"), (std::vector<std::string>{"pathless typed", "catch-all B"}));

    // Cleared and registered again, as a change of mapping does.
    server->clearRegisteredMethods();
    ASSERT_TRUE(server->registerMethod("/sentinel", [&](const QRBServerMessage&) {
        seen.push_back("sentinel");
        return 0;
    }));
    EXPECT_EQ(walk("/p"), (std::vector<std::string>{"pathless typed", "catch-all B"}));
    ASSERT_TRUE(server->registerMethod("/p", entry("p again")));
    EXPECT_EQ(walk("/p"), (std::vector<std::string>{"pathless typed", "p again", "catch-all B"}));
    EXPECT_EQ(server->methodCount(), 4u);
}

// A table made beside the one in use: until it is put in place every message walks the old
// table, after it the new one, followed by the entries that stay (typed ones, the catch-all). A
// draft made for an earlier start of the server is refused.
TEST_P(ServerTest, ATableMadeBesideTheOneInUseTakesItsPlaceInOneStep) {
    ASSERT_TRUE(server->start());
    std::vector<std::string> seen;
    auto entry = [&](std::string label) {
        return [&seen, label](const QRBServerMessage& m) {
            seen.push_back(label + " " + m.path);
            return 0;
        };
    };
    ASSERT_TRUE(server->registerMethod("/a", entry("old")));
    ASSERT_TRUE(server->registerMethod("/gone", entry("old")));
    ASSERT_TRUE(server->addMethod(std::string("/typed"), std::string("i"), entry("typed")));
    server->registerRootCallback(entry("catch-all"));
    Sender sender(protocol(), port);
    auto walk = [&](const std::vector<const char*>& paths) {
        seen.clear();
        for (const char* path : paths) sender.send(intMessage(path, 1));
        EXPECT_TRUE(runUntil([&] { return seen.size() == paths.size(); }));
        // Nothing more comes: no message walked both tables.
        RunLoop::main().runUntil([] { return false; }, 0.1);
        return seen;
    };
    const std::vector<const char*> paths = {"/a", "/b", "/gone", "/typed"};

    std::unique_ptr<QRBServer::MethodTableDraft> draft = server->draftMethodTable();
    ASSERT_TRUE(draft);
    ASSERT_TRUE(draft->registerMethod("/a", entry("new")));
    EXPECT_FALSE(draft->registerMethod("/pattern*", entry("new")));
    // Between two slices of the draft, the old table dispatches.
    EXPECT_EQ(walk(paths), (std::vector<std::string>{"old /a", "catch-all /b", "old /gone", "typed /typed"}));
    ASSERT_TRUE(draft->registerMethod("/b", entry("new")));
    EXPECT_EQ(draft->size(), 2u);
    EXPECT_EQ(server->methodCount(), 4u);

    ASSERT_TRUE(server->swapInMethodTable(*draft));
    EXPECT_EQ(walk(paths), (std::vector<std::string>{"new /a", "new /b", "catch-all /gone", "typed /typed"}));
    EXPECT_EQ(server->methodCount(), 4u);
    EXPECT_EQ(draft->size(), 0u);

    std::unique_ptr<QRBServer::MethodTableDraft> stale = server->draftMethodTable();
    ASSERT_TRUE(stale->registerMethod("/a", entry("stale")));
    server->stop();
    EXPECT_FALSE(server->draftMethodTable());
    EXPECT_FALSE(server->swapInMethodTable(*stale));
    ASSERT_TRUE(server->start());
    EXPECT_FALSE(server->swapInMethodTable(*stale));
    EXPECT_EQ(server->methodCount(), 0u);
}

TEST_P(ServerTest, HandlersMayRebuildTheTableWhileTheirMessageIsDispatched) {
    ASSERT_TRUE(server->start());
    std::vector<std::string> seen;
    auto rebuild = [&](const QRBServerMessage&) {
        seen.push_back("remap");
        server->clearRegisteredMethods();
        server->registerMethod("/new", [&](const QRBServerMessage&) {
            seen.push_back("new");
            return 0;
        });
        server->registerRootCallback([&](const QRBServerMessage& m) {
            seen.push_back(std::string("new catch-all ") + m.path);
            return 0;
        });
        return 0;
    };
    server->registerMethod("/remap", rebuild);
    server->registerMethod("/old", [&](const QRBServerMessage&) {
        seen.push_back("old");
        return 0;
    });
    server->registerRootCallback([&](const QRBServerMessage& m) {
        seen.push_back(std::string("old catch-all ") + m.path);
        return 0;
    });
    // In one bundle: the remap, then a message for an entry the remap deleted.
    Sender sender(protocol(), port);
    sender.send(bundleHead().element(intMessage("/remap", 1)).element(intMessage("/old", 2)));
    sender.send(intMessage("/new", 3));
    ASSERT_TRUE(runUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"remap", "new catch-all /old", "new"}));
}

TEST_P(ServerTest, AHandlerThatDeletesItsOwnEntryAndTheNextRunsToItsEndAndTheNextIsSkipped) {
    ASSERT_TRUE(server->start());
    std::vector<std::string> seen;
    // It declines the message, so the walk goes on to the entries after it: the typed entry and
    // the catch-all it deleted are not called, the catch-all it added waits for the next message.
    server->registerMethod("/self", [&, label = std::string("self, after deleting itself")](const QRBServerMessage&) {
        server->deleteMethod(std::string("/self"), std::nullopt);
        server->deleteMethod(std::string("/self"), std::string("i"));
        server->registerRootCallback([&](const QRBServerMessage& m) {
            seen.push_back(std::string("new catch-all ") + m.path);
            return 0;
        });
        seen.push_back(label);  // its captures outlive the deletion
        return 1;
    });
    server->addMethod(std::string("/self"), std::string("i"), [&](const QRBServerMessage&) {
        seen.push_back("typed");
        return 0;
    });
    server->registerRootCallback([&](const QRBServerMessage&) {
        seen.push_back("old catch-all");
        return 0;
    });
    Sender sender(protocol(), port);
    sender.send(intMessage("/self", 1));
    sender.send(intMessage("/self", 2));
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"self, after deleting itself", "new catch-all /self"}));
    EXPECT_EQ(server->methodCount(), 1u);
}

TEST_P(ServerTest, AHandlerMayStopItsOwnServer) {
    ASSERT_TRUE(server->start());
    std::vector<std::string> seen;
    server->registerMethod("/quit", [&](const QRBServerMessage&) {
        seen.push_back("quit");
        server->stop();
        return 0;
    });
    server->registerRootCallback([&](const QRBServerMessage& m) {
        seen.push_back(m.path);
        return 0;
    });
    Sender(protocol(), port).send(bundleHead().element(intMessage("/quit", 1)).element(intMessage("/after", 2)));
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    RunLoop::main().runUntil(RunLoop::main().now() + 0.1);
    EXPECT_EQ(seen, std::vector<std::string>{"quit"});
    EXPECT_FALSE(server->isRunning());
    // The port is free again.
    ASSERT_TRUE(server->start());
    server.reset();  // the destructor stops it
}

TEST_P(ServerTest, StartsStopsAndRestartsOnTheSamePort) {
    // A stop waits for nothing (no thread to end): a bound far above it catches a stop that
    // waits out some slice. The fastest round is compared so that a loaded machine's scheduling
    // delay in one round does not count.
    auto fastestStop = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 3; ++round) {
        calls.clear();
        startRecording();
        EXPECT_TRUE(server->isRunning());
        Sender(protocol(), port).send(intMessage("/test/a", round));
        ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
        auto before = std::chrono::steady_clock::now();
        server->stop();
        fastestStop = std::min(fastestStop, std::chrono::steady_clock::now() - before);
        EXPECT_FALSE(server->isRunning());
    }
    EXPECT_LT(fastestStop, std::chrono::milliseconds(150));
    server->stop();  // a stopped server does nothing
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_P(ServerTest, StartingTwiceAnswersNoAndReportsNothing) {
    ASSERT_TRUE(server->start());
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(server->isRunning());
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_P(ServerTest, APortInUseIsReportedAndStartAnswersNo) {
    int blocker = socket(AF_INET, protocol() == LO_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (protocol() == LO_TCP) listen(blocker, 1);

    LogCapture log;
    EXPECT_FALSE(server->start());
    EXPECT_FALSE(server->isRunning());
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0],
              std::string("OSC ") + name() + " Server error: Port " + std::to_string(port) + " already in use");
    // One cause, one report: the starter's (the log gets none of its own, nor liblo's "(null)").
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_TRUE(bonjour->publishedServices().empty());
    close(blocker);
    EXPECT_TRUE(server->start());
}

TEST_P(ServerTest, MalformedPacketsAreReportedAndTheServerGoesOnServing) {
    startRecording("/good");
    std::vector<uint8_t> good = intMessage("/good", 1);
    std::mt19937 random(99);
    std::vector<uint8_t> noise(60000);
    for (auto& b : noise) b = uint8_t(random());

    std::vector<std::vector<uint8_t>> bad = {
        Bytes()
            .raw({'/', 'a', '/', 'b', 0, 0, 0, 0})
            .raw({',', 'i', 's', 'b', 0, 0, 0, 0})
            .raw({5, 0, 0, 0})
            .raw({0, 0, 0, 0})
            .raw({'b', 'c', 0}),                                  // a blob with 3 bytes left
        Bytes().str("/a").str(",b").i32(1000).raw({1, 2, 3, 4}),  // a blob longer than the packet
        Bytes().str("/a").str(",s").raw("abcd"),                  // an unterminated string
        Bytes().str("/a").str(",x").i32(0),                       // a type liblo does not know
        Bytes().str("/a").str(",i").raw({1, 2}),                  // a truncated argument
        bundleHead().i32(0),                                      // an empty bundle element
        bundleHead().element(bundleHead().i32(64).raw(good)),     // a bundle inside overrunning its element
        Bytes().raw("/abc"),                                      // no terminator at all
        // Messages of numbers and strings are checked as they are read: each of these faults
        // must be refused there too.
        Bytes().str("/a").str(",i").i32(1).i32(2),                // bytes after the last argument
        Bytes().raw({'/', 'a', 0, 1}).str(",i").i32(1),           // non-zero padding of the path
        Bytes().str("/a").str(",si").raw({'x', 0, 1, 0}).i32(1),  // non-zero padding of a string
        Bytes().str("/a").str("i").i32(1),                        // type tags without ','
        Bytes().str("/a").str(",d").i32(1),                       // a truncated 64-bit argument
        Bytes().str("/a"),                                        // no type tags
        Bytes(),                                                  // nothing at all (TCP: a frame of length 0)
        noise,
    };
    // Lines of the kind logged by the tests before (the other protocol's run, within the same
    // second) are not held back: the windows start anew.
    foundation::setLogClock(std::make_shared<foundation::ManualClock>());
    Sender sender(protocol(), port);
    LogCapture log;
    for (size_t i = 0; i < bad.size(); ++i) {
        sender.send(bad[i]);
        sender.send(good);
        ASSERT_TRUE(runUntil([&] { return calls.size() == i + 1; })) << "after bad packet " << i;
        EXPECT_EQ(delegate->errors.size(), i + 1) << i;
    }
    EXPECT_TRUE(unmatched.empty());
    for (const std::string& error : delegate->errors)
        EXPECT_EQ(error.rfind(std::string("OSC ") + name() + " Server error: ", 0), 0u) << error;
    foundation::setLogClock(nullptr);
    EXPECT_TRUE(log.contains("OSC error 9912 in \"/a/b\": Invalid message received"));
    // The error handler's line says what was wrong; nothing timed out.
    EXPECT_FALSE(log.contains("read error or timeout"));
}

TEST_P(ServerTest, ARefusedPacketsPathStandsQuotedAndEscapedInTheLog) {
    startRecording("/good");
    // Lines of the kind logged by the tests before are not held back: the windows start anew.
    foundation::setLogClock(std::make_shared<foundation::ManualClock>());
    LogCapture log;
    Sender sender(protocol(), port);
    // A path that would forge a log line and clear the terminal that shows it.
    sender.send(Bytes().str("/x\nQuitting because signal SIGINT was received.\x1b[2J").str(",x").i32(0));
    sender.send(intMessage("/good", 1));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    foundation::setLogClock(nullptr);
    EXPECT_TRUE(log.contains("in \"/x\\nQuitting because signal SIGINT was received.\\x1B[2J\": "))
        << ::testing::PrintToString(log.lines());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerTest, ::testing::Values(LO_UDP, LO_TCP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == LO_UDP ? "UDP" : "TCP";
                         });

TEST_P(ServerTest, AHandlerThatRunsTheLoopIsNotHandedTheNextMessageMeanwhile) {
    // A handler that waits modally runs the main loop again, which also watches the server's
    // sockets: what arrived meanwhile must wait for the handler to return, in order, and the
    // nested run must not spin on the sockets it leaves unread.
    ASSERT_TRUE(server->start());
    std::vector<int64_t> seen;
    bool inModal = false;
    bool handedInside = false;
    double modalCPUSeconds = 0;
    server->registerMethod("/m", [&](const QRBServerMessage& m) {
        handedInside = handedInside || inModal;
        const Call call = record(m);
        seen.push_back(call.ints.at(0));
        if (call.ints.at(0) == 0) {
            inModal = true;
            timespec before{}, after{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            RunLoop::main().runUntil(RunLoop::main().now() + 0.5);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            modalCPUSeconds = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
            inModal = false;
        }
        return 0;
    });
    Sender sender(protocol(), port);
    sender.send(intMessage("/m", 0));
    // The rest comes while the first handler waits.
    RunLoop::main().performAfter(0.05, this, [&] {
        for (int i = 1; i <= 5; ++i) sender.send(intMessage("/m", i));
    });
    ASSERT_TRUE(runUntil([&] { return seen.size() == 6; })) << seen.size();
    EXPECT_FALSE(handedInside);
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    // Half a second of waiting; a loop spinning on a ready socket would use most of it.
    EXPECT_LT(modalCPUSeconds, 0.15);
    // And the server reads on as before.
    sender.send(intMessage("/m", 6));
    ASSERT_TRUE(runUntil([&] { return seen.size() == 7; }));
}

class UDPBurstTest : public ServerTest {};

TEST_P(UDPBurstTest, ABurstIsTakenInBatchesBetweenWhichTimersAndTheOtherServerRun) {
    // Both become due while the burst is being read: a pass that read the whole burst before
    // looking at anything else would hold them back until its end.
    ASSERT_TRUE(server->start());
    auto other = QRBServer::create(LO_TCP);
    other->setPort(freePort());
    ASSERT_TRUE(other->start());
    size_t otherSawAfter = 0, timerSawAfter = 0;
    bool otherSeen = false, timerFired = false;
    other->registerRootCallback([&](const QRBServerMessage&) {
        otherSeen = true;
        otherSawAfter = calls.size();
        return 0;
    });
    std::shared_ptr<foundation::Timer> timer;
    const int count = 100;  // within what a default UDP receive buffer holds
    Sender sender(protocol(), port);
    Sender otherSender(LO_TCP, other->port());
    for (int i = 0; i < count; ++i) sender.send(intMessage("/burst", i));
    server->registerMethod("/burst", [&](const QRBServerMessage& m) {
        calls.push_back(record(m));
        if (calls.size() == 1) {
            otherSender.send(intMessage("/other", 1));
            timer = RunLoop::main().scheduleTimer(0, false, foundation::RunLoopMode::Common, [&](foundation::Timer&) {
                timerFired = true;
                timerSawAfter = calls.size();
            });
        }
        return 0;
    });
    ASSERT_TRUE(runUntil([&] { return int(calls.size()) == count && timerFired && otherSeen; })) << calls.size();
    EXPECT_LT(timerSawAfter, size_t(count));
    EXPECT_LT(otherSawAfter, size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(calls[size_t(i)].ints, std::vector<int64_t>{i});
}

// A burst larger than the socket's buffer loses datagrams in the kernel before the program can
// read them: the loss is not the program's, but it must not go unsaid.
TEST_P(UDPBurstTest, DatagramsTheSystemDroppedAreCountedAndLogged) {
    startRecording("/burst");
    LogCapture log;
    Sender sender(protocol(), port);
    // Sent while the main thread reads nothing: far more than any receive buffer holds.
    for (int i = 0; i < 100000; ++i) sender.send(intMessage("/burst", i));
    // The kernel stamps its count of drops on each datagram it queues, so the loss shows with the
    // first datagram that finds room after it: the flood going on.
    int next = 100000;
    ASSERT_TRUE(runUntil([&] {
        sender.send(intMessage("/burst", next++));
        return log.contains("the system dropped");
    })) << calls.size()
        << " received";
    EXPECT_TRUE(log.contains(foundation::format("at port %ld", port)));
    // What did arrive still came in order.
    for (size_t i = 1; i < calls.size(); ++i) ASSERT_LT(calls[i - 1].ints, calls[i].ints);
}

// A packet made inside the program goes through the table as a datagram from its sender would,
// in order with the others handed over, and a handler that runs the loop again is not handed the
// next one meanwhile.
TEST_P(UDPBurstTest, PacketsHandedOverInProcessAreDispatchedInOrderOneAtATime) {
    EXPECT_FALSE(server->receivePacket(intMessage("/burst", 0), "127.0.0.1", "9"));
    ASSERT_TRUE(server->start());
    std::vector<int64_t> seen;
    std::vector<std::string> senders;
    bool nested = false;
    server->registerMethod("/burst", [&](const QRBServerMessage& m) {
        const int64_t value = record(m).ints.at(0);
        seen.push_back(value);
        senders.push_back(m.senderHost + ":" + m.senderPort);
        if (value == 1 && !nested) {
            nested = true;
            server->receivePacket(intMessage("/burst", 2), "127.0.0.1", "9");
            RunLoop::main().runMode(foundation::RunLoopMode::Default, 0.05);
            EXPECT_EQ(seen.back(), 1) << "handed the next packet while its handler ran";
        }
        return 0;
    });
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(server->receivePacket(intMessage("/burst", i), "127.0.0.1", "9"));
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(senders.front(), "127.0.0.1:9");
    std::vector<uint8_t> broken = intMessage("/burst", 3);
    broken.resize(broken.size() - 1);
    EXPECT_TRUE(server->receivePacket(broken, "127.0.0.1", "9"));
    EXPECT_EQ(seen.size(), 3u);
}

// Datagrams sent while a batch is open leave together when it ends, when they pile up, when a
// handler runs the loop again meanwhile or when the server stops; a receiver reads each once, as
// sent, in order and from the server's port, and one that fails is logged without holding back
// the rest.
TEST_P(UDPBurstTest, DatagramsSentInABatchLeaveWholeAndInOrder) {
    ASSERT_TRUE(server->start());
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = testsupport::loopbackAddress(0);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const sockaddr_in to = testsupport::loopbackAddress(ntohs(address.sin_port));

    std::vector<std::vector<uint8_t>> sent, received;
    const auto send = [&](int32_t n) {
        sent.push_back(intMessage("/batch", n));
        return server->sendDatagram(sent.back().data(), sent.back().size(), to);
    };
    // What has arrived by now; datagrams on the loopback are there as soon as they are sent.
    const auto receive = [&] {
        for (;;) {
            uint8_t bytes[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got =
                recvfrom(receiver, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) break;
            EXPECT_EQ(ntohs(from.sin_port), port);
            received.emplace_back(bytes, bytes + got);
        }
        return received.size();
    };

    LogCapture log;
    constexpr int32_t kFilling = 3 + QRBServer::kBatchDatagrams - 2;  // the one that fills the batch
    constexpr int32_t kLast = kFilling + QRBServer::kBatchDatagrams;  // fifteen more wait for the end
    {
        QRBServer::DatagramBatch batch;
        {
            QRBServer::DatagramBatch nested;
            for (int32_t n = 0; n < 3; ++n) ASSERT_EQ(send(n), 0);
        }
        EXPECT_EQ(receive(), 0u) << "sent before the outermost batch ended";
        // A nested run of the loop sends what waits.
        RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
        EXPECT_EQ(receive(), 3u);
        // A datagram the system refuses (no port) is logged; the rest still go.
        const std::vector<uint8_t> refused = intMessage("/batch", -1);
        ASSERT_EQ(server->sendDatagram(refused.data(), refused.size(), testsupport::loopbackAddress(0)), 0);
        for (int32_t n = 3; n < kFilling; ++n) ASSERT_EQ(send(n), 0);
        EXPECT_EQ(receive(), 3u);
        ASSERT_EQ(send(kFilling), 0);
        EXPECT_EQ(receive(), size_t(kFilling + 1));
        for (int32_t n = kFilling + 1; n < kLast; ++n) ASSERT_EQ(send(n), 0);
        EXPECT_EQ(receive(), size_t(kFilling + 1));
    }
    EXPECT_EQ(receive(), size_t(kLast));
    EXPECT_TRUE(log.contains("during OSC routing to osc.udp://127.0.0.1:0: Invalid argument"));

    // Stopping sends what waits; after that nothing is taken.
    {
        QRBServer::DatagramBatch batch;
        ASSERT_EQ(send(kLast), 0);
        server->stop();
        EXPECT_EQ(send(kLast + 1), EBADF);
        sent.pop_back();
    }
    EXPECT_EQ(receive(), size_t(kLast + 1));
    EXPECT_EQ(received, sent);
    close(receiver);
}

INSTANTIATE_TEST_SUITE_P(Protocols, UDPBurstTest, ::testing::Values(LO_UDP),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("UDP"); });

// --- TCP streams: what only a stream can do wrong

class TCPStreamTest : public ServerTest {};

size_t linesContaining(const LogCapture& log, const std::string& text) {
    const auto lines = log.lines();
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST_P(TCPStreamTest, StreamsFramedNeitherWayGetOneLineAndOtherConnectionsGoOn) {
    startRecording("/good");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool hangUp;       // the sender closes its end after the bytes
        std::string line;  // what the log says of the connection
    };
    const std::vector<uint8_t> good = intMessage("/good", 1);
    const std::vector<Case> cases = {
        {"bytes that are no length", std::vector<uint8_t>(65536, 0x7f), false,
         "neither length-prefixed nor SLIP-framed OSC: it begins with 7f 7f 7f 7f), connection closed"},
        {"text", Bytes().raw("GET / HTTP/1.1\r\n\r\n"), false, "neither length-prefixed nor SLIP-framed OSC"},
        // A length the stream can carry but an OSC packet cannot: the sender framed it right.
        {"a first frame too large", Bytes().i32(70000).raw(std::vector<uint8_t>(60, 0)), false,
         "(Message too large: 70000 bytes, more than the 65535 an OSC packet may have), connection closed"},
        // A SLIP packet beyond the cap: its END tells how large it was.
        {"a first SLIP packet too large", Bytes().raw({0xC0, '/'}).raw(std::vector<uint8_t>(69999, 'x')).raw({0xC0}),
         false,
         "(Message too large: a SLIP packet of 70000 bytes, more than the 65535 an OSC packet may have), connection "
         "closed"},
        // OSC packets with no framing at all look like SLIP that never ends a packet.
        {"unframed packets", Bytes().raw(good).raw(good), true, "bytes that never completed a packet"},
        {"a frame cut short", Bytes().i32(uint32_t(good.size())).raw({good[0], good[1]}), true,
         "closed with 6 bytes that never completed a packet"},
    };
    // Each connection comes a log window after the last, so that none of the lines is only
    // counted as part of a flood of refused packets.
    LogWindows windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.next();
        LogCapture log;
        delegate->errors.clear();
        Sender sender(LO_TCP, port);
        sender.sendRaw(c.bytes);
        if (c.hangUp) sender.hangUp();
        ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
        RunLoop::main().runUntil(RunLoop::main().now() + 0.05);
        EXPECT_EQ(linesContaining(log, c.line), 1u);
        EXPECT_EQ(linesContaining(log, "127.0.0.1:" + std::to_string(sender.localPort())), 1u) << "names its peer";
        EXPECT_EQ(linesContaining(log, "in the OSC TCP server on port " + std::to_string(port) + ": "), 1u)
            << "names the server that refused it";
        EXPECT_FALSE(log.contains("(null)"));
        EXPECT_EQ(log.lines().size(), 1u) << "one line for the connection";
    }
    foundation::setLogClock(nullptr);
    Sender(LO_TCP, port).send(good);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    EXPECT_TRUE(unmatched.empty());
}

TEST_P(TCPStreamTest, SLIPIsRecognisedWithAndWithoutALeadingEnd) {
    startRecording("/slip");
    constexpr uint8_t END = 0xC0;
    auto message = [](int32_t value) { return intMessage("/slip", value); };
    // A packet with END and ESC in it travels escaped.
    const std::vector<uint8_t> escaped = Bytes().str("/slip").str(",i").raw({0x00, 0xC0, 0xDB, 0x05});
    auto slipEscape = [](const std::vector<uint8_t>& packet) {
        std::vector<uint8_t> out;
        for (uint8_t b : packet) {
            if (b == 0xC0)
                out.insert(out.end(), {0xDB, 0xDC});
            else if (b == 0xDB)
                out.insert(out.end(), {0xDB, 0xDD});
            else
                out.push_back(b);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        std::vector<int64_t> values;
    };
    const std::vector<Case> cases = {
        // What common JavaScript clients send: END, the packet, END, for every packet.
        {"END, a bundle, END",
         Bytes().raw({END}).raw(bundleHead().element(message(1)).element(message(2))).raw({END}),
         {1, 2}},
        {"END, messages, END", Bytes().raw({END}).raw(message(3)).raw({END, END}).raw(message(4)).raw({END}), {3, 4}},
        {"no leading END", Bytes().raw(message(5)).raw({END}).raw(message(6)).raw({END}), {5, 6}},
        {"a bundle without a leading END", Bytes().raw(bundleHead().element(message(7))).raw({END}), {7}},
        {"escaped bytes", Bytes().raw({END}).raw(slipEscape(escaped)).raw({END}), {0x00C0DB05}},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        Sender sender(LO_TCP, port);
        // In two writes, split inside the first four bytes, where the framing is decided.
        sender.sendRaw(std::vector<uint8_t>(c.stream.begin(), c.stream.begin() + 2));
        RunLoop::main().runUntil(RunLoop::main().now() + 0.02);
        sender.sendRaw(std::vector<uint8_t>(c.stream.begin() + 2, c.stream.end()));
        ASSERT_TRUE(runUntil([&] { return calls.size() == c.values.size(); }));
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(calls[i].ints, std::vector<int64_t>{c.values[i]});
    }
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Protocols, TCPStreamTest, ::testing::Values(LO_TCP),
                         [](const ::testing::TestParamInfo<int>&) { return "TCP"; });

// --- output and publication

TEST_P(ServerTest, SendsFromItsOwnSocket) {
    ASSERT_TRUE(server->start());
    long receiverPort = freePort();
    std::string portText = std::to_string(receiverPort);
    lo_server receiver = lo_server_new_with_proto(portText.c_str(), protocol(), nullptr);
    ASSERT_NE(receiver, nullptr);
    struct Seen {
        int count = 0;
        std::string sourcePort;
    } seen;
    lo_server_add_method(
        receiver, "/out", "i",
        [](const char*, const char*, lo_arg**, int, lo_message m, void* user) {
            auto* s = static_cast<Seen*>(user);
            ++s->count;
            if (const char* p = lo_address_get_port(lo_message_get_source(m))) s->sourcePort = p;
            return 0;
        },
        &seen);

    lo_address target = lo_address_new_with_proto(protocol(), "127.0.0.1", portText.c_str());
    lo_message message = lo_message_new();
    lo_message_add_int32(message, 5);
    EXPECT_GT(server->sendToOSCAddress(target, "/out", message), 0);
    for (int i = 0; i < 100 && seen.count == 0; ++i) lo_server_recv_noblock(receiver, 50);
    EXPECT_EQ(seen.count, 1);
    if (protocol() == LO_UDP) {
        EXPECT_EQ(seen.sourcePort, std::to_string(port));  // replies reach the document's port
    }

    LogCapture log;
    EXPECT_EQ(server->sendToOSCAddress(target, nullptr, message), -1);
    server->stop();
    EXPECT_EQ(server->sendToOSCAddress(target, "/out", message), -1);
    EXPECT_TRUE(log.contains(kQRBServerSendError));
    lo_message_free(message);
    lo_address_free(target);
    lo_server_free(receiver);
}

TEST_P(ServerTest, IsPublishedWhileRunningAndTCPServersMarkTheControlAPI) {
    ASSERT_TRUE(server->start());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    ASSERT_TRUE(runUntil([&] {
        auto services = bonjour->publishedServices();
        return services.size() == 1 && (protocol() == LO_UDP || !services[0].resolved.txtRecord.empty());
    }));
    auto published = bonjour->publishedServices()[0];
    EXPECT_EQ(published.identity.name, std::string(host) + ":" + std::to_string(port) + " (Quorbital)");
    EXPECT_EQ(published.identity.type, QRBServiceTypeForTransportProtocol(protocol()));
    EXPECT_EQ(published.resolved.port, port);
    if (protocol() == LO_TCP) {
        EXPECT_EQ(published.resolved.txtRecord, (foundation::TXTRecord{{"Quorbital-API-Support", {'Y', 'E', 'S'}}}));
    } else
        EXPECT_TRUE(published.resolved.txtRecord.empty());
    EXPECT_EQ(server->loopbackURL(), QRBLocalOSCURLForPort(port, protocol()));

    server->stop();
    EXPECT_TRUE(bonjour->publishedServices().empty());
    EXPECT_EQ(server->service(), nullptr);
}

TEST_P(ServerTest, RunsOnWhenNothingCanBePublished) {
    bonjour->setFailsPublishing(true);
    bonjour->setRefusesTXTRecords(true);
    startRecording();
    RunLoop::main().runUntil(RunLoop::main().now() + 0.05);
    Sender(protocol(), port).send(intMessage("/test/a", 1));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    EXPECT_TRUE(delegate->errors.empty());
}

// --- IPv6 peers

TEST_P(ServerTest, IPv6PeersAreHeardOnTheSamePortUnderTheirOwnAddress) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    startRecording();
    Sender v6(protocol(), port, Family::IPv6);
    Sender v4(protocol(), port, Family::IPv4);
    v6.send(intMessage("/test/a", 6));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    v4.send(intMessage("/test/a", 4));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[0].ints, std::vector<int64_t>{6});
    EXPECT_EQ(calls[0].senderHost, "::1");
    EXPECT_EQ(calls[0].senderPort, std::to_string(v6.localPort()));
    EXPECT_EQ(calls[1].senderHost, "127.0.0.1");
    EXPECT_EQ(calls[1].senderPort, std::to_string(v4.localPort()));
    EXPECT_TRUE(delegate->errors.empty());

    // A restart takes the IPv6 port again, and a stop lets it go.
    server->stop();
    ASSERT_TRUE(server->start());
    server->stop();
    int probe = socket(AF_INET6, protocol() == LO_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (protocol() == LO_TCP) setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // past TIME_WAIT
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(uint16_t(port));
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0) << std::strerror(errno);
    close(probe);
}

TEST_P(ServerTest, AnIPv6PortTakenByAnotherProgramLeavesIPv4Working) {
    if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    int blocker = socket(AF_INET6, protocol() == LO_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(uint16_t(port));
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    LogCapture log;
    startRecording();
    EXPECT_TRUE(log.contains("takes no IPv6 input (bind: Address already in use)"));
    Sender(protocol(), port).send(intMessage("/test/a", 1));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    EXPECT_TRUE(delegate->errors.empty());
    close(blocker);
}

// --- bundles for later

// `seconds` from now on the wall clock, as an OSC time tag.
lo_timetag timeTagIn(double seconds) {
    lo_timetag now;
    lo_timetag_now(&now);
    const double whole = std::floor(seconds);
    uint64_t frac = now.frac + uint64_t((seconds - whole) * 4294967296.0);
    return lo_timetag{now.sec + uint32_t(whole) + uint32_t(frac >> 32), uint32_t(frac)};
}

Bytes bundleAt(lo_timetag tag) { return Bytes().str("#bundle").i32(tag.sec).i32(tag.frac); }

// The main loop on a clock the test moves; the system clock again afterwards.
class ManualTime {
public:
    ManualTime() { RunLoop::main().setClock(clock); }
    ~ManualTime() { RunLoop::main().setClock(foundation::SystemClock::shared()); }
    // Moves time on and lets the loop do what became due, and what arrives meanwhile.
    void advance(double seconds) {
        clock->advance(seconds);
        settle();
    }
    // A few passes of the loop with real pauses: input still arrives in real time.
    static void settle() {
        for (int i = 0; i < 10; ++i) {
            RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Runs the loop until `predicate` holds, at most kWait seconds of real time.
    static bool until(const std::function<bool()>& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::shared_ptr<foundation::ManualClock> clock = std::make_shared<foundation::ManualClock>(1000.0);
};

std::vector<int64_t> values(const std::vector<Call>& calls) {
    std::vector<int64_t> all;
    for (const Call& c : calls) all.insert(all.end(), c.ints.begin(), c.ints.end());
    return all;
}

TEST_P(ServerTest, BundlesForLaterWaitForTheirTimeAndKeepArrivalOrderForEqualTimes) {
    startRecording("/b");
    ManualTime time;
    const lo_timetag in100 = timeTagIn(100), in50 = timeTagIn(50), in150 = timeTagIn(150);
    lo_timetag past = timeTagIn(0);
    past.sec -= 10;
    Sender sender(protocol(), port);
    sender.send(bundleAt(in100).element(intMessage("/b", 1)));
    sender.send(bundleAt(in100).element(intMessage("/b", 2)));
    sender.send(bundleAt(in50).element(intMessage("/b", 3)));
    sender.send(bundleAt(past).element(intMessage("/b", 4)));
    sender.send(intMessage("/b", 5));
    // Due now, with a bundle inside for later: the rest goes at once.
    sender.send(bundleHead().element(intMessage("/b", 6)).element(bundleAt(in150).element(intMessage("/b", 7))));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 3; })) << calls.size();
    ManualTime::settle();
    EXPECT_EQ(values(calls), (std::vector<int64_t>{4, 5, 6}));

    time.advance(49);
    EXPECT_EQ(calls.size(), 3u) << "nothing before its time";
    time.advance(2);
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 4; }));
    time.advance(50);
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 6; }));
    time.advance(50);
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 7; }));
    EXPECT_EQ(values(calls), (std::vector<int64_t>{4, 5, 6, 3, 1, 2, 7}));
    // Each message still carries its own bundle's time.
    EXPECT_EQ(calls[3].tag.sec, in50.sec);
    EXPECT_EQ(calls[3].tag.frac, in50.frac);
    EXPECT_EQ(calls[6].tag.sec, in150.sec);
    for (const Call& c : calls) {
        EXPECT_EQ(c.senderHost, "127.0.0.1");
        EXPECT_EQ(c.senderPort, std::to_string(sender.localPort()));
    }
    EXPECT_TRUE(delegate->errors.empty());

    // A stop drops what still waits; nothing of it reaches the next start.
    sender.send(bundleAt(timeTagIn(10)).element(intMessage("/b", 8)));
    sender.send(intMessage("/b", 9));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 8; }));
    server->stop();
    startRecording("/b");
    time.advance(20);
    EXPECT_EQ(values(calls), (std::vector<int64_t>{4, 5, 6, 3, 1, 2, 7, 9}));
}

TEST_P(ServerTest, ABundleForLaterArrivesNoSoonerThanItsTime) {
    startRecording("/now");
    std::vector<double> lateBy;  // seconds after the bundle's time tag
    server->registerMethod("/later", [&](const QRBServerMessage& m) {
        lo_timetag now;
        lo_timetag_now(&now);
        lateBy.push_back(lo_timetag_diff(now, lo_message_get_timestamp(m.message)));
        calls.push_back(record(m));
        return 0;
    });
    Sender sender(protocol(), port);
    sender.send(bundleAt(timeTagIn(0.4)).element(intMessage("/later", 1)));
    sender.send(intMessage("/now", 2));
    ASSERT_TRUE(runUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[0].path, "/now");
    ASSERT_EQ(lateBy.size(), 1u);
    // The wall clock and the loop's monotonic clock may differ by a hair; a bundle dispatched on
    // arrival would be 0.4 s early.
    EXPECT_GT(lateBy[0], -0.05);
}

// Bundles for later from one peer must never crowd out another's, however many ports it sends
// from. The flood travels over TCP, where none of it is lost on the way, from 127.0.0.2; the other
// peer is 127.0.0.3.
class HeldBundleShareTest : public ServerTest {};

TEST_P(HeldBundleShareTest, AFloodOfBundlesForLaterLeavesOtherSendersTheirTimedBundles) {
    startRecording("/victim");
    struct Case {
        const char* what;
        double ahead;      // seconds the flood's bundles are tagged ahead
        int ports;         // the flood comes from this many ports, one after another
        std::string line;  // what the log says of the flood
    };
    const std::vector<Case> cases = {
        {"an hour ahead", 3600, 1, "ahead, more than the"},
        // Within what a bundle may wait: the flood keeps what its share holds, no more.
        {"two minutes ahead", 120, 1, "Too many bundles waiting for their time from 127.0.0.2:"},
        // Each port's part of what the server holds is smaller than what the other peer asks.
        {"two minutes ahead from many ports", 120, 4096, "Too many bundles waiting for their time from 127.0.0.2:"},
    };
    // Large bundles, so that a few thousand fill what the server holds.
    const std::vector<uint8_t> payload =
        Bytes().str("/flood").str(",b").element(std::vector<uint8_t>(4096, 0x55)).bytes();
    const size_t floodCount = QRBServer::kMaxHeldBundleBytes / payload.size() + 16;
    constexpr int kTimed = 50;
    LogWindows windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.next();
        server->stop();
        calls.clear();
        unmatched.clear();
        startRecording("/victim");
        LogCapture log;
        for (int p = 0; p < c.ports; ++p) {
            Sender flood(LO_TCP, port, Family::IPv4, "127.0.0.2");
            const size_t part = floodCount / size_t(c.ports) + 1;
            for (size_t i = 0; i < part; ++i) flood.send(bundleAt(timeTagIn(c.ahead)).element(payload));
            // Small ones fill what room the large ones left.
            if (p == c.ports - 1)
                for (int i = 0; i < 256; ++i) flood.send(bundleAt(timeTagIn(c.ahead)).element(intMessage("/flood", i)));
            // The flood has been read once a message sent after it arrives.
            flood.send(intMessage("/flooded", 1));
            ASSERT_TRUE(runUntil([&] { return unmatched.size() == size_t(p + 1); }));
        }

        Sender victim(LO_TCP, port, Family::IPv4, "127.0.0.3");
        for (int i = 0; i < kTimed; ++i) victim.send(bundleAt(timeTagIn(0.3)).element(intMessage("/victim", i)));
        runUntil([&] { return calls.size() == kTimed; });
        EXPECT_EQ(calls.size(), size_t(kTimed)) << "of the other peer's timed bundles, routed after the flood";
        EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
        for (const Call& call : calls) EXPECT_EQ(call.senderPort, std::to_string(victim.localPort()));
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, HeldBundleShareTest, ::testing::Values(LO_TCP),
                         [](const ::testing::TestParamInfo<int>&) { return "TCP"; });

// --- TCP connections under load

// Connects a non-blocking client to `port` from each of `sources` (see bindSource; an IPv6 one
// connects to ::1); answers how many completed their handshake within `seconds`.
int connectClients(std::vector<int>& fds, const std::vector<std::string>& sources, long port, double seconds) {
    const size_t first = fds.size();
    for (const std::string& source : sources) {
        const bool v6 = source.find(':') != std::string::npos;
        int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        bindSource(fd, source.empty() ? nullptr : source.c_str());
        sockaddr_in to = testsupport::loopbackAddress(port);
        sockaddr_in6 to6{};
        to6.sin6_family = AF_INET6;
        to6.sin6_port = htons(uint16_t(port));
        to6.sin6_addr = in6addr_loopback;
        if (v6)
            connect(fd, reinterpret_cast<sockaddr*>(&to6), sizeof to6);
        else
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int connected = 0;
    for (size_t i = first; i < fds.size(); ++i) {
        pollfd p{fds[i], POLLOUT, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (poll(&p, 1, int(std::max<int64_t>(0, left.count()))) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) ++connected;
        }
    }
    return connected;
}

// `count` clients from `source` (null: 127.0.0.1), as above.
int connectClients(std::vector<int>& fds, int count, long port, double seconds, const char* source = nullptr) {
    return connectClients(fds, std::vector<std::string>(size_t(count), source ? source : ""), port, seconds);
}

// `count` addresses from the `first`th on (counting from 1), each made by `format` from the
// index's high part and its low `lowBits` bits.
std::vector<std::string> addressesOf(const char* format, unsigned lowBits, size_t count, size_t first = 0) {
    std::vector<std::string> addresses;
    for (size_t i = first + 1; i <= first + count; ++i)
        addresses.push_back(foundation::format(format, i >> lowBits, i & ((size_t(1) << lowBits) - 1)));
    return addresses;
}
// Addresses of the network fd00::/64: each one of a single host.
std::vector<std::string> networkAddresses(size_t count, size_t first = 0) {
    return addressesOf("fd00::%zx:%zx", 16, count, first);
}
// One address of each of the networks fd00:0:0:1::/64, fd00:0:0:2::/64, ...: a site's /48.
std::vector<std::string> siteNetworks(size_t count, size_t first = 0) {
    return addressesOf("fd00:0:%zx:%zx::1", 16, count, first);
}
// Loopback addresses 127.1.0.1, 127.1.0.2, ...: what one local program may bind.
std::vector<std::string> loopbackAddresses(size_t count, size_t first = 0) {
    return addressesOf("127.1.%zu.%zu", 8, count, first);
}

TEST_P(TCPStreamTest, ABurstOfConnectsIsTakenWhileTheMainThreadIsBusy) {
    startRecording("/hello");
    // The main thread accepts nothing while the clients connect, as when it is busy routing: all
    // of them must fit in the listening socket's backlog, or they wait for SYN retransmissions.
    std::vector<int> fds;
    const int count = 64;
    EXPECT_EQ(connectClients(fds, count, port, 3.0), count);
    for (int fd : fds) {
        const std::vector<uint8_t> frame = Bytes().element(intMessage("/hello", 1));
        EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    ASSERT_TRUE(runUntil([&] { return int(calls.size()) == count; })) << calls.size();
    for (int fd : fds) close(fd);
}

TEST_P(TCPStreamTest, RunningOutOfDescriptorsPausesAcceptingAndLosesNoConnection) {
    startRecording("/hello");
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    // The sanitizers need a pipe to look at an object's type the first time they see it, which
    // they can't make at the limit: what runs there (a dispatch, a timer) runs once before.
    {
        Sender(LO_TCP, port).send(intMessage("/hello", 0));
        ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
        calls.clear();
        bool fired = false;
        RunLoop::main().scheduleTimer(0.001, false, foundation::RunLoopMode::Common,
                                      [&](foundation::Timer&) { fired = true; });
        ASSERT_TRUE(runUntil([&] { return fired; }));
    }
    // The clients' sockets first; then the limit is lowered so that the server can accept only
    // two of them.
    std::vector<int> fds;
    for (int i = 0; i < 10; ++i) fds.push_back(socket(AF_INET, SOCK_STREAM, 0));
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    // Free numbers below it would be taken first.
    std::vector<int> fillers;
    for (int filler = open("/dev/null", O_RDONLY); filler >= 0; filler = open("/dev/null", O_RDONLY)) {
        if (filler > highest) {
            close(filler);
            break;
        }
        fillers.push_back(filler);
    }
    rlimit lowered = original;
    lowered.rlim_cur = rlim_t(highest) + 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    LogCapture log;
    const std::vector<uint8_t> frame = Bytes().element(intMessage("/hello", 1));
    sockaddr_in to = testsupport::loopbackAddress(port);
    for (int fd : fds) {
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    RunLoop::main().runUntil(RunLoop::main().now() + 1.0);
    const size_t acceptLines = linesContaining(log, "accept");
    const size_t served = calls.size();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

    // Without the pause, every hand-off fails again at once: thousands of lines a second.
    EXPECT_EQ(acceptLines, 1u);
    EXPECT_TRUE(log.contains("Error: cannot accept TCP connections on port " + std::to_string(port) +
                             " (Too many open files)"));
    EXPECT_LT(served, fds.size());
    // The waiting connections are taken once descriptors are free again.
    ASSERT_TRUE(runUntil([&] { return calls.size() == fds.size(); })) << calls.size();
    for (int fd : fds) close(fd);
    for (int fd : fillers) close(fd);
}

// Whether the peer of `fd` sees its connection closed within a few passes of the loop.
bool closedByServer(int fd) {
    for (int i = 0; i < 50; ++i) {
        RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
        pollfd p{fd, POLLIN, 10};
        if (poll(&p, 1, 10) == 1) {
            char byte;
            const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno == ECONNRESET);
        }
    }
    return false;
}

TEST_P(TCPStreamTest, ConnectionsSilentTooLongAreClosed) {
    startRecording("/hello");
    ManualTime time;
    const std::vector<uint8_t> frame = Bytes().element(intMessage("/hello", 1));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // sent after connecting
        double silence;              // seconds then
        bool closed;
    };
    const std::vector<Case> cases = {
        {"silent since it connected", {}, QRBServer::kTCPIdleSeconds + 2, true},
        {"silent after a packet", frame, QRBServer::kTCPIdleSeconds + 2, true},
        {"part of a packet", std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
         QRBServer::kUnfinishedPacketSeconds + 2, true},
        {"silent, but not for long", frame, QRBServer::kUnfinishedPacketSeconds + 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sender sender(LO_TCP, port);
        sender.sendRaw(c.bytes);
        ManualTime::settle();
        time.advance(c.silence);
        EXPECT_EQ(closedByServer(sender.fd()), c.closed);
    }
    // A connection that was closed for its silence leaves nothing behind: a new one is heard.
    Sender(LO_TCP, port).send(intMessage("/hello", 2));
    ASSERT_TRUE(ManualTime::until([&] { return !calls.empty() && calls.back().ints == std::vector<int64_t>{2}; }));
}

TEST_P(TCPStreamTest, AFullServerGivesTheConnectionSilentLongestToANewOne) {
    startRecording("/hello");
    ManualTime time;
    const size_t count = QRBServer::kMaxTCPConnections;
    std::vector<int> fds;
    ASSERT_EQ(connectClients(fds, int(count), port, 5.0), int(count));
    const auto sendFrom = [&](int fd, int32_t value) {
        const std::vector<uint8_t> frame = Bytes().element(intMessage("/hello", value));
        EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    };
    for (size_t i = 0; i < count; ++i) sendFrom(fds[i], int32_t(i));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == count; })) << calls.size();
    time.advance(5);
    // All but the second speak again: it is the one silent longest.
    for (size_t i = 0; i < count; ++i)
        if (i != 1) sendFrom(fds[i], int32_t(i));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 2 * count - 1; })) << calls.size();
    time.advance(5);

    Sender newcomer(LO_TCP, port);
    newcomer.send(intMessage("/hello", -1));
    ASSERT_TRUE(ManualTime::until([&] { return calls.back().ints == std::vector<int64_t>{-1}; }));
    EXPECT_TRUE(closedByServer(fds[1])) << "the connection silent longest made room";
    for (size_t i : {size_t(0), size_t(2), count - 1}) {
        pollfd p{fds[i], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "connection " << i << " stays";
    }
    for (int fd : fds) close(fd);
}

// The places are shared by peer address: other loopback addresses than 127.0.0.1 stand for other
// machines.
size_t callsFrom(const std::vector<Call>& calls, const std::string& host) {
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.senderHost == host; }));
}

// Whether the server has closed the connection of `fd` (it never writes to these peers).
bool isClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Newcomers from `newcomerHost` (127.0.0.3, or ::1) beside a busy host that sends from each of
// `busy`, more than there are places (on the main loop's manual clock: nobody is silent for a
// second unless the test says so): each newcomer is given a place, and the busy host cannot take
// them back with new connections from `again`.
void newcomersFindRoomBesideABusyHost(long port, const std::vector<Call>& calls, const std::vector<std::string>& busy,
                                      const std::vector<std::string>& again, const std::string& newcomerHost) {
    const auto sendOn = [](int fd, int32_t value) {
        const std::vector<uint8_t> frame = Bytes().element(intMessage("/hello", value));
        EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    };
    constexpr size_t kPlaces = QRBServer::kMaxTCPConnections;
    ASSERT_GT(busy.size(), kPlaces);
    std::vector<int> busyFds;
    ASSERT_EQ(connectClients(busyFds, busy, port, 5.0), int(busy.size()));
    for (size_t i = 0; i < busyFds.size(); ++i) sendOn(busyFds[i], int32_t(i));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == kPlaces; })) << calls.size();

    const int kNewcomers = int(again.size());
    const bool v6 = newcomerHost.find(':') != std::string::npos;
    std::vector<std::unique_ptr<Sender>> newcomers;
    for (int i = 0; i < kNewcomers; ++i) {
        newcomers.push_back(
            std::make_unique<Sender>(LO_TCP, port, v6 ? Family::IPv6 : Family::IPv4, newcomerHost.c_str()));
        newcomers.back()->send(intMessage("/hello", -1 - i));
    }
    ManualTime::until([&] { return callsFrom(calls, newcomerHost) == size_t(kNewcomers); });
    EXPECT_EQ(callsFrom(calls, newcomerHost), size_t(kNewcomers)) << "of the newcomers beside a busy host";
    ManualTime::settle();
    EXPECT_EQ(size_t(std::count_if(busyFds.begin(), busyFds.end(), isClosed)), busy.size() - kPlaces + kNewcomers)
        << "the busy host gives up one place for each newcomer, and those it had no place for";

    // It cannot take them back: its new connections find no place while it holds more.
    std::vector<int> againFds;
    ASSERT_EQ(connectClients(againFds, again, port, 5.0), kNewcomers);
    for (int fd : againFds) sendOn(fd, 1000);
    for (auto& newcomer : newcomers) newcomer->send(intMessage("/hello", -100));
    ManualTime::until([&] { return callsFrom(calls, newcomerHost) == size_t(2 * kNewcomers); });
    EXPECT_EQ(callsFrom(calls, newcomerHost), size_t(2 * kNewcomers)) << "the newcomers keep their places";
    ManualTime::settle();
    for (int fd : againFds) EXPECT_TRUE(isClosed(fd));
    for (int fd : busyFds) close(fd);
    for (int fd : againFds) close(fd);
}

TEST_P(TCPStreamTest, BusyConnectionsOfOneAddressLeaveRoomForAnother) {
    startRecording("/hello");
    ManualTime time;
    newcomersFindRoomBesideABusyHost(port, calls,
                                     std::vector<std::string>(QRBServer::kMaxTCPConnections + 2, "127.0.0.2"),
                                     std::vector<std::string>(5, "127.0.0.2"), "127.0.0.3");
}

// A client of `clientHost` (127.0.0.3, or ::1) quiet between cues keeps its place while a peer
// opens silent connections all the time, from each of `flood` in turn, more than there are places,
// a wave a second.
void aQuietClientKeepsItsPlaceBesideAFlood(long port, std::vector<Call>& calls, ManualTime& time,
                                           const std::vector<std::string>& flood, const std::string& clientHost) {
    const bool v6 = clientHost.find(':') != std::string::npos;
    Sender client(LO_TCP, port, v6 ? Family::IPv6 : Family::IPv4, v6 ? nullptr : clientHost.c_str());
    client.send(intMessage("/hello", 1));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 1; }));
    time.advance(3);  // quiet between cues
    constexpr size_t kWave = 100;
    ASSERT_GE(flood.size(), 3 * kWave);
    std::vector<int> floodFds;
    for (size_t wave = 0; wave < 3; ++wave) {
        const std::vector<std::string> sources(flood.begin() + long(wave * kWave),
                                               flood.begin() + long((wave + 1) * kWave));
        ASSERT_EQ(connectClients(floodFds, sources, port, 5.0), int(kWave));
        ManualTime::settle();
        time.advance(1.5);
    }
    EXPECT_FALSE(isClosed(client.fd())) << "the client silent longest, but its host holds one place";
    client.send(intMessage("/hello", 2));
    ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 2; }));
    // The flood made room with its own connections, the oldest first.
    EXPECT_TRUE(isClosed(floodFds.front()));
    EXPECT_FALSE(isClosed(floodFds.back()));
    for (int fd : floodFds) close(fd);
}

TEST_P(TCPStreamTest, AFloodOfConnectionsFromOneAddressLeavesAnotherAddressesQuietClient) {
    startRecording("/hello");
    ManualTime time;
    aQuietClientKeepsItsPlaceBesideAFlood(port, calls, time, std::vector<std::string>(300, "127.0.0.2"), "127.0.0.3");
}

TEST_P(TCPStreamTest, IdleConnectionsHoldingEveryDescriptorMakeRoomForANewClient) {
    startRecording("/hello");
    ManualTime time;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    // What runs at the limit runs once before (see RunningOutOfDescriptorsPausesAcceptingAndLosesNoConnection).
    {
        Sender(LO_TCP, port).send(intMessage("/hello", 0));
        ASSERT_TRUE(ManualTime::until([&] { return calls.size() == 1; }));
        calls.clear();
        bool fired = false;
        RunLoop::main().scheduleTimer(0.001, false, foundation::RunLoopMode::Common,
                                      [&](foundation::Timer&) { fired = true; });
        time.advance(0.01);
        ASSERT_TRUE(fired);
    }
    // Two idle clients and a newcomer; the limit leaves the server descriptors for two connections.
    std::vector<int> idle = {socket(AF_INET, SOCK_STREAM, 0), socket(AF_INET, SOCK_STREAM, 0)};
    const int newcomer = socket(AF_INET, SOCK_STREAM, 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    std::vector<int> fillers;
    for (int filler = open("/dev/null", O_RDONLY); filler >= 0; filler = open("/dev/null", O_RDONLY)) {
        if (filler > highest) {
            close(filler);
            break;
        }
        fillers.push_back(filler);
    }
    rlimit lowered = original;
    lowered.rlim_cur = rlim_t(highest) + 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    sockaddr_in to = testsupport::loopbackAddress(port);
    for (int fd : idle) ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ManualTime::settle();
    ASSERT_EQ(connect(newcomer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::vector<uint8_t> frame = Bytes().element(intMessage("/hello", 1));
    EXPECT_EQ(send(newcomer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    bool served = false;
    for (int second = 0; second < 20 && !served; ++second) {
        time.advance(1);
        served = calls.size() == 1;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_TRUE(served) << "the newcomer waits while idle connections hold every descriptor";
    EXPECT_TRUE(closedByServer(idle[0])) << "the connection silent longest made room";
    for (int fd : idle) close(fd);
    close(newcomer);
    for (int fd : fillers) close(fd);
}

// --- Peers of one machine, one network, one site
//
// An IPv6 host sends from whatever addresses of its network's /64 it likes, and a site from any of
// its /48's networks; a local program binds whatever addresses of 127/8 it likes. The tests that
// show them run in a network namespace of their own where fd00::/32 is routed to the loopback:
// PeersInAPrivateNetwork runs them there through unshare (their DISABLED_ half) and tells what
// they found.
constexpr const char* kOneNetworkVariable = "QUORBITAL_ONE_NETWORK_INSIDE";

class OneNetworkTest : public ServerTest {
protected:
    void SetUp() override {
        if (!std::getenv(kOneNetworkVariable)) GTEST_SKIP() << "runs inside the namespace PeersInAPrivateNetwork makes";
        ServerTest::SetUp();
    }
    // A new server on a new port, for the next case of a table.
    void restart() {
        server.reset();
        calls.clear();
        unmatched.clear();
        port = freePort();
        server = QRBServer::create(protocol());
        server->setPort(port);
        server->setDelegate(delegate);
    }
};
class OneNetworkTCPTest : public OneNetworkTest {};
class OneNetworkUDPTest : public OneNetworkTest {};

// Busy peers, each holding its place or more, beside newcomers from elsewhere: the group that holds
// most where the two differ gives way, however many addresses it sends from.
TEST_P(OneNetworkTCPTest, DISABLED_BusyPeersLeaveRoomForNewcomersFromAnotherMachineNetworkOrSite) {
    constexpr size_t kBusy = QRBServer::kMaxTCPConnections + 2;
    struct Case {
        const char* what;
        std::vector<std::string> busy, again;
        std::string newcomer;
    };
    const std::vector<Case> cases = {
        {"many addresses of one /64 beside ::1", networkAddresses(kBusy), networkAddresses(5, kBusy), "::1"},
        {"one machine beside its /64 neighbour", std::vector<std::string>(kBusy, "fd00::1"),
         std::vector<std::string>(5, "fd00::1"), "fd00::2"},
        {"many /64s of one /48 beside ::1", siteNetworks(kBusy), siteNetworks(5, kBusy), "::1"},
        {"many addresses of 127.1/16 beside 127.0.0.1", loopbackAddresses(kBusy), loopbackAddresses(5, kBusy),
         "127.0.0.1"},
    };
    ManualTime time;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        startRecording("/hello");
        newcomersFindRoomBesideABusyHost(port, calls, c.busy, c.again, c.newcomer);
    }
}

TEST_P(OneNetworkTCPTest, DISABLED_AFloodOfConnectionsFromManyAddressesLeavesAnotherHostsQuietClient) {
    startRecording("/hello");
    ManualTime time;
    aQuietClientKeepsItsPlaceBesideAFlood(port, calls, time, networkAddresses(300), "::1");
}

// Far-future bundles, one from each of `flood` (more than the server holds), then timed bundles from
// `victim`: the victim's bundles all find room, those of the flood's group making way.
TEST_P(OneNetworkUDPTest, DISABLED_AFloodOfBundlesForLaterLeavesAnotherMachineNetworkOrSiteItsBundles) {
    // One large bundle from each address, so that a few thousand addresses fill what the server
    // holds, each holding less than the other host's bundles ask.
    const std::vector<uint8_t> payload =
        Bytes().str("/flood").str(",b").element(std::vector<uint8_t>(4096, 0x55)).bytes();
    const size_t kFlood = QRBServer::kMaxHeldBundleBytes / payload.size() + 16;
    struct Case {
        const char* what;
        std::vector<std::string> flood;
        std::string victim;
    };
    const std::vector<Case> cases = {
        {"many addresses of one /64 beside ::1", networkAddresses(kFlood), "::1"},
        {"one machine beside its /64 neighbour", std::vector<std::string>(kFlood, "fd00::1"), "fd00::2"},
        {"many /64s of one /48 beside ::1", siteNetworks(kFlood), "::1"},
        {"many addresses of 127.1/16 beside 127.0.0.1", loopbackAddresses(kFlood), "127.0.0.1"},
    };
    LogWindows windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.next();
        restart();
        startRecording("/victim");
        LogCapture log;
        const bool v6 = c.victim.find(':') != std::string::npos;
        sockaddr_storage to{};
        const socklen_t toLength = loopbackDestination(port, v6 ? Family::IPv6 : Family::IPv4, to);
        // A plain message after each few datagrams tells that they have been read: no more wait
        // than the socket's buffer holds.
        Sender marker(LO_UDP, port, v6 ? Family::IPv6 : Family::IPv4);
        constexpr size_t kBetweenMarks = 16;
        size_t marks = 0;
        for (size_t i = 0; i < c.flood.size(); ++i) {
            const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            bindSource(fd, c.flood[i].c_str());
            const std::vector<uint8_t> bundle = bundleAt(timeTagIn(120)).element(payload);
            EXPECT_EQ(sendto(fd, bundle.data(), bundle.size(), 0, reinterpret_cast<sockaddr*>(&to), toLength),
                      ssize_t(bundle.size()));
            close(fd);
            if ((i + 1) % kBetweenMarks == 0 || i + 1 == c.flood.size()) {
                marker.send(intMessage("/flooded", int32_t(++marks)));
                ASSERT_TRUE(runUntil([&] { return unmatched.size() == marks; })) << "after " << i + 1 << " datagrams";
            }
        }
        ASSERT_FALSE(log.contains("the system dropped")) << "the flood was read whole";

        constexpr int kTimed = 50;
        Sender victim(LO_UDP, port, v6 ? Family::IPv6 : Family::IPv4, c.victim.c_str());
        for (int i = 0; i < kTimed; ++i) victim.send(bundleAt(timeTagIn(0.3)).element(intMessage("/victim", i)));
        runUntil([&] { return calls.size() == kTimed; });
        EXPECT_EQ(calls.size(), size_t(kTimed)) << "of the other peer's timed bundles, routed after the flood";
        EXPECT_TRUE(log.contains("Too many bundles waiting for their time from " + c.flood.front().substr(0, 5)))
            << ::testing::PrintToString(log.lines());
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, OneNetworkTCPTest, ::testing::Values(LO_TCP),
                         [](const ::testing::TestParamInfo<int>&) { return "TCP"; });
INSTANTIATE_TEST_SUITE_P(Protocols, OneNetworkUDPTest, ::testing::Values(LO_UDP),
                         [](const ::testing::TestParamInfo<int>&) { return "UDP"; });

TEST(PeersInAPrivateNetwork, ShareThePlacesAndTheTimedBundlesByNetwork) {
    const char* ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip"
                     : access("/sbin/ip", X_OK) == 0   ? "/sbin/ip"
                                                       : "/bin/ip";
    if (access("/usr/bin/unshare", X_OK) != 0 || access(ip, X_OK) != 0) GTEST_SKIP() << "needs unshare and ip";
    const std::string unshare =
        geteuid() == 0 ? "/usr/bin/unshare --net" : "/usr/bin/unshare --user --map-root-user --net";
    if (testsupport::runCommand(unshare + " /bin/true").exitCode != 0)
        GTEST_SKIP() << "making a network namespace is not allowed here";
    const std::string script = foundation::format(
        "set -e; %s link set lo up; %s -6 route add local fd00::/32 dev lo; %s=1 exec %s "
        "--gtest_also_run_disabled_tests --gtest_filter='*OneNetwork*Test.DISABLED_*'",
        ip, ip, kOneNetworkVariable, std::filesystem::read_symlink("/proc/self/exe").c_str());
    const testsupport::CommandResult inside = testsupport::runCommand(unshare + " /bin/sh -c \"" + script + "\"", 300);
    std::printf("%s\n", inside.output.c_str());
    EXPECT_EQ(inside.exitCode, 0) << "the tests inside the namespace failed (their output is above)";
    EXPECT_NE(inside.output.find("[  PASSED  ]"), std::string::npos);
    EXPECT_EQ(inside.output.find("[  SKIPPED ]"), std::string::npos) << "the tests inside ran";
}

TEST(QRBServerErrorHandlerTest, KeepsTheLastErrorForEveryServerToReport) {
    auto udp = QRBServer::create(LO_UDP);
    auto tcp = QRBServer::create(LO_TCP);
    udp->setPort(8000);
    tcp->setPort(9000);
    LogCapture log;
    QRBServerErrorHandler(13, "Permission denied", "bind()");
    EXPECT_TRUE(log.contains("OSC error 13 in \"bind()\": Permission denied"));
    EXPECT_EQ(udp->libloError(), "OSC UDP Server error: Permission denied to open port 8000");
    EXPECT_EQ(tcp->libloError(), "OSC TCP Server error: Permission denied to open port 9000");
    QRBServerErrorHandler(9904, "cannot find free port", nullptr);
    EXPECT_EQ(tcp->libloError(), "OSC TCP Server error: Port 9000 already in use");
    QRBServerErrorHandler(9911, "Invalid %s message", nullptr);
    EXPECT_EQ(udp->libloError(), "OSC UDP Server error: 9911 in (null): Invalid %s message\n");
}

}  // namespace
