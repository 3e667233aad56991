// The cluster test against the plain enumeration: every "nothing" it says
// on near-equal amounts (non-finite values among them) checked by brute
// force, the lists it refuses or builds at a glance, and proof that its
// error margin matters in the search that plans with it.
#include "search/cluster_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native/instance_maker.hpp"
#include "reference/plain_search.hpp"
#include "search/plan_choice.hpp"
#include "search/search_variant.hpp"
#include "search/tuning.hpp"

namespace corvant {
namespace {

using testing::InstanceMaker;
using testing::Values;

bool build(ClusterCheck& check, const std::vector<double>& v, std::size_t slots, double target, double margin = 4.0) {
    return check.build(v, slots, target, margin, tuning::kClusterMaxCount, tuning::kClusterMaxRanges);
}

// Near-equal amounts with a NaN and infinities among them, targets near the
// folds of their subsets (on them, half a cent or a tolerance away) and
// prefixes of every depth: whatever the check rules out has no passing
// completion, and it rules out a good share.
TEST(ClusterCheck, RulesOutOnlyWhatNoChoiceReaches) {
    InstanceMaker maker(0xc105'7e25ULL);
    std::mt19937_64& rng = maker.rng();
    int sizes_out = 0, prefixes_out = 0, prefixes_asked = 0;
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<double> v = maker.values(18 + trial % 10, Values::near_equal);
        if (trial % 3 == 0) v[rng() % v.size()] = std::numeric_limits<double>::quiet_NaN();
        if (trial % 4 == 0) v[rng() % v.size()] = (trial % 8 == 0 ? 1 : -1) * std::numeric_limits<double>::infinity();
        double target = 0.0;
        for (std::size_t i = 0, k = 1 + rng() % 4; i < k; ++i) {
            const double pick = v[rng() % v.size()];
            if (std::isfinite(pick)) target += pick;
        }
        const double moves[] = {0.0, 0.005, -0.005, 1e-6, 0.013};
        target += moves[trial % 5];
        ClusterCheck check;
        ASSERT_TRUE(build(check, v, 4, target));
        for (std::size_t k = 1; k <= 4; ++k) {
            if (!check.size_has_nothing(k)) continue;
            ++sizes_out;
            EXPECT_FALSE(reference::first_positions(v, k, target).has_value()) << "trial " << trial << " size " << k;
        }
        for (int q = 0; q < 40; ++q) {
            const std::size_t cursor = 1 + rng() % (v.size() - 1);
            double partial = 0.0;
            for (std::size_t i = 0; i < cursor; ++i) {
                if (rng() % 3 == 0) partial += v[i];
            }
            const std::size_t r = 1 + rng() % 3;
            ++prefixes_asked;
            if (!check.nothing_passes({r, partial, cursor})) continue;
            ++prefixes_out;
            EXPECT_FALSE(reference::first_positions(v, r, target, {partial, cursor}).has_value())
                << "trial " << trial << " query " << q;
        }
    }
    EXPECT_GT(sizes_out, 20);
    EXPECT_GT(prefixes_out, prefixes_asked / 4);
}

// Large values beside small odd ones, so that each addition of a fold may
// round by units: without the fold's error term the check rules out a
// combination that passes, and the search planned with it misses the
// match; with it, neither.
TEST(ClusterCheck, AZeroMarginIsCaught) {
    InstanceMaker maker(0x2e40'3a26ULL);
    int caught = 0;
    for (int trial = 0; trial < 400 && caught < 3; ++trial) {
        const std::vector<double> v = maker.values(6, Values::rounding);
        const double target = maker.target(v, {.max_subset = 4, .reuse_percent = 0, .special_target_in = 0}, 4);
        const std::vector<NumEntry> nums = testing::Instance::of(v, target, 4).nums();
        const MatchResult want = reference::find_match(nums, target, 4);
        if (!want.matched()) continue;
        PlanChoice broken = plan_for(SearchVariant::clusters);
        broken.cluster_margin = 0.0;
        if (reference::same_result(find_match_planned(broken, nums, target, 4), want)) continue;
        ++caught;
        EXPECT_TRUE(reference::same_result(find_match_with(SearchVariant::clusters, nums, target, 4), want));
    }
    EXPECT_GT(caught, 0);
}

// Which lists the glance calls clustered, and which the build refuses:
// near-equal amounts are built from (and ruled on), equal ones and spread
// ones are not.
TEST(ClusterCheck, GlanceAndRefusals) {
    InstanceMaker maker(0x9a4c'e001ULL);
    std::vector<double> near;
    const double amounts[] = {12.34, 45.5, 99.99, 250.0, 1234.56};
    for (std::size_t i = 0; i < 2000; ++i)
        near.push_back(amounts[i % 5] + static_cast<double>(maker.below(1000)) / 1e5);
    std::vector<double> equal;
    for (std::size_t i = 0; i < 2000; ++i) equal.push_back(amounts[i % 5]);
    // Half the entries a fee exactly, half varied: most gaps are zero, and
    // the clusters are still the five fees.
    std::vector<double> half_equal = near;
    for (std::size_t i = 0; i < half_equal.size(); i += 2) half_equal[i] = amounts[i % 5];
    const std::vector<double> spread = maker.values(2000, Values::reals);
    const std::vector<double> cents = maker.values(2000, Values::cents);

    EXPECT_TRUE(ClusterCheck::values_look_clustered(near));
    EXPECT_FALSE(ClusterCheck::values_look_clustered(equal));
    EXPECT_FALSE(ClusterCheck::values_look_clustered(spread));
    EXPECT_FALSE(ClusterCheck::values_look_clustered(cents));

    ClusterCheck check;
    ASSERT_TRUE(build(check, near, 6, 100.005));
    EXPECT_EQ(check.clusters(), 5U);
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
    EXPECT_FALSE(check.size_has_nothing(7));  // beyond the slots it was built for: no claim
    EXPECT_TRUE(ClusterCheck::values_look_clustered(half_equal));
    ClusterCheck half;
    ASSERT_TRUE(build(half, half_equal, 6, 100.005));
    EXPECT_EQ(half.clusters(), 5U);
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_TRUE(half.size_has_nothing(k)) << k;
    // A budget of ranges too small for six slots keeps the fewer slots' sets.
    ASSERT_TRUE(check.build(near, 6, 100.005, ClusterCheck::kDefaultMargin, tuning::kClusterMaxCount, 60));
    ASSERT_GT(check.slots(), 0U);
    ASSERT_LT(check.slots(), 6U);
    EXPECT_TRUE(check.size_has_nothing(check.slots()));
    EXPECT_FALSE(check.size_has_nothing(check.slots() + 1));
    EXPECT_LT(check.cover(), 0.1);
    // Spread values make one wide cluster whose ranges cover their reach.
    ASSERT_TRUE(build(check, spread, 6, 100.0));
    EXPECT_GT(check.cover(), 0.9);
    std::vector<double> steps;  // 300 amounts, each varied: too many clusters
    for (std::size_t i = 0; i < 2000; ++i) {
        steps.push_back(static_cast<double>(i % 300 * 10) + static_cast<double>(maker.below(1000)) / 1e5);
    }
    // Cut where the gaps are widest, as many clusters as allowed; with
    // one allowed, refused.
    ASSERT_TRUE(build(check, steps, 6, 100.5));
    EXPECT_EQ(check.clusters(), tuning::kClusterMaxCount);
    EXPECT_FALSE(check.build(steps, 6, 100.5, ClusterCheck::kDefaultMargin, 1, tuning::kClusterMaxRanges));
    EXPECT_FALSE(check.size_has_nothing(2));  // refused: no claim
    EXPECT_FALSE(build(check, near, 6, std::numeric_limits<double>::infinity()));
    // A NaN partial sum, or one beyond the units' range: no claim.
    ASSERT_TRUE(build(check, near, 6, 100.005));
    EXPECT_FALSE(check.nothing_passes({2, std::numeric_limits<double>::quiet_NaN(), 10}));
    EXPECT_FALSE(check.nothing_passes({2, 1e300, 10}));
}

// Small amounts and a few large ones spread far apart (petty cash beside
// wire transfers): a target above what six small ones reach and below any
// large one is out of reach at every size. Their cuts outnumber the
// clusters allowed, so it is cut at the widest gaps; the sample guesses the
// gap, and targets the sums reach, or amounts without a gap, are not taken
// for one.
TEST(ClusterCheck, SmallAndLargeAmountsLeaveAGap) {
    InstanceMaker maker(0x6a9b'5e11ULL);
    std::vector<double> v;
    for (std::size_t i = 0; i < 2000; ++i) {
        v.push_back(maker.below(10) == 0 ? static_cast<double>(1000000 + maker.below(9000000)) / 100.0
                                         : static_cast<double>(100 + maker.below(9900)) / 100.0);
    }
    EXPECT_TRUE(ClusterCheck::target_in_a_gap(v, 3442.78, 6));
    EXPECT_FALSE(ClusterCheck::target_in_a_gap(v, 250.0, 6));    // six small ones
    EXPECT_FALSE(ClusterCheck::target_in_a_gap(v, 25000.0, 6));  // one large one and a few small
    EXPECT_FALSE(ClusterCheck::target_in_a_gap(v, 3442.78, 2));  // sizes it does not serve
    EXPECT_FALSE(ClusterCheck::target_in_a_gap(maker.values(2000, Values::cents), 3442.78, 6));
    ClusterCheck check;
    ASSERT_TRUE(build(check, v, 6, 3442.78));
    EXPECT_EQ(check.clusters(), tuning::kClusterMaxCount);
    EXPECT_GT(check.cover(), tuning::kClusterMaxCover);  // the planner keeps it for the sizes alone
    for (std::size_t k = 3; k <= 6; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
    ASSERT_TRUE(build(check, v, 6, 25000.0));
    for (std::size_t k = 2; k <= 6; ++k) EXPECT_FALSE(check.size_has_nothing(k)) << k;
}

// Cut at the widest gaps only (three clusters allowed among values that
// would cut into more): every size and prefix it rules out has no passing
// completion.
TEST(ClusterCheck, TheWidestCutsRuleOutOnlyWhatNoChoiceReaches) {
    InstanceMaker maker(0x77c2'0b15ULL);
    std::mt19937_64& rng = maker.rng();
    int ruled_out = 0;
    for (int trial = 0; trial < 40; ++trial) {
        // Small amounts close together, and larger ones far apart: more
        // gaps far wider than the median than three clusters allow.
        std::vector<double> v;
        for (std::size_t i = 0; i < 16 + static_cast<std::size_t>(trial % 6); ++i) {
            const double scale = i % 3 == 2 ? std::pow(10.0, static_cast<double>(1 + maker.below(3))) : 1.0;
            v.push_back(scale * static_cast<double>(100 + maker.below(100)) / 100.0);
        }
        const double targets[] = {v[rng() % v.size()] + v[rng() % v.size()] + v[rng() % v.size()],
                                  static_cast<double>(maker.below(300000)) / 100.0, 55.555};
        for (const double target : targets) {
            ClusterCheck check;
            ASSERT_TRUE(check.build(v, 4, target, ClusterCheck::kDefaultMargin, 3, tuning::kClusterMaxRanges));
            ASSERT_EQ(check.clusters(), 3U);
            for (std::size_t k = 1; k <= 4; ++k) {
                if (!check.size_has_nothing(k)) continue;
                ++ruled_out;
                EXPECT_FALSE(reference::first_positions(v, k, target).has_value())
                    << "trial " << trial << " size " << k;
            }
            for (int q = 0; q < 20; ++q) {
                const std::size_t cursor = 1 + rng() % (v.size() - 1);
                const double partial = v[rng() % cursor];
                const std::size_t r = 1 + rng() % 3;
                if (!check.nothing_passes({r, partial, cursor})) continue;
                ++ruled_out;
                EXPECT_FALSE(reference::first_positions(v, r, target, {partial, cursor}).has_value())
                    << "trial " << trial << " query " << q;
            }
        }
    }
    EXPECT_GT(ruled_out, 100);
}

}  // namespace
}  // namespace corvant
