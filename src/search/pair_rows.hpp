// The last three slots as rows: for each head a in order, the prefixes of
// two slots that follow it are asked of the strategy (its checks and its
// cost model) and run exactly as the walk would after descending. The
// walk's generic dispatch costs a few nanoseconds a prefix, which the many
// short rows of two slots felt (n=100 K=4). Stops, to be re-planned by the
// walk, at the first head the strategy no longer hands to the rows (the
// three-slot tile takes over, or a tail index was built meanwhile).
//
// Exactness: with head a fixed, the prefix of two slots (s + v[a], next slot
// from a + 1) is the one the walk would reach by descending, and it is
// asked and completed as the walk does (prefix_walk.hpp): a skip moves past
// heads that cannot pass, a completion returns the first passing pair or
// where it stopped. Heads are taken in order and the first hit returned.
// Where values are grouped, a head whose value an earlier head of these
// rows holds is passed over: its pairs are among the earlier head's (any
// pair after it is after the earlier one too), with the same sums, and
// none of those passed.
#pragma once

#include <algorithm>
#include <cstddef>

#include "search/completion.hpp"
#include "search/strategy.hpp"
#include "search/tile_completions.hpp"

namespace corvant {

// Strategy (the planner) supplies at() and complete() as the walk asks them,
// complete(completion, step, prefix, out) for a completion of a known class,
// groups_siblings() and next_sibling() as the walk asks them, and
// hands_rows(cursor): whether its at() still hands a prefix of three slots
// whose next slot starts at the cursor to these rows.
template <class Strategy>
class PairRows final : public Completion {
public:
    // `tiles`: the pair tile, which the rows meet most, called directly.
    PairRows(Strategy& strategy, PaddedValues values, PairTile& tiles) noexcept
        : Completion(values.n), strategy_(strategy), v_(values.v), tiles_(tiles) {}

    std::size_t slots() const noexcept override { return 3; }

    // Its work is booked by the strategy as each pair completes (a row may
    // pay for a build that changes the plan before the next head), so it
    // reports none of its own.
    Attempt first(double s, std::size_t first_free, std::size_t head_end, std::size_t* out) override {
        const std::size_t n = n_;
        std::size_t a = first_free;
        for (; a < head_end; ++a) {
            if (strategy_.groups_siblings()) {
                a = std::min(strategy_.next_sibling(first_free, a), head_end);
                if (a == head_end) break;
            }
            if (!strategy_.hands_rows(a)) break;  // the plan changed: the walk re-plans from a
            const double head = s + v_[a];
            for (std::size_t b = a + 1; b + 2 <= n;) {
                const Prefix two{2, head, b};
                Step step = strategy_.at(two);
                if (step.action == Step::Action::skip) {
                    b = step.head_end;
                    continue;
                }
                // A plan changed while this head's row runs (equal values
                // grouped, built just now, would descend): the tile ends it.
                if (step.action == Step::Action::descend) step = Step::complete(tiles_, n - 1);
                const Attempt attempt = step.completion == &tiles_ ? strategy_.complete(tiles_, step, two, out + 1)
                                                                   : strategy_.complete(step, two, out + 1);
                if (attempt.found) {
                    out[0] = a;
                    return {true, a};
                }
                b = attempt.resume;
            }
        }
        return {false, a};
    }

private:
    Strategy& strategy_;
    const double* v_;
    PairTile& tiles_;
};

}  // namespace corvant
