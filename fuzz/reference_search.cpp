/*
 * Tries sizes from 1 upward and, within a size, position lists in lexicographic order, so the
 * match returned has the fewest entries and is the first of that size.
 */
#include "reference_search.hpp"

#include <cmath>
#include <vector>

namespace corvant::fuzz {

namespace {

bool passes(std::span<const NumEntry> nums, const std::vector<std::size_t>& p, double target) {
    double sum = 0.0;  // +0.0, then one addition per member in position order
    for (std::size_t position : p) sum += nums[position].value;
    return std::fabs(sum - target) < 1e-6;  // false for NaN
}

// The rightmost slot that can still move goes up by one; later slots follow.
bool advance(std::vector<std::size_t>& p, std::size_t n) {
    const std::size_t k = p.size();
    for (std::size_t j = k; j-- > 0;) {
        // Slot j stops at n - k + j to leave room for the slots after it. With n=5, k=3, {0,3,4}
        // has slots 1 and 2 at their limits, so slot 0 moves, giving {1,2,3}.
        if (p[j] < n - k + j) {
            ++p[j];
            for (std::size_t i = j + 1; i < k; ++i) p[i] = p[i - 1] + 1;
            return true;
        }
    }
    return false;
}

}  // namespace

MatchResult reference_find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos) {
    const std::size_t n = nums.size();
    // Keeping k <= n stops n - k from wrapping in advance; empty nums or zero combos skip the
    // loop.
    for (std::uint64_t k = 1; k <= combos && k <= n; ++k) {
        std::vector<std::size_t> p(static_cast<std::size_t>(k));
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = i;
        do {
            if (passes(nums, p, target)) {
                MatchResult result{std::vector<std::uint64_t>{}, std::vector<double>{}};
                for (std::size_t position : p) {
                    result.ids->push_back(nums[position].id);
                    result.values->push_back(nums[position].value);
                }
                return result;
            }
        } while (advance(p, n));
    }
    return {};
}

}  // namespace corvant::fuzz
