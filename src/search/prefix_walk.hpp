// The one walk over the combinations of a size: slots are chosen left to
// right in lexicographic order, each prefix's sum kept as the left fold
// ((+0.0 + v[p0]) + v[p1]) + ..., and at every prefix level a strategy says
// what to do with the rest (see Step).
//
// Exactness: the walk visits the prefixes in lexicographic order and, at
// each, hands over to the strategy the choices whose next slot lies at the
// cursor or after it, in that order. A completion returns the first passing
// choice among those it covers (completion.hpp); a skip is the strategy's
// proof that nothing it skips passes; a descent fixes the next slot and walks
// its subtree first. So the first passing combination the walk meets is the
// first in the fixed order, with the same partial sums as the plain
// enumeration. A sibling the strategy passes over (next_sibling) holds the
// value of an earlier sibling of its level, whose subtree held no pass
// (sibling_groups.hpp).
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include "search/completion.hpp"
#include "search/match_window.hpp"
#include "search/strategy.hpp"

namespace corvant {

// What the walk asks of a strategy (a class with these members; the walk is
// a template over it, so the calls inline):
//   Step at(const Prefix& prefix);
//   // Runs the completion a Step::complete named, over heads [prefix.cursor,
//   // step.head_end) (at least step.completion->first(prefix.partial_sum,
//   // prefix.cursor, step.head_end, out)), and books what it cost.
//   Attempt complete(const Step& step, const Prefix& prefix, std::size_t* out);
//   // Optional, together: whether siblings may be passed over now (asked
//   // at every step: it may change during the walk), and the first sibling
//   // at or after position a that the walk must visit, among the children
//   // of a prefix whose next slot starts at `start` (equal values grouped,
//   // sibling_groups.hpp); a when all are.
//   bool groups_siblings();
//   std::size_t next_sibling(std::size_t start, std::size_t a);
//
// The first passing combination of size k (1 <= k <= n) over v[0..n), its
// positions written to positions[0..k).
template <class Strategy>
bool walk_size(const double* v, std::size_t n, std::size_t k, const MatchWindow& window, Strategy& strategy,
               std::size_t* positions) {
    if (k == 0 || k > n) return false;
    // For each level d above the current one: partial[d], the sum of slots
    // 0..d-1, and cursor[d], where slot d goes on after the subtree below.
    // The current level's sum and cursor live in s and a.
    // On the stack for the sizes users ask for: a small call searches
    // several sizes, and two allocations each cost it more than its walk.
    constexpr std::size_t kOnStack = 16;
    double partial_on_stack[kOnStack];
    std::size_t cursor_on_stack[kOnStack];
    std::vector<double> partial_store;
    std::vector<std::size_t> cursor_store;
    if (k > kOnStack) {
        partial_store.resize(k);
        cursor_store.resize(k);
    }
    double* const partial = k > kOnStack ? partial_store.data() : partial_on_stack;
    std::size_t* const cursor = k > kOnStack ? cursor_store.data() : cursor_on_stack;
    std::size_t d = 0;
    double s = 0.0;
    std::size_t a = 0;
    for (;;) {
        const std::size_t slots_left = k - d;
        if constexpr (requires { strategy.groups_siblings(); }) {
            // Siblings whose value an earlier sibling holds: nothing under them passes.
            if (strategy.groups_siblings() && a + slots_left <= n) {
                a = strategy.next_sibling(d == 0 ? 0 : positions[d - 1] + 1, a);
            }
        }
        if (a + slots_left > n) {  // this level is exhausted
            if (d == 0) return false;
            --d;
            s = partial[d];
            a = cursor[d];
            continue;
        }
        const Prefix prefix{slots_left, s, a};
        const Step step = strategy.at(prefix);
        switch (step.action) {
            case Step::Action::descend: {
                positions[d] = a;
                const double child = s + v[a];
                ++a;
                if (slots_left == 1) {
                    // A whole combination: the strategy descended through the last slot.
                    if (window.passes(child)) return true;
                    break;
                }
                partial[d] = s;
                cursor[d] = a;
                ++d;
                s = child;
                break;  // the child's first position is a, one past its parent's
            }
            case Step::Action::skip:
                assert(step.head_end > a);
                a = step.head_end;
                break;
            case Step::Action::complete: {
                const Attempt attempt = strategy.complete(step, prefix, positions + d);
                if (attempt.found) return true;
                assert(attempt.resume > a);  // every completion makes progress
                a = attempt.resume;
                break;
            }
        }
    }
}

}  // namespace corvant
