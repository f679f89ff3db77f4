#pragma once
// How long the program makes messages wait while something outside it misbehaves: a thread of the
// probe sends "/probe" with a sequence number to the program at a steady rate, another receives
// what the program routes of them, and the probe tells the longest time one waited and how many
// never came.
//
// The probe's document routes "/probe" to the probe's socket as "/probed" with its arguments;
// a test adds the parts of its own (a MIDI port, a named target, a key output) to the same
// document, so that the party under test is one the routing document uses.

#include "ChildProcess.h"
#include "ProgramFolder.h"

#include "document/QRBManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace e2e {

class RoutingProbe {
public:
    struct Figures {
        size_t sent = 0;
        size_t routed = 0;
        size_t lost = 0;           // sent and never routed within the probe's grace
        double longestWait = 0.0;  // seconds, over the messages that were routed
        std::string describe() const;
        // Every message routed, none of them after waiting `bound` seconds or more.
        testing::AssertionResult heldLessThan(double bound) const;
    };

    // Room for `maxSeconds` of messages at `rate` a second.
    explicit RoutingProbe(double rate = 1000.0, double maxSeconds = 120.0);
    ~RoutingProbe();
    RoutingProbe(const RoutingProbe&) = delete;
    RoutingProbe& operator=(const RoutingProbe&) = delete;

    // Where the routed messages arrive.
    long port() const { return port_; }

    // Writes a document that listens on `programPort` and routes "/probe" to the probe; `more`
    // adds what the test needs to the same document before it is saved.
    std::string writeDocument(const ProgramFolder& folder, long programPort,
                              const std::function<void(const QRBManagerPtr&)>& more = {}) const;

    // Sends until one message is routed, at most `timeout` seconds: the program routes.
    bool waitUntilRouting(long programPort, double timeout);
    // The program has said it starts routing, within `startTimeout` seconds, and then routes the
    // probe's messages within `routingTimeout`; what it wrote so far comes with a failure.
    testing::AssertionResult programRoutes(ChildProcess& program, long programPort, double startTimeout,
                                           double routingTimeout);

    // Starts sending to `programPort` at the probe's rate; the figures count from here.
    void start(long programPort);
    // Stops sending, waits at most `grace` seconds for what is still on its way, and tells.
    Figures stop(double grace = 2.0);

private:
    void receiveLoop();
    void sendLoop(long programPort);
    static int64_t nowNs();

    double rate_;
    size_t capacity_;
    std::unique_ptr<std::atomic<int64_t>[]> sentAt_;
    std::unique_ptr<std::atomic<int64_t>[]> routedAt_;
    std::atomic<size_t> sent_{0};
    std::atomic<bool> sending_{false};
    std::atomic<bool> receiving_{true};
    int receiveFd_ = -1;
    int sendFd_ = -1;
    long port_ = 0;
    std::thread receiver_;
    std::thread sender_;
};

}  // namespace e2e
