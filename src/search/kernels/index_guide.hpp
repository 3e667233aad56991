// The last-slot index's first guess: what the probes read, and the one
// definition of the bucket formula that the index's build, its look-ups and
// every kernel's vector probe share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernels/builtins.hpp"

namespace corvant {

// Kept by LastSlotIndex as one member and handed to the probes by reference.
struct IndexGuide {
    const std::uint32_t* bucket_start = nullptr;  // first sorted index of each bucket (one more: the end)
    const double* sorted = nullptr;               // -inf, the values ascending, +inf sentinels
    double centre = 0.0;                          // the guess point: a head h looks near centre - h
    double lo = 0.0, hi = 0.0;                    // the pass window
    double low_value = 0.0, scale = 0.0;          // the bucket map (see bucket_position)
    double guess_last = 0.0;                      // last bucket a guess may land in (one past the values')
};

// Anonymous: every file (and so every instruction set) gets its own copy, and
// no function built for one instruction set can be linked into another's caller.
namespace {

// The bucket of x: (x - low) * scale clamped to [0, last], the larger of it
// and zero taken first so that NaN (inf * 0) lands in bucket 0. Monotone in x.
// `Ops` supplies sub, mul, max (returning its second operand for NaN) and min
// for one lane width.
template <class Ops, class Real>
CORVANT_ALWAYS_INLINE Real bucket_position(Real x, Real low, Real scale, Real zero, Real last) {
    return Ops::min(Ops::max(Ops::mul(Ops::sub(x, low), scale), zero), last);
}

struct ScalarBucketOps {
    static double sub(double a, double b) { return a - b; }
    static double mul(double a, double b) { return a * b; }
    static double max(double q, double zero) { return q > zero ? q : zero; }
    static double min(double q, double last) { return q < last ? q : last; }
};

// The bucket of one value (last: the values' last bucket).
CORVANT_ALWAYS_INLINE std::size_t scalar_bucket(double x, double low, double scale, double last) {
    return static_cast<std::size_t>(bucket_position<ScalarBucketOps>(x, low, scale, 0.0, last));
}

// The bucket where the first guess for head h looks.
CORVANT_ALWAYS_INLINE std::size_t guess_bucket(const IndexGuide& g, double head) {
    return scalar_bucket(g.centre - head, g.low_value, g.scale, g.guess_last);
}

}  // namespace

}  // namespace corvant
