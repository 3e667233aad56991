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

// The last key in [yes, no) where `holds` is true, given holds(yes),
// !holds(no), and `holds` true up to some key and false after it (pass tests
// are monotone: fl(x - target) is monotone in x). The search gallops from
// `guess` to a bracket, then bisects: the guess only decides how many tests
// run. Near target +- 1e-6 the edge lies within a few keys, so a dozen tests
// find it instead of 64 (it is made on every call, and small calls feel it).
template <class Holds>
std::uint64_t last_key_where(std::uint64_t yes, std::uint64_t no, std::uint64_t guess, Holds holds) noexcept {
    if (guess > yes && guess < no) {
        if (holds(guess)) {
            yes = guess;
            for (std::uint64_t step = 1; no - yes > step; step *= 2) {
                if (!holds(yes + step)) {
                    no = yes + step;
                    break;
                }
                yes += step;
            }
        } else {
            no = guess;
            for (std::uint64_t step = 1; no - yes > step; step *= 2) {
                if (holds(no - step)) {
                    yes = no - step;
                    break;
                }
                no -= step;
            }
        }
    }
    while (no - yes > 1) {
        const std::uint64_t mid = yes + (no - yes) / 2;
        if (holds(mid))
            yes = mid;
        else
            no = mid;
    }
    return yes;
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
    // Keys pass from lo to hi: the last passing key above the centre, and
    // one past the last failing key below it.
    window.hi = from_order_key(last_key_where(centre, order_key(INFINITY), order_key(target + kTolerance), passes_at));
    window.lo =
        from_order_key(last_key_where(order_key(-INFINITY), centre, order_key(target - kTolerance), fails_at) + 1);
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
