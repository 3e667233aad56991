/*
 * On glibc trims the heap with no extra top padding; elsewhere does nothing.
 */
#include "search/give_back_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvant {

void give_back_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace corvant
