// The exhaustive leaf scans, one table per instruction set. Each answers the
// lexicographically first passing choice of the trailing slots for one
// prefix sum s, trying every candidate (no sorting, no skipping).
//
// Preconditions shared by every kernel (checked by asserts in debug builds):
// `v` holds n values followed by kValuePadding NaNs (reads run past n in
// whole vectors and the NaNs never pass); ranges are within [0, n].
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernels/index_guide.hpp"
#include "search/kernels/tile_tables.hpp"
#include "search/match_window.hpp"
#include "search/search_types.hpp"

namespace corvant {

// NaN entries after the n values that every kernel may read.
inline constexpr std::size_t kValuePadding = 16;

// The vector copies read each entry as two doubles, the value first.
static_assert(sizeof(NumEntry) == 2 * sizeof(double) && offsetof(NumEntry, value) == 0);

// Bars a value is turned away by: low <= x <= high and |x| <= mag (NaN
// never is).
struct ValueBars {
    double low, high, mag;
};

struct TileKernels {
    const char* name;
    // out[i] = items[i].value for i < n: the copy every search starts with.
    void (*copy_values)(const NumEntry* items, std::size_t n, double* out);
    // The same copy with the combinations of one tested on the way (+0.0 +
    // value in the window): stops after the first that passes and returns
    // its position (out[0..position] written), or n with every value copied.
    // The copy is a pass over memory that costs as much as a scan: a large
    // list whose match is found early pays for one pass instead of two.
    std::size_t (*copy_and_scan_singles)(const NumEntry* items, std::size_t n, double* out, const MatchWindow& w);
    // First c in [first, n) with s + v[c] passing, or n.
    std::size_t (*row)(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w);
    // First (b, c), b in [b_begin, b_end), b < c < n, with (s + v[b]) + v[c]
    // passing. Returns false when there is none. b_end <= n - 1.
    bool (*pairs)(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
                  const MatchWindow& w, std::size_t* out);
    // Builds into `tables` what `triples` reads for values v[0..n), for the
    // calls with f >= from (from 0: every f >= n - kTripleTileRange); at
    // most twice a search. Families that read nothing leave it empty.
    void (*prepare_triples)(TileTables& tables, const double* v, std::size_t n, std::size_t from);
    // First (a, b, c), f <= a < b < c < n, with ((s + v[a]) + v[b]) + v[c]
    // passing. `tables` come from this family's prepare_triples for the same
    // values, and cover f (f >= n - kTripleTileRange and f >= their from).
    // Returns false when there is none.
    bool (*triples)(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                    const TileTablesView& tables, std::size_t* out);
    // First b in [b_begin, b_end) whose last slot needs a full look-up in the
    // index: s + v[b] is not finite, or the first guess does not show its
    // run empty (below lo just before the guess, above hi at it); b_end when
    // every run is empty.
    std::size_t (*probe)(const double* v, std::size_t b_begin, std::size_t b_end, double s, const IndexGuide& g);
    // First i in [from, n) whose v[i] the bars do not turn away (infinities
    // and NaN included), or n: the scan behind the reach check's value
    // range, which most values leave unchanged.
    std::size_t (*first_outside)(const double* v, std::size_t from, std::size_t n, const ValueBars& bars);
};

const TileKernels& scalar_tile_kernels() noexcept;
// nullptr when this build has no such code (non-x86 targets).
const TileKernels* avx2_tile_kernels() noexcept;
const TileKernels* avx512_tile_kernels() noexcept;

// The fastest kernels this build and this CPU run (decided once).
const TileKernels& best_tile_kernels() noexcept;
// Whether this CPU runs the AVX2 / AVX-512 kernels and this build has them.
bool avx2_kernels_supported() noexcept;
bool avx512_kernels_supported() noexcept;

}  // namespace corvant
