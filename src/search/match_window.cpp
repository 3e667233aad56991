#include "search/match_window.hpp"

#include <bit>
#include <cmath>

#include "search/search_types.hpp"

namespace corvant {

namespace {

bool exact_pass(double sum, double target) noexcept { return std::fabs(sum - target) < kTolerance; }

// Order-preserving map of non-NaN doubles onto unsigned integers (-0.0 sits
// just below +0.0; both pass or fail together, so the split is harmless).
std::uint64_t order_key(double x) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_order_key(std::uint64_t key) noexcept {
    const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
    return std::bit_cast<double>(bits);
}

// Largest key in [pass_key, fail_key) that passes, when the keys above
// pass_key pass up to some point and then fail (fail_key > pass_key).
std::uint64_t last_passing_up(std::uint64_t pass_key, std::uint64_t fail_key, double target) noexcept {
    while (fail_key - pass_key > 1) {
        const std::uint64_t mid = pass_key + (fail_key - pass_key) / 2;
        if (exact_pass(from_order_key(mid), target))
            pass_key = mid;
        else
            fail_key = mid;
    }
    return pass_key;
}

std::uint64_t first_passing_down(std::uint64_t fail_key, std::uint64_t pass_key, double target) noexcept {
    while (pass_key - fail_key > 1) {
        const std::uint64_t mid = fail_key + (pass_key - fail_key) / 2;
        if (exact_pass(from_order_key(mid), target))
            pass_key = mid;
        else
            fail_key = mid;
    }
    return pass_key;
}

}  // namespace

MatchWindow make_match_window(double target) noexcept {
    MatchWindow window;
    if (!std::isfinite(target)) return window;  // inf - inf is NaN, inf - x is inf
    window.any = true;
    window.target = target;
    // target itself passes (difference 0); +-inf never pass.
    const std::uint64_t centre = order_key(target);
    window.hi = from_order_key(last_passing_up(centre, order_key(INFINITY), target));
    window.lo = from_order_key(first_passing_down(order_key(-INFINITY), centre, target));
    window.zero_inside = window.lo <= 0.0 && window.hi >= 0.0;
    if (!window.zero_inside) {
        // Same sign throughout: bit patterns grow with magnitude.
        const auto lo_bits = std::bit_cast<std::uint64_t>(window.lo);
        const auto hi_bits = std::bit_cast<std::uint64_t>(window.hi);
        window.bits_base = window.lo > 0.0 ? lo_bits : hi_bits;
        window.bits_width = window.lo > 0.0 ? hi_bits - lo_bits : lo_bits - hi_bits;
    }
    return window;
}

}  // namespace corvant
