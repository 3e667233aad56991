// The pass test |sum - target| < 1e-6 turned into a closed range of sums.
#pragma once

#include <cstdint>

namespace corvant {

// fl(x - target) is monotone in x, so the sums x that pass form one closed
// range [lo, hi] of doubles (found once per call by bisection). Testing
// lo <= x && x <= hi with ordered compares is then exactly the pass test,
// NaN included. When the range holds no zero, it is also a range of bit
// patterns: (bits(x) - bits_base) <= bits_width, unsigned.
struct MatchWindow {
    bool any = false;  // false for a non-finite target: nothing passes
    double target = 0.0;
    double lo = 0.0;
    double hi = 0.0;
    bool zero_inside = true;  // when true only the double compare is exact
    std::uint64_t bits_base = 0;
    std::uint64_t bits_width = 0;

    // Both compares always run: a branch on the first would be a coin toss.
    bool passes(double sum) const noexcept { return (sum >= lo) & (sum <= hi); }
};

MatchWindow make_match_window(double target) noexcept;

}  // namespace corvant
