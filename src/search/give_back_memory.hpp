// Memory a call freed, handed back to the system when the call ends. The C
// library keeps freed blocks for reuse; after a call whose indexes held
// megabytes it may keep them all (its thresholds move with what the process
// allocated before), and a caller that runs one large search would carry
// that memory for the rest of the process.
#pragma once

#include <cstddef>

namespace corvant {

// Storage a call must have held before it trims: below, what the library
// keeps stays under a megabyte, and trimming (and faulting the pages in
// again on the next call) would cost microseconds on every call. The pair
// index of a few hundred values holds about this much and more.
inline constexpr std::size_t kGiveBackAfterBytes = std::size_t{3} << 18;

// Returns the C library's free memory to the system where it can (glibc's
// malloc_trim); elsewhere nothing.
void give_back_free_memory() noexcept;

// Calls give_back_free_memory() when destroyed if the storage it was told
// of reached kGiveBackAfterBytes. Declared before the storage it watches, it
// runs once that storage is freed, on every way out. (Trimming while some of
// the call's blocks were still held gave back almost nothing.)
class GiveBackWhenDone {
public:
    GiveBackWhenDone() = default;
    GiveBackWhenDone(const GiveBackWhenDone&) = delete;
    GiveBackWhenDone& operator=(const GiveBackWhenDone&) = delete;
    ~GiveBackWhenDone() {
        if (held_ >= kGiveBackAfterBytes) give_back_free_memory();
    }
    // Where the watched storage adds the most bytes it held.
    std::size_t* sink() noexcept { return &held_; }

private:
    std::size_t held_ = 0;
};

}  // namespace corvant
