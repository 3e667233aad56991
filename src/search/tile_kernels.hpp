// The exhaustive leaf scans, one table per instruction set. Each answers the
// lexicographically first passing choice of the trailing slots for one
// prefix sum s, trying every candidate (no sorting, no skipping).
#pragma once

#include <cstddef>
#include <cstdint>

#include "match_window.hpp"

namespace corvant {

// Reads of `values` may run up to kValuePadding entries past n; those entries
// must be NaN so that they never pass.
inline constexpr std::size_t kValuePadding = 16;

// Positions covered by the triple list of PairList.
inline constexpr std::size_t kTailRange = 16;

// Positions remaining above which the AVX-512 three-slot tile runs blocks
// of 8 heads; below, rows of one head over the stored pair values.
inline constexpr std::size_t kBlockRange = 48;

// Entries past the end of the pair list, all (n, n) and NaN values.
inline constexpr std::size_t kPairPadding = 32;

// All pairs (b, c), base <= b < c < n, in lexicographic order, then
// kPairPadding pairs (n, n) that read NaN: the three-slot tile runs over
// them in one flat loop. The pairs with b >= x start at first[x - base].
// b_value[i] = v[b[i]] and c_value[i] = v[c[i]] (NaN in the padding), so that
// lanes can run over consecutive pairs with plain vector loads; set only for
// pairs with b >= n - kBlockRange, the only ones read so.
struct PairList {
    std::size_t base = 0;
    const std::uint32_t* b = nullptr;
    const std::uint32_t* c = nullptr;
    const std::size_t* first = nullptr;  // x in [base, n]
    const double* b_value = nullptr;
    const double* c_value = nullptr;
    // All triples (a, b, c), tail_base <= a < b < c < n with tail_base =
    // max(n - kTailRange, 0), in lexicographic order, then kPairPadding
    // triples (tail_base, n, n) that read NaN; those with a >= x start at
    // tail_first[x - tail_base]. tail_a holds a - tail_base, so that a
    // tile can take each lane's head s + v[a] from two registers.
    std::size_t tail_base = 0;
    const std::size_t* tail_first = nullptr;  // x in [tail_base, n]
    const std::int64_t* tail_a = nullptr;
    const std::uint32_t* tail_b = nullptr;
    const std::uint32_t* tail_c = nullptr;
    const double* tail_b_value = nullptr;
    const double* tail_c_value = nullptr;
};

// What the vector probe of the last-slot index reads (see LastSlotIndex).
struct IndexProbe {
    const std::uint32_t* bucket_start;  // first sorted index of each bucket
    const double* sorted;               // -inf, values ascending, +inf
    double centre, lo, hi;              // guess point, the pass window
    double low_value, scale, last_bucket;  // bucket = clamp((x - low_value) * scale, 0, last_bucket)
};

struct TileKernels {
    const char* name;
    // First c in [first, n) with s + v[c] passing, or n.
    std::size_t (*row)(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w);
    // First (b, c), b in [b_begin, b_end), b < c < n, with (s + v[b]) + v[c]
    // passing. Returns false when there is none.
    bool (*pairs)(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
                  const MatchWindow& w, std::size_t* out);
    // First (a, b, c), f <= a < b < c < n, with ((s + v[a]) + v[b]) + v[c]
    // passing; `pairs` covers f (base <= f). Returns false when there is none.
    bool (*triples)(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                    const PairList& pairs, std::size_t* out);
    // First b in [b_begin, b_end) whose last slot needs a full look-up in the
    // index: s + v[b] is not finite, or the first guess does not show its
    // run empty (below lo just before the guess, above hi at it); b_end when
    // every run is empty.
    std::size_t (*probe)(const double* v, std::size_t b_begin, std::size_t b_end, double s, const IndexProbe& p);
};

const TileKernels& scalar_tile_kernels() noexcept;
// nullptr when this build has no such code (non-x86 targets).
const TileKernels* avx2_tile_kernels() noexcept;
const TileKernels* avx512_tile_kernels() noexcept;

}  // namespace corvant
