// The heads of the last-slot index's pair rows in the order of their values,
// so that a row skips, without probing them, the heads too small or too
// large for any value to complete.
//
// Exactness: let every value be finite, w_min the least and w_max the
// largest, and s a finite prefix sum. For a head of value v, h = fl(s + v)
// is monotone in v, and fl(h + w) is monotone in h and in w. If
// fl(h + w_max) < lo, every value w gives a sum below lo; if
// fl(h + w_min) > hi, every w gives one above hi: no value at all
// completes the head, let alone one after it. Both tests are monotone in v,
// so the heads that pass them form one run of a list kept in ascending value,
// found by bisection with the same two tests (no margin: they are the
// sums themselves). Within the run the probe skips only heads whose run of
// completions is empty, as it does in position order, and heads outside the
// row's positions are not the row's. Every other head of the row is a
// candidate, and the candidates are looked up in ascending position, as the
// row in position order looks up the heads its probe does not skip: the
// first that has a completion is the row's first such head, with the same
// smallest completion, so the same pair. With a budget of look-ups the row
// stops after that many, all in ascending position, and every head before
// the resume point was either looked up or has no completion.
//
// Lists: kLists of them, list i holding the positions from i * n / kLists
// on; a row from f scans the list that starts last at or before f, so at
// most n / kLists of the heads it scans lie before the row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "search/last_slot_index.hpp"
#include "search/tuning.hpp"

namespace corvant {

// When the pair rows take their heads in value order (the defaults are the
// planner's; the forced variants set the others).
struct HeadOrderOptions {
    std::size_t min_row = tuning::kValueOrderMinRow;  // heads in a row, at least
    // Heads probed in position order, per value, before the lists are made
    // (they cost kLists copies a value).
    std::uint64_t build_after = tuning::kValueOrderBuildAfter;
    // A row is taken in value order only when the heads to scan are at most
    // this share of its own.
    double max_share = tuning::kValueOrderMaxShare;
    // Candidates a row may hold (at most kMaxCandidates); a row with more is
    // taken in position order.
    std::size_t max_candidates = tuning::kValueOrderCandidates;
    // Given up after this many rows in a row that were not taken (0: never).
    std::size_t misses_to_give_up = tuning::kValueOrderMissesToGiveUp;
    // Test hook: entries cut from each end of a row's run (breaks exactness).
    std::size_t shrink = 0;
};

class HeadsByValue {
public:
    static constexpr std::size_t kLists = 16;
    static constexpr std::size_t kMaxCandidates = 64;

    struct List {
        const double* values;            // ascending, then kValuePadding NaNs
        const std::uint32_t* positions;  // the position of each
        std::size_t size;
    };

    // Made from the index's sorted order; false (and nothing kept) where a
    // value is not finite, n is beyond kValueOrderMaxEntries or the memory
    // cannot be had.
    bool build(std::size_t n, const LastSlotIndex& index) noexcept;

    // The list a row of heads from f scans: the one that starts last at or
    // before f (start(f * kLists / n) <= f; the next may start at f too).
    List list_for(std::size_t f) const noexcept {
        std::size_t i = f * kLists / n_;
        if (i + 1 < kLists && start(i + 1) <= f) ++i;
        return {values_.data() + offset_[i], positions_.data() + offset_[i], n_ - start(i)};
    }

    // The run [begin, end) of `list` whose heads some value may complete
    // with the prefix sum s (finite), lo and hi the pass window.
    std::pair<std::size_t, std::size_t> run(const List& list, double s, double lo, double hi) const noexcept;

private:
    std::size_t start(std::size_t i) const noexcept { return i * n_ / kLists; }

    std::size_t n_ = 0;
    double least_ = 0.0, largest_ = 0.0;
    std::vector<double> values_;  // the lists back to back, each followed by kValuePadding NaNs
    std::vector<std::uint32_t> positions_;
    std::array<std::size_t, kLists> offset_{};
};

}  // namespace corvant
