// The pools of fixed-size blocks behind received messages and monitor events: a block is never
// handed out twice while it is held, whatever thread takes or gives it, and one given back is
// used again.
#include "foundation/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace foundation;

namespace {

TEST(BlockPool, BlocksGivenBackAreTakenAgainAndHeldOnesNever) {
    constexpr size_t kSize = 48;
    // More than one slab's worth, so that a second slab is started too.
    std::vector<void*> held;
    for (int i = 0; i < 1000; ++i) {
        void* block = detail::takePoolBlock(kSize);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % detail::kPoolBlockGrain, 0u);
        std::memset(block, i & 0xff, kSize);  // the whole block is ours to write
        held.push_back(block);
    }
    EXPECT_EQ(std::set<void*>(held.begin(), held.end()).size(), held.size());
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char*>(held[i])[kSize - 1], static_cast<unsigned char>(i & 0xff));

    void* given = held.back();
    held.pop_back();
    detail::givePoolBlock(given, kSize);
    EXPECT_EQ(detail::takePoolBlock(kSize), given);
    held.push_back(given);
    for (void* block : held) detail::givePoolBlock(block, kSize);
}

TEST(BlockPoolThreads, ThreadsTakingAndGivingNeverShareABlock) {
    constexpr size_t kSize = 32;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // Each thread writes its own mark over the blocks it holds and checks it before giving them
    // back: a block handed to two holders at once shows as a foreign mark.
    std::vector<std::thread> threads;
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &faults] {
            std::vector<void*> mine;
            for (int round = 0; round < kRounds; ++round) {
                void* block = detail::takePoolBlock(kSize);
                std::memset(block, t + 1, kSize);
                mine.push_back(block);
                if (mine.size() == 8 || round + 1 == kRounds) {
                    for (void* b : mine) {
                        const auto* bytes = static_cast<const unsigned char*>(b);
                        if (std::any_of(bytes, bytes + kSize, [t](unsigned char c) { return c != t + 1; })) ++faults[t];
                        detail::givePoolBlock(b, kSize);
                    }
                    mine.clear();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

TEST(BlockPool, SharedObjectsMadeWithTheAllocatorLiveAndDieAsUsual) {
    struct Counted {
        explicit Counted(int& count) : count_(count) { ++count_; }
        ~Counted() { --count_; }
        int& count_;
        char room[40] = {};
    };
    int alive = 0;
    {
        std::vector<std::shared_ptr<Counted>> objects;
        for (int i = 0; i < 100; ++i) objects.push_back(std::allocate_shared<Counted>(PoolAllocator<Counted>(), alive));
        EXPECT_EQ(alive, 100);
        std::weak_ptr<Counted> watched = objects.front();
        objects.erase(objects.begin());
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(alive, 99);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
