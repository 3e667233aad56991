// Equal values grouped: the rows of first occurrences against their
// definition, the grouping beside the other forced strategies against the
// plain enumeration, and proof that grouping by anything looser than the
// bits is caught.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "instance_maker.hpp"
#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/plan_choice.hpp"
#include "search/search_variant.hpp"
#include "search/sibling_groups.hpp"

namespace corvant {
namespace {

using testing::Instance;
using testing::InstanceMaker;
using testing::Values;

// The first q >= a whose bits occur nowhere in [start, q), by its definition.
std::size_t first_new_sibling(const std::vector<double>& v, std::size_t start, std::size_t a) {
    for (std::size_t q = a; q < v.size(); ++q) {
        bool seen = false;
        for (std::size_t p = start; p < q && !seen; ++p) {
            seen = std::bit_cast<std::uint64_t>(v[p]) == std::bit_cast<std::uint64_t>(v[q]);
        }
        if (!seen) return q;
    }
    return v.size();
}

TEST(SiblingGroups, NextSiblingIsTheFirstValueNewSinceTheLevelStart) {
    InstanceMaker maker(0x6a0e'5eedULL);
    SiblingGroups groups;
    for (int i = 0; i < 300; ++i) {
        const std::vector<double> v = maker.values(1 + maker.below(40), Values::repeated, 10);
        ASSERT_TRUE(groups.build(v.data(), v.size(), v.size(), std::size_t{1} << 20));
        for (std::size_t start = 0; start < v.size(); ++start) {
            for (std::size_t a = start; a < v.size(); ++a) {
                ASSERT_EQ(groups.next_sibling(start, a), first_new_sibling(v, start, a))
                    << "list " << i << ", start " << start << ", a " << a;
            }
        }
    }
    // +0.0 and -0.0, and two NaN payloads, are distinct values.
    const std::vector<double> zeros = {0.0, -0.0, 0.0, testing::kNaN, std::bit_cast<double>(0x7ff8'0000'0000'0001ULL)};
    ASSERT_TRUE(groups.build(zeros.data(), zeros.size(), 8, std::size_t{1} << 20));
    EXPECT_EQ(groups.distinct(), 4U);
    EXPECT_EQ(groups.next_sibling(0, 2), 3U);
    // More distinct values than allowed, or rows over the memory given: refused.
    EXPECT_FALSE(groups.build(zeros.data(), zeros.size(), 3, std::size_t{1} << 20));
    EXPECT_FALSE(groups.build(zeros.data(), zeros.size(), 8, SiblingGroups::bytes_needed(zeros.size(), 4) - 1));
}

// Grouping forced beside each other forced strategy, and the planner's mix:
// the walk then skips siblings whatever method covered the first of them.
std::vector<std::pair<std::string, PlanChoice>> configs() {
    std::vector<std::pair<std::string, PlanChoice>> all;
    for (SearchVariant variant : kAllSearchVariants) {
        if (!variant_supported(variant)) continue;
        PlanChoice choice = plan_for(variant);
        choice.groups = Use::always;
        all.emplace_back(std::string(variant_name(variant)) + " with groups", choice);
    }
    return all;
}

TEST(Groups, BesideEveryStrategyMatchReference) {
    InstanceMaker maker(0x9e00'a7edULL);
    const auto all = configs();
    int matched = 0, failures = 0;
    constexpr int kCount = 1500;
    for (int i = 0; i < kCount && failures < 10; ++i) {
        const Instance in = maker.make(
            {.min_n = 1,
             .max_n = 40,
             .styles = {Values::repeated, Values::repeated, Values::small_integers, Values::equal_run, Values::halves},
             .max_combos = 6,
             .max_subset = 6,
             .subset_within_combos = true,
             .late_percent = 50});
        const std::vector<NumEntry> nums = in.nums();
        const MatchResult want = reference::find_match(nums, in.target, in.combos);
        matched += want.matched() ? 1 : 0;
        for (const auto& [name, choice] : all) {
            const MatchResult got = find_match_planned(choice, nums, in.target, in.combos);
            if (reference::same_result(got, want)) continue;
            ++failures;
            ADD_FAILURE() << name << ", instance " << i << ": " << testing::describe(nums, in.target, in.combos)
                          << "\n  got  " << testing::describe(got) << "\n  want " << testing::describe(want);
        }
    }
    EXPECT_GT(matched, kCount / 5);
    EXPECT_LT(matched, kCount * 4 / 5);
}

TEST(Groups, IdenticalBitsMatter) {
    // 2^40 and the next double up differ by 2^-12, far beyond the tolerance:
    // only the second reaches the target with 0.5. Grouped by all but their
    // lowest bit, the second is taken for a repeat of the first and skipped.
    const double big = std::ldexp(1.0, 40);
    const Instance in = Instance::of({big, testing::nudged(big, 1), 0.5}, testing::nudged(big, 1) + 0.5, 2);
    PlanChoice choice = plan_for(SearchVariant::groups);
    const std::vector<NumEntry> nums = in.nums();
    const MatchResult want = reference::find_match(nums, in.target, in.combos);
    ASSERT_TRUE(want.matched());
    EXPECT_TRUE(reference::same_result(find_match_planned(choice, nums, in.target, in.combos), want));
    choice.group_ignored_bits = 1;
    EXPECT_FALSE(find_match_planned(choice, nums, in.target, in.combos).matched());
}

}  // namespace
}  // namespace corvant
