#include "foundation/PartyQueue.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

using foundation::LogCapture;
using foundation::PartyQueue;
using foundation::RunLoop;

namespace {

// One pass of a loop of the test's own: what was ready is handled once.
void pass(RunLoop& loop) { loop.runMode(foundation::RunLoopMode::Default, 0); }

TEST(PartyQueue, AFloodIsTakenAShareAPassInOrderWithOtherWorkBetween) {
    auto loop = RunLoop::create();
    std::vector<int> delivered;
    std::vector<size_t> postedSeenAfter;  // how many items were delivered when each posted function ran
    PartyQueue<int> queue(*loop, "A party", 100, 3, [&](int& item) { delivered.push_back(item); });
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.push(i));
    for (int pass_ = 0; pass_ < 4; ++pass_) {
        loop->post([&] { postedSeenAfter.push_back(delivered.size()); });
        pass(*loop);
    }
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Each pass took one share, and the functions posted meanwhile ran between the shares.
    EXPECT_EQ(postedSeenAfter, (std::vector<size_t>{0, 3, 6, 9}));
}

TEST(PartyQueue, WhatFindsNoRoomIsDroppedCountedAndSaidOnceTheQueueIsEmpty) {
    auto loop = RunLoop::create();
    LogCapture log;
    std::vector<int> delivered;
    PartyQueue<int> queue(*loop, "The flooding daemon", 4, 2, [&](int& item) { delivered.push_back(item); });
    for (int i = 0; i < 7; ++i) queue.push(i);
    EXPECT_EQ(queue.dropped(), 3u);
    pass(*loop);
    EXPECT_FALSE(log.contains("did not fit")) << "said before the queue was emptied";
    pass(*loop);
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(
        log.contains("The flooding daemon sent more than routing takes: 3 of its messages did not fit in "
                     "its queue of 4 and were dropped"))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(queue.dropped(), 0u);
}

TEST(PartyQueue, AChangeReplacesWhatWaitsAndMayAddBeyondTheCapacity) {
    auto loop = RunLoop::create();
    std::vector<int> delivered;
    PartyQueue<int> queue(*loop, "A party", 2, 10, [&](int& item) { delivered.push_back(item); });
    queue.push(1);
    queue.push(2);
    EXPECT_FALSE(queue.push(3));
    // The latest state replaces the last one waiting; a notice is added though the queue is full.
    queue.change([](std::deque<int>& items) { items.back() = 20; });
    queue.change([](std::deque<int>& items) { items.push_back(99); });
    pass(*loop);
    EXPECT_EQ(delivered, (std::vector<int>{1, 20, 99}));
}

TEST(PartyQueue, NothingIsDeliveredOnceTheQueueIsClosedEvenFromItsOwnDelivery) {
    auto loop = RunLoop::create();
    std::vector<int> delivered;
    std::unique_ptr<PartyQueue<int>> queue;
    queue = std::make_unique<PartyQueue<int>>(*loop, "A party", 100, 10, [&](int& item) {
        delivered.push_back(item);
        if (item == 1) queue.reset();
    });
    for (int i = 0; i < 5; ++i) queue->push(i);
    pass(*loop);
    pass(*loop);
    EXPECT_EQ(delivered, (std::vector<int>{0, 1}));

    PartyQueue<int> closed(*loop, "A party", 100, 10, [&](int& item) { delivered.push_back(item); });
    closed.push(7);
    closed.close();
    EXPECT_FALSE(closed.push(8));
    pass(*loop);
    EXPECT_EQ(delivered, (std::vector<int>{0, 1}));
}

// A party's thread pushes while the loop's thread takes: every item arrives, once, in order.
TEST(PartyQueueThreads, ItemsPushedFromAnotherThreadArriveInOrder) {
    auto loop = RunLoop::create();
    constexpr int kItems = 20000;
    std::vector<int> delivered;
    PartyQueue<int> queue(*loop, "A party", kItems, 64, [&](int& item) { delivered.push_back(item); });
    std::thread party([&] {
        for (int i = 0; i < kItems; ++i) queue.push(i);
    });
    ASSERT_TRUE(loop->runUntil([&] { return delivered.size() == size_t(kItems); }, 30.0));
    party.join();
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(delivered[size_t(i)], i);
}

}  // namespace
