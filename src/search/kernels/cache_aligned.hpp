// Storage that starts on a cache line. A kernel that reads a long run of
// such an array from an index rounded down to a whole vector (the lanes
// before it masked off) loads no line twice: a 64-byte load that straddles
// two lines costs about as much as two (the three-slot tile's rows ran 1.5x
// slower so). Correctness never depends on the alignment, only speed.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace corvant {

inline constexpr std::size_t kCacheLine = 64;

template <class T>
struct CacheAlignedAllocator {
    using value_type = T;

    CacheAlignedAllocator() noexcept = default;
    template <class U>
    CacheAlignedAllocator(const CacheAlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{kCacheLine}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kCacheLine}); }

    template <class U>
    bool operator==(const CacheAlignedAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using CacheAlignedVector = std::vector<T, CacheAlignedAllocator<T>>;

}  // namespace corvant
