// What the vector families' three-slot tiles read besides the values: the
// pair list (AVX2 and AVX-512) and the stored pair values and tail triples
// (AVX-512). Built by each family's prepare_triples, in baseline code: the
// kernel files compiled for an instruction set only read the plain view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/kernels/cache_aligned.hpp"

namespace corvant {

// Entries past the end of the pair and triple lists, all (n, n) and NaN
// values: kernels run over them in whole vectors.
inline constexpr std::size_t kPairPadding = 32;

// All pairs (b, c), base <= b < c < n, in lexicographic order, then
// kPairPadding pairs (n, n) that read NaN. The pairs with b >= x start at
// first[x - base]. b_value[i] = v[b[i]] and c_value[i] = v[c[i]] (NaN in the
// padding), set only for pairs with b >= n - kBlockRange (the only ones read
// so), and only when the tables hold the AVX-512 part; both start on a cache
// line, so that rows read from a whole vector load no line twice.
// All triples (a, b, c), tail_base <= a < b < c < n with tail_base =
// max(n - kTailRange, 0), in lexicographic order, then kPairPadding triples
// (tail_base, n, n) that read NaN; those with a >= x start at
// tail_first[x - tail_base]. tail_a holds a - tail_base, one byte (kTailRange
// is at most 16: the kernel picks heads from two vectors of 8).
struct TileTablesView {
    std::size_t base = 0;
    const std::uint32_t* b = nullptr;
    const std::uint32_t* c = nullptr;
    const std::size_t* first = nullptr;  // x in [base, n]
    const double* b_value = nullptr;
    const double* c_value = nullptr;
    std::size_t tail_base = 0;
    const std::size_t* tail_first = nullptr;  // x in [tail_base, n]
    const std::uint8_t* tail_a = nullptr;
    const std::uint32_t* tail_b = nullptr;
    const std::uint32_t* tail_c = nullptr;
    const double* tail_b_value = nullptr;
    const double* tail_c_value = nullptr;
};

class TileTables {
public:
    // The pair list alone (AVX2), for the tile started at `from` or later:
    // base = max(from, n - kTripleTileRange), at most n.
    void build_pairs(const double* v, std::size_t n, std::size_t from);
    // The pair list with its values, and the tail triples (AVX-512).
    void build_pairs_values_and_tail(const double* v, std::size_t n, std::size_t from);

    const TileTablesView& view() const noexcept { return view_; }

    // Positions are kept as 32-bit numbers.
    static constexpr std::size_t kMaxEntries = 0xffffff00;

private:
    void pairs(std::size_t n, std::size_t from);

    TileTablesView view_;
    std::vector<std::uint32_t> pair_b_, pair_c_;
    std::vector<std::size_t> pair_first_;
    CacheAlignedVector<double> pair_b_value_, pair_c_value_;
    std::vector<std::size_t> tail_first_;
    std::vector<std::uint8_t> tail_a_;
    std::vector<std::uint32_t> tail_b_, tail_c_;
    CacheAlignedVector<double> tail_b_value_, tail_c_value_;
};

// The prepare_triples of each family.
void prepare_no_tables(TileTables& tables, const double* v, std::size_t n, std::size_t from);
void prepare_pair_tables(TileTables& tables, const double* v, std::size_t n, std::size_t from);
void prepare_pair_value_and_tail_tables(TileTables& tables, const double* v, std::size_t n, std::size_t from);

}  // namespace corvant
