// The hot loop of the tail index: one row of prefixes that differ only in
// their last slot q, each asking "is any tail sum in my key range?" of the
// occupancy bitmap. A lane is flagged when the bit of klo is set or khi !=
// klo (a range across a bucket boundary is rare: the caller looks it up);
// an unflagged lane has no tail in its range and, by the argument in
// tail_index.hpp, no passing tail at all. The kernels only filter: every
// flagged lane is verified with the literal fold by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvant {

struct TailProbe {
    const double* v;              // the values (non-finite ones are harmless)
    const std::uint32_t* bits;    // bit k set: some tail sum has fine key k
    double lo, hi;                // the pass window
    double c1, c2;                // slack D = c1 * |S| + c2
    double max_abs;               // largest finite magnitude among the values
    double low, scale, last;      // key(x) = (int) min(max((x - low) * scale, 0), last)
};

// First q in [q_begin, q_end) whose lane S = s0 + v[q] is flagged, or q_end.
// Every kernel computes, with exactly these operations (no contraction), one
// slack for the whole row, D = c1 * (|s0| + max_abs) + c2 (at least the
// slack c1 * |S| + c2 of each lane: rounding is monotone and |S| <= |s0| +
// max_abs), and per lane klo = key((lo - D) - S), khi = key((hi + D) - S).
using TailRowProbe = std::size_t (*)(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end);

enum class TailKernel { automatic, scalar, avx2, avx512 };

TailRowProbe scalar_tail_row_probe() noexcept;
// nullptr when this build has no such code or this CPU cannot run it.
TailRowProbe avx2_tail_row_probe() noexcept;
TailRowProbe avx512_tail_row_probe() noexcept;

}  // namespace corvant
