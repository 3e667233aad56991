// AVX-512 row probe: 8 lanes of q per step, two 32-bit gathers from the
// bitmap. This file alone is compiled with AVX-512 flags and defines only
// functions of its own (anonymous namespace, no library inline calls), so
// that no code built for AVX-512 can be picked by the linker for other callers.
#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tail_probe_lane.hpp"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VL__)

#include <immintrin.h>

namespace corvant {

namespace {

struct Lanes {
    __m512d lo, hi, low, scale, last, zero;
    __m256i one, low5;
    Lanes(const TailProbe& p, double d)
        : lo(_mm512_set1_pd(p.lo - d)),
          hi(_mm512_set1_pd(p.hi + d)),
          low(_mm512_set1_pd(p.low)),
          scale(_mm512_set1_pd(p.scale)),
          last(_mm512_set1_pd(p.last)),
          zero(_mm512_setzero_pd()),
          one(_mm256_set1_epi32(1)),
          low5(_mm256_set1_epi32(31)) {}

    // max(q, 0) returns 0 for a NaN q (the second operand), as the scalar
    // code does. The zero-masked forms with every lane on are the plain
    // instructions (the unmasked intrinsics trip a false GCC warning).
    __m256i key(__m512d x) const {
        constexpr __mmask8 kAll = 0xFF;
        __m512d q = _mm512_mul_pd(_mm512_sub_pd(x, low), scale);
        q = _mm512_maskz_max_pd(kAll, q, zero);
        q = _mm512_maskz_min_pd(kAll, q, last);
        return _mm512_maskz_cvttpd_epi32(kAll, q);
    }

    __mmask8 flagged(__m512d s, const std::uint32_t* bits) const {
        const __m256i klo = key(_mm512_sub_pd(lo, s));
        const __m256i khi = key(_mm512_sub_pd(hi, s));
        const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm256_srli_epi32(klo, 5), 4);
        const __m256i bit = _mm256_srlv_epi32(word, _mm256_and_si256(klo, low5));
        const __mmask8 hit = _mm256_test_epi32_mask(bit, one);
        return static_cast<__mmask8>(hit | _mm256_cmpneq_epu32_mask(khi, klo));
    }
};

std::size_t probe_row(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end) {
    const double d = p.c1 * (__builtin_fabs(s0) + p.max_abs) + p.c2;
    const Lanes lanes(p, d);
    const double lo = p.lo - d, hi = p.hi + d;
    const __m512d sum = _mm512_set1_pd(s0);
    std::size_t q = q_begin;
    for (; q + 16 <= q_end; q += 16) {
        const __mmask8 m0 = lanes.flagged(_mm512_add_pd(sum, _mm512_loadu_pd(p.v + q)), p.bits);
        const __mmask8 m1 = lanes.flagged(_mm512_add_pd(sum, _mm512_loadu_pd(p.v + q + 8)), p.bits);
        if ((m0 | m1) != 0) {
            const unsigned m = static_cast<unsigned>(m0) | (static_cast<unsigned>(m1) << 8);
            const std::size_t hit = first_occupied(p, lo, hi, s0, q, m);
            if (hit != static_cast<std::size_t>(-1)) return hit;
        }
    }
    if (q + 8 <= q_end) {
        const __mmask8 m = lanes.flagged(_mm512_add_pd(sum, _mm512_loadu_pd(p.v + q)), p.bits);
        const std::size_t hit = first_occupied(p, lo, hi, s0, q, m);
        if (hit != static_cast<std::size_t>(-1)) return hit;
        q += 8;
    }
    for (; q < q_end; ++q) {
        if (occupied(p, lo, hi, s0 + p.v[q])) return q;
    }
    return q_end;
}

void keys_row(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys) {
    const Lanes lanes(p, 0.0);
    const __m512d head = _mm512_set1_pd(a);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i k = lanes.key(_mm512_add_pd(head, _mm512_loadu_pd(v + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys + i), k);
    }
    for (; i < count; ++i) keys[i] = key_of(a + v[i], p);
}

const TailKernels kKernels{&probe_row, &keys_row};

}  // namespace

const TailKernels* avx512_tail_kernels_built() noexcept { return &kKernels; }

}  // namespace corvant

#else

namespace corvant {
const TailKernels* avx512_tail_kernels_built() noexcept { return nullptr; }
}  // namespace corvant

#endif
