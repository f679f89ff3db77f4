// A TCP target's connection to a peer that does not answer its connect, as a machine switched off
// or a firewall that drops: no send waits for the connect, what is sent meanwhile is held, and
// once the peer takes the connection the held packets arrive whole and in order.

#include "core/osc/QRBTCPConnection.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A loopback listener whose queue of connections is full: the kernel drops further connection
// requests unanswered, so a connect to it neither completes nor is refused until room is made.
class SilentPeer {
public:
    SilentPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = testsupport::loopbackAddress(0);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0)
            return;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // A backlog of 0 takes one connection; the others' requests are what fill it for good.
        for (int i = 0; i < 3; ++i) {
            fillers_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            connect(fillers_.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    ~SilentPeer() {
        for (int fd : fillers_) close(fd);
        for (int fd : accepted_) close(fd);
        if (listener_ >= 0) close(listener_);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    int port() const { return port_; }

    // Makes room: the fillers give up, and what is queued is taken. A connect under way gets in at
    // its next try.
    void makeRoom() {
        for (int fd : fillers_) close(fd);
        fillers_.clear();
        fcntl(listener_, F_SETFL, O_NONBLOCK);
        acceptWaiting();
    }
    // Takes the connections waiting, and reads what came on every one taken.
    void acceptWaiting() {
        for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            accepted_.push_back(fd);
        for (int fd : accepted_) {
            uint8_t bytes[4096];
            for (ssize_t size; (size = recv(fd, bytes, sizeof bytes, 0)) > 0;)
                received.insert(received.end(), bytes, bytes + size);
        }
    }
    std::vector<uint8_t> received;

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
    std::vector<int> accepted_;
};

TEST(QRBTCPConnecting, NoSendWaitsForAPeerThatDoesNotAnswerTheConnect) {
    SilentPeer peer;
    ASSERT_NE(peer.port(), 0);
    // Each connection's first send starts a connect the peer never answers.
    std::vector<std::unique_ptr<QRBTCPConnection>> connections;
    const uint8_t packet[4] = {1, 2, 3, 4};
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
        connections.push_back(std::make_unique<QRBTCPConnection>("127.0.0.1", peer.port()));
        EXPECT_TRUE(connections.back()->send(packet, sizeof packet)) << "the packet is held for the connect";
    }
    const double took = secondsSince(start);
    std::printf("40 connects started in %.1f ms\n", took * 1000);
    EXPECT_LT(took, 1.0) << "the sends waited for the connects";
    for (const auto& connection : connections) {
        EXPECT_FALSE(connection->isConnected());
        EXPECT_EQ(connection->heldBytes(), 8u);
    }
}

TEST(QRBTCPConnecting, WhatWasHeldForAConnectArrivesInOrderOnceThePeerTakesIt) {
    SilentPeer peer;
    ASSERT_NE(peer.port(), 0);
    QRBTCPConnection connection("127.0.0.1", peer.port());
    for (uint8_t n = 1; n <= 3; ++n) {
        const uint8_t packet[4] = {n, 0, 0, 0};
        ASSERT_TRUE(connection.send(packet, sizeof packet));
    }
    EXPECT_FALSE(connection.isConnected());

    // The run loop sees the connect complete and writes what was held.
    peer.makeRoom();
    constexpr size_t kFrames = 3 * 8;  // each packet after its length
    const auto start = Clock::now();
    while (peer.received.size() < kFrames && secondsSince(start) < QRBTCPConnection::kConnectTimeout + 5) {
        foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0.01);
        peer.acceptWaiting();
    }
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(peer.received,
              (std::vector<uint8_t>{0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0, 4, 3, 0, 0, 0}));
}

}  // namespace
