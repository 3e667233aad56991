// Portable row probe; also the reference arithmetic of the vector kernels.
#include <cmath>

#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tail_probe_lane.hpp"

namespace corvant {

namespace {

std::size_t probe_row(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end) {
    // Keep this expression in step with lane_probe_row: a different rounding of the slack could
    // move a key across a bucket edge and flag other lanes.
    const double d = p.c1 * (std::fabs(s0) + p.max_abs) + p.c2;
    const double lo = p.lo - d, hi = p.hi + d;
    for (std::size_t q = q_begin; q < q_end; ++q) {
        // A NaN sum gives key 0 at both ends, so bit 0 alone decides it.
        if (occupied(p, lo, hi, s0 + p.v[q])) return q;
    }
    return q_end;
}

void keys_row(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = key_of(a + v[i], p);
}

}  // namespace

// Built on the first call; the reference stays valid until program exit.
const TailKernels& scalar_tail_kernels() noexcept {
    static const TailKernels kernels{&probe_row, &keys_row};
    return kernels;
}

}  // namespace corvant
