// Scanning every combination of one size for the first that passes.
#pragma once

#include <cmath>
#include <cstddef>

#include "num_entry.hpp"

namespace corvant {

// The pass test: |sum - target| < 1e-6, false for NaN.
inline bool within_tolerance(double sum, double target) noexcept {
    return std::fabs(sum - target) < kTolerance;
}

// Tries the combinations of size k (1 <= k <= n) of values[0..n) in
// lexicographic position order. On the first pass writes its positions to
// positions[0..k) and returns true.
bool scan_size(const double* values, std::size_t n, std::size_t k, double target, std::size_t* positions);

}  // namespace corvant
