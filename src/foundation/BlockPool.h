#pragma once
// Fixed-size blocks for the small objects that every routed message makes and that the message
// monitor then keeps for a while (the message, its values, the monitor's event). The general
// allocator serves a block that nobody freed before from its free memory, at several times the
// cost of taking one off a list, and the monitor keeps the last thousand messages, so that is the
// price of every message until it is full, and after every clearing. Freed blocks go back to
// their size's list and are never given back to the system: what the pools hold is what was
// alive at once at most.
//
// Blocks may be taken and given back on any thread. Under AddressSanitizer every block comes
// from the general allocator, which then still sees each object's use after it is freed.

#include <cstddef>
#include <new>

namespace foundation {

namespace detail {

// Blocks of `size` bytes, 16-byte aligned; the size is a multiple of 16.
void* takePoolBlock(size_t size);
void givePoolBlock(void* block, size_t size) noexcept;

constexpr size_t kPoolBlockGrain = 16;
constexpr size_t kMaxPoolBlockSize = 256;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolBlocks = false;
#else
constexpr bool kPoolBlocks = true;
#endif

}  // namespace detail

// An allocator for std::allocate_shared: single objects of modest size come from the pools,
// anything else from operator new.
template <class T> class PoolAllocator {
public:
    using value_type = T;

    PoolAllocator() noexcept = default;
    template <class U> PoolAllocator(const PoolAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (pooled(n)) return static_cast<T*>(detail::takePoolBlock(blockSize()));
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (pooled(n))
            detail::givePoolBlock(p, blockSize());
        else
            ::operator delete(p);
    }

    template <class U> bool operator==(const PoolAllocator<U>&) const noexcept { return true; }

private:
    static constexpr bool pooled(size_t n) {
        return detail::kPoolBlocks && n == 1 && sizeof(T) <= detail::kMaxPoolBlockSize &&
               alignof(T) <= detail::kPoolBlockGrain;
    }
    static constexpr size_t blockSize() {
        return (sizeof(T) + detail::kPoolBlockGrain - 1) / detail::kPoolBlockGrain * detail::kPoolBlockGrain;
    }
};

}  // namespace foundation
