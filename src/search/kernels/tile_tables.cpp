/*
 * Lays out, as flat arrays in lexicographic order, the slot pairs and triples that the three-slot
 * tiles scan in whole vectors. Both builders start from the same pair list; the larger one adds
 * the values behind the pairs and a separate list of triples over the last positions. The arrays
 * belong to the tables and kernels see them through the view, whose pointers hold until the next
 * build or the end of the tables. Values are copied in, so the tables must be rebuilt when the
 * values change.
 */
#include "search/kernels/tile_tables.hpp"

#include <algorithm>
#include <cassert>

#include "search/tuning.hpp"

namespace corvant {

void TileTables::pairs(std::size_t n, std::size_t from) {
    assert(n <= kMaxEntries);
    // Over the positions from which the three-slot tile starts: from `from`
    // on, never before n - kTripleTileRange. Most searches start it only
    // where the last-slot index leaves off (n - kIndexMinRange), and the
    // whole range's list (C(128, 2) pairs) cost a call of n = 100, K = 3
    // about a third of its time.
    const std::size_t lowest = n > tuning::kTripleTileRange ? n - tuning::kTripleTileRange : 0;
    // A `from` beyond n gives base = n and an empty list that still has its padding. With n = 5
    // and base = 2, span is 3 and the pairs are (2,3), (2,4), (3,4), with first = 0, 2, 3, 3.
    const std::size_t base = std::clamp(from, lowest, n);
    const std::size_t span = n - base;
    const std::size_t count = span < 2 ? 0 : span * (span - 1) / 2;
    pair_first_.resize(span + 1);
    pair_b_.resize(count + kPairPadding);
    pair_c_.resize(count + kPairPadding);
    std::size_t* first = pair_first_.data();
    std::uint32_t* pb = pair_b_.data();
    std::uint32_t* pc = pair_c_.data();
    std::size_t at = 0;
    for (std::size_t b = base; b < n; ++b) {
        first[b - base] = at;
        for (std::size_t c = b + 1; c < n; ++c, ++at) {
            pb[at] = static_cast<std::uint32_t>(b);
            pc[at] = static_cast<std::uint32_t>(c);
        }
    }
    // The extra entry closes the last row, so first[x - base] can be read for x = n too.
    first[span] = at;
    std::fill(pb + at, pb + at + kPairPadding, static_cast<std::uint32_t>(n));
    std::fill(pc + at, pc + at + kPairPadding, static_cast<std::uint32_t>(n));
    // Starting from an empty view drops pointers an earlier build left, which the resizes may have
    // made dangling; after a pairs-only build the value and tail pointers stay null.
    view_ = TileTablesView{};
    view_.base = base;
    view_.b = pb;
    view_.c = pc;
    view_.first = first;
}

void TileTables::build_pairs(const double*, std::size_t n, std::size_t from) { pairs(n, from); }

// Needs v[n] to be readable and NaN, since it fills the padding values. pairs() must run first: it
// sets the base and row starts used here, and resets the view.
void TileTables::build_pairs_values_and_tail(const double* v, std::size_t n, std::size_t from) {
    pairs(n, from);
    const std::size_t base = view_.base;
    const std::size_t entries = pair_b_.size();
    pair_b_value_.resize(entries);
    pair_c_value_.resize(entries);
    // Written row by row from the values (pointers held locally: a store
    // through one byte may alias any member, and the compiler reloaded them).
    const std::size_t rows_from = std::max(base, n > tuning::kBlockRange ? n - tuning::kBlockRange : 0);
    double* bv = pair_b_value_.data();
    double* cv = pair_c_value_.data();
    // Slots of rows before rows_from are not written here, so their contents mean nothing.
    for (std::size_t b = rows_from, at = pair_first_[rows_from - base]; b < n; ++b) {
        for (std::size_t c = b + 1; c < n; ++c, ++at) {
            bv[at] = v[b];
            cv[at] = v[c];
        }
    }
    std::fill(bv + (entries - kPairPadding), bv + entries, v[n]);
    std::fill(cv + (entries - kPairPadding), cv + entries, v[n]);
    // The tail depends on n alone, not on `from`, so it may begin before the pair list's base.
    const std::size_t tail_base = n > tuning::kTailRange ? n - tuning::kTailRange : 0;
    const std::size_t tail_span = n - tail_base;
    // A tail of 5 positions gives 5 * 4 * 3 / 6 = 10 triples.
    const std::size_t triples = tail_span < 3 ? 0 : tail_span * (tail_span - 1) * (tail_span - 2) / 6;
    const std::size_t tails = triples + kPairPadding;
    tail_first_.resize(tail_span + 1);
    tail_a_.resize(tails);
    tail_b_.resize(tails);
    tail_c_.resize(tails);
    tail_b_value_.resize(tails);
    tail_c_value_.resize(tails);
    std::size_t* tail_first = tail_first_.data();
    std::uint8_t* ta = tail_a_.data();
    std::uint32_t* tb = tail_b_.data();
    std::uint32_t* tc = tail_c_.data();
    double* tbv = tail_b_value_.data();
    double* tcv = tail_c_value_.data();
    std::size_t at = 0;
    for (std::size_t a = tail_base; a < n; ++a) {
        tail_first[a - tail_base] = at;
        for (std::size_t b = a + 1; b < n; ++b) {
            for (std::size_t c = b + 1; c < n; ++c, ++at) {
                ta[at] = static_cast<std::uint8_t>(a - tail_base);
                tb[at] = static_cast<std::uint32_t>(b);
                tc[at] = static_cast<std::uint32_t>(c);
                tbv[at] = v[b];
                tcv[at] = v[c];
            }
        }
    }
    tail_first[tail_span] = at;
    // Head offset 0 stays a valid offset for a lookup; the NaN values of b and c keep these lanes
    // from passing.
    std::fill(ta + at, ta + tails, std::uint8_t{0});
    std::fill(tb + at, tb + tails, static_cast<std::uint32_t>(n));
    std::fill(tc + at, tc + tails, static_cast<std::uint32_t>(n));
    std::fill(tbv + at, tbv + tails, v[n]);
    std::fill(tcv + at, tcv + tails, v[n]);
    view_.b_value = pair_b_value_.data();
    view_.c_value = pair_c_value_.data();
    view_.tail_base = tail_base;
    view_.tail_first = tail_first_.data();
    view_.tail_a = tail_a_.data();
    view_.tail_b = tail_b_.data();
    view_.tail_c = tail_c_.data();
    view_.tail_b_value = tail_b_value_.data();
    view_.tail_c_value = tail_c_value_.data();
}

void prepare_no_tables(TileTables&, const double*, std::size_t, std::size_t) {}

void prepare_pair_tables(TileTables& tables, const double* v, std::size_t n, std::size_t from) {
    tables.build_pairs(v, n, from);
}

void prepare_pair_value_and_tail_tables(TileTables& tables, const double* v, std::size_t n, std::size_t from) {
    tables.build_pairs_values_and_tail(v, n, from);
}

}  // namespace corvant
