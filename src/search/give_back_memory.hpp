// Memory a call freed, handed back to the system when the call ends. The C
// library keeps freed blocks for reuse; after a call whose indexes held
// megabytes it may keep them all (its thresholds move with what the process
// allocated before), and a caller that runs one large search would carry
// that memory for the rest of the process.
#pragma once

#include <cstddef>

namespace corvant {

// Storage a call must have held before it trims: below, what the library
// keeps is small, and trimming would cost microseconds on every call.
inline constexpr std::size_t kGiveBackAfterBytes = std::size_t{1} << 20;

// Returns the C library's free memory to the system where it can (glibc's
// malloc_trim); elsewhere nothing.
void give_back_free_memory() noexcept;

}  // namespace corvant
