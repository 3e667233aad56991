// AVX-512 lanes of the tail-index row probe: 8 a vector, two 32-bit gathers
// from the bitmap (the row itself is lane_probe_row, tail_probe_lane.hpp).
// This file alone is compiled with AVX-512 flags and defines only functions of
// its own (anonymous namespace, no library inline calls), so that no code
// built for AVX-512 can be picked by the linker for other callers.
#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tail_probe_lane.hpp"

#if CORVANT_X86_64 && defined(__AVX512F__) && defined(__AVX512VL__)

#include <immintrin.h>

namespace corvant {

namespace {

struct Lanes {
    using Vec = __m512d;
    static constexpr std::size_t kWidth = 8;
    static Vec load(const double* p) { return _mm512_loadu_pd(p); }
    static Vec broadcast(double x) { return _mm512_set1_pd(x); }
    static Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }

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

    void store_keys(std::uint32_t* out, __m512d x) const {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), key(x));
    }

    unsigned flagged(__m512d s, const std::uint32_t* bits) const {
        const __m256i klo = key(_mm512_sub_pd(lo, s));
        const __m256i khi = key(_mm512_sub_pd(hi, s));
        const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm256_srli_epi32(klo, 5), 4);
        const __m256i bit = _mm256_srlv_epi32(word, _mm256_and_si256(klo, low5));
        const __mmask8 hit = _mm256_test_epi32_mask(bit, one);
        return static_cast<unsigned>(hit | _mm256_cmpneq_epu32_mask(khi, klo));
    }
};

std::size_t probe_row(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end) {
    return lane_probe_row<Lanes>(p, s0, q_begin, q_end);
}

void keys_row(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys) {
    lane_keys_row<Lanes>(p, a, v, count, keys);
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
