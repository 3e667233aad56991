// The search's strategy: which exact method finishes each prefix, chosen by
// one cost model whose constants are all in tuning.hpp.
//
// Work is counted in combinations the tiles try (the index's costs in the
// same unit). The tiles come first; once the work done passes the last-slot
// index's build cost it is built and takes the last slot of long rows; when
// it has cost more than the tiles would have, it is given up for the rest of
// the call. The same rule, ski rental, brings in the skipping methods: once
// the work done passes their build cost, the bound tables (a BoundCheck
// asked at every prefix and for each size, from size kBoundsMinSize on) and
// then the tail index of two slots (TailRows for the last three slots), and
// from size kTripleTailMinSize on, once the work passes that build too, the
// tail index of three slots (the last four). Work is booked only while
// nothing has passed: a build after the answer is found would be waste. A
// tail index is not built where all the exhaustive work left (to the last
// size) costs less than it, and is given up, as the last-slot index is,
// once its look-ups have cost more than the methods it replaces. Where a
// tail index does not fit (memory, values out of range, n too large) or its memory cannot be had, the search
// goes on with the exhaustive methods, and the answer is the same. Each
// method is exact on its own (see the headers of tile_completions.hpp,
// index_completions.hpp, bound_check.hpp and tail_rows.hpp), so these
// choices change only the time taken, never the answer.
//
// Where new strategies go:
// - a proof that nothing under a prefix passes (as bound pruning): a
//   PrefixCheck (prefix_check.hpp), asked by at() for every prefix (the
//   walk's and the pair rows') before the cost model; nothing_passes() makes
//   the rest of that level a skip;
// - a proof that no combination of size k passes: PrefixCheck::
//   size_has_nothing(k), asked by begin_size() (the size's trace line has
//   been written by then);
// - a completion of the last slots (as the tail index): a Completion member
//   of the planner, chosen in at() (two_slots() for two slots) by the cost
//   model, its cost booked in complete(); its constants go to tuning.hpp,
//   and a SearchVariant that forces it goes to search_variant.hpp (the tests
//   and the fuzzer run every variant).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "search/bound_check.hpp"
#include "search/index_completions.hpp"
#include "search/last_slot_index.hpp"
#include "search/match_window.hpp"
#include "search/prefix_check.hpp"
#include "search/prefix_walk.hpp"
#include "search/tail_index.hpp"
#include "search/tail_rows.hpp"
#include "search/tile_completions.hpp"
#include "search/tuning.hpp"

namespace corvant {

enum class IndexUse {
    never,   // tiles only
    hybrid,  // tiles first; the index once the work done passes its build cost
    always,  // every last slot through the index
};

enum class PruneUse {
    never,   // every combination tried (the exhaustive methods alone)
    hybrid,  // the bounds and tail indexes once the work done passes their build cost
    always,  // the bounds from the start, and the tail index forced by tail_slots
};

struct PlanChoice {
    const TileKernels* kernels;
    IndexUse index;
    PruneUse prune = PruneUse::never;
    // PruneUse::always: 0 or 1 no tail index, 2 the pair index for the last
    // three slots, 3 also the triple index for the last four (sizes >= 4).
    std::size_t tail_slots = 0;
    // Test hooks: headroom over the error bounds (0 breaks exactness), the
    // tail indexes' memory, and their row kernels.
    double bound_margin = BoundTables::kDefaultMargin;
    double tail_margin = TailIndex::kDefaultMargin;
    std::size_t tail_memory_cap = tuning::kTailMemoryCap;
    TailKernel tail_kernel = TailKernel::automatic;
};

class Planner {
public:
    // `values` and the storage in `tables` and `index` outlive the planner.
    // Sizes up to max_size (<= n) will be asked.
    Planner(PlanChoice choice, PaddedValues values, std::size_t max_size, TileTables& tables, LastSlotIndex& index,
            const PrefixCheck* check = nullptr);

    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // The walk's questions (prefix_walk.hpp), inline: they run once per prefix.
    bool begin_size(std::size_t k);
    Step at(const Prefix& prefix);
    Attempt complete(const Step& step, const Prefix& prefix, std::size_t* out);

private:
    // The last three slots as rows: for each head in order, the prefixes of
    // two slots asked (at(), so a PrefixCheck too) and run exactly as the
    // walk would after descending. The walk's generic dispatch costs a few
    // nanoseconds per prefix, which the many short rows of two slots felt
    // (n=100 K=4). Stops, to be re-planned, where the three-slot tile takes
    // over or once the tail index is built.
    class PairRows final : public Completion {
    public:
        explicit PairRows(Planner& planner) : Completion(planner.n_), planner_(planner) {}
        std::size_t slots() const noexcept override { return 3; }
        Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override {
            return planner_.pair_rows(partial_sum, first_free, head_end, out);
        }

    private:
        Planner& planner_;
    };

    Attempt pair_rows(double s, std::size_t from, std::size_t head_end, std::size_t* out);
    // complete() for two slots (not recursive, unlike complete(), so that
    // it inlines into the pair rows).
    Attempt complete_two(const Step& step, const Prefix& prefix, std::size_t* out);
    Step two_slots(std::size_t b);
    // Whether the three-slot tile takes a prefix whose next slot starts at
    // `cursor`: fewer than kTripleTileRange positions remain, and fewer than
    // kIndexMinRange while the index is built (it takes longer rows).
    bool triple_tile_fits(std::size_t cursor) const noexcept;
    void update_triples_from() noexcept;
    bool counting_work() const noexcept;
    void count_work(std::uint64_t combinations);
    // The attempt, its work booked unless it found the answer (a build
    // then would be waste).
    Attempt booked(const Attempt& attempt, std::uint64_t combinations);
    // Books index work on heads [from, to) with `lookups` full look-ups, and
    // gives the index up when it costs more than the tiles.
    void bill_index(std::size_t from, std::size_t to, std::uint64_t lookups);
    void give_up_index() noexcept;
    // Books the tail indexes' work on heads [from, to) of prefixes with
    // `slots` slots left against what the methods they replace would have
    // cost, and gives them up when they cost more (as bill_index does).
    void bill_tails(std::size_t slots, std::size_t from, std::size_t to);
    void build_index();
    // The skipping methods (PruneUse): built when the work done passes their
    // build cost (replan), or at once when forced.
    void replan();
    void begin_size_plan();
    void build_bounds();
    void build_pair_tail();
    void build_triple_tail();
    void update_next_plan() noexcept;

    PaddedValues values_;
    std::size_t n_;
    IndexUse index_use_;
    const PrefixCheck* check_;
    LastSlotIndex& index_;
    bool index_ready_ = false;
    std::uint64_t build_after_ = 0;
    std::uint64_t index_spent_ = 0, index_saved_ = 0;
    std::size_t triples_from_ = 0;  // the first cursor triple_tile_fits takes

    PlanChoice choice_;
    std::size_t max_size_;
    std::size_t k_ = 0;                            // the size being searched
    std::uint64_t spent_ = 0;                      // work done, in combinations the tiles try
    std::uint64_t next_plan_ = ~std::uint64_t{0};  // replan() once spent_ reaches it
    std::uint64_t bounds_after_ = 0, pair_tail_after_ = 0, triple_tail_after_ = 0;
    bool bounds_tried_ = false, pair_tail_tried_ = false, triple_tail_tried_ = false;
    bool bounds_on_ = false, pair_tail_on_ = false, triple_tail_on_ = false;
    std::size_t triple_tail_min_size_ = tuning::kTripleTailMinSize;
    BoundCheck bounds_;
    TailIndex pair_tail_, triple_tail_;
    std::uint64_t tail_spent_ = 0, tail_saved_ = 0;
    double exhaustive_left_ = 0.0;  // begin_size_plan(): the most work the exhaustive methods have left

    RowTile row_;
    PairTile pairs_;
    TripleTile triples_;
    IndexLastSlot index_last_;
    IndexPairs index_pairs_;
    PairRows pair_rows_{*this};
    TailRows pair_tail_rows_{n_, pair_tail_};
    TailRows triple_tail_rows_{n_, triple_tail_};
};

inline bool Planner::begin_size(std::size_t k) {
    if (!values_.window->any) return false;  // a non-finite target: nothing passes
    k_ = k;
    if (choice_.prune != PruneUse::never) begin_size_plan();
    if (bounds_on_ && bounds_.size_has_nothing(k)) return false;
    return check_ == nullptr || !check_->size_has_nothing(k);
}

inline bool Planner::triple_tile_fits(std::size_t cursor) const noexcept { return cursor >= triples_from_; }

inline Step Planner::at(const Prefix& prefix) {
    // inf + v is inf or NaN, NaN + v is NaN: no sum that starts so passes.
    if (!std::isfinite(prefix.partial_sum)) return Step::skip(n_);
    if (check_ != nullptr && check_->nothing_passes(prefix)) return Step::skip(n_);
    if (bounds_on_ && bounds_.nothing_passes(prefix)) return Step::skip(n_);
    if (triple_tail_on_ && prefix.slots_left == 4 && k_ >= triple_tail_min_size_) {
        return Step::complete(triple_tail_rows_, n_ - 3);
    }
    if (pair_tail_on_ && prefix.slots_left == 3) return Step::complete(pair_tail_rows_, n_ - 2);
    switch (prefix.slots_left) {
        case 1:
            if (index_ready_) return Step::complete(index_last_, n_);
            return Step::complete(row_, n_);
        case 2: return two_slots(prefix.cursor);
        case 3:
            if (triple_tile_fits(prefix.cursor)) return Step::complete(triples_, n_);
            return Step::complete(pair_rows_, n_ - 2);
        default: return Step::descend();
    }
}

inline Step Planner::two_slots(std::size_t b) {
    if (index_ready_ && (index_use_ == IndexUse::always || n_ - b >= tuning::kIndexMinRange)) {
        // Up to where the rows get too short for the index.
        const std::size_t stop = index_use_ == IndexUse::always ? n_ - 1 : n_ - tuning::kIndexMinRange + 1;
        index_pairs_.set_budget(index_use_ == IndexUse::hybrid ? tuning::kLookupsPerBill : IndexPairs::kNoBudget);
        return Step::complete(index_pairs_, stop);
    }
    std::size_t end = n_ - 1;
    // Segments of heads while the index may still be built between them.
    if (index_use_ == IndexUse::hybrid && !index_ready_ && n_ - b >= tuning::kIndexMinRange) {
        end = std::min(end, b + tuning::kPairSegment);
    }
    return Step::complete(pairs_, end);
}

inline bool Planner::counting_work() const noexcept { return index_use_ == IndexUse::hybrid && !index_ready_; }

inline Attempt Planner::booked(const Attempt& attempt, std::uint64_t combinations) {
    if (!attempt.found) count_work(combinations);
    return attempt;
}

inline void Planner::count_work(std::uint64_t combinations) {
    // Work decides when the indexes and tables are built: once each is (or
    // can no longer be), next_plan_ is out of reach.
    spent_ += combinations;
    if (spent_ >= next_plan_) replan();
}

inline Attempt Planner::complete_two(const Step& step, const Prefix& prefix, std::size_t* out) {
    const double s = prefix.partial_sum;
    const std::size_t from = prefix.cursor;
    if (step.completion == &pairs_) {
        const Attempt attempt = pairs_.first(s, from, step.head_end, out);
        // Pairs tried: sum of (n - 1 - b) over b in [from, resume).
        const std::uint64_t lanes = attempt.resume - from;
        return booked(attempt, lanes * (n_ - 1 - from) - lanes * (lanes - 1) / 2);
    }
    if (step.completion == &index_pairs_) {
        const Attempt attempt = index_pairs_.first(s, from, step.head_end, out);
        if (index_use_ == IndexUse::hybrid && !attempt.found) {
            bill_index(from, attempt.resume, index_pairs_.take_lookups());
        }
        return attempt;
    }
    // A two-slot completion of another kind: book its cost here.
    return step.completion->first(s, from, step.head_end, out);
}

inline Attempt Planner::complete(const Step& step, const Prefix& prefix, std::size_t* out) {
    const double s = prefix.partial_sum;
    const std::size_t from = prefix.cursor;
    // The planner's own completions are called directly (their classes are
    // final), and each books its work as it returns.
    if (step.completion == &triples_) {
        const std::uint64_t r = n_ - from;
        return booked(triples_.first(s, from, step.head_end, out), r * (r - 1) * (r - 2) / 6);
    }
    if (prefix.slots_left == 2) return complete_two(step, prefix, out);
    if (step.completion == &pair_tail_rows_ || step.completion == &triple_tail_rows_) {
        const Attempt attempt = static_cast<TailRows*>(step.completion)->first(s, from, step.head_end, out);
        if (!attempt.found) {
            count_work((attempt.resume - from) * tuning::kTailLaneWork);
            // The planner's own choice only: a forced index runs to the end.
            if (choice_.prune == PruneUse::hybrid) bill_tails(prefix.slots_left, from, attempt.resume);
        }
        return attempt;
    }
    if (step.completion == &row_) {
        return booked(row_.first(s, from, step.head_end, out), n_ - from);
    }
    // The index's completions run only once it is built: no work to count.
    if (step.completion == &index_last_) return index_last_.first(s, from, step.head_end, out);
    if (step.completion == &pair_rows_) return pair_rows(s, from, step.head_end, out);
    return step.completion->first(s, from, step.head_end, out);
}

inline void Planner::bill_index(std::size_t from, std::size_t to, std::uint64_t lookups) {
    if (index_use_ != IndexUse::hybrid) return;
    const std::uint64_t heads = to - from;
    const std::uint64_t cost = heads * tuning::kProbeWork + lookups * tuning::kLookupWork;
    index_spent_ += cost;
    count_work(heads * tuning::kProbeTimeWork + lookups * tuning::kLookupWork);
    // What the tiles would have tried: sum of (n - 1 - b) over b in [from, to).
    index_saved_ += heads * (n_ - 1 - from) - heads * (heads - 1) / 2;
    if (index_spent_ < tuning::kIndexTrialWork || index_spent_ <= index_saved_) return;
    give_up_index();
}

inline Attempt Planner::pair_rows(double s, std::size_t from, std::size_t head_end, std::size_t* out) {
    const double* const v = values_.v;
    std::size_t a = from;
    for (; a < head_end; ++a) {
        if (triple_tile_fits(a) || pair_tail_on_) break;  // the plan changed: re-planned from a
        // The prefix with slot a fixed, asked and run as the walk would.
        const double head = s + v[a];
        for (std::size_t b = a + 1; b + 2 <= n_;) {
            const Prefix two{2, head, b};
            const Step step = at(two);
            if (step.action == Step::Action::skip) {
                b = step.head_end;
                continue;
            }
            const Attempt attempt = complete_two(step, two, out + 1);
            if (attempt.found) {
                out[0] = a;
                return {true, a};
            }
            b = attempt.resume;
        }
    }
    return {false, a};
}

}  // namespace corvant
