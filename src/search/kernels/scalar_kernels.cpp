// Portable leaf scans: plain loops in lexicographic order.
#include <cassert>
#include <cmath>
#include <cstring>

#include "search/kernels/builtins.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/search_types.hpp"

#if !CORVANT_GNU_BUILTINS && CORVANT_X86_64
#include <emmintrin.h>
#endif

namespace corvant {

namespace {

void scalar_copy_values(const NumEntry* items, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = items[i].value;
}

std::size_t scalar_copy_and_scan_singles(const NumEntry* items, std::size_t n, double* out, const MatchWindow& w) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = items[i].value;
        if (w.passes(0.0 + out[i])) return i;
    }
    return n;
}

std::size_t scalar_row(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w) {
    assert(first <= n && std::isnan(v[n]) && std::isnan(v[n + kValuePadding - 1]));
    std::size_t c = first;
    // Blocks of 8 tested without a branch per sum, with the plain test
    // |sum - target| < 1e-6 on pairs of lanes (SSE2, NEON, or plain code):
    // each lane is an IEEE addition and subtraction and an ordered compare
    // (NaN fails). The block with a hit is rescanned one by one.
#if CORVANT_GNU_BUILTINS
    // The compiler's generic vectors.
    using Doubles = double __attribute__((vector_size(16)));
    using Bits = long long __attribute__((vector_size(16)));
    const Doubles sum = {s, s}, target = {w.target, w.target}, tolerance = {kTolerance, kTolerance};
    const Bits magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    for (; c < n; c += 8) {  // past n the padding is NaN and fails
        Bits any = {0, 0};
        for (std::size_t j = 0; j < 8; j += 2) {
            Doubles x;
            std::memcpy(&x, v + c + j, sizeof x);
            const Doubles difference = (sum + x) - target;
            any |= reinterpret_cast<Doubles>(reinterpret_cast<Bits>(difference) & magnitude) < tolerance;
        }
        if ((any[0] | any[1]) != 0) break;
    }
#elif CORVANT_X86_64
    // The same operations in SSE2 intrinsics (MSVC has no generic vectors).
    const __m128d sum = _mm_set1_pd(s), target = _mm_set1_pd(w.target), tolerance = _mm_set1_pd(kTolerance);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    for (; c < n; c += 8) {  // past n the padding is NaN and fails
        __m128d any = _mm_setzero_pd();
        for (std::size_t j = 0; j < 8; j += 2) {
            const __m128d difference = _mm_sub_pd(_mm_add_pd(sum, _mm_loadu_pd(v + c + j)), target);
            any = _mm_or_pd(any, _mm_cmplt_pd(_mm_and_pd(difference, magnitude), tolerance));
        }
        if (_mm_movemask_pd(any) != 0) break;
    }
#endif
    for (; c < n; ++c) {
        if (w.passes(s + v[c])) return c;
    }
    return n;
}

bool scalar_pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
                  const MatchWindow& w, std::size_t* out) {
    assert(b_begin <= b_end && b_end <= n);
    for (std::size_t b = b_begin; b < b_end; ++b) {
        const std::size_t c = scalar_row(v, b + 1, n, s + v[b], w);
        if (c < n) {
            out[0] = b;
            out[1] = c;
            return true;
        }
    }
    return false;
}

bool scalar_triples(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                    const TileTablesView&, std::size_t* out) {
    assert(f <= n);
    for (std::size_t a = f; a + 2 < n; ++a) {
        if (scalar_pairs(v, a + 1, n - 1, n, s + v[a], w, out + 1)) {
            out[0] = a;
            return true;
        }
    }
    return false;
}

std::size_t scalar_probe(const double* v, std::size_t b_begin, std::size_t b_end, double s, const IndexGuide& p) {
    assert(b_begin <= b_end);
    for (std::size_t b = b_begin; b < b_end; ++b) {
        const double head = s + v[b];
        if (!std::isfinite(head)) return b;
        const std::uint32_t i = p.bucket_start[guess_bucket(p, head)];
        // Sums at i - 1, i, i + 1: the run is empty at i or at i + 1.
        const double x_cur = head + p.sorted[i];
        const bool empty_here = (head + p.sorted[i - 1] < p.lo) & (x_cur > p.hi);
        const bool empty_next = (x_cur < p.lo) & (head + p.sorted[i + 1] > p.hi);
        if (!(empty_here | empty_next)) return b;
    }
    return b_end;
}

std::size_t scalar_first_outside(const double* v, std::size_t from, std::size_t n, const ValueBars& bars) {
    for (std::size_t i = from; i < n; ++i) {
        const double x = v[i];
        if (!(x >= bars.low && x <= bars.high && std::fabs(x) <= bars.mag)) return i;
    }
    return n;
}

}  // namespace

const TileKernels& scalar_tile_kernels() noexcept {
    static const TileKernels kernels{"scalar",       scalar_copy_values, scalar_copy_and_scan_singles,
                                     scalar_row,     scalar_pairs,       prepare_no_tables,
                                     scalar_triples, scalar_probe,       scalar_first_outside};
    return kernels;
}

}  // namespace corvant
