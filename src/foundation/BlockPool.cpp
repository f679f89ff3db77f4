#include "foundation/BlockPool.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace foundation::detail {

namespace {

// The blocks of one size: a list of the ones given back, and the rest of the last slab.
class Pool {
public:
    void* take(size_t size) {
        Lock lock(busy_);
        if (free_) {
            Free* block = free_;
            free_ = block->next;
            return block;
        }
        if (left_ < size) {
            // The rest of the old slab (less than one block) is left unused.
            slab_ = static_cast<char*>(::operator new(kSlabBytes));
            left_ = kSlabBytes;
        }
        void* block = slab_;
        slab_ += size;
        left_ -= size;
        return block;
    }
    void give(void* block) noexcept {
        Lock lock(busy_);
        auto* freed = static_cast<Free*>(block);
        freed->next = free_;
        free_ = freed;
    }

private:
    static constexpr size_t kSlabBytes = 16 << 10;
    struct Free {
        Free* next;
    };
    // Held for a few instructions at a time, by the main thread nearly always.
    class Lock {
    public:
        explicit Lock(std::atomic_flag& flag) : flag_(flag) {
            while (flag_.test_and_set(std::memory_order_acquire))
                while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
        ~Lock() { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag& flag_;
    };

    std::atomic_flag busy_;
    Free* free_ = nullptr;
    char* slab_ = nullptr;
    size_t left_ = 0;
};

// One per size; never destroyed, so that objects freed while the program ends still find theirs.
Pool* pools() {
    static Pool* const all = new Pool[kMaxPoolBlockSize / kPoolBlockGrain];
    return all;
}

}  // namespace

void* takePoolBlock(size_t size) { return pools()[size / kPoolBlockGrain - 1].take(size); }

void givePoolBlock(void* block, size_t size) noexcept { pools()[size / kPoolBlockGrain - 1].give(block); }

}  // namespace foundation::detail
