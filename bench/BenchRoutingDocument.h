#pragma once
// What the window benchmarks share: a document that routes one address to a port of the
// benchmark's, and the receiving end that notes when each numbered message arrived.

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"

#include <lo/lo.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
// contexts that route nothing.
inline void writeDocument(const std::string& path, long inPort, long outPort, size_t extraContexts = 0) {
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
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
}

// The routed messages, on liblo's own thread: the arrival time of each sequence number.
class Receiver {
public:
    Receiver() {
        server_ = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
        // A burst must not be lost here, in the measuring end: the largest buffer it can get.
        const int fd = lo_server_get_socket_fd(lo_server_thread_get_server(server_));
        const int size = 64 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        lo_server_thread_add_method(server_, kOutputAddress, nullptr, &Receiver::handler, this);
        lo_server_thread_start(server_);
    }
    ~Receiver() { lo_server_thread_free(server_); }
    long port() const { return lo_server_thread_get_port(server_); }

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
    static int handler(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* self) {
        auto* r = static_cast<Receiver*>(self);
        const double at = nowSeconds();
        ++r->received_;
        if (argc < 1) return 0;
        double value = types[0] == 'f' ? argv[0]->f : types[0] == 'd' ? argv[0]->d : types[0] == 'i' ? argv[0]->i : -1;
        const long long seq = std::llround(value);
        std::lock_guard lock(r->mutex_);
        if (seq >= 0 && size_t(seq) < r->arrivals_.size() && std::isnan(r->arrivals_[size_t(seq)]))
            r->arrivals_[size_t(seq)] = at;
        return 0;
    }

    lo_server_thread server_ = nullptr;
    std::mutex mutex_;
    std::vector<double> arrivals_;
    std::atomic<size_t> received_{0};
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
