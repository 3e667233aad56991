// The hot loop of the tail index: one row of prefixes that differ only in
// their last slot q, each asking "is any tail sum in my key range?" of the
// occupancy bitmap. A lane is flagged when a bit in [klo, khi] is set or the
// range spans more than two buckets (then the caller looks it up in full);
// an unflagged lane has no tail in its range and, by the argument in
// tail_index.hpp, no passing tail at all. The kernels only filter: every
// flagged lane is verified with the literal fold by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvant {

struct TailProbe {
    const double* v;            // the values (non-finite ones are harmless)
    const std::uint32_t* bits;  // bit k set: some tail sum has fine key k
    double lo, hi;              // the pass window
    double c1, c2;              // slack D = c1 * |S| + c2
    double max_abs;             // largest finite magnitude among the values
    double low, scale, last;    // key(x) = (int) min(max((x - low) * scale, 0), last)
};

// First q in [q_begin, q_end) whose lane S = s0 + v[q] is flagged, or q_end.
// Every kernel computes, with exactly these operations (no contraction), one
// slack for the whole row, D = c1 * (|s0| + max_abs) + c2 (at least the
// slack c1 * |S| + c2 of each lane: rounding is monotone and |S| <= |s0| +
// max_abs), and per lane klo = key((lo - D) - S), khi = key((hi + D) - S).
using TailRowProbe = std::size_t (*)(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end);

// keys[i] = key(a + v[i]) for i in [0, count): the keys of a row of tails
// that share all but their last value (a is the fold of the others).
using TailKeysRow = void (*)(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys);

struct TailKernels {
    TailRowProbe row;
    TailKeysRow keys;
};

enum class TailKernel { automatic, scalar, avx2, avx512 };

const TailKernels& scalar_tail_kernels() noexcept;
// nullptr when this build has no such code or this CPU cannot run it
// (dispatch.cpp).
const TailKernels* avx2_tail_kernels() noexcept;
const TailKernels* avx512_tail_kernels() noexcept;
// The fastest of them here (decided once).
const TailKernels& best_tail_kernels() noexcept;
// What each vector kernel file holds, whatever the CPU (nullptr when this
// build has no such code).
const TailKernels* avx2_tail_kernels_built() noexcept;
const TailKernels* avx512_tail_kernels_built() noexcept;

}  // namespace corvant
