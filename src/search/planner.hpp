// The search's strategy: which exact method finishes each prefix, chosen by
// one cost model whose constants are all in tuning.hpp.
//
// Work is counted in combinations the tiles try. The tiles come first; once
// the work done passes the index's build cost the last-slot index is built
// and takes the last slot of long rows; its costs are booked in the same
// unit, and when it has cost more than the tiles would have, it is given up
// for the rest of the call. Each method is exact on its own (see the headers
// of tile_completions.hpp and index_completions.hpp), so these choices change
// only the time taken, never the answer.
//
// Where new strategies go:
// - a proof that nothing under a prefix passes (bound pruning): a PrefixCheck,
//   asked by at() for every prefix (the walk's and the pair rows') before
//   the cost model; nothing_passes() makes the rest of that level a skip;
// - a proof that no combination of size k passes: PrefixCheck::
//   size_has_nothing(k), asked by begin_size() (the size's trace line has
//   been written by then);
// - a completion of the last slots (a two-slot meet-in-the-middle index, say):
//   a Completion member of the planner, chosen in at() (two_slots() for two
//   slots) by the cost model, its cost booked in complete(); its constants
//   go to tuning.hpp, and a SearchVariant that forces it goes to
//   search_variant.hpp (the tests and the fuzzer run every variant).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "search/index_completions.hpp"
#include "search/last_slot_index.hpp"
#include "search/match_window.hpp"
#include "search/prefix_walk.hpp"
#include "search/tile_completions.hpp"
#include "search/tuning.hpp"

namespace corvant {

enum class IndexUse {
    never,   // tiles only
    hybrid,  // tiles first; the index once the work done passes its build cost
    always,  // every last slot through the index
};

struct PlanChoice {
    const TileKernels* kernels;
    IndexUse index;
};

// An optional proof that no choice of the remaining slots passes. Must be
// exact in the strong sense: true only when no completion of the prefix with
// the next slot at the cursor or later passes.
class PrefixCheck {
public:
    virtual bool nothing_passes(const Prefix& prefix) const noexcept = 0;
    // Whether no combination of size k passes at all.
    virtual bool size_has_nothing(std::size_t k) const noexcept = 0;

protected:
    ~PrefixCheck() = default;
};

class Planner {
public:
    // `values` and the storage in `tables` and `index` outlive the planner.
    Planner(PlanChoice choice, PaddedValues values, TileTables& tables, LastSlotIndex& index,
            const PrefixCheck* check = nullptr);

    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // The walk's questions (prefix_walk.hpp), inline: they run once per prefix.
    bool begin_size(std::size_t k) const noexcept;
    Step at(const Prefix& prefix);
    Attempt complete(const Step& step, const Prefix& prefix, std::size_t* out);

private:
    // The last three slots as rows: for each head in order, the prefixes of
    // two slots asked (at(), so a PrefixCheck too) and run exactly as the
    // walk would after descending. The walk's generic dispatch costs a few
    // nanoseconds per prefix, which the many short rows of two slots felt
    // (n=100 K=4). Stops, to be re-planned, where the three-slot tile takes
    // over.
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
    // Books index work on heads [from, to) with `lookups` full look-ups, and
    // gives the index up when it costs more than the tiles.
    void bill_index(std::size_t from, std::size_t to, std::uint64_t lookups);
    void give_up_index() noexcept;
    void build_index();

    PaddedValues values_;
    std::size_t n_;
    IndexUse index_use_;
    const PrefixCheck* check_;
    LastSlotIndex& index_;
    bool index_ready_ = false;
    std::uint64_t work_ = 0;
    std::uint64_t build_after_ = 0;
    std::uint64_t index_spent_ = 0, index_saved_ = 0;
    std::size_t triples_from_ = 0;  // the first cursor triple_tile_fits takes

    RowTile row_;
    PairTile pairs_;
    TripleTile triples_;
    IndexLastSlot index_last_;
    IndexPairs index_pairs_;
    PairRows pair_rows_{*this};
};

inline bool Planner::begin_size(std::size_t k) const noexcept {
    if (!values_.window->any) return false;  // a non-finite target: nothing passes
    return check_ == nullptr || !check_->size_has_nothing(k);
}

inline bool Planner::triple_tile_fits(std::size_t cursor) const noexcept { return cursor >= triples_from_; }

inline Step Planner::at(const Prefix& prefix) {
    // inf + v is inf or NaN, NaN + v is NaN: no sum that starts so passes.
    if (!std::isfinite(prefix.partial_sum)) return Step::skip(n_);
    if (check_ != nullptr && check_->nothing_passes(prefix)) return Step::skip(n_);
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

inline void Planner::count_work(std::uint64_t combinations) {
    // Work only decides when the index is built: once it is (or can no
    // longer be), nothing needs counting.
    if (!counting_work()) return;
    work_ += combinations;
    if (work_ >= build_after_) build_index();
}

inline Attempt Planner::complete_two(const Step& step, const Prefix& prefix, std::size_t* out) {
    const double s = prefix.partial_sum;
    const std::size_t from = prefix.cursor;
    if (step.completion == &pairs_) {
        const Attempt attempt = pairs_.first(s, from, step.head_end, out);
        if (counting_work()) {
            // Pairs tried: sum of (n - 1 - b) over b in [from, resume).
            const std::uint64_t lanes = attempt.resume - from;
            count_work(lanes * (n_ - 1 - from) - lanes * (lanes - 1) / 2);
        }
        return attempt;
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
        const Attempt attempt = triples_.first(s, from, step.head_end, out);
        if (counting_work()) {
            const std::uint64_t r = n_ - from;
            count_work(r * (r - 1) * (r - 2) / 6);
        }
        return attempt;
    }
    if (prefix.slots_left == 2) return complete_two(step, prefix, out);
    if (step.completion == &row_) {
        count_work(n_ - from);
        return row_.first(s, from, step.head_end, out);
    }
    // The index's completions run only once it is built: no work to count.
    if (step.completion == &index_last_) return index_last_.first(s, from, step.head_end, out);
    if (step.completion == &pair_rows_) return pair_rows(s, from, step.head_end, out);
    return step.completion->first(s, from, step.head_end, out);
}

inline void Planner::bill_index(std::size_t from, std::size_t to, std::uint64_t lookups) {
    if (index_use_ != IndexUse::hybrid) return;
    const std::uint64_t heads = to - from;
    index_spent_ += heads * tuning::kProbeWork + lookups * tuning::kLookupWork;
    // What the tiles would have tried: sum of (n - 1 - b) over b in [from, to).
    index_saved_ += heads * (n_ - 1 - from) - heads * (heads - 1) / 2;
    if (index_spent_ < tuning::kIndexTrialWork || index_spent_ <= index_saved_) return;
    give_up_index();
}

inline Attempt Planner::pair_rows(double s, std::size_t from, std::size_t head_end, std::size_t* out) {
    const double* const v = values_.v;
    std::size_t a = from;
    for (; a < head_end; ++a) {
        if (triple_tile_fits(a)) break;  // the plan changed: re-planned from a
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
