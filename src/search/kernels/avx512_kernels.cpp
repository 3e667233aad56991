// AVX-512 leaf scans. This file alone is compiled with AVX-512 flags; it
// defines only functions of its own (anonymous namespace) so that no code
// built for AVX-512 can be picked by the linker for other callers. The shapes it shares with
// the other vector family (row, pairs, blocks of heads) come from
// lane_tiles.hpp, instantiated here for its lane width.
#include "search/kernels/builtins.hpp"
#include "search/kernels/tile_kernels.hpp"

#if CORVANT_X86_64 && defined(__AVX512F__) && defined(__AVX512DQ__)

#include <immintrin.h>

#include <cassert>

#include "search/kernels/index_probe_avx.hpp"
#include "search/kernels/lane_tiles.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

// Eight lanes of doubles with mask registers.
struct Lanes {
    using Vec = __m512d;
    using Mask = __mmask8;
    static constexpr std::size_t kWidth = 8;
    static Vec load(const double* p) { return _mm512_loadu_pd(p); }
    static Vec splat(const double* p) { return _mm512_set1_pd(*p); }
    static Vec broadcast(double x) { return _mm512_set1_pd(x); }
    static Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
    // The even doubles of two vectors of entries.
    static Vec entry_values(const NumEntry* items) {
        const auto* p = reinterpret_cast<const double*>(items);
        const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        return _mm512_permutex2var_pd(_mm512_loadu_pd(p), even, _mm512_loadu_pd(p + 8));
    }
    static void store(double* p, Vec x) { _mm512_storeu_pd(p, x); }
    static Mask all() { return 0xFF; }
    static Mask below(std::size_t lane) {
        return lane >= kWidth ? __mmask8{0xFF} : static_cast<__mmask8>((1u << lane) - 1);
    }
};

constexpr std::size_t kLanes = Lanes::kWidth;

// The padding check without <cmath>'s inline functions (x != x: NaN).
[[maybe_unused]] inline bool padded(const double* v, std::size_t n) {
    return v[n] != v[n] && v[n + kValuePadding - 1] != v[n + kValuePadding - 1];
}

// Each compare of the four is masked by the lanes that failed so far: one
// mask ends up holding the lanes that failed all four.
template <class Window>
bool any_of_four(const Window& w, __mmask8 allowed, __m512d x0, __m512d x1, __m512d x2, __m512d x3) {
    __mmask8 k = w.fails(allowed, x0);
    k = w.fails(k, x1);
    k = w.fails(k, x2);
    k = w.fails(k, x3);
    return k != allowed;
}

// lo <= x <= hi with ordered compares (NaN fails); exact for any window.
struct DoubleWindow {
    __m512d lo, hi;
    explicit DoubleWindow(const MatchWindow& w) : lo(_mm512_set1_pd(w.lo)), hi(_mm512_set1_pd(w.hi)) {}
    __mmask8 passes(__mmask8 m, __m512d x) const {
        return _mm512_mask_cmp_pd_mask(_mm512_mask_cmp_pd_mask(m, x, lo, _CMP_GE_OQ), x, hi, _CMP_LE_OQ);
    }
    // Lanes of m where x does not pass (NaN included).
    __mmask8 fails(__mmask8 m, __m512d x) const {
        return static_cast<__mmask8>(_mm512_mask_cmp_pd_mask(m, x, lo, _CMP_NGE_UQ) |
                                     _mm512_mask_cmp_pd_mask(m, x, hi, _CMP_NLE_UQ));
    }
    bool any_passes(__mmask8 m, __m512d x0, __m512d x1, __m512d x2, __m512d x3) const {
        return any_of_four(*this, m, x0, x1, x2, x3);
    }
};

// The same window as bit patterns (one compare): exact only when the window
// holds no zero, since then it lies within one sign and holds no NaN pattern.
struct BitsWindow {
    __m512i base, width;
    explicit BitsWindow(const MatchWindow& w)
        : base(_mm512_set1_epi64(static_cast<long long>(w.bits_base))),
          width(_mm512_set1_epi64(static_cast<long long>(w.bits_width))) {}
    __m512i offset(__m512d x) const { return _mm512_sub_epi64(_mm512_castpd_si512(x), base); }
    __mmask8 passes(__mmask8 m, __m512d x) const { return _mm512_mask_cmple_epu64_mask(m, offset(x), width); }
    __mmask8 fails(__mmask8 m, __m512d x) const { return _mm512_mask_cmpgt_epu64_mask(m, offset(x), width); }
    bool any_passes(__mmask8 m, __m512d x0, __m512d x1, __m512d x2, __m512d x3) const {
        return any_of_four(*this, m, x0, x1, x2, x3);
    }
};

// The first i in [first, end) of a list whose passing test sum_at(i) gives
// for 8 entries at once, or end when none passes. Reads go from a whole
// vector on, the entries before `first` masked off: the lists' values start
// on a cache line (tile_tables.hpp), so no load straddles two. Entries past
// end are padding that reads NaN and fails (32 of them: 4 vectors a step).
template <class Window, class SumAt>
CORVANT_ALWAYS_INLINE std::size_t first_passing(const Window& w, std::size_t first, std::size_t end, SumAt sum_at) {
    std::size_t i = first - first % kLanes;
    if (i != first && i < end) {
        const __mmask8 m = w.passes(static_cast<__mmask8>(0xFF << (first - i)), sum_at(i));
        if (m != 0) return i + lowest_bit(m);
        i += kLanes;
    }
    for (; i < end; i += 4 * kLanes) {
        __mmask8 k = w.fails(0xFF, sum_at(i));
        k = w.fails(k, sum_at(i + kLanes));
        k = w.fails(k, sum_at(i + 2 * kLanes));
        k = w.fails(k, sum_at(i + 3 * kLanes));
        if (k != 0xFF) break;
    }
    for (; i < end; i += kLanes) {
        const __mmask8 m = w.passes(0xFF, sum_at(i));
        if (m != 0) return i + lowest_bit(m);
    }
    return end;
}

// The triples with a >= f (tail_base <= f) in one flat loop: lane heads
// s + v[a] come from two registers by a permute, so rows of different a share
// vectors and no short per-row loop ends.
template <class Window>
bool tail_triples(const double* v, std::size_t f, std::size_t n, double s, const Window& w, const TileTablesView& pairs,
                  std::size_t* out) {
    if (f + 2 >= n) return false;
    const __m512d sum = _mm512_set1_pd(s);
    // Entries past n read NaN padding; no triple refers to them.
    const __m512d heads_lo = _mm512_add_pd(sum, _mm512_loadu_pd(v + pairs.tail_base));
    const __m512d heads_hi = _mm512_add_pd(sum, _mm512_loadu_pd(v + pairs.tail_base + kLanes));
    const std::uint8_t* ta = pairs.tail_a;
    const double* vb = pairs.tail_b_value;
    const double* vc = pairs.tail_c_value;
    const auto sum_at = [&](std::size_t i) {
        const __m512i lane_a =
            _mm512_maskz_cvtepu8_epi64(0xFF, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ta + i)));
        const __m512d head = _mm512_permutex2var_pd(heads_lo, lane_a, heads_hi);
        return _mm512_add_pd(_mm512_add_pd(head, _mm512_loadu_pd(vb + i)), _mm512_loadu_pd(vc + i));
    };
    const std::size_t end = pairs.tail_first[n - pairs.tail_base];
    const std::size_t at = first_passing(w, pairs.tail_first[f - pairs.tail_base], end, sum_at);
    if (at == end) return false;
    out[0] = pairs.tail_base + static_cast<std::size_t>(ta[at]);
    out[1] = pairs.tail_b[at];
    out[2] = pairs.tail_c[at];
    return true;
}

// Then for each a in order, lanes are 8 consecutive pairs (b, c), b > a, of the
// pair list: ((s + v[a]) + v[b]) + v[c] from the pairs' values, every lane
// useful and the first passing lane the lexicographically first hit.
template <class Window>
bool triples(const double* v, std::size_t f, std::size_t n, double s, const Window& w, const TileTablesView& pairs,
             std::size_t* out) {
    assert(f <= n && (f + 2 >= n || f >= pairs.base) && padded(v, n));
    // Long rows first: blocks of 8 heads while more than tuning::kBlockRange
    // positions remain.
    const std::size_t block_end = smaller(n > tuning::kBlockRange ? n - tuning::kBlockRange : 0, pairs.tail_base);
    if (f < block_end) {
        if (head_blocks<Lanes>(v, f, block_end, n, s, w, pairs, out)) return true;
        f = block_end;
    }
    const std::size_t end = pairs.first[n - pairs.base];
    const double* vb = pairs.b_value;
    const double* vc = pairs.c_value;
    const std::size_t rows_end = pairs.tail_base > f ? pairs.tail_base : f;
    for (std::size_t a = f; a < rows_end && a + 2 < n; ++a) {
        const __m512d head = _mm512_set1_pd(s + v[a]);
        const auto sum_at = [&](std::size_t i) {
            return _mm512_add_pd(_mm512_add_pd(head, _mm512_loadu_pd(vb + i)), _mm512_loadu_pd(vc + i));
        };
        const std::size_t at = first_passing(w, pairs.first[a + 1 - pairs.base], end, sum_at);
        if (at != end) {
            out[0] = a;
            out[1] = pairs.b[at];
            out[2] = pairs.c[at];
            return true;
        }
    }
    return tail_triples(v, rows_end, n, s, w, pairs, out);
}

void copy_values(const NumEntry* items, std::size_t n, double* out) { lane_copy_values<Lanes>(items, n, out); }

std::size_t copy_and_scan_singles(const NumEntry* items, std::size_t n, double* out, const MatchWindow& window) {
    return by_window<DoubleWindow, BitsWindow>(
        window, [&](const auto& w) { return lane_copy_and_scan<Lanes>(items, n, out, window, w); });
}

std::size_t row_any(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w) {
    assert(first <= n && padded(v, n));
    return by_window<DoubleWindow, BitsWindow>(
        w, [&](const auto& window) { return lane_row<Lanes>(v, first, n, s, window); });
}

bool pairs_any(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s, const MatchWindow& w,
               std::size_t* out) {
    assert(b_begin <= b_end && b_end <= n && padded(v, n));
    return by_window<DoubleWindow, BitsWindow>(
        w, [&](const auto& window) { return lane_pairs<Lanes>(v, b_begin, b_end, n, s, window, out); });
}

bool triples_any(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                 const TileTablesView& pairs, std::size_t* out) {
    return by_window<DoubleWindow, BitsWindow>(
        w, [&](const auto& window) { return triples(v, f, n, s, window, pairs, out); });
}

// Lanes past n read the NaN padding, which is outside.
std::size_t first_outside(const double* v, std::size_t from, std::size_t n, const ValueBars& bars) {
    assert(from <= n && padded(v, n));
    const __m512d low = _mm512_set1_pd(bars.low), high = _mm512_set1_pd(bars.high), mag = _mm512_set1_pd(bars.mag);
    for (std::size_t i = from; i < n; i += kLanes) {
        const __m512d x = _mm512_loadu_pd(v + i);
        const auto out =
            static_cast<unsigned>(_mm512_cmp_pd_mask(x, low, _CMP_NGE_UQ) | _mm512_cmp_pd_mask(x, high, _CMP_NLE_UQ) |
                                  _mm512_cmp_pd_mask(_mm512_abs_pd(x), mag, _CMP_NLE_UQ));
        if (out != 0) return smaller(i + lowest_bit(out), n);
    }
    return n;
}

const TileKernels kAvx512Kernels{"avx512",    copy_values,      copy_and_scan_singles,
                                 row_any,     pairs_any,        prepare_pair_value_and_tail_tables,
                                 triples_any, probe_four_lanes, first_outside};

}  // namespace

const TileKernels* avx512_tile_kernels() noexcept { return &kAvx512Kernels; }

}  // namespace corvant

#else

namespace corvant {
const TileKernels* avx512_tile_kernels() noexcept { return nullptr; }
}  // namespace corvant

#endif
