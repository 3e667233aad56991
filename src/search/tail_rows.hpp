// The last b + 1 slots through the meet-in-the-middle tail index of b slots
// (tail_index.hpp): the prefixes s + v[q], q from the cursor on, probed as
// one row, each asking the index for its smallest passing tail after q. A
// build of the planner: the index lives here, with the planner (it takes
// O(n^b) memory, search_scratch.hpp), and is released when the call ends or
// the index is given up.
//
// Three kinds: the pair index (pairs stored), the pair filter (its bitmap
// only, verified through the values sorted, sorted_pairs.hpp: for lists
// whose pairs do not fit the memory cap), and the triple index (a bitmap
// verified by whichever of the two is on).
//
// Exactness: TailIndex::first_in_row returns the first q of the row that
// has a passing tail after it, with that q's lexicographically smallest
// passing tail (its argument is in tail_index.hpp); every q before it has
// none. Those are the choices of the b + 1 slots in lexicographic order, so
// (q, tail) is the first that passes among heads [first_free, head_end).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "search/build.hpp"
#include "search/completion.hpp"
#include "search/cost_ledger.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/sorted_pairs.hpp"
#include "search/strategy.hpp"
#include "search/tail_index.hpp"
#include "search/tuning.hpp"

namespace corvant {

enum class TailKind { pairs, pair_filter, triples };

class TailRows final : public Completion, public Build {
public:
    // The pair index or the pair filter (b = 2), or the triple index (b =
    // 3), which the first of `verifiers` that is on verifies; it serves
    // sizes from min_size on.
    TailRows(PaddedValues values, TailKind kind, const TileKernels& kernels, std::array<const TailRows*, 2> verifiers,
             std::size_t min_size) noexcept
        : Completion(values.n),
          values_(values),
          kind_(kind),
          b_(kind == TailKind::triples ? 3 : 2),
          verifiers_(verifiers),
          min_size_(min_size),
          kernels_(kernels) {}

    std::size_t slots() const noexcept override { return b_ + 1; }
    // head_end <= n - b. Its work: kTailLaneWork a lane of the row; on trial
    // also kTailLookupWork a look-up and kTailTryWork a stored tail tried.
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override {
        const std::size_t q = index_->first_in_row(partial_sum, first_free, head_end, out + 1);
        Attempt attempt{false, head_end};
        if (q != TailIndex::kNone) {
            out[0] = q;
            attempt = {true, q};
        }
        const TailIndex::Work done = index_->take_work();
        const std::uint64_t lanes = attempt.resume - first_free;
        attempt.work = lanes * tuning::kTailLaneWork;
        attempt.trial_work = attempt.work + done.lookups * tuning::kTailLookupWork +
                             done.tails_tried * tuning::kTailTryWork + done.verified_work;
        if (kind_ == TailKind::pairs && !refined_) {
            // Look-ups that cost more than the lanes: a finer bitmap lets fewer through.
            lanes_ += lanes;
            lookups_ += done.lookups;
            if (lookups_ >= refine_lookups_ && lookups_ * tuning::kTailLookupWork >= lanes_ * refine_lane_work_) {
                refined_ = true;  // tried once
                index_->refine(static_cast<std::size_t>(tuning::kTailRefineCapShare * static_cast<double>(cap_)));
            }
        }
        return attempt;
    }

    // The pair index by the planner's choice only where its rows beat the
    // tiles' (tuning.hpp: kPairTailMinEntries).
    bool fits(std::size_t n, std::size_t max_size, bool forced) const noexcept override {
        if (max_size <= b_ || n > TailIndex::kMaxEntries) return false;
        if (forced || kind_ != TailKind::pairs) return true;
        const std::size_t least = max_size >= 6   ? tuning::kPairTailMinEntriesSixSlots
                                  : max_size == 5 ? tuning::kPairTailMinEntries
                                                  : tuning::kPairTailMinEntriesFourSlots;
        return n >= least;
    }
    // A triple index needs a pair index or filter built first: its build
    // costs both.
    std::uint64_t build_work() const noexcept override {
        const std::uint64_t n = values_.n;
        switch (kind_) {
            case TailKind::pairs: {
                const std::uint64_t pairs = choose(n, 2);
                return tuning::kPairTailBuildWork + pairs * (pairs <= tuning::kTailDirectBuildTails
                                                                 ? tuning::kPairTailBuildWorkPerPair
                                                                 : tuning::kPairTailBuildWorkPerPairTwoStep);
            }
            case TailKind::pair_filter:
                return tuning::kPairFilterBuildWork + tuning::kPairFilterBuildWorkPerPair * choose(n, 2) +
                       tuning::kIndexBuildWorkPerEntry * n;
            case TailKind::triples: break;
        }
        return triple_work(triples_swept());
    }
    // The triple index: built after the work of its sweep over every triple
    // until a glance at the values (a sort) counts their runs (tail_index.hpp:
    // the triple bitmap over runs), then after the work of its build over
    // them; where that is cheap beside the pair index's rows of size 5, it
    // serves size 5 too.
    std::uint64_t built_after_work() const noexcept override {
        return kind_ == TailKind::triples && triples_swept_ < 0.0
                   ? triple_work(static_cast<double>(choose(values_.n, 3)))
                   : build_work();
    }
    std::uint64_t glance_after_work() const noexcept override {
        if (kind_ != TailKind::triples || values_.n < tuning::kTripleRunsMinEntries) return kNoGlance;
        const auto n = static_cast<double>(values_.n);
        return static_cast<std::uint64_t>(tuning::kTripleRunsGlanceWork * n * std::log2(n));
    }
    bool likely_pays() const noexcept override {
        if (kind_ == TailKind::triples) triples_swept();
        return false;
    }
    // Its build saves none: the pairs' index it needs is due first.
    bool glance_before_builds() const noexcept override { return false; }
    bool serves(std::size_t k) const noexcept override { return b_ == 2 || (verifier() != nullptr && k >= min_size()); }
    // The first size it serves once built (the walk asks it at every prefix
    // of four slots left).
    std::size_t serving_from() const noexcept { return serving_from_; }
    // The first size the triple index serves: 5 where its runs are cheap
    // (and while the glance that says so is not asked yet, so that it is
    // asked during size 5).
    std::size_t min_size() const noexcept {
        if (min_size_ <= 5 || values_.n < tuning::kTripleRunsMinEntries) return min_size_;
        return triples_swept_ < 0.0 || runs_cheap() ? 5 : min_size_;
    }
    Share share() const noexcept override { return Share::tail_index; }
    // Off when it does not fit its memory (the cap less what the pairs'
    // index holds), when that memory cannot be had, when the values are out
    // of range, or (the planner's own choice only) when the pair index's
    // lanes span too many keys to filter, the pair filter is too full, or
    // the pair index fits (the filter takes its place only beyond the cap).
    bool build(const BuildInput& input) override {
        std::size_t cap = input.choice.tail_memory_cap;
        // Under the planner's own choice the pair index and the pair filter
        // take turns by the same estimate.
        if (!input.forced && kind_ != TailKind::triples && pair_index_fits(cap) != (kind_ == TailKind::pairs)) {
            return false;
        }
        const TailRows* pairs = verifier();
        if (b_ == 3) {
            if (pairs == nullptr) return false;
            cap -= std::min(cap, pairs->bytes());
            if (TailIndex::bytes_needed(values_.n, 3) > cap) return false;
        }
        TailIndex::Options options{.tail_slots = b_,
                                   .max_slots = input.max_size,
                                   .margin = input.choice.tail_margin,
                                   .memory_cap = cap,
                                   .kernel = input.choice.tail_kernel,
                                   .pairs = b_ == 3 ? pairs->index_.get() : nullptr,
                                   .two_step = input.choice.tail_two_step,
                                   .triple_runs = input.choice.tail_triple_runs,
                                   .run_upper_ends = input.choice.tail_run_upper_ends};
        try {
            if (!index_) index_ = std::make_unique<TailIndex>();
            if (kind_ == TailKind::pair_filter) {
                if (!sorted_) sorted_ = std::make_unique<SortedPairs>(kernels_, values_);
                sorted_->build();
            }
        } catch (const std::bad_alloc&) {
            release();
            return false;  // the search goes on without it
        }
        if (kind_ == TailKind::pair_filter) {
            options.memory_cap -= std::min(options.memory_cap, sorted_->bytes());
            options.finder = sorted_.get();
            options.max_occupancy = input.forced ? 1.0 : tuning::kPairFilterMaxOccupancy;
            options.bitmap_bits_log = input.choice.pair_filter_bits_log;
            options.grow_occupancy = input.choice.pair_filter_grow_occupancy;
            options.grown_occupancy = input.choice.pair_filter_grown_occupancy;
            options.grown_bits_log = input.choice.pair_filter_grown_bits_log;
        }
        cap_ = input.choice.tail_memory_cap;
        refine_lookups_ = input.choice.tail_refine_lookups;
        refine_lane_work_ = input.choice.tail_refine_lane_work;
        lanes_ = lookups_ = 0;
        refined_ = false;
        bool on = index_->build({values_.v, values_.n}, *values_.window, options);
        if (on && b_ == 2 && !input.forced && index_->lane_keys() > tuning::kTailMaxLaneKeys) on = false;
        if (!on) release();
        serving_from_ = min_size();
        return on;
    }
    void release() noexcept override {
        if (index_) index_->release();
        sorted_.reset();
    }

private:
    // The pairs' index that verifies a triple index: the first that is on.
    const TailRows* verifier() const noexcept {
        for (const TailRows* pairs : verifiers_) {
            if (pairs != nullptr && pairs->index_ && pairs->index_->available()) return pairs;
        }
        return nullptr;
    }
    std::size_t bytes() const noexcept { return (index_ ? index_->bytes() : 0) + (sorted_ ? sorted_->bytes() : 0); }
    // A triple index over `triples` swept, with the pairs' index that verifies it.
    std::uint64_t triple_work(double triples) const noexcept {
        const TailRows* pairs = pair_index_fits(tuning::kTailMemoryCap) ? verifiers_[0] : verifiers_[1];
        return pairs->build_work() + tuning::kTripleTailBuildWork +
               static_cast<std::uint64_t>(static_cast<double>(tuning::kTripleTailBuildWorkPerTriple) * triples);
    }
    // Whether the build over runs costs at most 1 / kTripleRunsCheapShare of
    // the lanes of the pair index's rows over a whole size 5 (C(n, 3));
    // asked by min_size() of lists of kTripleRunsMinEntries or more.
    bool runs_cheap() const noexcept {
        return static_cast<double>(triple_work(triples_swept())) * tuning::kTripleRunsCheapShare <=
               static_cast<double>(choose(values_.n, 3)) * static_cast<double>(tuning::kTailLaneWork);
    }
    // The triples the build sweeps, or what its runs cost in their stead
    // (asked once: it sorts the values).
    double triples_swept() const noexcept {
        if (triples_swept_ < 0.0) {
            triples_swept_ = static_cast<double>(choose(values_.n, 3));
            if (values_.n >= tuning::kTripleRunsMinEntries) {
                try {
                    triples_swept_ = TailIndex::triple_build_tails({values_.v, values_.n});
                } catch (const std::bad_alloc&) {
                    // the sweep's count stands
                }
            }
        }
        return triples_swept_;
    }
    // Whether the pair index fits the cap with room for its build (one
    // partition more) and the call's other tables.
    bool pair_index_fits(std::size_t cap) const noexcept {
        return static_cast<double>(TailIndex::bytes_needed(values_.n, 2)) <=
               tuning::kPairIndexCapShare * static_cast<double>(cap);
    }

    PaddedValues values_;
    TailKind kind_;
    std::size_t b_;
    std::array<const TailRows*, 2> verifiers_;
    std::size_t min_size_;
    const TileKernels& kernels_;
    // The index and the pair filter's verifier, made when first built: the
    // planner holds every strategy from the start of each call, and most
    // small calls build none (a tail index would cost their planner
    // hundreds of bytes to construct and free).
    std::unique_ptr<SortedPairs> sorted_;
    std::unique_ptr<TailIndex> index_;  // kept once made: a triple index may point at it
    // The pair index: the lanes and look-ups since it was built, which say
    // when its bitmap is built again finer (once), within cap_; the plan's
    // thresholds for that.
    std::uint64_t lanes_ = 0, lookups_ = 0;
    std::uint64_t refine_lookups_ = tuning::kTailRefineLookups, refine_lane_work_ = tuning::kTailLaneWork;
    bool refined_ = false;
    std::size_t cap_ = 0;
    mutable double triples_swept_ = -1.0;  // not asked yet
    std::size_t serving_from_ = 0;
};

}  // namespace corvant
