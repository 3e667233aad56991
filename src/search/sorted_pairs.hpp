// The verifier of the pair filter (tail_index.hpp: PairFinder): the
// lexicographically smallest pair p1 < p2, p1 >= f, whose literal fold
// ((s + v[p1]) + v[p2]) passes, found through a last-slot index of its own
// over the values sorted. It takes a few words a value, where the pair
// index would take 8 bytes a pair.
//
// Exactness: this is the last-slot index's pair completion (IndexPairs,
// index_completions.hpp) over heads [f, n - 1) with no budget: for each
// head in order it returns the smallest passing last slot after it, by the
// exact test on the sums themselves, or proves there is none (its argument
// is in last_slot_index.hpp and index_completions.hpp); the first head that
// has one, with that slot, is the smallest passing pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/index_completions.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/last_slot_index.hpp"
#include "search/strategy.hpp"
#include "search/tail_index.hpp"

namespace corvant {

class SortedPairs final : public PairFinder {
public:
    SortedPairs(const TileKernels& kernels, PaddedValues values) noexcept
        : values_(values), pairs_(kernels, values, index_) {}

    // Throws std::bad_alloc when the index's storage cannot be had.
    void build() { index_.build(values_.v, values_.n, *values_.window, LastSlotIndex::Use::pair_rows); }
    std::size_t bytes() const noexcept { return index_.bytes(); }

    bool first_pair(double s, std::size_t first_free, std::size_t* out) const override {
        if (first_free + 1 >= values_.n) return false;
        const Attempt attempt = pairs_.first(s, first_free, values_.n - 1, out);
        work_ += attempt.work;
        return attempt.found;
    }
    std::uint64_t take_work() const noexcept override {
        const std::uint64_t work = work_;
        work_ = 0;
        return work;
    }

private:
    PaddedValues values_;
    LastSlotIndex index_;
    // The completion is stateless between calls but for its budget (none).
    mutable IndexPairs pairs_;
    mutable std::uint64_t work_ = 0;
};

}  // namespace corvant
