#include "size_scan.hpp"

#include <vector>

namespace corvant {

bool scan_size(const double* values, std::size_t n, std::size_t k, double target, std::size_t* positions) {
    // positions[0..k-1) is the prefix; partial[i] is the left fold of the
    // prefix's values up to slot i. Only slots from the one that moved are
    // re-added, in the same order, so every sum equals the full left fold.
    const std::size_t prefix_slots = k - 1;
    std::vector<double> partial(k);
    for (std::size_t i = 0; i < prefix_slots; ++i) {
        positions[i] = i;
        partial[i] = (i == 0 ? 0.0 : partial[i - 1]) + values[i];
    }
    for (;;) {
        const double prefix = prefix_slots == 0 ? 0.0 : partial[prefix_slots - 1];
        const std::size_t first = prefix_slots == 0 ? 0 : positions[prefix_slots - 1] + 1;
        for (std::size_t p = first; p < n; ++p) {
            if (within_tolerance(prefix + values[p], target)) {
                positions[prefix_slots] = p;
                return true;
            }
        }
        // Advance the prefix: the rightmost slot j that can still move
        // (positions[j] < n - k + j) goes up by one, later slots follow it.
        std::size_t j = prefix_slots;
        while (j > 0 && positions[j - 1] >= n - k + (j - 1)) --j;
        if (j == 0) return false;
        --j;
        ++positions[j];
        for (std::size_t i = j + 1; i < prefix_slots; ++i) positions[i] = positions[i - 1] + 1;
        for (std::size_t i = j; i < prefix_slots; ++i) {
            partial[i] = (i == 0 ? 0.0 : partial[i - 1]) + values[positions[i]];
        }
    }
}

}  // namespace corvant
