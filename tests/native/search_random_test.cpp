// Randomized comparison of find_match with the naive model: thousands of
// instances from a fixed seed, mixing the values where a faster search is most
// likely to differ (non-finite values, signed zeros, subnormals, duplicates,
// sums a few ulps either side of the tolerance, cancellation, late matches).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "instance_maker.hpp"
#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/search.hpp"
#include "search/search_variant.hpp"

namespace corvant {
namespace {

using testing::Instance;
using testing::InstanceMaker;
using testing::Shape;
using testing::Values;

// Half the lists all-distinct reals (accidental matches are rare, late ones
// stay late), the other half any of the usual families.
const std::vector<Values> kHalfDistinct = {
    Values::reals,          Values::reals,    Values::reals,     Values::reals,         Values::reals, Values::reals,
    Values::small_integers, Values::decimals, Values::near_zero, Values::powers_of_two, Values::reals, Values::mixed};

// The shape of these tests: ids of every kind, a fifth of the lists sorted
// (callers' data often ties value to position), combos up to n + 2.
Shape shape(Shape base) {
    base.varied_ids = true;
    base.sorted_percent = 20;
    base.combos_past_n = 2;
    return base;
}

// Compares `count` instances of one shape, with find_match and, on every
// every_variant_each-th instance (0: none), every variant this CPU runs;
// stops reporting after ten mismatches.
// Returns how many instances matched, to check that both outcomes are common.
int compare_with_reference(InstanceMaker& maker, const Shape& shape, int count, int every_variant_each = 0) {
    int matched = 0;
    int failures = 0;
    for (int i = 0; i < count && failures < 10; ++i) {
        const Instance in = maker.make(shape);
        const std::vector<NumEntry> nums = in.nums();
        const MatchResult want = reference::find_match(nums, in.target, in.combos);
        if (want.matched()) ++matched;
        const auto check = [&](const char* name, const MatchResult& got) {
            if (reference::same_result(got, want)) return;
            ++failures;
            ADD_FAILURE() << name << ", instance " << i << ": " << testing::describe(nums, in.target, in.combos)
                          << "\n  got  " << testing::describe(got) << "\n  want " << testing::describe(want);
        };
        check("find_match", find_match(nums, in.target, in.combos));
        if (every_variant_each == 0 || i % every_variant_each != 0) continue;
        for (SearchVariant variant : kAllSearchVariants) {
            if (variant_supported(variant)) {
                check(variant_name(variant), find_match_with(variant, nums, in.target, in.combos));
            }
        }
    }
    return matched;
}

// Short lists searched up to every size, the largest bound included.
TEST(SearchRandom, ShortListsMatchReference) {
    InstanceMaker maker(0x5eed'c0ffee'2026ULL);
    constexpr int kCount = 40000;
    const int matched = compare_with_reference(
        maker, shape({.min_n = 0, .max_n = 12, .min_combos = 0, .max_combos = 14, .huge_combos = 20}), kCount, 4);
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
                                         shape({.min_n = 13,
                                                .max_n = 300,
                                                .styles = kHalfDistinct,
                                                .min_combos = 1,
                                                .max_combos = 2,
                                                .subset_size = 2,
                                                .late_percent = 80}),
                                         kMedium);
    EXPECT_GT(matched, kMedium / 5);
    constexpr int kLong = 150;
    matched = compare_with_reference(maker,
                                     shape({.min_n = 600,
                                            .max_n = 1500,
                                            .styles = kHalfDistinct,
                                            .min_combos = 2,
                                            .max_combos = 2,
                                            .subset_size = 2,
                                            .late_percent = 80,
                                            .reuse_percent = 50}),
                                     kLong);
    EXPECT_GT(matched, kLong / 10);
    EXPECT_LT(matched, kLong * 4 / 5);
}

TEST(SearchRandom, LongListsTriplesAndQuadruplesMatchReference) {
    InstanceMaker maker(0x3456'5eedULL);
    constexpr int kTriples = 100;
    const int matched = compare_with_reference(maker,
                                               shape({.min_n = 100,
                                                      .max_n = 220,
                                                      .styles = kHalfDistinct,
                                                      .min_combos = 3,
                                                      .max_combos = 3,
                                                      .subset_size = 3,
                                                      .late_percent = 80}),
                                               kTriples, 1);
    EXPECT_GT(matched, kTriples / 5);
    EXPECT_LT(matched, kTriples * 4 / 5);
    (void)compare_with_reference(maker,
                                 shape({.min_n = 100,
                                        .max_n = 120,
                                        .styles = kHalfDistinct,
                                        .min_combos = 4,
                                        .max_combos = 4,
                                        .subset_size = 4,
                                        .late_percent = 80}),
                                 8, 1);
    // Size five: the planner turns to the bounds and the tail index mid-call.
    (void)compare_with_reference(maker,
                                 shape({.min_n = 50,
                                        .max_n = 70,
                                        .styles = kHalfDistinct,
                                        .min_combos = 5,
                                        .max_combos = 5,
                                        .subset_size = 5,
                                        .late_percent = 80}),
                                 4, 1);
}

// Few distinct values, each repeated (fees, instalments): siblings of equal
// bits are skipped, +0.0 beside -0.0 and NaN payloads never merged. Short
// lists to every size, then lists long enough for the planner to group them
// during a call (and the NaN and infinities among the repeats).
TEST(SearchRandom, RepeatedValuesMatchReference) {
    InstanceMaker maker(0x4e9e'a7edULL);
    constexpr int kShort = 3000;
    int matched = compare_with_reference(
        maker, shape({.min_n = 1, .max_n = 16, .styles = {Values::repeated}, .max_combos = 7, .max_subset = 7}), kShort,
        1);
    EXPECT_GT(matched, kShort / 5);
    EXPECT_LT(matched, kShort * 4 / 5);
    constexpr int kLong = 40;
    matched = compare_with_reference(maker,
                                     shape({.min_n = 256,
                                            .max_n = 400,
                                            .styles = {Values::repeated},
                                            .special_percents = {0, 0, 1},
                                            .min_combos = 2,
                                            .max_combos = 3,
                                            .subset_within_combos = true,
                                            .late_percent = 80}),
                                     kLong, 1);
    EXPECT_GT(matched, kLong / 10);
    (void)compare_with_reference(maker,
                                 shape({.min_n = 40,
                                        .max_n = 90,
                                        .styles = {Values::repeated},
                                        .min_combos = 4,
                                        .max_combos = 5,
                                        .subset_within_combos = true,
                                        .late_percent = 80}),
                                 20, 1);
}

// A few cent amounts, each varied by a random part of a cent (no two values
// share their bits): the cluster test rules out sizes and prefixes. Short
// lists to every size, then lists long enough for the planner to build it
// on its own glance (with NaN and infinities among the amounts).
TEST(SearchRandom, NearEqualAmountsMatchReference) {
    InstanceMaker maker(0xc105'7e45ULL);
    constexpr int kShort = 3000;
    int matched = compare_with_reference(
        maker, shape({.min_n = 1, .max_n = 16, .styles = {Values::near_equal}, .max_combos = 7, .max_subset = 7}),
        kShort, 1);
    EXPECT_GT(matched, kShort / 5);
    EXPECT_LT(matched, kShort * 4 / 5);
    constexpr int kLong = 12;
    matched = compare_with_reference(maker,
                                     shape({.min_n = 256,
                                            .max_n = 320,
                                            .styles = {Values::near_equal},
                                            .special_percents = {0, 0, 1},
                                            .min_combos = 3,
                                            .max_combos = 4,
                                            .subset_within_combos = true,
                                            .late_percent = 80}),
                                     kLong, 3);
    EXPECT_GT(matched, kLong / 10);
}

}  // namespace
}  // namespace corvant
