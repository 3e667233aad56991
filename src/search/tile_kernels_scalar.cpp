// Portable leaf scans: plain loops in lexicographic order.
#include "tile_kernels.hpp"

namespace corvant {

namespace {

std::size_t scalar_row(const double* v, std::size_t first, std::size_t n, double s, const MatchWindow& w) {
    // Stops at n, so the NaN padding is never read; first >= n gives n, a miss.
    for (std::size_t c = first; c < n; ++c) {
        if (w.passes(s + v[c])) return c;
    }
    return n;
}

bool scalar_pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s,
                  const MatchWindow& w, std::size_t* out) {
    for (std::size_t b = b_begin; b < b_end; ++b) {
        // Adding v[b] to s before the row keeps the left fold, and thus the rounding, of (s +
        // v[b]) + v[c].
        const std::size_t c = scalar_row(v, b + 1, n, s + v[b], w);
        if (c < n) {
            out[0] = b;
            out[1] = c;
            return true;
        }
    }
    return false;
}

bool scalar_triples(const double* v, std::size_t f, std::size_t n, double s, const MatchWindow& w,
                    std::size_t* out) {
    // Written as a + 2 < n because n - 2 would wrap for n below 2.
    for (std::size_t a = f; a + 2 < n; ++a) {
        // With n = 5, a = 2 leaves just b = 3, c = 4; out + 1 keeps out[0] for a.
        if (scalar_pairs(v, a + 1, n - 1, n, s + v[a], w, out + 1)) {
            out[0] = a;
            return true;
        }
    }
    return false;
}

}  // namespace

const TileKernels& scalar_tile_kernels() noexcept {
    static const TileKernels kernels{"scalar", scalar_row, scalar_pairs, scalar_triples};
    return kernels;
}

}  // namespace corvant
