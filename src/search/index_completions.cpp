/*
 * Fills the last slot with one index look-up, or with an exhaustive row scan when the index
 * reports the run too wide.
 */
#include "search/index_completions.hpp"

#include <cassert>
#include <cmath>

#include "search/tuning.hpp"

namespace corvant {

Attempt IndexLastSlot::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end,
                             std::size_t* out) {
    // Neither search below is given head_end, so a smaller one would be ignored.
    assert(head_end == n_ && first_free <= n_);
    if (!std::isfinite(s)) return {false, n_, 0};
    std::size_t c = index_.first_passing(s, first_free);
    if (c == LastSlotIndex::kTooWide) {
        c = kernels_.row(values_.v, first_free, n_, s, *values_.window);
        if (c == n_) c = LastSlotIndex::kNone;
    }
    // One look-up, whatever its answer.
    if (c == LastSlotIndex::kNone) return {false, n_, tuning::kLookupWork};
    out[0] = c;
    return {true, c, tuning::kLookupWork};
}

}  // namespace corvant
