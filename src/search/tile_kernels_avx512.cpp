// AVX-512 leaf scans. This file alone is compiled with AVX-512 flags; it
// defines only functions of its own (anonymous namespace) so that no code
// built for AVX-512 can be picked by the linker for other callers.
#include "tile_kernels.hpp"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512DQ__)

#include <immintrin.h>

namespace corvant {

namespace {

constexpr std::size_t kLanes = 8;

inline std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }
inline unsigned lowest_bit(unsigned m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline __mmask8 below(unsigned lane) { return static_cast<__mmask8>((1u << lane) - 1); }

// lo <= x <= hi with ordered compares (NaN fails); exact for any window.
struct DoubleWindow {
    __m512d lo, hi;
    explicit DoubleWindow(const MatchWindow& w) : lo(_mm512_set1_pd(w.lo)), hi(_mm512_set1_pd(w.hi)) {}
    __mmask8 test(__mmask8 m, __m512d x) const {
        return _mm512_mask_cmp_pd_mask(_mm512_mask_cmp_pd_mask(m, x, lo, _CMP_GE_OQ), x, hi, _CMP_LE_OQ);
    }
};

// The same window as bit patterns (one compare): exact only when the window
// holds no zero, since then it lies within one sign and holds no NaN pattern.
struct BitsWindow {
    __m512i base, width;
    explicit BitsWindow(const MatchWindow& w)
        : base(_mm512_set1_epi64(static_cast<long long>(w.bits_base))),
          width(_mm512_set1_epi64(static_cast<long long>(w.bits_width))) {}
    __mmask8 test(__mmask8 m, __m512d x) const {
        return _mm512_mask_cmple_epu64_mask(m, _mm512_sub_epi64(_mm512_castpd_si512(x), base), width);
    }
};

template <class Window>
std::size_t row(const double* v, std::size_t first, std::size_t n, double s, const Window& w) {
    const __m512d sum = _mm512_set1_pd(s);
    std::size_t c = first;
    for (; c + 4 * kLanes <= n; c += 4 * kLanes) {
        const __mmask8 m0 = w.test(0xFF, _mm512_add_pd(sum, _mm512_loadu_pd(v + c)));
        const __mmask8 m1 = w.test(0xFF, _mm512_add_pd(sum, _mm512_loadu_pd(v + c + 8)));
        const __mmask8 m2 = w.test(0xFF, _mm512_add_pd(sum, _mm512_loadu_pd(v + c + 16)));
        const __mmask8 m3 = w.test(0xFF, _mm512_add_pd(sum, _mm512_loadu_pd(v + c + 24)));
        if ((m0 | m1 | m2 | m3) != 0) break;
    }
    // Lanes past n read NaN padding and never pass.
    for (; c < n; c += kLanes) {
        const __mmask8 m = w.test(0xFF, _mm512_add_pd(sum, _mm512_loadu_pd(v + c)));
        if (m != 0) return c + lowest_bit(m);
    }
    return n;
}

// Lanes hold 8 partial sums of consecutive lexicographic prefixes; the last
// slot value c is broadcast. A hit in lane j at c is kept only if no lower
// lane hits later, so scanning goes on for the lanes below the best hit.
struct LaneHit {
    unsigned lane = kLanes;
    std::size_t c = 0;
    __mmask8 active;

    explicit LaneHit(__mmask8 valid) : active(valid) {}
    void record(__mmask8 m, std::size_t at) {
        lane = lowest_bit(m);
        c = at;
        active = below(lane);
    }
    bool found() const { return lane < kLanes; }
};

// c runs over [c, n) with every active lane valid; fast while nothing hits.
template <class Window>
void scan_full_lanes(const double* v, std::size_t c, std::size_t n, __m512d lanes, const Window& w, LaneHit& hit) {
    if (hit.active == 0) return;
    if (!hit.found()) {
        const __mmask8 valid = hit.active;
        for (; c + 4 <= n; c += 4) {
            const __mmask8 m0 = w.test(valid, _mm512_add_pd(lanes, _mm512_set1_pd(v[c])));
            const __mmask8 m1 = w.test(valid, _mm512_add_pd(lanes, _mm512_set1_pd(v[c + 1])));
            const __mmask8 m2 = w.test(valid, _mm512_add_pd(lanes, _mm512_set1_pd(v[c + 2])));
            const __mmask8 m3 = w.test(valid, _mm512_add_pd(lanes, _mm512_set1_pd(v[c + 3])));
            if ((m0 | m1 | m2 | m3) != 0) break;
        }
    }
    for (; c < n && hit.active != 0; ++c) {
        const __mmask8 m = w.test(hit.active, _mm512_add_pd(lanes, _mm512_set1_pd(v[c])));
        if (m != 0) hit.record(m, c);
    }
}

template <class Window>
bool pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s, const Window& w,
           std::size_t* out) {
    const __m512d sum = _mm512_set1_pd(s);
    for (std::size_t b0 = b_begin; b0 < b_end; b0 += kLanes) {
        const auto count = static_cast<unsigned>(smaller(kLanes, b_end - b0));
        LaneHit hit(below(count));
        const __m512d lanes = _mm512_add_pd(sum, _mm512_loadu_pd(v + b0));
        // c within the block: lane j needs c > b0 + j.
        std::size_t c = b0 + 1;
        for (const std::size_t ramp_end = smaller(b0 + kLanes, n); c < ramp_end; ++c) {
            const __mmask8 allowed = hit.active & below(static_cast<unsigned>(c - b0));
            const __mmask8 m = w.test(allowed, _mm512_add_pd(lanes, _mm512_set1_pd(v[c])));
            if (m != 0) hit.record(m, c);
        }
        scan_full_lanes(v, c, n, lanes, w, hit);
        if (hit.found()) {
            out[0] = b0 + hit.lane;
            out[1] = hit.c;
            return true;
        }
    }
    return false;
}

template <class Window>
bool triples(const double* v, std::size_t f, std::size_t n, double s, const Window& w, const PairTable& table,
             std::size_t* out) {
    // Partial sums (s + v[a]) + v[b] of the pair suffix, in pair order.
    const std::size_t first = table.first_pair[f - table.base];
    double* sums = table.sums;
    std::size_t total = 0;
    for (std::size_t a = f; a + 2 < n; ++a) {
        const __m512d head = _mm512_set1_pd(s + v[a]);
        const std::size_t len = n - 2 - a;  // b in [a + 1, n - 2]
        for (std::size_t j = 0; j < len; j += kLanes) {
            _mm512_storeu_pd(sums + total + j, _mm512_add_pd(head, _mm512_loadu_pd(v + a + 1 + j)));
        }
        total += len;
    }
    const std::int64_t* last_a = table.a + first;
    const std::int64_t* last_b = table.b + first;
    for (std::size_t i = 0; i < total; i += kLanes) {
        const auto count = static_cast<unsigned>(smaller(kLanes, total - i));
        LaneHit hit(below(count));
        const __m512d lanes = _mm512_loadu_pd(sums + i);
        const __m512i bs = _mm512_loadu_si512(last_b + i);
        std::size_t lowest_b = n, highest_b = 0;
        for (unsigned j = 0; j < count; ++j) {
            const auto b = static_cast<std::size_t>(last_b[i + j]);
            lowest_b = b < lowest_b ? b : lowest_b;
            highest_b = b > highest_b ? b : highest_b;
        }
        // Until c passes every lane's b, each lane needs its own c > b.
        std::size_t c = lowest_b + 1;
        for (; c <= highest_b && c < n && hit.active != 0; ++c) {
            const __mmask8 allowed =
                _mm512_mask_cmplt_epi64_mask(hit.active, bs, _mm512_set1_epi64(static_cast<long long>(c)));
            const __mmask8 m = w.test(allowed, _mm512_add_pd(lanes, _mm512_set1_pd(v[c])));
            if (m != 0) hit.record(m, c);
        }
        scan_full_lanes(v, c, n, lanes, w, hit);
        if (hit.found()) {
            out[0] = static_cast<std::size_t>(last_a[i + hit.lane]);
            out[1] = static_cast<std::size_t>(last_b[i + hit.lane]);
            out[2] = hit.c;
            return true;
        }
    }
    return false;
}

std::size_t row_any(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w) {
    if (w.zero_inside) return row(v, first, n, s, DoubleWindow(w));
    return row(v, first, n, s, BitsWindow(w));
}

bool pairs_any(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
               const MatchWindow& w, std::size_t* out) {
    if (w.zero_inside) return pairs(v, b_begin, b_end, n, s, DoubleWindow(w), out);
    return pairs(v, b_begin, b_end, n, s, BitsWindow(w), out);
}

bool triples_any(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                 const PairTable& table, std::size_t* out) {
    if (w.zero_inside) return triples(v, f, n, s, DoubleWindow(w), table, out);
    return triples(v, f, n, s, BitsWindow(w), table, out);
}

const TileKernels kAvx512Kernels{"avx512", row_any, pairs_any, triples_any};

}  // namespace

const TileKernels* avx512_tile_kernels() noexcept { return &kAvx512Kernels; }

}  // namespace corvant

#else

namespace corvant {
const TileKernels* avx512_tile_kernels() noexcept { return nullptr; }
}  // namespace corvant

#endif
