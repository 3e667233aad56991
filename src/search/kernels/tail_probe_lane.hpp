// The scalar arithmetic of the tail-index probes, written once: the key of a
// sum, a bitmap bit, and the test of one lane. The portable kernel is made of
// it, and the vector kernels use it for lanes whose range straddles a bucket
// boundary, so every kernel computes exactly the same keys. Everything here
// lives in an anonymous namespace: each kernel file compiles its own copy
// with its own instruction-set flags, and no function built for one
// instruction set can be linked into a caller built for another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernels/tail_probe.hpp"

namespace corvant {
namespace {

inline std::uint32_t key_of(double x, const TailProbe& p) noexcept {
    double q = (x - p.low) * p.scale;
    q = q > 0.0 ? q : 0.0;  // NaN lands in 0
    q = q < p.last ? q : p.last;
    return static_cast<std::uint32_t>(q);
}

inline bool bit(const std::uint32_t* bits, std::uint32_t k) noexcept { return ((bits[k >> 5] >> (k & 31)) & 1u) != 0; }

// Whether a tail may pass for the sum s: its key range [lo - s, hi - s] spans
// more than two buckets, or one of its end buckets is occupied.
inline bool occupied(const TailProbe& p, double lo, double hi, double s) noexcept {
    const std::uint32_t klo = key_of(lo - s, p);
    const std::uint32_t khi = key_of(hi - s, p);
    return khi - klo > 1 || bit(p.bits, klo) || bit(p.bits, khi);
}

// The first lane of mask m (lanes from q) that is occupied, or none (-1).
inline std::size_t first_occupied(const TailProbe& p, double lo, double hi, double s0, std::size_t q,
                                  unsigned m) noexcept {
    for (; m != 0; m &= m - 1) {
        const std::size_t lane = q + static_cast<unsigned>(__builtin_ctz(m));
        if (occupied(p, lo, hi, s0 + p.v[lane])) return lane;
    }
    return static_cast<std::size_t>(-1);
}

}  // namespace
}  // namespace corvant
