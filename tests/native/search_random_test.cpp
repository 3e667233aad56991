// Randomized comparison of find_match with the naive model: thousands of
// instances from a fixed seed, mixing the values where a faster search is most
// likely to differ (non-finite values, signed zeros, subnormals, duplicates,
// sums a few ulps either side of the tolerance, cancellation, late matches).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/search.hpp"
#include "search/search_variant.hpp"

namespace corvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The shape of a family of instances.
struct Shape {
    std::size_t min_n = 0, max_n = 0;
    std::uint64_t min_combos = 0, max_combos = 0;  // drawn from this range, capped at n + 2
    std::uint64_t huge_combos = 0;                 // one instance in this many asks for the largest uint64 (0: never)
    std::size_t subset_size = 0;                   // entries summed for a target (0: 1 to 4)
    std::uint64_t late_percent = 50;               // targets summed past the first eighth of the list
    std::uint64_t distinct_percent = 0;            // lists of all-distinct values (besides the usual mix)
    std::uint64_t reuse_percent = 20;              // target sums that count one entry twice
};

class InstanceMaker {
public:
    explicit InstanceMaker(std::uint64_t seed) : rng_(seed) {}

    struct Instance {
        std::vector<NumEntry> nums;
        double target;
        std::uint64_t combos;
    };

    Instance make(const Shape& shape) {
        Instance in;
        const std::size_t n = shape.min_n + below(shape.max_n - shape.min_n + 1);
        const std::uint64_t style_roll = below(100);
        const int list_style = style_roll < shape.distinct_percent ? 4 : static_cast<int>(below(6));
        // Some lists hold no special value at all, so that long scans are not
        // cut short by NaN prefixes.
        const std::uint64_t special_percent = std::array<std::uint64_t, 3>{0, 2, 10}[below(3)];
        in.nums.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int style = list_style == 5 ? static_cast<int>(below(5)) : list_style;  // 5: mixed
            in.nums.push_back({value(style, special_percent), id()});
        }
        // Sorted lists tie value to position, as callers' data often does.
        const std::uint64_t order = below(10);
        // NaN sorts last: a plain < is no ordering once NaN is present.
        const auto by_value = [](const NumEntry& x, const NumEntry& y) {
            return std::isnan(y.value) ? !std::isnan(x.value) : x.value < y.value;
        };
        if (order == 0) std::sort(in.nums.begin(), in.nums.end(), by_value);
        if (order == 1) std::sort(in.nums.rbegin(), in.nums.rend(), by_value);
        in.target =
            target(in.nums, shape.subset_size, below(100) < shape.late_percent, below(100) < shape.reuse_percent);
        if (shape.huge_combos != 0 && below(shape.huge_combos) == 0) {
            in.combos = kMaxU64;
        } else {
            const std::uint64_t high = std::min<std::uint64_t>(shape.max_combos, n + 2);
            const std::uint64_t low = std::min(shape.min_combos, high);
            in.combos = low + below(high - low + 1);
        }
        return in;
    }

private:
    std::uint64_t below(std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng_);
    }

    double special() {
        static const double kSpecials[] = {kNaN,    -kNaN,   kInf,        -kInf,   0.0,      -0.0, 5e-324,
                                           -5e-324, DBL_MIN, DBL_MIN / 2, DBL_MAX, -DBL_MAX, 1e16, -1e16,
                                           1e-6,    -1e-6,   5e-7,        1e308,   -1e308};
        return kSpecials[below(std::size(kSpecials))];
    }

    double value(int style, std::uint64_t special_percent) {
        if (below(100) < special_percent) return special();
        switch (style) {
            case 0:  // small integers: many exact ties and duplicates
                return static_cast<double>(static_cast<int>(below(11)) - 5);
            case 1:  // decimal fractions that do not add exactly
                return static_cast<double>(static_cast<int>(below(41)) - 20) / 10.0;
            case 2:  // near zero, many distinct values within one tolerance
                return static_cast<double>(static_cast<int>(below(25)) - 12) * 1e-7;
            case 3:  // magnitudes far apart: non-associative sums
                return below(2) ? std::ldexp(1.0, static_cast<int>(below(60))) * (below(2) ? 1 : -1)
                                : static_cast<double>(below(7));
            default:  // all distinct: accidental matches are rare, late ones stay late
                return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
        }
    }

    std::uint64_t id() {
        const std::uint64_t roll = below(4);
        if (roll == 0) return below(3);  // repeated ids
        if (roll == 1) return kMaxU64 - below(2);
        return rng_();
    }

    // A subset's left fold, the tolerance either side and a few ulps around
    // it; otherwise a special target or one that rarely matches.
    double target(const std::vector<NumEntry>& nums, std::size_t subset_size, bool late, bool reuse) {
        const std::uint64_t roll = below(10);
        if (roll == 0 || nums.empty()) return special();
        if (roll == 1) return std::ldexp(static_cast<double>(below(1000)), -static_cast<int>(below(40)));
        // Positions of the subset: skipping the first eighth, a match comes late in its size.
        const std::size_t size =
            std::min(nums.size(), subset_size != 0 ? subset_size : 1 + below(std::min<std::size_t>(nums.size(), 4)));
        const std::size_t first = late ? std::min(nums.size() / 8, nums.size() - size) : 0;
        std::vector<std::size_t> positions;
        for (std::size_t i = first; i < nums.size(); ++i) positions.push_back(i);
        std::shuffle(positions.begin(), positions.end(), rng_);
        positions.resize(size);
        // Sometimes one entry counts twice: only a search that reuses an entry
        // or looks back before the prefix's last position would find that sum.
        if (size >= 2 && reuse) positions[0] = positions[1];
        std::sort(positions.begin(), positions.end());
        double sum = 0.0;
        for (std::size_t p : positions) sum += nums[p].value;
        double t = sum;
        switch (below(4)) {
            case 0: return t;
            case 1: t = sum - 1e-6; break;
            case 2: t = sum + 1e-6; break;
            default: t = sum + (below(2) ? 5e-7 : -5e-7); break;
        }
        const int ulps = static_cast<int>(below(7)) - 3;
        for (int i = 0; i < std::abs(ulps); ++i) t = std::nextafter(t, ulps < 0 ? -kInf : kInf);
        return t;
    }

    std::mt19937_64 rng_;
};

// Compares `count` instances of one shape, with find_match and, on every
// every_variant_each-th instance (0: none), every variant this CPU runs;
// stops reporting after ten mismatches.
// Returns how many instances matched, to check that both outcomes are common.
int compare_with_reference(InstanceMaker& maker, const Shape& shape, int count, int every_variant_each = 0) {
    int matched = 0;
    int failures = 0;
    for (int i = 0; i < count && failures < 10; ++i) {
        const InstanceMaker::Instance in = maker.make(shape);
        const MatchResult want = reference::find_match(in.nums, in.target, in.combos);
        if (want.matched()) ++matched;
        const auto check = [&](const char* name, const MatchResult& got) {
            if (reference::same_result(got, want)) return;
            ++failures;
            ADD_FAILURE() << name << ", instance " << i << ": " << testing::describe(in.nums, in.target, in.combos)
                          << "\n  got  " << testing::describe(got) << "\n  want " << testing::describe(want);
        };
        check("find_match", find_match(in.nums, in.target, in.combos));
        if (every_variant_each == 0 || i % every_variant_each != 0) continue;
        for (SearchVariant variant : kAllSearchVariants) {
            if (variant_supported(variant)) {
                check(variant_name(variant), find_match_with(variant, in.nums, in.target, in.combos));
            }
        }
    }
    return matched;
}

// Short lists searched up to every size, the largest bound included.
TEST(SearchRandom, ShortListsMatchReference) {
    InstanceMaker maker(0x5eed'c0ffee'2026ULL);
    constexpr int kCount = 40000;
    const int matched = compare_with_reference(maker, {.max_n = 12, .max_combos = 14, .huge_combos = 20}, kCount, 4);
    EXPECT_GT(matched, kCount / 5);
    EXPECT_LT(matched, kCount * 4 / 5);
}

// Long lists at small sizes: long runs of the last slots, and enough
// combinations per entry for a faster search to change its method mid-call.
// A target that counts one entry twice has, in a list of distinct values, no
// true match: only a search that looks back before the current slot finds one.
TEST(SearchRandom, LongListsPairsMatchReference) {
    InstanceMaker maker(0x1046'5eedULL);
    constexpr int kMedium = 1000;
    int matched = compare_with_reference(maker,
                                         {.min_n = 13,
                                          .max_n = 300,
                                          .min_combos = 1,
                                          .max_combos = 2,
                                          .subset_size = 2,
                                          .late_percent = 80,
                                          .distinct_percent = 50},
                                         kMedium);
    EXPECT_GT(matched, kMedium / 5);
    constexpr int kLong = 150;
    matched = compare_with_reference(maker,
                                     {.min_n = 600,
                                      .max_n = 1500,
                                      .min_combos = 2,
                                      .max_combos = 2,
                                      .subset_size = 2,
                                      .late_percent = 80,
                                      .distinct_percent = 50,
                                      .reuse_percent = 50},
                                     kLong);
    EXPECT_GT(matched, kLong / 10);
    EXPECT_LT(matched, kLong * 4 / 5);
}

TEST(SearchRandom, LongListsTriplesAndQuadruplesMatchReference) {
    InstanceMaker maker(0x3456'5eedULL);
    constexpr int kTriples = 100;
    const int matched = compare_with_reference(maker,
                                               {.min_n = 100,
                                                .max_n = 220,
                                                .min_combos = 3,
                                                .max_combos = 3,
                                                .subset_size = 3,
                                                .late_percent = 80,
                                                .distinct_percent = 50},
                                               kTriples, 1);
    EXPECT_GT(matched, kTriples / 5);
    EXPECT_LT(matched, kTriples * 4 / 5);
    (void)compare_with_reference(maker,
                                 {.min_n = 100,
                                  .max_n = 120,
                                  .min_combos = 4,
                                  .max_combos = 4,
                                  .subset_size = 4,
                                  .late_percent = 80,
                                  .distinct_percent = 50},
                                 8, 1);
    // Size five: the planner turns to the bounds and the tail index mid-call.
    (void)compare_with_reference(maker,
                                 {.min_n = 50,
                                  .max_n = 70,
                                  .min_combos = 5,
                                  .max_combos = 5,
                                  .subset_size = 5,
                                  .late_percent = 80,
                                  .distinct_percent = 50},
                                 4, 1);
}

}  // namespace
}  // namespace corvant
