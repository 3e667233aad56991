#include "search/bound_tables.hpp"

#include <cmath>

namespace corvant {

namespace {

// Keeps the `cap` best values seen so far, best first (`better(x, y)`: x
// goes before y). Insertion into at most max_slots entries: O(K) a step.
template <class Better>
void keep_best(std::vector<double>& best, std::size_t cap, double x, Better better) {
    if (best.size() == cap && (cap == 0 || !better(x, best.back()))) return;
    if (best.size() < cap) best.push_back(x);
    std::size_t i = best.size() - 1;
    for (; i > 0 && better(x, best[i - 1]); --i) best[i] = best[i - 1];
    best[i] = x;
}

}  // namespace

namespace {

// Inserts x among the `held` best values of best[0..kTracked), best first.
template <class Better>
void keep_tracked(double* best, std::size_t held, double x, Better better) noexcept {
    std::size_t i = held;
    if (held == ValueRange::kTracked) {
        if (!better(x, best[held - 1])) return;
        i = held - 1;
    }
    for (; i > 0 && better(x, best[i - 1]); --i) best[i] = best[i - 1];
    best[i] = x;
}

}  // namespace

ValueRange value_range(std::span<const double> values) noexcept {
    ValueRange range;
    const auto less = [](double a, double b) { return a < b; };
    const auto greater = [](double a, double b) { return a > b; };
    for (const double x : values) {
        if (!(std::fabs(x) < INFINITY)) continue;  // NaN too
        const std::size_t held = range.finite < ValueRange::kTracked ? range.finite : ValueRange::kTracked;
        keep_tracked(range.smallest, held, x, less);
        keep_tracked(range.largest, held, x, greater);
        keep_tracked(range.magnitudes, held, std::fabs(x), greater);
        ++range.finite;
    }
    return range;
}

bool size_may_pass_crude(const ValueRange& range, std::size_t k, double lo, double hi, double margin) noexcept {
    if (!(lo <= hi)) return false;  // an empty window (a non-finite target): nothing passes
    if (k > range.finite) return false;
    double low = 0.0, high = 0.0, mag = 0.0;
    if (k <= ValueRange::kTracked) {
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
    margin_ = margin;
    const std::size_t cells = (n_ + 1) * width_;
    low_.assign(cells, 0.0);
    high_.assign(cells, 0.0);
    mag_.assign(cells, 0.0);
    finite_after_.assign(n_ + 1, 0);
    // margin * g_(r+3) for each r, as may_pass multiplies it (made once: it
    // is asked at every prefix).
    error_factor_.resize(width_);
    for (std::size_t r = 0; r < width_; ++r) error_factor_[r] = margin * fold_error_factor(r + 3);

    // From the last position back, the K smallest, K largest and K largest
    // magnitudes among the finite values at positions >= j.
    std::vector<double> smallest, largest, magnitudes;
    smallest.reserve(max_slots);
    largest.reserve(max_slots);
    magnitudes.reserve(max_slots);
    for (std::size_t j = n_; j-- > 0;) {
        const double x = values[j];
        finite_after_[j] = finite_after_[j + 1];
        if (std::isfinite(x)) {
            ++finite_after_[j];
            keep_best(smallest, max_slots, x, [](double a, double b) { return a < b; });
            keep_best(largest, max_slots, x, [](double a, double b) { return a > b; });
            keep_best(magnitudes, max_slots, std::fabs(x), [](double a, double b) { return a > b; });
        }
        double* low = &low_[j * width_];
        double* high = &high_[j * width_];
        double* mag = &mag_[j * width_];
        for (std::size_t r = 1; r <= smallest.size(); ++r) {
            low[r] = low[r - 1] + smallest[r - 1];
            high[r] = high[r - 1] + largest[r - 1];
            mag[r] = mag[r - 1] + magnitudes[r - 1];
        }
    }
    // Any fold of up to K finite values is at most about mag[0][K] in size.
    const double reach = mag_[max_slots < finite_after_[0] ? max_slots : finite_after_[0]];
    in_range_ = std::isfinite(8.0 * reach) && std::isfinite(margin) && margin >= 0.0 && margin <= 1e6;
    partial_limit_ = 2.0 * reach;
    return in_range_;
}

}  // namespace corvant
