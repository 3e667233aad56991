#include "search/bound_tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>

namespace corvant {

namespace {

// Inserts x among the `held` best values of best[0..cap), best first
// (`better(x, y)`: x goes before y); once `held` is cap, x goes in only
// ahead of the last. Returns whether it went in. O(cap) a step.
template <class Better>
bool keep_best(double* best, std::size_t held, std::size_t cap, double x, Better better) noexcept {
    std::size_t i = held;
    if (held == cap) {
        if (cap == 0 || !better(x, best[held - 1])) return false;
        i = held - 1;
    }
    for (; i > 0 && better(x, best[i - 1]); --i) best[i] = best[i - 1];
    best[i] = x;
    return true;
}

constexpr auto less = [](double a, double b) { return a < b; };
constexpr auto greater = [](double a, double b) { return a > b; };

}  // namespace

ValueRange value_range(std::span<const double> values, const TileKernels& kernels, std::size_t tracked) noexcept {
    ValueRange range;
    range.tracked = std::clamp<std::size_t>(tracked, 1, ValueRange::kTracked);
    const std::size_t cap = range.tracked;
    // Once the lists are full, a value goes into one only past its last
    // entry: the kernel skips the values the bars turn away (infinite bars
    // until then; NaN never is turned away, and is skipped here).
    ValueBars bars{INFINITY, -INFINITY, -INFINITY};
    std::size_t held = 0, non_finite = 0, i = 0;
    const std::size_t n = values.size();
    while ((i = kernels.first_outside(values.data(), i, n, bars)) < n) {
        const double x = values[i++];
        if (!(std::fabs(x) < INFINITY)) {
            ++non_finite;
            continue;
        }
        keep_best(range.smallest, held, cap, x, less);
        keep_best(range.largest, held, cap, x, greater);
        keep_best(range.magnitudes, held, cap, std::fabs(x), greater);
        if (held < cap) ++held;
        if (held == cap) {
            bars = {range.smallest[held - 1], range.largest[held - 1], range.magnitudes[held - 1]};
        }
    }
    range.finite = n - non_finite;  // every value turned away is finite
    return range;
}

bool size_may_pass_crude(const ValueRange& range, std::size_t k, double lo, double hi, double margin) noexcept {
    if (!(lo <= hi)) return false;  // an empty window (a non-finite target): nothing passes
    if (k > range.finite) return false;
    double low = 0.0, high = 0.0, mag = 0.0;
    if (k <= range.tracked) {
        for (std::size_t i = 0; i < k; ++i) {
            low += range.smallest[i];
            high += range.largest[i];
            mag += range.magnitudes[i];
        }
    } else {
        const double r = static_cast<double>(k);
        low = r * range.smallest[0];
        high = r * range.largest[0];
        mag = r * range.magnitudes[0];
    }
    if (!std::isfinite(8.0 * mag) || !std::isfinite(lo) || !std::isfinite(hi)) return true;
    const double error = margin * fold_error_factor(k + 3) * (2.0 * mag);
    if (low - error > hi) return false;
    if (high + error < lo) return false;
    return true;
}

bool BoundTables::build(std::span<const double> values, std::size_t max_slots, const MatchWindow& window,
                        double margin) {
    n_ = values.size();
    width_ = max_slots + 1;
    any_ = window.any;
    lo_ = window.lo;
    hi_ = window.hi;
    // margin * g_(r+3) for each r, as may_pass multiplies it (made once: it
    // is asked at every prefix).
    error_factor_.resize(width_);
    for (std::size_t r = 0; r < width_; ++r) error_factor_[r] = margin * fold_error_factor(r + 3);

    // From the last position back, the K smallest, K largest and K largest
    // magnitudes among the finite values at positions >= j. Row 0 (past the
    // end) holds zeros; a position whose value enters a list gets a new row,
    // its cells the folds of the lists (0 past the finite values held:
    // may_pass refuses those r first), any other shares the row after it.
    // Room for the rows values in random order need (about max_slots * ln(n)
    // a list), so that the tables rarely grow.
    if (n_ >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();  // rows and counts are 32 bits
    const std::size_t rows =
        std::min<std::size_t>(n_ + 1, tuning::kBoundRowsPerSlot * width_ + tuning::kBoundRowsReserved);
    cells_.reserve(rows * width_);
    cells_.assign(width_, Cell{0.0, 0.0, 0.0});
    positions_.resize(n_ + 1);
    positions_[n_] = {0, 0};
    // The three lists, each max_slots long: on the stack for the usual sizes.
    constexpr std::size_t kOnStack = 16;
    std::array<double, 3 * kOnStack> stack_lists;
    std::vector<double> heap_lists;
    double* smallest = stack_lists.data();
    if (max_slots > kOnStack) {
        heap_lists.resize(3 * max_slots);
        smallest = heap_lists.data();
    }
    double* const largest = smallest + max_slots;
    double* const magnitudes = largest + max_slots;
    std::size_t held = 0;  // entries of each list
    // Once the lists are full, a value goes into one only past its last
    // entry: most are turned away by three compares (the bars are infinite
    // until then, and NaN fails every compare).
    double low_bar = INFINITY, high_bar = -INFINITY, mag_bar = -INFINITY;
    for (std::size_t j = n_; j-- > 0;) {
        const double x = values[j];
        Position& at = positions_[j];
        at = positions_[j + 1];
        if (x >= low_bar && x <= high_bar && std::fabs(x) <= mag_bar) {
            ++at.finite_after;
            continue;
        }
        if (!std::isfinite(x)) continue;
        ++at.finite_after;
        bool changed = keep_best(smallest, held, max_slots, x, less);
        changed |= keep_best(largest, held, max_slots, x, greater);
        changed |= keep_best(magnitudes, held, max_slots, std::fabs(x), greater);
        if (!changed) continue;  // the same lists as from j + 1 on: the same folds
        if (held < max_slots) ++held;
        if (held > 0 && held == max_slots) {
            low_bar = smallest[held - 1];
            high_bar = largest[held - 1];
            mag_bar = magnitudes[held - 1];
        }
        const std::size_t row = cells_.size();
        at.row = static_cast<std::uint32_t>(row / width_);
        cells_.resize(row + width_, Cell{0.0, 0.0, 0.0});
        Cell* const cell = cells_.data() + row;
        for (std::size_t r = 1; r <= held; ++r) {
            cell[r].low = cell[r - 1].low + smallest[r - 1];
            cell[r].high = cell[r - 1].high + largest[r - 1];
            cell[r].mag = cell[r - 1].mag + magnitudes[r - 1];
        }
    }
    // Any fold of up to K finite values is at most about mag[0][K] in size.
    const double reach = largest_magnitudes(std::min<std::size_t>(max_slots, positions_[0].finite_after));
    in_range_ = std::isfinite(8.0 * reach) && std::isfinite(margin) && margin >= 0.0 && margin <= kMaxMargin;
    partial_limit_ = 2.0 * reach;
    return in_range_;
}

}  // namespace corvant
