#include "search/heads_by_value.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "search/kernels/tile_kernels.hpp"

namespace corvant {

bool HeadsByValue::build(std::size_t n, const LastSlotIndex& index) noexcept {
    // A NaN is left out of the index (count below n); an infinite value
    // would make the bisection's tests NaN.
    if (n == 0 || n > tuning::kValueOrderMaxEntries || index.count() != n) return false;
    const double* sorted = index.guide().sorted + 1;
    const std::uint32_t* position = index.sorted_positions();
    if (!std::isfinite(sorted[0]) || !std::isfinite(sorted[n - 1])) return false;
    n_ = n;
    std::size_t total = 0;
    for (std::size_t i = 0; i < kLists; ++i) {
        offset_[i] = total;
        total += n - start(i) + kValuePadding;
    }
    try {
        values_.resize(total);
        positions_.resize(total);
    } catch (const std::bad_alloc&) {
        values_ = {};
        positions_ = {};
        return false;
    }
    for (std::size_t i = 0; i < kLists; ++i) {
        const std::size_t first = start(i);
        std::size_t out = offset_[i];
        for (std::size_t j = 0; j < n; ++j) {
            if (position[j] < first) continue;
            values_[out] = sorted[j];
            positions_[out] = position[j];
            ++out;
        }
        for (std::size_t p = 0; p < kValuePadding; ++p) {
            values_[out + p] = NAN;
            positions_[out + p] = 0;
        }
    }
    least_ = sorted[0];
    largest_ = sorted[n - 1];
    return true;
}

std::pair<std::size_t, std::size_t> HeadsByValue::run(const List& list, double s, double lo, double hi) const noexcept {
    const double* first = list.values;
    const double* last = list.values + list.size;
    const double least = least_, largest = largest_;
    // Below the run: even the largest value leaves the sum under lo.
    const double* begin = std::partition_point(first, last, [&](double v) { return (s + v) + largest < lo; });
    // Above it: even the least value puts the sum over hi.
    const double* end = std::partition_point(begin, last, [&](double v) { return !((s + v) + least > hi); });
    return {static_cast<std::size_t>(begin - first), static_cast<std::size_t>(end - first)};
}

}  // namespace corvant
