#pragma once
// Another program on the test's display that owns the clipboard, and a stream of messages that
// shows whether routing went on while the windows read it.
#include "UiTestSupport.h"

#include "core/osc/QRBServer.h"
#include "support/TestSupport.h"

// After Qt's headers: the X headers define names that they use.
#include "ForeignClipboardOwner.h"

#include <lo/lo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

// Messages streamed to a server of the test's own from a thread of its own, each stamped when sent
// and when the main thread's loop handled it.
class MessageStream {
public:
    explicit MessageStream(int perSecond) : interval_(std::chrono::microseconds(1000000 / perSecond)) {
        server_ = QRBServer::create(LO_UDP);
        port_ = testsupport::freePort();
        server_->setPort(port_);
        started_ = server_->start();
        server_->registerRootCallback([this](const QRBServerMessage& message) {
            if (message.argc == 1 && message.types[0] == 'i') {
                const int i = message.argv[0]->i;
                if (i >= 0 && i < kMost) handled_[i] = Clock::now();
            }
            return 0;
        });
    }
    ~MessageStream() {
        stop();
        server_->stop();
    }
    bool start() {
        if (!started_) return false;
        thread_ = std::thread([this] {
            lo_address address = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
            auto next = Clock::now();
            for (int i = 0; i < kMost && !stopping_; ++i) {
                sent_[i] = Clock::now();
                lo_send(address, "/tick", "i", i);
                count_ = i + 1;
                next += interval_;
                std::this_thread::sleep_until(next);
            }
            lo_address_free(address);
        });
        return true;
    }
    // Stops sending and waits (bounded) for what was sent to be handled.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        uitest::spinUntil([&] { return lost() == 0; }, 5.0);
    }
    int sent() const { return count_; }
    int lost() const {
        int lost = 0;
        for (int i = 0; i < count_; ++i) lost += handled_[i] == Clock::time_point{};
        return lost;
    }
    // The longest time from sending to handling, in seconds.
    double longestWait() const {
        Clock::duration longest{};
        for (int i = 0; i < count_; ++i)
            if (handled_[i] != Clock::time_point{}) longest = std::max(longest, handled_[i] - sent_[i]);
        return std::chrono::duration<double>(longest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMost = 20000;
    const Clock::duration interval_;
    std::shared_ptr<QRBServer> server_;
    long port_ = 0;
    bool started_ = false;
    std::array<Clock::time_point, kMost> sent_{};
    std::array<Clock::time_point, kMost> handled_{};
    std::atomic<int> count_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace uitest
