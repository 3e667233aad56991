// Bound tables: a conservative "can any completion still pass?" test for a
// prefix, so that a size or a subtree of prefixes that cannot meet the pass
// window is skipped without trying its combinations.
//
// Why a skip never changes the answer. Let the completion be r finite values
// a1..ar taken from positions >= j, appended to a finite partial sum s (a
// left fold of the prefix). Facts about IEEE double addition used (u =
// 2^-53, g_r = r u / (1 - r u)):
//  (1) a left fold of r additions satisfies
//        |fold(s; a1..ar) - (s + sum a)| <= g_r (|s| + sum |a|),
//      with no underflow term (an addition whose result is below 2^-1021 in
//      magnitude is exact);
//  (2) rounding is monotone: x <= y in reals implies fl(x) <= fl(y), so a
//      computed fl(X) > hi (hi a double) implies X > hi in reals;
//  (3) a fold that meets NaN or +-inf stays non-finite and never passes, so
//      a non-finite prefix has no passing completion and a completion that
//      holds a non-finite value never passes: the tables hold finite values
//      only, and r slots with fewer than r finite values left cannot pass.
// low[j][r], high[j][r], mag[j][r] are double folds of the r smallest, r
// largest and r largest magnitudes among the finite values at positions
// >= j; write Lo, Hi, M for the real sums of those values. By (1), |low -
// Lo| <= g_r M and mag >= M (1 - g_r). Every choice of r values there has
// Lo <= sum a and sum |a| <= M, so its fold F satisfies
//        F >= s + sum a - g_r (|s| + M) >= s + low - g_r (|s| + 2 M).
// With L = fl(s + low), |L - (s + low)| <= u (|s| + |low|) <= u (|s| + M (1
// + g_r)), hence
//        F >= L - (g_r + u) |s| - (2 g_r + u (1 + g_r)) M
//          >= L - (r + 1) u (1 + O(u)) (|s| + 2 M),
// as g_r = r u (1 + O(u)) and 2 r + 1 <= 2 (r + 1); symmetrically for
// high. The test refuses only when
//        fl(L - E) > hi   or   fl(fl(s + high) + E) < lo,
//        E = margin * g_(r+3) * (|s| + 2 mag),
// computed with a few more roundings, each a factor 1 + O(u). With margin
// >= 1, E >= (r + 3) u (1 - O(u)) (|s| + 2 M) exceeds the (r + 1) u (1 +
// O(u)) (|s| + 2 M) above by about 2 u (|s| + 2 M), which covers those
// roundings; the default 4 leaves headroom. A product that underflows loses
// up to 2^-1075 more, which that margin still covers where |s| + 2 M >=
// 2^-1021; below that every addition of the fold is exact (1), F >= L, and
// E is not needed. So fl(L - E) > hi implies L - E > hi, hence F > hi: no
// passing completion is ever refused. All of it needs every quantity
// finite: the fast path is on only when 8 x (sum of the K largest finite
// magnitudes) is finite and the margin is at most kMaxMargin; otherwise,
// and for partial sums larger than any fold of K values can be, the test
// always answers "may pass".
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/kernels/tile_kernels.hpp"
#include "search/match_window.hpp"
#include "search/tuning.hpp"

namespace corvant {

inline constexpr double kUnitRoundoff = 0x1p-53;

// The largest margin over an error bound that keeps E, and the tail index's
// slack (tail_index.hpp), far from overflow: larger margins turn the fast
// paths off.
inline constexpr double kMaxMargin = 1e6;

// g_r = r u / (1 - r u) of the fold error bound.
inline double fold_error_factor(std::size_t r) noexcept {
    const double ru = static_cast<double>(r) * kUnitRoundoff;
    return ru / (1.0 - ru);
}

// The crude root test behind the reach check (reach_check.hpp), O(n) and
// without tables, for a whole size before
// anything is built: with the smallest, largest and largest-magnitude
// finite values m, M and A, the r values of any completion satisfy
// r m <= sum a <= r M and sum |a| <= r A (reals); fl(r M) and fl(r A) are
// within u of those, so the same test as may_pass with low = fl(r m), high
// = fl(r M), mag = fl(r A) refuses only sizes that cannot pass. For sizes up
// to kTracked it uses, as the tables' root cells do, folds of the r
// smallest, r largest and r largest magnitudes (each within g_r mag of its
// real sum, which bounds every choice of r values): the test of
// may_pass(0, 0, r), without the tables. Its window may be any enclosure
// [lo, hi] of the pass window (every passing sum lies in it), such as
// [fl(target - 2e-6), fl(target + 2e-6)] (reach_check.hpp says why).
struct ValueRange {
    static constexpr std::size_t kTracked = tuning::kReachTracked;
    std::size_t finite = 0;
    std::size_t tracked = kTracked;  // sizes up to this one are bounded by folds
    // The min(finite, tracked) smallest, largest and largest-magnitude
    // finite values, best first.
    double smallest[kTracked] = {}, largest[kTracked] = {}, magnitudes[kTracked] = {};
};

// The range of `values`, which are followed by kValuePadding NaNs (the
// kernels' first_outside scans them in whole vectors), tracking the
// `tracked` (at most kTracked) best of each kind: a search of sizes up to
// K needs no more than K of them, and each one fewer saves insertions.
ValueRange value_range(std::span<const double> values, const TileKernels& kernels,
                       std::size_t tracked = ValueRange::kTracked) noexcept;

// False only when no combination of k values can have a sum in [lo, hi].
bool size_may_pass_crude(const ValueRange& range, std::size_t k, double lo, double hi, double margin) noexcept;

class BoundTables {
public:
    // Headroom over the error bound (test hook: 0 drops the error term).
    static constexpr double kDefaultMargin = 4.0;

    // O(n) time but for the positions whose value enters one of the three
    // lists (O(max_slots) each; about max_slots * ln(n) of them for values in
    // random order), and a row of max_slots + 1 cells a list each such
    // position: positions whose value changes no list share the row of the
    // position after them. Returns in_range(). Throws std::bad_alloc when
    // the tables cannot be had.
    bool build(std::span<const double> values, std::size_t max_slots, const MatchWindow& window,
               double margin = kDefaultMargin);

    // The fast path is on: every fold of up to max_slots finite values stays
    // far from overflow.
    bool in_range() const noexcept { return in_range_; }

    // False only when no completion of r slots from positions >= first_free
    // (first_free <= n, r <= max_slots) appended to `partial` can pass.
    // Inline: the planner asks it at every prefix.
    bool may_pass(double partial, std::size_t first_free, std::size_t r) const noexcept {
        if (!any_) return false;                    // a non-finite target: nothing passes
        if (!std::isfinite(partial)) return false;  // (3)
        const Position at = positions_[first_free];
        if (r > at.finite_after) return false;  // (3): some slot would hold a non-finite value
        if (!in_range_ || !(std::fabs(partial) <= partial_limit_)) return true;
        const Cell& cell = cells_[at.row * width_ + r];
        const double size = std::fabs(partial) + 2.0 * cell.mag;
        const double error = error_factor_[r] * size;
        if ((partial + cell.low) - error > hi_) return false;
        if ((partial + cell.high) + error < lo_) return false;
        return true;
    }

    // The root test: can any combination of size k pass?
    bool size_may_pass(std::size_t k) const noexcept { return may_pass(0.0, 0, k); }

    // Sum (fold) of the r largest finite magnitudes over all positions, r <= max_slots.
    double largest_magnitudes(std::size_t r) const noexcept { return root(r).mag; }
    // Folds of the r smallest / largest finite values over all positions.
    double smallest_sum(std::size_t r) const noexcept { return root(r).low; }
    double largest_sum(std::size_t r) const noexcept { return root(r).high; }

private:
    // The folds of r values of the three lists, side by side: may_pass reads
    // the three of one cell.
    struct Cell {
        double low, high, mag;
    };
    // For positions >= j: the row of their lists, and how many of their
    // values are finite.
    struct Position {
        std::uint32_t row, finite_after;
    };
    const Cell& root(std::size_t r) const noexcept { return cells_[positions_[0].row * width_ + r]; }

    std::size_t n_ = 0, width_ = 0;
    bool any_ = false, in_range_ = false;
    double lo_ = 0.0, hi_ = 0.0, partial_limit_ = 0.0;
    std::vector<Cell> cells_;           // [row * width_ + r]
    std::vector<Position> positions_;   // [j], j in [0, n]
    std::vector<double> error_factor_;  // [r]: margin * g_(r+3)
};

}  // namespace corvant
