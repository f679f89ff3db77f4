#pragma once
// What the thread of an outside party (a daemon's connection, the system bus, Avahi) hands to a
// run loop's thread. A party that floods must not hold the loop: its items wait in a queue of its
// own, of which the loop takes at most `share` a turn, between the other work that is ready (the
// sockets' messages among it). The queue holds at most `capacity` items; what a push finds no room
// for is dropped, counted, and said once the queue has been emptied again.
//
// push() and change() may be called from any thread; the items are delivered, in order, on the
// loop's thread. Nothing is delivered after close() or the queue's destruction (from any thread),
// and a delivery may close or destroy it.

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace foundation {

template <class Item> class PartyQueue {
public:
    using Deliver = std::function<void(Item&)>;

    // `party` names the sender in the line that says what was dropped ("the 3D mouse daemon").
    PartyQueue(RunLoop& loop, std::string party, size_t capacity, size_t share, Deliver deliver)
        : state_(std::make_shared<State>()) {
        state_->party = std::move(party);
        state_->capacity = capacity;
        state_->share = share;
        state_->deliver = std::move(deliver);
        std::weak_ptr<State> weak = state_;
        state_->source = RunLoopSource::create([weak] {
            if (auto state = weak.lock()) state->drain();
        });
        loop.addSource(state_->source, RunLoopMode::Common);
    }
    ~PartyQueue() { close(); }
    PartyQueue(const PartyQueue&) = delete;
    PartyQueue& operator=(const PartyQueue&) = delete;

    // Any thread: what waits is let go, and later pushes are refused.
    void close() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            state_->items.clear();
        }
        state_->source->invalidate();
    }

    // Any thread. Answers false, and counts the item, when the queue is full.
    bool push(Item item) {
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return false;
        if (state_->items.size() >= state_->capacity) {
            ++state_->dropped;
            return false;
        }
        state_->items.push_back(std::move(item));
        state_->scheduleLocked(lock);
        return true;
    }

    // Any thread: `change(items)` runs under the queue's lock and may replace what waits (the
    // latest state of something instead of every state it had) or add to it. What it adds is not
    // held to the capacity: for the few notices that must not be lost.
    template <class Change> void change(Change&& change) {
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return;
        change(state_->items);
        if (!state_->items.empty()) state_->scheduleLocked(lock);
    }

    // How many items wait; how many were dropped since the count was last said.
    size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }
    size_t dropped() const {
        std::lock_guard lock(state_->mutex);
        return state_->dropped;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<Item> items;
        size_t capacity = 0;
        size_t share = 0;
        size_t dropped = 0;
        bool scheduled = false;
        bool closed = false;
        std::string party;
        Deliver deliver;
        std::shared_ptr<RunLoopSource> source;

        void scheduleLocked(std::unique_lock<std::mutex>& lock) {
            if (scheduled) return;
            scheduled = true;
            lock.unlock();
            source->signal();
        }

        // On the loop's thread: one share, and the source signalled again when more waits, so
        // that the rest is taken in the next pass, after what else is ready.
        void drain() {
            std::vector<Item> taken;
            size_t droppedNow = 0;
            bool more = false;
            {
                std::lock_guard lock(mutex);
                const size_t n = std::min(share, items.size());
                taken.reserve(n);
                for (size_t i = 0; i < n; ++i) {
                    taken.push_back(std::move(items.front()));
                    items.pop_front();
                }
                more = scheduled = !items.empty();
                if (!more) std::swap(droppedNow, dropped);
            }
            if (more) source->signal();
            if (droppedNow > 0)
                logOfKind("party-queue-full " + party,
                          format("%s sent more than routing takes: %zu of its messages did not fit in its queue "
                                 "of %zu and were dropped",
                                 party.c_str(), droppedNow, capacity));
            // A delivery may destroy the queue: what is left of this share is then not delivered.
            for (auto& item : taken) {
                if (!source->isValid()) return;
                deliver(item);
            }
        }
    };

    std::shared_ptr<State> state_;
};

// The common case: what a party's thread learned, as functions to run on the loop's thread. The
// capacity leaves room for every answer to the program's own questions; only a flood fills it.
class PartyCalls : public PartyQueue<std::function<void()>> {
public:
    static constexpr size_t kCapacity = 4096;
    static constexpr size_t kShare = 64;
    PartyCalls(RunLoop& loop, std::string party, size_t capacity = kCapacity, size_t share = kShare)
        : PartyQueue(loop, std::move(party), capacity, share, [](std::function<void()>& fn) { fn(); }) {}
};

}  // namespace foundation
