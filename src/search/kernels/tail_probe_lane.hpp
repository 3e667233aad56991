// The scalar arithmetic of the tail-index probes, written once: the key of a
// sum, a bitmap bit, and the test of one lane. The portable kernel is made of
// it, the vector kernels use it for lanes whose range straddles a bucket
// boundary, and the index's own look-ups (tail_index.cpp) use it too, so
// every probe computes exactly the same keys. The vector kernels' rows are
// written here once as well, over the lane width. Everything here lives in an
// anonymous namespace: each file compiles its own copy with its own
// instruction-set flags, and no function built for one instruction set can be
// linked into a caller built for another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernels/builtins.hpp"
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
        const std::size_t lane = q + lowest_bit(m);
        if (occupied(p, lo, hi, s0 + p.v[lane])) return lane;
    }
    return static_cast<std::size_t>(-1);
}

// The rows of the vector kernels over a lane set L, which supplies
//   static constexpr std::size_t kWidth; using Vec;
//   static Vec load(const double*), broadcast(double), add(Vec, Vec);
//   L(const TailProbe&, double slack)             // the row's constants
//   unsigned flagged(Vec sums, const uint32_t*)   // bit i: lane i flagged
//   void store_keys(std::uint32_t* out, Vec x)    // key(x) of each lane
// Flagged lanes are confirmed by the scalar test, in lane order.
template <class L>
std::size_t lane_probe_row(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end) {
    constexpr std::size_t kW = L::kWidth;
    const double d = p.c1 * (magnitude(s0) + p.max_abs) + p.c2;
    const L lanes(p, d);
    const double lo = p.lo - d, hi = p.hi + d;
    const typename L::Vec sum = L::broadcast(s0);
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t q = q_begin;
    for (; q + 2 * kW <= q_end; q += 2 * kW) {
        const unsigned m0 = lanes.flagged(L::add(sum, L::load(p.v + q)), p.bits);
        const unsigned m1 = lanes.flagged(L::add(sum, L::load(p.v + q + kW)), p.bits);
        if ((m0 | m1) != 0) {
            const std::size_t hit = first_occupied(p, lo, hi, s0, q, m0 | (m1 << kW));
            if (hit != kNone) return hit;
        }
    }
    if (q + kW <= q_end) {
        const std::size_t hit = first_occupied(p, lo, hi, s0, q, lanes.flagged(L::add(sum, L::load(p.v + q)), p.bits));
        if (hit != kNone) return hit;
        q += kW;
    }
    for (; q < q_end; ++q) {
        if (occupied(p, lo, hi, s0 + p.v[q])) return q;
    }
    return q_end;
}

template <class L>
void lane_keys_row(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys) {
    const L lanes(p, 0.0);
    const typename L::Vec head = L::broadcast(a);
    std::size_t i = 0;
    for (; i + L::kWidth <= count; i += L::kWidth) lanes.store_keys(keys + i, L::add(head, L::load(v + i)));
    for (; i < count; ++i) keys[i] = key_of(a + v[i], p);
}

}  // namespace
}  // namespace corvant
