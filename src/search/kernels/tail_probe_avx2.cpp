// AVX2 row probe: 4 lanes of q per step, two 32-bit gathers from the bitmap.
// This file alone is compiled with AVX2 flags and defines only functions of
// its own (anonymous namespace, no library inline calls), so that no code
// built for AVX2 can be picked by the linker for other callers.
#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tail_probe_lane.hpp"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

namespace corvant {

namespace {

struct Lanes {
    __m256d lo, hi, low, scale, last, zero;
    __m128i one, low5;
    Lanes(const TailProbe& p, double d)
        : lo(_mm256_set1_pd(p.lo - d)),
          hi(_mm256_set1_pd(p.hi + d)),
          low(_mm256_set1_pd(p.low)),
          scale(_mm256_set1_pd(p.scale)),
          last(_mm256_set1_pd(p.last)),
          zero(_mm256_setzero_pd()),
          one(_mm_set1_epi32(1)),
          low5(_mm_set1_epi32(31)) {}

    // max(q, 0) returns 0 for a NaN q (the second operand), as the scalar code does.
    __m128i key(__m256d x) const {
        __m256d q = _mm256_mul_pd(_mm256_sub_pd(x, low), scale);
        q = _mm256_max_pd(q, zero);
        q = _mm256_min_pd(q, last);
        return _mm256_cvttpd_epi32(q);
    }

    // Bit i set: lane i flagged.
    int flagged(__m256d s, const std::uint32_t* bits) const {
        const __m128i klo = key(_mm256_sub_pd(lo, s));
        const __m128i khi = key(_mm256_sub_pd(hi, s));
        const __m128i word = _mm_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm_srli_epi32(klo, 5), 4);
        const __m128i bit = _mm_and_si128(_mm_srlv_epi32(word, _mm_and_si128(klo, low5)), one);
        const __m128i quiet = _mm_and_si128(_mm_cmpeq_epi32(bit, _mm_setzero_si128()), _mm_cmpeq_epi32(khi, klo));
        return _mm_movemask_ps(_mm_castsi128_ps(quiet)) ^ 0xF;
    }
};

std::size_t probe_row(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end) {
    const double d = p.c1 * (__builtin_fabs(s0) + p.max_abs) + p.c2;
    const Lanes lanes(p, d);
    const double lo = p.lo - d, hi = p.hi + d;
    const __m256d sum = _mm256_set1_pd(s0);
    std::size_t q = q_begin;
    for (; q + 8 <= q_end; q += 8) {
        const int m0 = lanes.flagged(_mm256_add_pd(sum, _mm256_loadu_pd(p.v + q)), p.bits);
        const int m1 = lanes.flagged(_mm256_add_pd(sum, _mm256_loadu_pd(p.v + q + 4)), p.bits);
        if ((m0 | m1) != 0) {
            const std::size_t hit = first_occupied(p, lo, hi, s0, q, static_cast<unsigned>(m0 | (m1 << 4)));
            if (hit != static_cast<std::size_t>(-1)) return hit;
        }
    }
    for (; q < q_end; ++q) {
        if (occupied(p, lo, hi, s0 + p.v[q])) return q;
    }
    return q_end;
}

void keys_row(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys) {
    const Lanes lanes(p, 0.0);
    const __m256d head = _mm256_set1_pd(a);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i k = lanes.key(_mm256_add_pd(head, _mm256_loadu_pd(v + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), k);
    }
    for (; i < count; ++i) keys[i] = key_of(a + v[i], p);
}

const TailKernels kKernels{&probe_row, &keys_row};

}  // namespace

const TailKernels* avx2_tail_kernels_built() noexcept { return &kKernels; }

}  // namespace corvant

#else

namespace corvant {
const TailKernels* avx2_tail_kernels_built() noexcept { return nullptr; }
}  // namespace corvant

#endif
