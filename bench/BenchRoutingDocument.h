#pragma once
// What the window benchmarks share: a document that routes one address to a port of the
// benchmark's, and the receiving end that notes when each numbered message arrived (the kernel's
// time stamp on the datagram).

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"

#include "BenchStampedReceiver.h"

#include <lo/lo.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

constexpr const char* kInputAddress = "/bench";
constexpr const char* kOutputAddress = "/bench/out";

inline double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A document routing kInputAddress's float unchanged to `outPort`, with `extraContexts` more
// contexts that route nothing and `extraRoutes` more routes that no context uses.
inline void writeDocument(const std::string& path, long inPort, long outPort, size_t extraContexts = 0,
                          size_t extraRoutes = 0) {
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(inPort);
    manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(outPort));
    manager->messageMonitor()->setDirection(0);
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    route->setRewriteAddress(std::string(kOutputAddress));
    manager->insertObject(route, 0);
    auto context = QRBContext::create(std::string(kInputAddress), manager);
    manager->presetManager()->currentPreset()->addObject(context);
    // The float goes through unchanged: every integer below 2^24 is exact, so it names its send.
    context->setInputMin(0.0);
    context->setInputMax(16777216.0);
    context->setOutputMin(0.0);
    context->setOutputMax(16777216.0);
    context->setEventSource(route);
    for (size_t i = 0; i < extraContexts; ++i) {
        auto extra = QRBContext::create("/big/" + std::to_string(i), manager);
        manager->presetManager()->currentPreset()->addObject(extra);
    }
    if (extraRoutes > 0) {
        foundation::Array routes(manager->oscRoutes().begin(), manager->oscRoutes().end());
        for (size_t i = 0; i < extraRoutes; ++i) {
            auto extra = std::make_shared<QRBRouteEventSource>();
            extra->setRewriteAddress("/big/route/" + std::to_string(i));
            routes.emplace_back(extra);
        }
        manager->fixOscRoutes(foundation::Value(std::move(routes)));
    }
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
}

// The routed messages: the arrival time of each sequence number, as the kernel stamped it.
class Receiver {
public:
    // A burst must not be lost here, in the measuring end: the largest buffer it can get.
    Receiver()
        : socket_([this](const char* path, lo_message message, uint64_t ns) { take(path, message, ns); }, 64 << 20) {}
    long port() const { return socket_.port(); }

    // Expects sequence numbers below `count` from now on.
    void reset(size_t count) {
        std::lock_guard lock(mutex_);
        arrivals_.assign(count, NAN);
        received_ = 0;
    }
    std::vector<double> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    size_t received() const { return received_.load(); }

private:
    void take(const char* path, lo_message message, uint64_t arrivedNs) {
        if (std::strcmp(path, kOutputAddress) != 0) return;
        ++received_;
        if (lo_message_get_argc(message) < 1) return;
        const char type = lo_message_get_types(message)[0];
        const lo_arg* argument = lo_message_get_argv(message)[0];
        const double value = type == 'f' ? argument->f : type == 'd' ? argument->d : type == 'i' ? argument->i : -1;
        const long long seq = std::llround(value);
        std::lock_guard lock(mutex_);
        if (seq >= 0 && size_t(seq) < arrivals_.size() && std::isnan(arrivals_[size_t(seq)]))
            arrivals_[size_t(seq)] = double(arrivedNs) * 1e-9;
    }

    std::mutex mutex_;
    std::vector<double> arrivals_;
    std::atomic<size_t> received_{0};
    StampedReceiver socket_;  // last: its thread stops before the rest goes
};

// A thread that does nothing but read the clock, over the span of a measurement: the longest
// time the machine kept it from running. What the machine does to any thread (another guest's
// load, the host's scheduling) shows here apart from what the measured program does.
class StallProbe {
public:
    StallProbe() = default;
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;
    ~StallProbe() { stopMs(); }
    void start() {
        stopMs();
        running_ = true;
        longest_ = 0;
        thread_ = std::thread([this] {
            double previous = nowSeconds(), longest = 0;
            while (running_.load(std::memory_order_relaxed)) {
                const double now = nowSeconds();
                longest = std::max(longest, now - previous);
                previous = now;
            }
            longest_ = longest;
        });
    }
    // The longest stall since start(), in milliseconds.
    double stopMs() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return longest_ * 1000.0;
    }

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    double longest_ = 0;
};

// Sends numbered floats to kInputAddress at a steady rate from a thread of its own until `count`
// are sent or it is stopped; the send time of each is kept.
class Sender {
public:
    explicit Sender(long port) : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str())) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        stop();
        lo_address_free(address_);
    }
    // Message i carries firstSeq + i.
    void start(size_t count, double rate, size_t firstSeq = 0) {
        stop();
        sent_.assign(count, NAN);
        count_ = 0;
        running_ = true;
        thread_ = std::thread([this, count, rate, firstSeq] {
            const double start = nowSeconds();
            for (size_t i = 0; i < count && running_; ++i) {
                const double due = start + double(i) / rate;
                while (nowSeconds() < due) {
                    const double wait = due - nowSeconds();
                    if (wait > 0.0005) std::this_thread::sleep_for(std::chrono::duration<double>(wait - 0.0003));
                }
                sent_[i] = nowSeconds();
                lo_send(address_, kInputAddress, "f", float(firstSeq + i));
                count_ = i + 1;
            }
            running_ = false;
        });
    }
    // Ends the sending early.
    void stop() {
        running_ = false;
        join();
    }
    // Waits until everything is sent.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return !running_.load(); }
    size_t count() const { return count_.load(); }
    const std::vector<double>& sent() const { return sent_; }
    void probe(float value = -1.0f) { lo_send(address_, kInputAddress, "f", value); }
    // `count` messages back to back, from the calling thread.
    void burst(size_t count) {
        for (size_t i = 0; i < count; ++i) lo_send(address_, kInputAddress, "f", float(i));
    }

private:
    lo_address address_;
    std::thread thread_;
    std::vector<double> sent_;
    std::atomic<size_t> count_{0};
    std::atomic<bool> running_{false};
};

}  // namespace bench
