// AVX2 leaf scans. This file alone is compiled with AVX2 flags; it defines
// only functions of its own (anonymous namespace) so that no code built for
// AVX2 can be picked by the linker for other callers.
#include "search/kernels/tile_kernels.hpp"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cassert>

namespace corvant {

namespace {

constexpr std::size_t kLanes = 4;

inline std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }
inline unsigned lowest_bit(unsigned m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline unsigned below(std::size_t lane) { return lane >= kLanes ? 0xFu : (1u << lane) - 1; }
inline __m256d splat(const double* p) { return _mm256_broadcast_sd(p); }

// lo <= x <= hi with ordered compares: NaN fails. All-ones lanes pass.
struct Window {
    __m256d lo, hi;
    explicit Window(const MatchWindow& w) : lo(_mm256_set1_pd(w.lo)), hi(_mm256_set1_pd(w.hi)) {}
    __m256d test(__m256d x) const {
        return _mm256_and_pd(_mm256_cmp_pd(x, lo, _CMP_GE_OQ), _mm256_cmp_pd(x, hi, _CMP_LE_OQ));
    }
    unsigned mask(__m256d x) const { return static_cast<unsigned>(_mm256_movemask_pd(test(x))); }
};

// The padding check without <cmath>'s inline functions (x != x: NaN).
inline bool padded(const double* v, std::size_t n) { return v[n] != v[n] && v[n + kValuePadding - 1] != v[n + kValuePadding - 1]; }

std::size_t row(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& window) {
    assert(first <= n && padded(v, n));
    const Window w(window);
    const __m256d sum = _mm256_set1_pd(s);
    std::size_t c = first;
    for (; c + 4 * kLanes <= n; c += 4 * kLanes) {
        const __m256d t0 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c)));
        const __m256d t1 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c + 4)));
        const __m256d t2 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c + 8)));
        const __m256d t3 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c + 12)));
        const __m256d any = _mm256_or_pd(_mm256_or_pd(t0, t1), _mm256_or_pd(t2, t3));
        if (_mm256_movemask_pd(any) != 0) break;
    }
    // Lanes past n read NaN padding and never pass.
    for (; c < n; c += kLanes) {
        const unsigned m = w.mask(_mm256_add_pd(sum, _mm256_loadu_pd(v + c)));
        if (m != 0) return c + lowest_bit(m);
    }
    return n;
}

// The lexicographically first hit of a tile whose lanes are consecutive
// choices of one slot. Later slots are scanned in order for all lanes at
// once, so a hit in lane j is final only when no lower lane hits later: the
// scan goes on for the lanes below the best hit so far.
struct LaneHit {
    unsigned lane = kLanes;
    std::size_t b = 0, c = 0;
    unsigned active;

    explicit LaneHit(unsigned valid) : active(valid) {}
    void record(unsigned m, std::size_t at_b, std::size_t at_c) {
        lane = lowest_bit(m);
        b = at_b;
        c = at_c;
        active = below(lane);
    }
    bool found() const { return lane < kLanes; }
};

// Last slot c over [c, n) for the `allowed` lanes of `lanes` (partial sums
// that end at slot b).
[[gnu::always_inline]] inline void scan_last(const double* v, std::size_t c, std::size_t n, std::size_t b, __m256d lanes, unsigned allowed,
               const Window& w, LaneHit& hit) {
    // Past n the padding is NaN and fails: no separate tail loop.
    for (; c < n; c += 4) {
        const __m256d t0 = w.test(_mm256_add_pd(lanes, splat(v + c)));
        const __m256d t1 = w.test(_mm256_add_pd(lanes, splat(v + c + 1)));
        const __m256d t2 = w.test(_mm256_add_pd(lanes, splat(v + c + 2)));
        const __m256d t3 = w.test(_mm256_add_pd(lanes, splat(v + c + 3)));
        const __m256d any = _mm256_or_pd(_mm256_or_pd(t0, t1), _mm256_or_pd(t2, t3));
        if ((static_cast<unsigned>(_mm256_movemask_pd(any)) & allowed) != 0) break;
    }
    for (; c < n; ++c) {
        allowed &= hit.active;
        if (allowed == 0) return;
        const unsigned m = w.mask(_mm256_add_pd(lanes, splat(v + c))) & allowed;
        if (m != 0) hit.record(m, b, c);
    }
}

bool pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
           const MatchWindow& window, std::size_t* out) {
    assert(b_begin <= b_end && b_end <= n && padded(v, n));
    const Window w(window);
    const __m256d sum = _mm256_set1_pd(s);
    for (std::size_t b0 = b_begin; b0 < b_end; b0 += kLanes) {
        LaneHit hit(below(b_end - b0));
        const __m256d lanes = _mm256_add_pd(sum, _mm256_loadu_pd(v + b0));
        // Within the block lane j needs c > b0 + j.
        std::size_t c = b0 + 1;
        for (const std::size_t ramp_end = smaller(b0 + kLanes, n); c < ramp_end; ++c) {
            const unsigned m = w.mask(_mm256_add_pd(lanes, splat(v + c))) & hit.active & below(c - b0);
            if (m != 0) hit.record(m, 0, c);
        }
        if (hit.active != 0) scan_last(v, c, n, 0, lanes, hit.active, w, hit);
        if (hit.found()) {
            out[0] = b0 + hit.lane;
            out[1] = hit.c;
            return true;
        }
    }
    return false;
}

// Lanes are 4 consecutive a. While b is within the lanes' block each lane
// needs its own b > a, so b runs in a loop of its own with c inside; from
// there on every lane is valid and (b, c) runs as one flat loop over the pair
// list: no short inner loops whose varying ends the branch predictor misses.
bool triples(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& window,
             const TileTablesView& pairs, std::size_t* out) {
    assert(f <= n && (f + 2 >= n || f >= pairs.base) && padded(v, n));
    const Window w(window);
    const __m256d sum = _mm256_set1_pd(s);
    const std::size_t end = pairs.first[n - pairs.base];
    const std::uint32_t* pb = pairs.b;
    const std::uint32_t* pc = pairs.c;
    for (std::size_t a0 = f; a0 + 2 < n; a0 += kLanes) {
        LaneHit hit(below(n - 2 - a0));
        const __m256d heads = _mm256_add_pd(sum, _mm256_loadu_pd(v + a0));
        const std::size_t ramp_end = smaller(a0 + kLanes, n - 1);
        for (std::size_t b = a0 + 1; b < ramp_end && hit.active != 0; ++b) {
            const unsigned allowed = hit.active & below(b - a0);  // lane j needs b > a0 + j
            scan_last(v, b + 1, n, b, _mm256_add_pd(heads, splat(v + b)), allowed, w, hit);
        }
        if (hit.active != 0 && ramp_end < n - 1) {
            std::size_t i = pairs.first[ramp_end - pairs.base];
            auto lanes_at = [&](std::size_t j) {
                return _mm256_add_pd(_mm256_add_pd(heads, splat(v + pb[j])), splat(v + pc[j]));
            };
            if (!hit.found()) {
                // Padding pairs past the end read NaN and fail; a hit in a
                // lane outside `active` only ends this part early.
                for (; i < end; i += 4) {
                    const __m256d any = _mm256_or_pd(_mm256_or_pd(w.test(lanes_at(i)), w.test(lanes_at(i + 1))),
                                                     _mm256_or_pd(w.test(lanes_at(i + 2)), w.test(lanes_at(i + 3))));
                    if ((static_cast<unsigned>(_mm256_movemask_pd(any)) & hit.active) != 0) break;
                }
            }
            for (; i < end && hit.active != 0; ++i) {
                const unsigned m = w.mask(lanes_at(i)) & hit.active;
                if (m != 0) hit.record(m, pb[i], pc[i]);
            }
        }
        if (hit.found()) {
            out[0] = a0 + hit.lane;
            out[1] = hit.b;
            out[2] = hit.c;
            return true;
        }
    }
    return false;
}

// The bucket formula's operations on 4 lanes (max returns its second
// operand, zero, for NaN).
struct BucketOps {
    static __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
    static __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
    static __m256d max(__m256d q, __m256d zero) { return _mm256_max_pd(q, zero); }
    static __m256d min(__m256d q, __m256d last) { return _mm256_min_pd(q, last); }
};

// The index's first guess for 4 heads at once (gathers instead of 4
// dependent look-ups). Lanes past b_end are ignored; their addresses stay
// valid since the bucket is clamped (a NaN head lands in bucket 0).
std::size_t probe(const double* v, std::size_t b_begin, std::size_t b_end, double s, const IndexGuide& p) {
    assert(b_begin <= b_end);
    const __m256d sum = _mm256_set1_pd(s), centre = _mm256_set1_pd(p.centre), low = _mm256_set1_pd(p.low_value);
    const __m256d scale = _mm256_set1_pd(p.scale), last = _mm256_set1_pd(p.guess_last);
    const __m256d lo = _mm256_set1_pd(p.lo), hi = _mm256_set1_pd(p.hi), zero = _mm256_setzero_pd();
    const __m128i one = _mm_set1_epi32(1);
    const auto* starts = reinterpret_cast<const int*>(p.bucket_start);
    for (std::size_t b = b_begin; b < b_end; b += kLanes) {
        const __m256d head = _mm256_add_pd(sum, _mm256_loadu_pd(v + b));
        const __m256d q = bucket_position<BucketOps>(_mm256_sub_pd(centre, head), low, scale, zero, last);
        const __m128i start = _mm_i32gather_epi32(starts, _mm256_cvttpd_epi32(q), 4);
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const __m256d prev = _mm256_mask_i32gather_pd(zero, p.sorted, _mm_sub_epi32(start, one), all, 8);
        const __m256d cur = _mm256_mask_i32gather_pd(zero, p.sorted, start, all, 8);
        const __m256d next = _mm256_mask_i32gather_pd(zero, p.sorted, _mm_add_epi32(start, one), all, 8);
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(head, head), zero, _CMP_EQ_OQ);
        // Sums at i - 1, i, i + 1: the run is empty at i or at i + 1.
        const __m256d x_cur = _mm256_add_pd(head, cur);
        const __m256d empty_here = _mm256_and_pd(_mm256_cmp_pd(_mm256_add_pd(head, prev), lo, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(x_cur, hi, _CMP_GT_OQ));
        const __m256d empty_next = _mm256_and_pd(_mm256_cmp_pd(x_cur, lo, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(_mm256_add_pd(head, next), hi, _CMP_GT_OQ));
        const __m256d empty = _mm256_and_pd(finite, _mm256_or_pd(empty_here, empty_next));
        const unsigned need = below(b_end - b) & ~static_cast<unsigned>(_mm256_movemask_pd(empty));
        if (need != 0) return b + lowest_bit(need);
    }
    return b_end;
}

const TileKernels kAvx2Kernels{"avx2", row, pairs, prepare_pair_tables, triples, probe};

}  // namespace

const TileKernels* avx2_tile_kernels() noexcept { return &kAvx2Kernels; }

}  // namespace corvant

#else

namespace corvant {
const TileKernels* avx2_tile_kernels() noexcept { return nullptr; }
}  // namespace corvant

#endif
