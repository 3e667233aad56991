// Completions through the last-slot index (last_slot_index.hpp).
//
// Exactness: for a finite head h the index returns the smallest position
// c >= f whose value passes with h, by the exact test on the sums themselves,
// or proves there is none (its argument is in last_slot_index.hpp); when a
// run is too wide to answer cheaply it says so and the exhaustive row
// answers instead. A non-finite head passes with no value (inf + v is inf or
// NaN, NaN + v is NaN). The probe kernels pass over a head only when its
// run is empty at the first guess: the sums just before and at the guess lie
// below and above the window, and sums grow with the sorted index. Heads are
// taken in order and the first answer is returned, so it is the
// lexicographically first passing pair. Long rows may take their heads in
// value order instead (heads_by_value.hpp argues it): the same pair, the
// same look-ups up to it.
#pragma once

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "search/build.hpp"
#include "search/completion.hpp"
#include "search/heads_by_value.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/last_slot_index.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

// The last slot from first_free on (head_end must be n).
class IndexLastSlot final : public Completion {
public:
    IndexLastSlot(const TileKernels& kernels, PaddedValues values, const LastSlotIndex& index)
        : Completion(values.n), kernels_(kernels), values_(values), index_(index) {}
    std::size_t slots() const noexcept override { return 1; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

private:
    const TileKernels& kernels_;
    PaddedValues values_;
    const LastSlotIndex& index_;
};

// The last two slots, heads in [first_free, head_end) (head_end <= n - 1):
// the probe kernel passes over heads whose run is empty, the rest get a full
// look-up. Stops after `budget` look-ups so that a planner can draw up the
// index's bill. Its work: a head passed over by the probe costs
// kProbeTimeWork, a look-up kLookupWork; on trial against the tiles, a head
// costs kProbeWork (tuning.hpp).
class IndexPairs final : public Completion {
public:
    static constexpr std::uint64_t kNoBudget = ~std::uint64_t{0};

    IndexPairs(const TileKernels& kernels, PaddedValues values, const LastSlotIndex& index,
               const HeadOrderOptions& order = {})
        : Completion(values.n), kernels_(kernels), values_(values), index_(&index), order_(order) {}
    std::size_t slots() const noexcept override { return 2; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

    void set_budget(std::uint64_t lookups) noexcept { budget_ = lookups; }

private:
    enum class Order : std::uint8_t { waiting, on, off };

    // Head b of the row (s + v[b] with the smallest passing last slot after
    // it): true, with the pair in out, when it has one.
    bool look_up(double s, std::size_t b, std::size_t* out) const noexcept;
    // Once the rows have probed enough heads: an index of the values with
    // the pair rows' finer buckets in place of the one given, where it was
    // built for last slots (and its memory can be had).
    void use_finer_index() noexcept;
    // The row in value order: false where it is not taken so (the caller
    // then takes it in position order).
    bool first_by_value(double s, std::size_t first_free, std::size_t head_end, std::size_t* out, Attempt& result);
    // The heads next_head(b) gives (the first from b on to look up, or
    // head_end), looked up in ascending position until one passes or the
    // budget is spent, and the bill. Both orders of a row end here, so their
    // look-ups, resume points and bills are the same.
    template <class NextHead>
    Attempt look_up_heads(double s, std::size_t first_free, std::size_t head_end, std::size_t* out,
                          NextHead next_head) const noexcept;

    const TileKernels& kernels_;
    PaddedValues values_;
    const LastSlotIndex* index_;  // the one given, or by_value_->finer
    std::uint64_t budget_ = kNoBudget;
    HeadOrderOptions order_;
    Order order_state_ = Order::waiting;
    std::uint64_t heads_seen_ = 0;  // heads of long rows, while waiting
    std::size_t misses_ = 0;        // long rows in a row not taken in value order
    // Made once the rows have probed enough heads (a call over a few values
    // makes its completions and never needs them).
    struct ByValue {
        LastSlotIndex finer;  // empty unless use_finer_index() made it
        HeadsByValue heads;
    };
    std::unique_ptr<ByValue> by_value_;
};

// The last-slot index as a build of the planner: the index (in the thread's
// scratch: it takes a few words a value, search_scratch.hpp) and its two
// completions, which the planner chooses once it is built.
class IndexCompletions final : public Build {
public:
    IndexCompletions(const TileKernels& kernels, PaddedValues values, LastSlotIndex& index,
                     const HeadOrderOptions& order) noexcept
        : values_(values), index_(index), last_slot_(kernels, values, index), pairs_(kernels, values, index, order) {}

    IndexLastSlot& last_slot() noexcept { return last_slot_; }
    IndexPairs& pairs() noexcept { return pairs_; }

    // Positions are kept as 32-bit numbers; under the planner's own choice,
    // rows shorter than kIndexMinRange never go to it, so neither does a
    // shorter list.
    bool fits(std::size_t n, std::size_t, bool forced) const noexcept override {
        return n <= LastSlotIndex::kMaxEntries && (forced || n >= tuning::kIndexMinRange);
    }
    std::uint64_t build_work() const noexcept override {
        return tuning::kIndexBuildWorkPerEntry * std::uint64_t{values_.n};
    }
    bool serves(std::size_t) const noexcept override { return true; }
    bool build(const BuildInput&) override {
        index_.build(values_.v, values_.n, *values_.window);
        return true;
    }

private:
    PaddedValues values_;
    LastSlotIndex& index_;
    IndexLastSlot last_slot_;
    IndexPairs pairs_;
};

inline bool IndexPairs::look_up(double s, std::size_t b, std::size_t* out) const noexcept {
    const double head = s + values_.v[b];
    if (!std::isfinite(head)) return false;  // no sum that starts with a non-finite head passes
    std::size_t c = index_->first_passing(head, b + 1);
    if (c == LastSlotIndex::kTooWide) {
        c = kernels_.row(values_.v, b + 1, n_, head, *values_.window);
        if (c == n_) c = LastSlotIndex::kNone;
    }
    if (c == LastSlotIndex::kNone) return false;
    out[0] = b;
    out[1] = c;
    return true;
}

template <class NextHead>
Attempt IndexPairs::look_up_heads(double s, std::size_t first_free, std::size_t head_end, std::size_t* out,
                                  NextHead next_head) const noexcept {
    const std::uint64_t budget = budget_;
    std::uint64_t lookups = 0;
    Attempt attempt{false, head_end, 0, 0};
    for (std::size_t b = first_free; (b = next_head(b)) < head_end; ++b) {
        ++lookups;
        if (look_up(s, b, out)) {
            attempt = {true, b};
            break;
        }
        if (lookups == budget) {
            attempt = {false, b + 1};
            break;
        }
    }
    const std::uint64_t heads = attempt.resume - first_free;
    attempt.work = heads * tuning::kProbeTimeWork + lookups * tuning::kLookupWork;
    attempt.trial_work = heads * tuning::kProbeWork + lookups * tuning::kLookupWork;
    return attempt;
}

// Inline: the planner runs it once per prefix of two slots.
inline Attempt IndexPairs::first(double s, std::size_t first_free, std::size_t head_end, std::size_t* out) {
    assert(first_free <= head_end && head_end + 1 <= n_);
    if (order_state_ != Order::off && head_end - first_free >= order_.min_row) {
        Attempt attempt;
        if (first_by_value(s, first_free, head_end, out, attempt)) return attempt;
    }
    // Locals: the kernels are called through pointers, after which members
    // would be read again.
    const double* const v = values_.v;
    const TileKernels& kernels = kernels_;
    const IndexGuide& guide = index_->guide();
    return look_up_heads(s, first_free, head_end, out, [v, &kernels, &guide, head_end, s](std::size_t b) {
        return kernels.probe(v, b, head_end, s, guide);
    });
}

}  // namespace corvant
