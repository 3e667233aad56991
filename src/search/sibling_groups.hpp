// Equal values grouped: where values repeat, the walk visits, among the
// siblings of a prefix, only the first position of each value, and skips
// every later sibling that holds the same bits.
//
// Exactness. Take a prefix P (its last position before `start`, or the
// empty prefix with start 0) and two siblings P+[p], P+[q] with start <= p
// < q whose values have the same bit pattern (bits, not ==: +0.0 and -0.0,
// or two NaN payloads, are never taken as one).
//  (1) Every completion T of P+[q] (positions after q, in order) is also a
//      completion of P+[p]: positions after q are after p.
//  (2) The two combinations P+[p]+T and P+[q]+T hold the same values in
//      the same order: the left fold from +0.0 makes the same IEEE
//      additions of the same operands, so the two sums are the same bits,
//      and one passes exactly when the other does.
//  (3) The walk (prefix_walk.hpp) covers the siblings of a level in
//      position order: when it stands at position a of the level, every
//      sibling in [start, a) has been descended into, completed, skipped by
//      an exact check or skipped by this rule, and none passed.
// So let q >= a be a position whose value occurs in [start, q). Its first
// occurrence f in [start, q) is itself no duplicate of an earlier sibling,
// so this rule never skips it: f < a, and f is covered by (3). By (1) and
// (2) nothing under P+[q] passes either, and q is skipped. Skipping it
// changes no partial sum the walk forms and no position it reports: the
// first passing combination the walk meets is still the first in the fixed
// order, with the same sums. Which method covered f does not matter, as
// long as each is exact; a check or a cost decision asked later of another
// prefix depends only on that prefix, never on which siblings were skipped.
//
// The children of a prefix whose next slot may start at `start` are then
// the first occurrences at or after start of each distinct value, in
// position order: with D distinct values at most D children, instead of up
// to n - start.
//
// Layout: for each start c, the row of those first occurrences, ascending,
// padded with n to the width D + 1 (row(c) is c followed by row(c + 1) less the
// next occurrence of v[c]: O(n D) to build); and for each position the
// previous position with the same bits, which tells in O(1) that a
// position is a first occurrence (the common case while the walk goes on).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvant {

class SiblingGroups {
public:
    // Positions are kept as 32-bit numbers.
    static constexpr std::size_t kMaxEntries = 0xffff'fff0;

    // Groups values[0..n) by their bits, the lowest `ignored_bits` of them
    // left out of the comparison (a test hook: anything but 0 groups values
    // that differ, and breaks the argument above). False, and nothing kept,
    // when there are more than max_distinct patterns or the rows would take
    // more than max_bytes.
    bool build(const double* values, std::size_t n, std::size_t max_distinct, std::size_t max_bytes,
               unsigned ignored_bits = 0);
    void release() noexcept;

    std::size_t distinct() const noexcept { return width_ - 1; }
    // What it holds (0 when released).
    std::size_t bytes() const noexcept { return (rows_.size() + previous_.size()) * sizeof(std::uint32_t); }

    // The first position q >= a (a < n, start <= a) whose value occurs
    // nowhere in [start, q); n when there is none.
    std::size_t next_sibling(std::size_t start, std::size_t a) const noexcept {
        if (previous_[a] <= start) return a;  // a's value is new since start
        const std::uint32_t* row = rows_.data() + start * width_;
        return *std::lower_bound(row, row + width_, static_cast<std::uint32_t>(a));
    }

    // Bytes the rows take for n values and d distinct ones, or the largest
    // size_t where that does not fit in one (32-bit builds).
    static std::size_t bytes_needed(std::size_t n, std::size_t d) noexcept {
        constexpr std::size_t kMost = ~std::size_t{0};
        const std::size_t words_per_row = d + 2;  // the row, and the position's previous_ entry
        if (words_per_row > kMost / sizeof(std::uint32_t) / (n + 1)) return kMost;
        return (n + 1) * words_per_row * sizeof(std::uint32_t);
    }

private:
    static constexpr std::uint32_t kNoPosition = 0xffff'ffff;  // above any position and the sentinel n

    std::size_t width_ = 0;  // D + 1: every row ends in n
    // previous_[q]: 1 + the previous position with q's bits, 0 for none (so
    // that "before start" is previous_[q] <= start).
    std::vector<std::uint32_t> previous_;
    // (n + 1) rows of width_ entries, the last all n (a sentinel row).
    std::vector<std::uint32_t> rows_;
};

}  // namespace corvant
