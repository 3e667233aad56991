// The last-slot index's probe on four lanes, for the files built with AVX2
// or AVX-512 (each gets its own copy: anonymous namespace).
//
// The probe reads, for each head, the bucket start of its guess and the
// sorted values just before, at and after it. Those reads are loads of a
// scalar index and of two neighbouring values: vector gathers of the same
// addresses (one of indices, then three of values waiting on it) measured
// 1.7x slower a head at n = 20,000 on AMD (1.86 against 1.10 ns) and slower
// at every n from 500 up, AVX-512's eight lanes included. The addresses, the
// sums and the compares are those of the scalar probe, lane for lane.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "search/kernels/builtins.hpp"
#include "search/kernels/index_guide.hpp"

namespace corvant {
namespace {

struct Avx4BucketOps {
    static __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
    static __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
    static __m256d max(__m256d q, __m256d zero) { return _mm256_max_pd(q, zero); }
    static __m256d min(__m256d q, __m256d last) { return _mm256_min_pd(q, last); }
};

// The first head in [b_begin, b_end) whose run is not shown empty at the
// first guess, or b_end. Lanes past b_end read the NaN padding and are
// ignored; their addresses stay valid since the bucket is clamped (a NaN
// head lands in bucket 0).
inline std::size_t probe_four_lanes(const double* v, std::size_t b_begin, std::size_t b_end, double s,
                                    const IndexGuide& p) {
    const __m256d sum = _mm256_set1_pd(s), centre = _mm256_set1_pd(p.centre), low = _mm256_set1_pd(p.low_value);
    const __m256d scale = _mm256_set1_pd(p.scale), last = _mm256_set1_pd(p.guess_last);
    const __m256d lo = _mm256_set1_pd(p.lo), hi = _mm256_set1_pd(p.hi), zero = _mm256_setzero_pd();
    const std::uint32_t* const starts = p.bucket_start;
    const double* const sorted = p.sorted;
    alignas(16) std::int32_t bucket[4];
    for (std::size_t b = b_begin; b < b_end; b += 4) {
        const __m256d head = _mm256_add_pd(sum, _mm256_loadu_pd(v + b));
        const __m256d q = bucket_position<Avx4BucketOps>(_mm256_sub_pd(centre, head), low, scale, zero, last);
        _mm_store_si128(reinterpret_cast<__m128i*>(bucket), _mm256_cvttpd_epi32(q));
        const std::uint32_t i0 = starts[bucket[0]], i1 = starts[bucket[1]];
        const std::uint32_t i2 = starts[bucket[2]], i3 = starts[bucket[3]];
        // [prev0 cur0 | prev2 cur2] and [prev1 cur1 | prev3 cur3]: unpack puts them in lane order.
        const __m256d even = _mm256_set_m128d(_mm_loadu_pd(sorted + i2 - 1), _mm_loadu_pd(sorted + i0 - 1));
        const __m256d odd = _mm256_set_m128d(_mm_loadu_pd(sorted + i3 - 1), _mm_loadu_pd(sorted + i1 - 1));
        const __m256d prev = _mm256_unpacklo_pd(even, odd), cur = _mm256_unpackhi_pd(even, odd);
        const __m256d next = _mm256_set_pd(sorted[i3 + 1], sorted[i2 + 1], sorted[i1 + 1], sorted[i0 + 1]);
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(head, head), zero, _CMP_EQ_OQ);
        // Sums at i - 1, i, i + 1: the run is empty at i or at i + 1.
        const __m256d x_cur = _mm256_add_pd(head, cur);
        const __m256d empty_here = _mm256_and_pd(_mm256_cmp_pd(_mm256_add_pd(head, prev), lo, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(x_cur, hi, _CMP_GT_OQ));
        const __m256d empty_next = _mm256_and_pd(_mm256_cmp_pd(x_cur, lo, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(_mm256_add_pd(head, next), hi, _CMP_GT_OQ));
        const __m256d empty = _mm256_and_pd(finite, _mm256_or_pd(empty_here, empty_next));
        const std::size_t left = b_end - b;
        const unsigned lanes = left >= 4 ? 0xFu : (1u << left) - 1;
        const unsigned need = lanes & ~static_cast<unsigned>(_mm256_movemask_pd(empty));
        if (need != 0) return b + lowest_bit(need);
    }
    return b_end;
}

}  // namespace
}  // namespace corvant
