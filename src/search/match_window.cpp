#include "search/match_window.hpp"

#include <bit>
#include <cmath>

#include "search/monotone_search.hpp"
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

}  // namespace

MatchWindow make_match_window(double target) noexcept {
    MatchWindow window;
    if (!std::isfinite(target)) return window;  // inf - inf is NaN, inf - x is inf
    window.any = true;
    window.target = target;
    // target itself passes (difference 0); +-inf never pass.
    const std::uint64_t centre = order_key(target);
    const auto passes_at = [target](std::uint64_t key) { return exact_pass(from_order_key(key), target); };
    const auto fails_at = [target](std::uint64_t key) { return !exact_pass(from_order_key(key), target); };
    // Keys pass from lo to hi, both edges near target -+ 1e-6 (the guesses;
    // rounding is monotone, so each lies between its bound and the centre).
    window.lo = from_order_key(first_true(order_key(target - kTolerance), order_key(-INFINITY), centre, passes_at));
    window.hi = from_order_key(first_true(order_key(target + kTolerance), centre, order_key(INFINITY), fails_at) - 1);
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
