// Completions by the tile kernels: the last one, two or three slots. Each
// reports as its work the combinations it tried (cost_ledger.hpp).
//
// Exactness: a tile tries every candidate of its slots, in lexicographic
// order, each sum formed as the same left fold of IEEE additions as the
// plain enumeration ((s + v[a]) + v[b]) + v[c], and tests it with the match
// window, which equals |sum - target| < 1e-6 for every double, NaN included
// (match_window.hpp). Vector lanes only run several candidates at once; the
// lane with the lexicographically first hit wins (the kernels keep scanning
// the lanes below a hit). Nothing is skipped, so the first hit is the first
// passing choice.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "search/completion.hpp"
#include "search/cost_ledger.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

// The last slot over [first_free, n) (head_end must be n: the row reads up
// to the padding).
class RowTile final : public Completion {
public:
    RowTile(const TileKernels& kernels, PaddedValues values)
        : Completion(values.n), kernels_(kernels), values_(values) {}
    std::size_t slots() const noexcept override { return 1; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

private:
    const TileKernels& kernels_;
    PaddedValues values_;
};

// The last two slots, heads in [first_free, head_end) with head_end <= n - 1.
class PairTile final : public Completion {
public:
    PairTile(const TileKernels& kernels, PaddedValues values)
        : Completion(values.n), kernels_(kernels), values_(values) {}
    std::size_t slots() const noexcept override { return 2; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

private:
    const TileKernels& kernels_;
    PaddedValues values_;
};

// The last three slots from first_free on (head_end must be n), for
// first_free >= n - kTripleTileRange. The kernel family's tables are built
// into `tables` on the first call, from its first_free on (the walk rarely
// starts the tile before the first head it gave it), and once more over the
// whole range for an earlier head.
class TripleTile final : public Completion {
public:
    TripleTile(const TileKernels& kernels, PaddedValues values, TileTables& tables)
        : Completion(values.n), kernels_(kernels), values_(values), tables_(tables) {}
    std::size_t slots() const noexcept override { return 3; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

private:
    const TileKernels& kernels_;
    PaddedValues values_;
    TileTables& tables_;
    static constexpr std::size_t kUnprepared = ~std::size_t{0};
    std::size_t prepared_from_ = kUnprepared;  // the tables serve first_free >= this
};

// Inline: the planner calls these once per prefix.

inline Attempt RowTile::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end,
                              std::size_t* out) {
    assert(head_end == n_ && first_free <= n_);
    const std::size_t c = kernels_.row(values_.v, first_free, n_, s, *values_.window);
    const std::uint64_t work = n_ - first_free;
    if (c == n_) return {false, n_, work};
    out[0] = c;
    return {true, c, work};
}

inline Attempt PairTile::first(double s, std::size_t first_free, std::size_t head_end, std::size_t* out) {
    assert(first_free <= head_end && head_end + 1 <= n_);
    if (kernels_.pairs(values_.v, first_free, head_end, n_, s, *values_.window, out)) {
        return {true, out[0], pairs_tried(n_, first_free, out[0])};
    }
    return {false, head_end, pairs_tried(n_, first_free, head_end)};
}

inline Attempt TripleTile::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end,
                                 std::size_t* out) {
    assert(head_end == n_ && n_ - first_free <= tuning::kTripleTileRange && n_ <= TileTables::kMaxEntries);
    if (first_free < prepared_from_) {
        const std::size_t from = prepared_from_ == kUnprepared ? first_free : 0;
        kernels_.prepare_triples(tables_, values_.v, n_, from);
        prepared_from_ = from;
    }
    const std::uint64_t work = choose(n_ - first_free, 3);
    if (kernels_.triples(values_.v, first_free, n_, s, *values_.window, tables_.view(), out)) {
        return {true, out[0], work};
    }
    return {false, n_, work};
}

}  // namespace corvant
