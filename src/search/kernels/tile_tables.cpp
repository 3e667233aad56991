/*
 * Lists the late index pairs and triples of a value array as flat arrays, so that kernels can walk
 * them in whole vectors. Each build runs pairs() first, which resets the view and sets the base
 * that the value and tail steps then rely on. The view holds raw pointers into the vectors owned
 * here, so a later build can leave an earlier copy of it dangling.
 */
#include "search/kernels/tile_tables.hpp"

#include <algorithm>
#include <cassert>

#include "search/tuning.hpp"

namespace corvant {

void TileTables::pairs(std::size_t n) {
    // n itself is stored as padding, so it must fit in 32 bits too.
    assert(n <= kMaxEntries);
    // Over the positions from which the three-slot tile can start.
    const std::size_t base = n > tuning::kTripleTileRange ? n - tuning::kTripleTileRange : 0;
    pair_b_.clear();
    pair_c_.clear();
    pair_first_.clear();
    // Runs to b == n, whose empty row records the end of the real pairs. With n = 4 and base = 1
    // the pairs are (1,2), (1,3), (2,3) and the starts 0, 2, 3, 3.
    for (std::size_t b = base; b <= n; ++b) {
        pair_first_.push_back(pair_b_.size());
        for (std::size_t c = b + 1; c < n; ++c) {
            pair_b_.push_back(static_cast<std::uint32_t>(b));
            pair_c_.push_back(static_cast<std::uint32_t>(c));
        }
    }
    pair_b_.resize(pair_b_.size() + kPairPadding, static_cast<std::uint32_t>(n));
    pair_c_.resize(pair_c_.size() + kPairPadding, static_cast<std::uint32_t>(n));
    // Drops pointers from an earlier build: the value and tail fields stay null unless the caller
    // fills them.
    view_ = TileTablesView{};
    view_.base = base;
    view_.b = pair_b_.data();
    view_.c = pair_c_.data();
    view_.first = pair_first_.data();
}

void TileTables::build_pairs(const double*, std::size_t n) { pairs(n); }

void TileTables::build_pairs_values_and_tail(const double* v, std::size_t n) {
    pairs(n);
    const std::size_t base = view_.base;
    const std::size_t entries = pair_b_.size();
    pair_b_value_.resize(entries);
    pair_c_value_.resize(entries);
    // Never below base, or the subtraction indexing pair_first_ would wrap.
    const std::size_t rows_from = std::max(base, n > tuning::kBlockRange ? n - tuning::kBlockRange : 0);
    // Runs through the padding, so v[n] must be readable.
    for (std::size_t i = pair_first_[rows_from - base]; i < entries; ++i) {
        pair_b_value_[i] = v[pair_b_[i]];
        pair_c_value_[i] = v[pair_c_[i]];
    }
    const std::size_t tail_base = n > tuning::kTailRange ? n - tuning::kTailRange : 0;
    tail_first_.clear();
    tail_a_.clear();
    tail_b_.clear();
    tail_c_.clear();
    // With n = 4 and tail_base = 0 the starts are 0, 3, 4, 4, 4.
    for (std::size_t a = tail_base; a <= n; ++a) {
        tail_first_.push_back(tail_a_.size());
        for (std::size_t b = a + 1; b < n; ++b) {
            for (std::size_t c = b + 1; c < n; ++c) {
                tail_a_.push_back(static_cast<std::uint8_t>(a - tail_base));
                tail_b_.push_back(static_cast<std::uint32_t>(b));
                tail_c_.push_back(static_cast<std::uint32_t>(c));
            }
        }
    }
    tail_a_.resize(tail_a_.size() + kPairPadding, 0);
    tail_b_.resize(tail_b_.size() + kPairPadding, static_cast<std::uint32_t>(n));
    tail_c_.resize(tail_c_.size() + kPairPadding, static_cast<std::uint32_t>(n));
    tail_b_value_.resize(tail_b_.size());
    tail_c_value_.resize(tail_c_.size());
    for (std::size_t i = 0; i < tail_b_.size(); ++i) {
        tail_b_value_[i] = v[tail_b_[i]];
        tail_c_value_[i] = v[tail_c_[i]];
    }
    // Pointers are taken only after the last resize, which may move the storage.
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

void prepare_no_tables(TileTables&, const double*, std::size_t) {}

void prepare_pair_tables(TileTables& tables, const double* v, std::size_t n) { tables.build_pairs(v, n); }

void prepare_pair_value_and_tail_tables(TileTables& tables, const double* v, std::size_t n) {
    tables.build_pairs_values_and_tail(v, n);
}

}  // namespace corvant
