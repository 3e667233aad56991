// Randomized comparison of find_match with the naive model: thousands of
// instances from a fixed seed, mixing the values where a faster search is most
// likely to differ (non-finite values, signed zeros, subnormals, duplicates,
// sums a few ulps either side of the tolerance, cancellation, late matches).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "reference_search.hpp"
#include "search/search.hpp"

namespace corvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

class InstanceMaker {
public:
    explicit InstanceMaker(std::uint64_t seed) : rng_(seed) {}

    struct Instance {
        std::vector<NumEntry> nums;
        double target;
        std::uint64_t combos;
    };

    Instance make() {
        Instance in;
        // Mostly small lists searched to every size; some longer lists searched
        // to small sizes, so long runs of one size are covered too.
        const bool wide = below(10) < 3;
        const std::size_t n = wide ? 13 + below(84) : below(13);
        const int style = static_cast<int>(below(4));
        in.nums.reserve(n);
        for (std::size_t i = 0; i < n; ++i) in.nums.push_back({value(style), id()});
        in.target = target(in.nums);
        const std::uint64_t roll = below(20);
        if (roll == 0) {
            in.combos = kMaxU64;
        } else if (wide) {
            in.combos = below(n > 48 ? 3 : 4);
        } else {
            in.combos = below(n + 3);
        }
        if (wide && in.combos == kMaxU64) in.combos = 2;
        return in;
    }

private:
    std::uint64_t below(std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng_); }

    double special() {
        static const double kSpecials[] = {kNaN,   -kNaN,   kInf,      -kInf,    0.0,     -0.0,  5e-324, -5e-324,
                                           DBL_MIN, DBL_MIN / 2, DBL_MAX, -DBL_MAX, 1e16,  -1e16, 1e-6,   -1e-6,
                                           5e-7,   1e308,  -1e308};
        return kSpecials[below(std::size(kSpecials))];
    }

    double value(int style) {
        const std::uint64_t roll = below(100);
        if (roll < 8) return special();
        switch (style) {
            case 0:  // small integers: many exact ties and duplicates
                return static_cast<double>(static_cast<int>(below(11)) - 5);
            case 1:  // decimal fractions that do not add exactly
                return static_cast<double>(static_cast<int>(below(41)) - 20) / 10.0;
            case 2:  // values near zero, around the tolerance
                return static_cast<double>(static_cast<int>(below(9)) - 4) * 2.5e-7;
            default:  // magnitudes far apart: non-associative sums
                return below(2) ? std::ldexp(1.0, static_cast<int>(below(60))) * (below(2) ? 1 : -1)
                                : static_cast<double>(below(7));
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
    double target(const std::vector<NumEntry>& nums) {
        const std::uint64_t roll = below(10);
        if (roll == 0 || nums.empty()) return special();
        if (roll == 1) return std::ldexp(static_cast<double>(below(1000)), -static_cast<int>(below(40)));
        // Positions of the subset: leaning to the end of the list makes matches late.
        const bool late = below(2) == 0;
        const std::size_t size = 1 + below(std::min<std::size_t>(nums.size(), 4));
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < nums.size(); ++i) positions.push_back(i);
        if (late) {
            positions.erase(positions.begin(), positions.end() - static_cast<std::ptrdiff_t>(size));
        } else {
            std::shuffle(positions.begin(), positions.end(), rng_);
            positions.resize(size);
            std::sort(positions.begin(), positions.end());
        }
        double sum = 0.0;
        for (std::size_t p : positions) sum += nums[p].value;
        double t = sum;
        switch (below(4)) {
            case 0:
                return t;
            case 1:
                t = sum - 1e-6;
                break;
            case 2:
                t = sum + 1e-6;
                break;
            default:
                t = sum + (below(2) ? 5e-7 : -5e-7);
                break;
        }
        const int ulps = static_cast<int>(below(7)) - 3;
        for (int i = 0; i < std::abs(ulps); ++i) t = std::nextafter(t, ulps < 0 ? -kInf : kInf);
        return t;
    }

    std::mt19937_64 rng_;
};

TEST(SearchRandom, MatchesReferenceBitForBit) {
    InstanceMaker maker(0x5eed'c0ffee'2026ULL);
    int matched = 0;
    int failures = 0;
    constexpr int kInstances = 50000;
    for (int i = 0; i < kInstances && failures < 10; ++i) {
        const InstanceMaker::Instance in = maker.make();
        const MatchResult want = testing::reference_find_match(in.nums, in.target, in.combos);
        const MatchResult got = find_match(in.nums, in.target, in.combos, false);
        if (want.matched()) ++matched;
        if (!testing::same_result(got, want)) {
            ++failures;
            ADD_FAILURE() << "instance " << i << ": " << testing::describe(in.nums, in.target, in.combos)
                          << "\n  got  " << testing::describe(got) << "\n  want " << testing::describe(want);
        }
    }
    // The generator must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(matched, kInstances / 5);
    EXPECT_LT(matched, kInstances * 4 / 5);
}

}  // namespace
}  // namespace corvant
