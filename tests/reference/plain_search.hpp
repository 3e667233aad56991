// The search written the plainest way: the one yardstick for the native
// tests, the fuzzer and the kernel benchmark. Every combination in the fixed
// order (sizes ascending, positions lexicographic), every sum recomputed from
// +0.0 (or from a given prefix's partial sum) as a left fold, the strict test
// |sum - target| < 1e-6. Kept naive on purpose: no shared partial sums, no
// early exits, no cleverness.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "search/search_types.hpp"

namespace corvant::reference {

// The pass test as stated: strict, on the double difference; false for NaN.
inline bool passes(double sum, double target) { return std::fabs(sum - target) < 1e-6; }

// Where an enumeration starts: the left fold of the slots before it (a
// prefix's partial sum) and the first position its first slot may take.
struct Start {
    double partial_sum = 0.0;
    std::size_t first = 0;
};

// The first passing choice of k positions (1 <= k), all at start.first or
// later, over n values, value(i) giving the value at position i, each sum
// folded onto start.partial_sum; nullopt when none passes or too few
// positions remain.
template <class ValueAt>
std::optional<std::vector<std::size_t>> first_positions(std::size_t n, std::size_t k, double target, ValueAt value,
                                                        Start start = {}) {
    if (k == 0 || start.first > n || k > n - start.first) return std::nullopt;
    std::vector<std::size_t> p(k);
    for (std::size_t i = 0; i < k; ++i) p[i] = start.first + i;
    for (;;) {
        double sum = start.partial_sum;
        for (std::size_t i = 0; i < k; ++i) sum += value(p[i]);
        if (passes(sum, target)) return p;
        // The rightmost slot that can still move goes up by one; later slots follow.
        std::size_t j = k;
        while (j > 0 && p[j - 1] == n - k + (j - 1)) --j;
        if (j == 0) return std::nullopt;
        ++p[j - 1];
        for (std::size_t i = j; i < k; ++i) p[i] = p[i - 1] + 1;
    }
}

// The first passing choice of k positions over plain values.
inline std::optional<std::vector<std::size_t>> first_positions(std::span<const double> values, std::size_t k,
                                                               double target, Start start = {}) {
    return first_positions(
        values.size(), k, target, [&](std::size_t i) { return values[i]; }, start);
}

// find_match without trace: sizes 1..combos (capped at n), first passing combination.
inline MatchResult find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos) {
    const std::size_t n = nums.size();
    for (std::uint64_t k = 1; k <= combos && k <= n; ++k) {
        const auto p =
            first_positions(n, static_cast<std::size_t>(k), target, [&](std::size_t i) { return nums[i].value; });
        if (!p) continue;
        MatchResult result{std::vector<std::uint64_t>{}, std::vector<double>{}};
        for (std::size_t position : *p) {
            result.ids->push_back(nums[position].id);
            result.values->push_back(nums[position].value);
        }
        return result;
    }
    return {};
}

// Equal presence, equal ids, and values equal as bit patterns (so -0.0 and
// +0.0 differ, and a NaN equals the same NaN).
inline bool same_result(const MatchResult& a, const MatchResult& b) {
    if (a.ids.has_value() != b.ids.has_value() || a.values.has_value() != b.values.has_value()) return false;
    if (a.ids && *a.ids != *b.ids) return false;
    if (a.values) {
        if (a.values->size() != b.values->size()) return false;
        for (std::size_t i = 0; i < a.values->size(); ++i) {
            if (std::bit_cast<std::uint64_t>((*a.values)[i]) != std::bit_cast<std::uint64_t>((*b.values)[i])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace corvant::reference
