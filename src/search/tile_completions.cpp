/*
 * Completes a prefix sum s by handing its last one, two or three slots to the kernel table, and
 * turns the kernel's answer into an Attempt: the first chosen position on a hit, otherwise the end
 * of the heads covered.
 */
#include "search/tile_completions.hpp"

#include <cassert>

#include "search/tuning.hpp"

namespace corvant {

Attempt RowTile::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end, std::size_t* out) {
    assert(head_end == n_ && first_free <= n_);
    const std::size_t c = kernels_.row(values_.v, first_free, n_, s, *values_.window);
    if (c == n_) return {false, n_};
    out[0] = c;
    return {true, c};
}

Attempt PairTile::first(double s, std::size_t first_free, std::size_t head_end, std::size_t* out) {
    assert(first_free <= head_end && head_end + 1 <= n_);
    if (kernels_.pairs(values_.v, first_free, head_end, n_, s, *values_.window, out)) return {true, out[0]};
    return {false, head_end};
}

Attempt TripleTile::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end, std::size_t* out) {
    assert(head_end == n_ && n_ - first_free <= tuning::kTripleTileRange && n_ <= TileTables::kMaxEntries);
    // The tables are built from the values and n_ alone, not from s or first_free, so one build
    // serves later calls.
    if (!prepared_) {
        kernels_.prepare_triples(tables_, values_.v, n_);
        prepared_ = true;
    }
    if (kernels_.triples(values_.v, first_free, n_, s, *values_.window, tables_.view(), out)) return {true, out[0]};
    return {false, n_};
}

}  // namespace corvant
