// AVX2 leaf scans. This file alone is compiled with AVX2 flags; it defines
// only functions of its own (anonymous namespace) so that no code built for
// AVX2 can be picked by the linker for other callers. The shapes it shares with
// the other vector family (row, pairs, blocks of heads) come from
// lane_tiles.hpp, instantiated here for its lane width.
#include "search/kernels/builtins.hpp"
#include "search/kernels/tile_kernels.hpp"

#if CORVANT_X86_64 && defined(__AVX2__)

#include <immintrin.h>

#include <cassert>
#include <cstdint>

#include "search/kernels/index_probe_avx.hpp"
#include "search/kernels/lane_tiles.hpp"

namespace corvant {

namespace {

// Four lanes of doubles; masks are the low four bits of movemask.
struct Lanes {
    using Vec = __m256d;
    using Mask = unsigned;
    static constexpr std::size_t kWidth = 4;
    static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    static Vec splat(const double* p) { return _mm256_broadcast_sd(p); }
    static Vec broadcast(double x) { return _mm256_set1_pd(x); }
    static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    // Two pairs of entries interleaved by unpacklo ([v0 v2 | v1 v3]), then put in order.
    static Vec entry_values(const NumEntry* items) {
        const auto* p = reinterpret_cast<const double*>(items);
        return _mm256_permute4x64_pd(_mm256_unpacklo_pd(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)), 0xD8);
    }
    static void store(double* p, Vec x) { _mm256_storeu_pd(p, x); }
    static Mask all() { return 0xFu; }
    static Mask below(std::size_t lane) { return lane >= kWidth ? 0xFu : (1u << lane) - 1; }
};

// lo <= x <= hi with ordered compares (NaN fails); exact for any window.
struct DoubleWindow {
    __m256d lo, hi;
    explicit DoubleWindow(const MatchWindow& w) : lo(_mm256_set1_pd(w.lo)), hi(_mm256_set1_pd(w.hi)) {}
    // All-ones lanes pass.
    __m256d test(__m256d x) const {
        return _mm256_and_pd(_mm256_cmp_pd(x, lo, _CMP_GE_OQ), _mm256_cmp_pd(x, hi, _CMP_LE_OQ));
    }
    unsigned passes(unsigned allowed, __m256d x) const {
        return static_cast<unsigned>(_mm256_movemask_pd(test(x))) & allowed;
    }
    bool any_passes(unsigned allowed, __m256d x0, __m256d x1, __m256d x2, __m256d x3) const {
        const __m256d any = _mm256_or_pd(_mm256_or_pd(test(x0), test(x1)), _mm256_or_pd(test(x2), test(x3)));
        return (static_cast<unsigned>(_mm256_movemask_pd(any)) & allowed) != 0;
    }
};

// The same window as bit patterns, exact only when it holds no zero (then it
// lies within one sign and holds no NaN pattern): x passes when
// bits(x) - base <= width, unsigned. AVX2 compares 64-bit lanes signed only;
// flipping the top bit of both sides turns the unsigned order into the signed
// one, and (bits - base) ^ 2^63 = bits - (base ^ 2^63): one subtraction and
// one compare a vector, against four float operations.
struct BitsWindow {
    __m256i base, width;
    explicit BitsWindow(const MatchWindow& w)
        : base(_mm256_set1_epi64x(static_cast<long long>(w.bits_base ^ kTopBit))),
          width(_mm256_set1_epi64x(static_cast<long long>(w.bits_width ^ kTopBit))) {}
    static constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
    // All-ones lanes fail.
    __m256i fails(__m256d x) const { return _mm256_cmpgt_epi64(_mm256_sub_epi64(_mm256_castpd_si256(x), base), width); }
    static unsigned mask_of(__m256i m) { return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(m))); }
    unsigned passes(unsigned allowed, __m256d x) const { return ~mask_of(fails(x)) & allowed; }
    bool any_passes(unsigned allowed, __m256d x0, __m256d x1, __m256d x2, __m256d x3) const {
        const __m256i all_fail =
            _mm256_and_si256(_mm256_and_si256(fails(x0), fails(x1)), _mm256_and_si256(fails(x2), fails(x3)));
        return (~mask_of(all_fail) & allowed) != 0;
    }
};

// The padding check without <cmath>'s inline functions (x != x: NaN).
[[maybe_unused]] inline bool padded(const double* v, std::size_t n) {
    return v[n] != v[n] && v[n + kValuePadding - 1] != v[n + kValuePadding - 1];
}

void copy_values(const NumEntry* items, std::size_t n, double* out) { lane_copy_values<Lanes>(items, n, out); }

std::size_t copy_and_scan_singles(const NumEntry* items, std::size_t n, double* out, const MatchWindow& window) {
    return by_window<DoubleWindow, BitsWindow>(
        window, [&](const auto& w) { return lane_copy_and_scan<Lanes>(items, n, out, window, w); });
}

std::size_t row(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& window) {
    assert(first <= n && padded(v, n));
    return by_window<DoubleWindow, BitsWindow>(window,
                                               [&](const auto& w) { return lane_row<Lanes>(v, first, n, s, w); });
}

bool pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s, const MatchWindow& window,
           std::size_t* out) {
    assert(b_begin <= b_end && b_end <= n && padded(v, n));
    return by_window<DoubleWindow, BitsWindow>(
        window, [&](const auto& w) { return lane_pairs<Lanes>(v, b_begin, b_end, n, s, w, out); });
}

// Lanes are 4 consecutive a, (b, c) from the pair list (lane_tiles.hpp).
bool triples(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& window,
             const TileTablesView& pairs, std::size_t* out) {
    assert(f <= n && (f + 2 >= n || f >= pairs.base) && padded(v, n));
    if (f + 2 >= n) return false;
    return by_window<DoubleWindow, BitsWindow>(
        window, [&](const auto& w) { return head_blocks<Lanes>(v, f, n - 2, n, s, w, pairs, out); });
}

// The bucket formula's operations on 4 lanes (max returns its second
// operand, zero, for NaN).
// Lanes past n read the NaN padding, which is outside.
std::size_t first_outside(const double* v, std::size_t from, std::size_t n, const ValueBars& bars) {
    assert(from <= n && padded(v, n));
    const __m256d low = _mm256_set1_pd(bars.low), high = _mm256_set1_pd(bars.high), mag = _mm256_set1_pd(bars.mag);
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (std::size_t i = from; i < n; i += Lanes::kWidth) {
        const __m256d x = _mm256_loadu_pd(v + i);
        const __m256d out =
            _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(x, low, _CMP_NGE_UQ), _mm256_cmp_pd(x, high, _CMP_NLE_UQ)),
                         _mm256_cmp_pd(_mm256_andnot_pd(sign, x), mag, _CMP_NLE_UQ));
        const auto m = static_cast<unsigned>(_mm256_movemask_pd(out));
        if (m != 0) return smaller(i + lowest_bit(m), n);
    }
    return n;
}

const TileKernels kAvx2Kernels{"avx2",  copy_values,      copy_and_scan_singles, row, pairs, prepare_pair_tables,
                               triples, probe_four_lanes, first_outside};

}  // namespace

const TileKernels* avx2_tile_kernels() noexcept { return &kAvx2Kernels; }

}  // namespace corvant

#else

namespace corvant {
const TileKernels* avx2_tile_kernels() noexcept { return nullptr; }
}  // namespace corvant

#endif
