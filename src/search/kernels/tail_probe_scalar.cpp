// Portable row probe; also the reference arithmetic of the vector kernels.
#include <cmath>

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

std::size_t probe_row(const TailProbe& p, double s0, std::size_t q_begin, std::size_t q_end) {
    const double d = p.c1 * (std::fabs(s0) + p.max_abs) + p.c2;
    const double lo = p.lo - d, hi = p.hi + d;
    for (std::size_t q = q_begin; q < q_end; ++q) {
        const double s = s0 + p.v[q];
        const std::uint32_t klo = key_of(lo - s, p);
        const std::uint32_t khi = key_of(hi - s, p);
        if (khi - klo > 1 || bit(p.bits, klo) || bit(p.bits, khi)) return q;
    }
    return q_end;
}

void keys_row(const TailProbe& p, double a, const double* v, std::size_t count, std::uint32_t* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = key_of(a + v[i], p);
}

}  // namespace

const TailKernels& scalar_tail_kernels() noexcept {
    static const TailKernels kernels{&probe_row, &keys_row};
    return kernels;
}

}  // namespace corvant
