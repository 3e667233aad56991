// The exhaustive leaf scans, one table per instruction set. Each answers the
// lexicographically first passing choice of the trailing slots for one
// prefix sum s, trying every candidate (no sorting, no skipping).
#pragma once

#include <cstddef>

#include "match_window.hpp"

namespace corvant {

// Reads of `values` may run up to kValuePadding entries past n; those entries
// must be NaN so that they never pass.
inline constexpr std::size_t kValuePadding = 16;

struct TileKernels {
    const char* name;
    // First c in [first, n) with s + v[c] passing, or n.
    std::size_t (*row)(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w);
    // First (b, c), b in [b_begin, b_end), b < c < n, with (s + v[b]) + v[c]
    // passing. Returns false when there is none.
    bool (*pairs)(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
                  const MatchWindow& w, std::size_t* out);
    // First (a, b, c), f <= a < b < c < n, with ((s + v[a]) + v[b]) + v[c]
    // passing. Returns false when there is none.
    bool (*triples)(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                    std::size_t* out);
};

const TileKernels& scalar_tile_kernels() noexcept;
// nullptr when this build has no such code (non-x86 targets).
const TileKernels* avx2_tile_kernels() noexcept;
const TileKernels* avx512_tile_kernels() noexcept;

}  // namespace corvant
