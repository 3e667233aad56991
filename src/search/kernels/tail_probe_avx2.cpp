// AVX2 lanes of the tail-index row probe: 4 a vector, two 32-bit gathers
// from the bitmap (the row itself is lane_probe_row, tail_probe_lane.hpp).
// This file alone is compiled with AVX2 flags and defines only functions of
// its own (anonymous namespace, no library inline calls), so that no code
// built for AVX2 can be picked by the linker for other callers.
#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tail_probe_lane.hpp"

#if CORVANT_X86_64 && defined(__AVX2__)

#include <immintrin.h>

namespace corvant {

namespace {

struct Lanes {
    using Vec = __m256d;
    static constexpr std::size_t kWidth = 4;
    static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    static Vec broadcast(double x) { return _mm256_set1_pd(x); }
    static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }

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

    void store_keys(std::uint32_t* out, __m256d x) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), key(x)); }

    // Bit i set: lane i flagged.
    unsigned flagged(__m256d s, const std::uint32_t* bits) const {
        const __m128i klo = key(_mm256_sub_pd(lo, s));
        const __m128i khi = key(_mm256_sub_pd(hi, s));
        const __m128i word = _mm_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm_srli_epi32(klo, 5), 4);
        const __m128i bit = _mm_and_si128(_mm_srlv_epi32(word, _mm_and_si128(klo, low5)), one);
        const __m128i quiet = _mm_and_si128(_mm_cmpeq_epi32(bit, _mm_setzero_si128()), _mm_cmpeq_epi32(khi, klo));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(quiet))) ^ 0xFu;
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

const TailKernels* avx2_tail_kernels_built() noexcept { return &kKernels; }

}  // namespace corvant

#else

namespace corvant {
const TailKernels* avx2_tail_kernels_built() noexcept { return nullptr; }
}  // namespace corvant

#endif
