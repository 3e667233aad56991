// AVX2 leaf scans. This file alone is compiled with AVX2 flags; it defines
// only functions of its own (anonymous namespace) so that no code built for
// AVX2 can be picked by the linker for other callers.
#include "tile_kernels.hpp"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

namespace corvant {

namespace {

constexpr std::size_t kLanes = 4;

inline std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }
inline unsigned lowest_bit(unsigned m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline unsigned below(unsigned lane) { return (1u << lane) - 1; }

// lo <= x <= hi with ordered compares: NaN fails. All-ones lanes pass.
struct Window {
    __m256d lo, hi;
    explicit Window(const MatchWindow& w) : lo(_mm256_set1_pd(w.lo)), hi(_mm256_set1_pd(w.hi)) {}
    __m256d test(__m256d x) const {
        return _mm256_and_pd(_mm256_cmp_pd(x, lo, _CMP_GE_OQ), _mm256_cmp_pd(x, hi, _CMP_LE_OQ));
    }
    unsigned mask(__m256d x) const { return static_cast<unsigned>(_mm256_movemask_pd(test(x))); }
};

inline bool none(__m256d m) { return _mm256_testz_pd(m, m) != 0; }

std::size_t row(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& window) {
    const Window w(window);
    const __m256d sum = _mm256_set1_pd(s);
    std::size_t c = first;
    for (; c + 4 * kLanes <= n; c += 4 * kLanes) {
        const __m256d t0 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c)));
        const __m256d t1 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c + 4)));
        const __m256d t2 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c + 8)));
        const __m256d t3 = w.test(_mm256_add_pd(sum, _mm256_loadu_pd(v + c + 12)));
        if (!none(_mm256_or_pd(_mm256_or_pd(t0, t1), _mm256_or_pd(t2, t3)))) break;
    }
    // Lanes past n read NaN padding and never pass.
    for (; c < n; c += kLanes) {
        const unsigned m = w.mask(_mm256_add_pd(sum, _mm256_loadu_pd(v + c)));
        if (m != 0) return c + lowest_bit(m);
    }
    return n;
}

// Lanes hold 4 partial sums of consecutive lexicographic prefixes; the last
// slot value c is broadcast. A hit in lane j at c is kept only if no lower
// lane hits later, so scanning goes on for the lanes below the best hit.
struct LaneHit {
    unsigned lane = kLanes;
    std::size_t c = 0;
    unsigned active;

    explicit LaneHit(unsigned valid) : active(valid) {}
    void record(unsigned m, std::size_t at) {
        lane = lowest_bit(m);
        c = at;
        active = below(lane);
    }
    bool found() const { return lane < kLanes; }
};

// c runs over [c, n) with every active lane valid; fast while nothing hits
// (a hit in a lane outside `active` only ends the fast part early).
void scan_full_lanes(const double* v, std::size_t c, std::size_t n, __m256d lanes, const Window& w, LaneHit& hit) {
    if (hit.active == 0) return;
    if (!hit.found()) {
        for (; c + 4 <= n; c += 4) {
            const __m256d t0 = w.test(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c)));
            const __m256d t1 = w.test(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c + 1)));
            const __m256d t2 = w.test(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c + 2)));
            const __m256d t3 = w.test(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c + 3)));
            if (!none(_mm256_or_pd(_mm256_or_pd(t0, t1), _mm256_or_pd(t2, t3)))) break;
        }
    }
    for (; c < n && hit.active != 0; ++c) {
        const unsigned m = w.mask(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c))) & hit.active;
        if (m != 0) hit.record(m, c);
    }
}

bool pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
           const MatchWindow& window, std::size_t* out) {
    const Window w(window);
    const __m256d sum = _mm256_set1_pd(s);
    for (std::size_t b0 = b_begin; b0 < b_end; b0 += kLanes) {
        const auto count = static_cast<unsigned>(smaller(kLanes, b_end - b0));
        LaneHit hit(below(count));
        const __m256d lanes = _mm256_add_pd(sum, _mm256_loadu_pd(v + b0));
        // c within the block: lane j needs c > b0 + j.
        std::size_t c = b0 + 1;
        for (const std::size_t ramp_end = smaller(b0 + kLanes, n); c < ramp_end; ++c) {
            const unsigned allowed = hit.active & below(static_cast<unsigned>(c - b0));
            const unsigned m = w.mask(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c))) & allowed;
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

bool triples(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& window,
             const PairTable& table, std::size_t* out) {
    const Window w(window);
    // Partial sums (s + v[a]) + v[b] of the pair suffix, in pair order.
    const std::size_t first = table.first_pair[f - table.base];
    double* sums = table.sums;
    std::size_t total = 0;
    for (std::size_t a = f; a + 2 < n; ++a) {
        const __m256d head = _mm256_set1_pd(s + v[a]);
        const std::size_t len = n - 2 - a;  // b in [a + 1, n - 2]
        for (std::size_t j = 0; j < len; j += kLanes) {
            _mm256_storeu_pd(sums + total + j, _mm256_add_pd(head, _mm256_loadu_pd(v + a + 1 + j)));
        }
        total += len;
    }
    const std::int64_t* last_a = table.a + first;
    const std::int64_t* last_b = table.b + first;
    for (std::size_t i = 0; i < total; i += kLanes) {
        const auto count = static_cast<unsigned>(smaller(kLanes, total - i));
        LaneHit hit(below(count));
        const __m256d lanes = _mm256_loadu_pd(sums + i);
        const __m256i bs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last_b + i));
        std::size_t lowest_b = n, highest_b = 0;
        for (unsigned j = 0; j < count; ++j) {
            const auto b = static_cast<std::size_t>(last_b[i + j]);
            lowest_b = b < lowest_b ? b : lowest_b;
            highest_b = b > highest_b ? b : highest_b;
        }
        // Until c passes every lane's b, each lane needs its own c > b.
        std::size_t c = lowest_b + 1;
        for (; c <= highest_b && c < n && hit.active != 0; ++c) {
            const __m256d allowed =
                _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(c)), bs));
            const __m256d t = _mm256_and_pd(allowed, w.test(_mm256_add_pd(lanes, _mm256_broadcast_sd(v + c))));
            const unsigned m = static_cast<unsigned>(_mm256_movemask_pd(t)) & hit.active;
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

const TileKernels kAvx2Kernels{"avx2", row, pairs, triples};

}  // namespace

const TileKernels* avx2_tile_kernels() noexcept { return &kAvx2Kernels; }

}  // namespace corvant

#else

namespace corvant {
const TileKernels* avx2_tile_kernels() noexcept { return nullptr; }
}  // namespace corvant

#endif
