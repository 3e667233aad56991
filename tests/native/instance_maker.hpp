// Random search instances for the native tests, from one seeded maker: lists
// built around the floating-point traps (non-finite values, signed zeros,
// subnormals, duplicates, cancellation, magnitudes far apart, runs of equal
// values, values within a tolerance of each other) and targets that are
// left folds of subsets moved to the edges of the window, so that both
// outcomes are common and a faster search that differs shows.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "search/search_types.hpp"

namespace corvant::testing {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// x moved by `ulps` units in the last place (down when negative).
inline double nudged(double x, int ulps) {
    for (int i = 0; i < std::abs(ulps); ++i) x = std::nextafter(x, ulps < 0 ? -kInf : kInf);
    return x;
}

// What the values of one list are drawn from.
enum class Values {
    small_integers,     // -5 to 5: exact ties and duplicates
    decimals,           // -2.0 to 2.0 in tenths: sums that do not add exactly
    near_zero,          // multiples of 1e-7 up to 1.2e-6: distinct values within one tolerance
    powers_of_two,      // +-2^0 to 2^59 beside 0 to 6: non-associative sums
    reals,              // uniform in [-1000, 1000]: accidental matches are rare
    mixed,              // each value from one of the five families above
    halves,             // -3 to 4.5 in halves: ties, and sums that stay exact
    huge_beside_small,  // +-1e16 beside 0 to 6: cancellation
    cents,              // 1.00 to 5,000.00 in whole cents (invoice amounts)
    traps,              // NaN, infinities, signed zeros, subnormals, 1e16, 1.7e308, values at 1e-6
    tolerance_edges,    // a few ulps either side of +-1e-6 and of b +- 1e-6 for a base b of the list
    equal_run,          // mostly 1.0, with 2.0, -1.0, 0.5 and NaN
    dense_cluster,      // 1 + i 1e-8: distinct values within one tolerance, with 3.0 and -1.0
    mixed_scale,        // 24 doubles of scales 2^-30 to 2^30, repeated
    near_1e16,          // 1e16 + small even offsets: folds round by units, tail sums span little
    rounding,           // 1e16 + small even offsets beside small odd values: each addition rounds
    repeated,           // one to six distinct values, each position one of them (fees, instalments)
    near_equal,         // two to eight cent amounts, each value one of them plus a random part of a cent
};

// The shape of a family of instances.
struct Shape {
    std::size_t min_n = 1, max_n = 12;
    std::vector<Values> styles = {Values::small_integers, Values::decimals, Values::near_zero,
                                  Values::powers_of_two,  Values::reals,    Values::mixed};
    // A list's share of special values (NaN, infinities, ...), drawn per list.
    std::array<std::uint64_t, 3> special_percents = {0, 2, 10};
    std::uint64_t sorted_percent = 0;  // lists sorted ascending or descending (half each)
    bool varied_ids = false;           // ids repeated and at the edges of uint64 (else the positions)
    // combos, drawn from [min_combos, max_combos], capped at n + combos_past_n
    // (sizes above n have no combination); one instance in huge_combos asks
    // for the largest uint64 (0: never).
    std::uint64_t min_combos = 1, max_combos = 4, combos_past_n = 0, huge_combos = 0;
    // Targets: the left fold of a subset of subset_size entries (0: 1 to n,
    // to max_subset unless it is 0, and to combos where
    // subset_within_combos),
    // from past the first eighth of the list in
    // late_percent of them, counting one entry twice in reuse_percent (only
    // a search that looks back before its current slot finds that sum),
    // moved by the tolerance or half of it and up to three ulps; else one
    // in special_target_in is special, one in stray_target_in rarely matches.
    std::size_t subset_size = 0, max_subset = 4;
    bool subset_within_combos = false;
    std::uint64_t late_percent = 0, reuse_percent = 20;
    std::uint64_t special_target_in = 10, stray_target_in = 10;
};

struct Instance {
    std::vector<double> values;
    std::vector<std::uint64_t> ids;
    double target = 0.0;
    std::uint64_t combos = 0;

    // An instance of given values, their ids their positions.
    static Instance of(std::vector<double> values, double target, std::uint64_t combos) {
        Instance in{std::move(values), {}, target, combos};
        for (std::size_t i = 0; i < in.values.size(); ++i) in.ids.push_back(i);
        return in;
    }

    std::vector<NumEntry> nums() const {
        std::vector<NumEntry> out;
        for (std::size_t i = 0; i < values.size(); ++i) out.push_back({values[i], ids[i]});
        return out;
    }
};

class InstanceMaker {
public:
    explicit InstanceMaker(std::uint64_t seed) : rng_(seed) {}

    Instance make(const Shape& shape) {
        Instance in;
        const std::size_t n = shape.min_n + static_cast<std::size_t>(below(shape.max_n - shape.min_n + 1));
        in.values = values(n, shape.styles[below(shape.styles.size())],
                           shape.special_percents[below(shape.special_percents.size())]);
        if (below(100) < shape.sorted_percent) {
            // NaN sorts last: a plain < is no ordering once NaN is present.
            const auto by_value = [](double x, double y) { return std::isnan(y) ? !std::isnan(x) : x < y; };
            std::sort(in.values.begin(), in.values.end(), by_value);
            if (below(2) == 0) std::reverse(in.values.begin(), in.values.end());
        }
        for (std::size_t i = 0; i < n; ++i) in.ids.push_back(shape.varied_ids ? id() : i);
        if (shape.huge_combos != 0 && below(shape.huge_combos) == 0) {
            in.combos = kMaxU64;
        } else {
            const std::uint64_t high = std::min<std::uint64_t>(shape.max_combos, n + shape.combos_past_n);
            const std::uint64_t low = std::min(shape.min_combos, high);
            in.combos = low + below(high - low + 1);
        }
        in.target = target(in.values, shape, std::min<std::uint64_t>(in.combos, n));
        return in;
    }

    // n values of one family; special_percent of them (on average) special.
    std::vector<double> values(std::size_t n, Values style, std::uint64_t special_percent = 0) {
        const std::vector<double> pool = pool_of(style);
        std::vector<double> out;
        for (std::size_t i = 0; i < n; ++i) {
            if (below(100) < special_percent) {
                out.push_back(special());
            } else if (!pool.empty()) {
                const double amount = pool[below(pool.size())];
                // Near-equal amounts: no two alike in their bits, yet close.
                out.push_back(style == Values::near_equal ? amount + static_cast<double>(below(1000)) / 1e5 : amount);
            } else if (style == Values::mixed) {
                out.push_back(value(static_cast<Values>(below(5))));
            } else {
                out.push_back(value(style));
            }
        }
        return out;
    }

    // A target for `values`: see Shape. `combos` caps the subset's size.
    double target(const std::vector<double>& values, const Shape& shape, std::uint64_t combos) {
        if (shape.special_target_in != 0 && below(shape.special_target_in) == 0) return special();
        if (values.empty() || (shape.stray_target_in != 0 && below(shape.stray_target_in) == 0)) {
            return std::ldexp(static_cast<double>(below(1000)), -static_cast<int>(below(40)));
        }
        const std::size_t n = values.size();
        std::size_t size = shape.subset_size;
        if (size == 0) {
            std::uint64_t most = n;
            if (shape.max_subset != 0) most = std::min<std::uint64_t>(most, shape.max_subset);
            if (shape.subset_within_combos) most = std::min(most, std::max<std::uint64_t>(combos, 1));
            size = static_cast<std::size_t>(1 + below(most));
        }
        size = std::min(size, n);
        const std::size_t first = below(100) < shape.late_percent ? std::min(n / 8, n - size) : 0;
        std::vector<std::size_t> positions;
        for (std::size_t i = first; i < n; ++i) positions.push_back(i);
        std::shuffle(positions.begin(), positions.end(), rng_);
        positions.resize(size);
        if (size >= 2 && below(100) < shape.reuse_percent) positions[0] = positions[1];
        std::sort(positions.begin(), positions.end());
        double sum = 0.0;
        for (std::size_t p : positions) sum += values[p];
        switch (below(4)) {
            case 0: break;
            case 1: sum -= 1e-6; break;
            case 2: sum += 1e-6; break;
            default: sum += below(2) ? 5e-7 : -5e-7; break;
        }
        return nudged(sum, static_cast<int>(below(7)) - 3);
    }

    // A uniform draw in [0, bound).
    std::uint64_t below(std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng_);
    }

    double special() {
        static const double kSpecials[] = {kNaN,    -kNaN,   kInf,        -kInf,   0.0,      -0.0,   5e-324,
                                           -5e-324, DBL_MIN, DBL_MIN / 2, DBL_MAX, -DBL_MAX, 1e16,   -1e16,
                                           1e-6,    -1e-6,   5e-7,        1e308,   -1e308,   1.7e308};
        return kSpecials[below(std::size(kSpecials))];
    }

    std::mt19937_64& rng() noexcept { return rng_; }

private:
    double value(Values style) {
        switch (style) {
            case Values::small_integers: return static_cast<double>(static_cast<int>(below(11)) - 5);
            case Values::halves: return static_cast<double>(static_cast<int>(below(16)) - 6) * 0.5;
            case Values::decimals: return static_cast<double>(static_cast<int>(below(41)) - 20) / 10.0;
            case Values::near_zero: return static_cast<double>(static_cast<int>(below(25)) - 12) * 1e-7;
            case Values::powers_of_two:
                return below(2) ? std::ldexp(1.0, static_cast<int>(below(60))) * (below(2) ? 1 : -1)
                                : static_cast<double>(below(7));
            case Values::huge_beside_small:
                return below(3) == 0 ? (below(2) ? 1e16 : -1e16) : static_cast<double>(below(7));
            case Values::cents: return static_cast<double>(100 + below(499901)) / 100.0;
            case Values::near_1e16: return 1e16 + 2.0 * static_cast<double>(below(64));
            case Values::rounding:
                return below(2) == 0 ? 1e16 + 2.0 * static_cast<double>(below(4))
                                     : static_cast<double>(2 * below(4) + 1);
            default: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
        }
    }

    // The values a list of a pool family picks from (empty for the others).
    std::vector<double> pool_of(Values style) {
        std::vector<double> pool;
        switch (style) {
            case Values::traps:
                pool = {kNaN,
                        kInf,
                        -kInf,
                        0.0,
                        -0.0,
                        5e-324,
                        -5e-324,
                        1e-6,
                        -1e-6,
                        2e-6,
                        0.1,
                        0.2,
                        0.3,
                        1e16,
                        -1e16,
                        3.0,
                        1.7e308,
                        -1.7e308,
                        5e-7,
                        nudged(1e-6, 1),
                        nudged(1e-6, -1)};
                break;
            case Values::tolerance_edges: {
                const double base = std::array{0.0, 1e-6, -1e-6, 1.0, 4.0, 0.3, 2.5, -7.0}[below(8)];
                for (int u = -3; u <= 3; ++u) {
                    for (const double edge : {base + 1e-6, base - 1e-6, 1e-6, -1e-6}) pool.push_back(nudged(edge, u));
                }
                pool.insert(pool.end(), {0.0, -0.0, base});
                break;
            }
            case Values::equal_run: pool = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0, -1.0, 0.5, kNaN}; break;
            case Values::dense_cluster:
                for (int i = 0; i < 12; ++i) pool.push_back(1.0 + i * 1e-8);
                pool.insert(pool.end(), {3.0, -1.0});
                break;
            case Values::repeated: {
                // Mostly amounts, sometimes a trap: signed zeros, NaN payloads,
                // infinities, neighbours one ulp apart (equal under a coarse
                // comparison, not in their bits).
                const double big = std::ldexp(1.0, 40);
                const double traps[] = {
                    0.0,  -0.0, kNaN,           -kNaN, std::bit_cast<double>(0x7ff8'0000'0000'0001ULL),
                    kInf, 1.0,  nudged(1.0, 1), big,   nudged(big, 1),
                    1e-6, 5e-7};
                const std::size_t count = 1 + below(6);
                for (std::size_t i = 0; i < count; ++i) {
                    switch (below(4)) {
                        case 0: pool.push_back(traps[below(std::size(traps))]); break;
                        case 1: pool.push_back(value(Values::cents)); break;
                        case 2: pool.push_back(value(Values::decimals)); break;
                        default: pool.push_back(value(Values::small_integers)); break;
                    }
                }
                break;
            }
            case Values::near_equal:
                for (std::size_t i = 0, count = 2 + below(7); i < count; ++i) pool.push_back(value(Values::cents));
                break;
            case Values::mixed_scale:
                for (int i = 0; i < 24; ++i) {
                    pool.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_),
                                              std::uniform_int_distribution<int>(-30, 30)(rng_)));
                }
                break;
            default: break;
        }
        return pool;
    }

    std::uint64_t id() {
        const std::uint64_t roll = below(4);
        if (roll == 0) return below(3);  // repeated ids
        if (roll == 1) return kMaxU64 - below(2);
        return rng_();
    }

    std::mt19937_64 rng_;
};

}  // namespace corvant::testing
