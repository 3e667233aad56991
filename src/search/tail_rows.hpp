// The last b + 1 slots through the meet-in-the-middle tail index of b slots
// (tail_index.hpp): the prefixes s + v[q], q from the cursor on, probed as
// one row, each asking the index for its smallest passing tail after q. A
// build of the planner: the index lives here, with the planner (it takes
// O(n^b) memory, search_scratch.hpp), and is released when the call ends or
// the index is given up.
//
// Exactness: TailIndex::first_in_row returns the first q of the row that
// has a passing tail after it, with that q's lexicographically smallest
// passing tail (its argument is in tail_index.hpp); every q before it has
// none. Those are the choices of the b + 1 slots in lexicographic order, so
// (q, tail) is the first that passes among heads [first_free, head_end).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "search/build.hpp"
#include "search/completion.hpp"
#include "search/cost_ledger.hpp"
#include "search/strategy.hpp"
#include "search/tail_index.hpp"
#include "search/tuning.hpp"

namespace corvant {

class TailRows final : public Completion, public Build {
public:
    // The pair index (tail_slots 2), or the triple index, which the pair
    // index `pairs` verifies (tail_slots 3). The triple index serves sizes
    // from min_size on.
    TailRows(PaddedValues values, std::size_t tail_slots, const TailRows* pairs, std::size_t min_size) noexcept
        : Completion(values.n), values_(values), b_(tail_slots), pairs_(pairs), min_size_(min_size) {}

    std::size_t slots() const noexcept override { return b_ + 1; }
    // head_end <= n - b. Its work: kTailLaneWork a lane of the row; on trial
    // also kTailLookupWork a look-up and kTailTryWork a stored tail tried.
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override {
        const std::size_t q = index_.first_in_row(partial_sum, first_free, head_end, out + 1);
        Attempt attempt{false, head_end};
        if (q != TailIndex::kNone) {
            out[0] = q;
            attempt = {true, q};
        }
        const TailIndex::Work done = index_.take_work();
        const std::uint64_t lanes = attempt.resume - first_free;
        attempt.work = lanes * tuning::kTailLaneWork;
        attempt.trial_work =
            attempt.work + done.lookups * tuning::kTailLookupWork + done.tails_tried * tuning::kTailTryWork;
        return attempt;
    }

    bool fits(std::size_t n, std::size_t max_size, bool) const noexcept override {
        return max_size > b_ && n <= TailIndex::kMaxEntries;
    }
    // A triple index needs the pair index built first: its build costs both.
    std::uint64_t build_work() const noexcept override {
        const std::uint64_t n = values_.n;
        if (b_ == 2) return tuning::kPairTailBuildWork + tuning::kPairTailBuildWorkPerPair * choose(n, 2);
        return pairs_->build_work() + tuning::kTripleTailBuildWork +
               tuning::kTripleTailBuildWorkPerTriple * choose(n, 3);
    }
    bool serves(std::size_t k) const noexcept override {
        return b_ == 2 || (pairs_->index_.available() && k >= min_size_);
    }
    // Off when it does not fit its memory (the cap less what the pair index
    // holds), when that memory cannot be had, when the values are out of
    // range, or (the planner's own choice only) when the pair index's lanes
    // span too many keys to filter.
    bool build(const BuildInput& input) override {
        std::size_t cap = input.choice.tail_memory_cap;
        if (b_ == 3) {
            if (!pairs_->index_.available()) return false;
            cap -= std::min(cap, pairs_->index_.bytes());
            if (TailIndex::bytes_needed(values_.n, 3) > cap) return false;
        }
        const bool on = index_.build({values_.v, values_.n}, *values_.window,
                                     {.tail_slots = b_,
                                      .max_slots = input.max_size,
                                      .margin = input.choice.tail_margin,
                                      .memory_cap = cap,
                                      .kernel = input.choice.tail_kernel,
                                      .pairs = b_ == 3 ? &pairs_->index_ : nullptr});
        if (on && b_ == 2 && !input.forced && index_.lane_keys() > tuning::kTailMaxLaneKeys) {
            index_.release();
            return false;
        }
        return on;
    }
    void release() noexcept override { index_.release(); }

private:
    PaddedValues values_;
    std::size_t b_;
    const TailRows* pairs_;
    std::size_t min_size_;
    TailIndex index_;
};

}  // namespace corvant
