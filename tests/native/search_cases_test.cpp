// Hand-picked searches with known answers: the fixed order, the strict
// tolerance, left-fold summation, non-finite values and the size bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fd_capture.hpp"
#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/search.hpp"
#include "search_hooks.hpp"

namespace corvant {
namespace {

using reference::same_result;
using testing::describe;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

struct SearchCase {
    const char* name;
    std::vector<NumEntry> nums;
    double target;
    std::uint64_t combos;
    // Positions of the expected combination; nullopt for no match. Ids and
    // values are taken from these entries, so the check is bit for bit.
    std::optional<std::vector<std::size_t>> match;
};

const std::vector<NumEntry> kOneTwoThree = {{1.0, 10}, {2.0, 20}, {3.0, 30}};
const std::vector<NumEntry> kRepeated = {{2.0, 7}, {2.0, 7}, {4.0, 9}};

const SearchCase kCases[] = {
    // The size bound.
    {"combos_zero_even_with_exact_entry", {{3.0, 1}}, 3.0, 0, std::nullopt},
    {"empty_list", {}, 1.0, 3, std::nullopt},
    {"sizes_above_n_have_nothing", {{1.0, 1}}, 5.0, 3, std::nullopt},
    // Sizes ascend; lexicographic positions within a size.
    {"single_before_pair", kOneTwoThree, 3.0, 2, std::vector<std::size_t>{2}},
    {"pair_first_and_third", kOneTwoThree, 4.0, 2, std::vector<std::size_t>{0, 2}},
    {"pair_second_and_third", kOneTwoThree, 5.0, 2, std::vector<std::size_t>{1, 2}},
    {"triple_beyond_combos", kOneTwoThree, 6.0, 2, std::nullopt},
    {"triple_within_combos", kOneTwoThree, 6.0, 3, std::vector<std::size_t>{0, 1, 2}},
    {"match_stops_before_larger_sizes", kOneTwoThree, 4.0, 5, std::vector<std::size_t>{0, 2}},
    // Lexicographic, not colexicographic: AD comes before BC, ACE before BCD.
    {"pair_order_is_lexicographic", {{1.0, 1}, {2.0, 2}, {4.0, 3}, {5.0, 4}}, 6.0, 2, std::vector<std::size_t>{0, 3}},
    {"triple_order_is_lexicographic",
     {{1.0, 1}, {2.0, 2}, {6.0, 3}, {3.0, 4}, {4.0, 5}},
     11.0,
     3,
     std::vector<std::size_t>{0, 2, 4}},
    // Entries are told apart by position only.
    {"repeated_single_before_repeated_pair", kRepeated, 4.0, 2, std::vector<std::size_t>{2}},
    {"repeated_takes_first_position", kRepeated, 2.0, 2, std::vector<std::size_t>{0}},
    {"repeated_pair", kRepeated, 6.0, 2, std::vector<std::size_t>{0, 2}},
    // The tolerance is strict and the difference is a double.
    {"difference_equal_to_tolerance_fails", {{1e-6, 1}}, 0.0, 1, std::nullopt},
    {"negative_difference_equal_to_tolerance_fails", {{-1e-6, 1}}, 0.0, 1, std::nullopt},
    {"target_equal_to_tolerance_fails", {{0.0, 1}}, 1e-6, 1, std::nullopt},
    {"one_ulp_inside_tolerance_passes", {{std::nextafter(1e-6, 0.0), 1}}, 0.0, 1, std::vector<std::size_t>{0}},
    {"rounded_difference_below_tolerance", {{1.000001, 1}}, 1.0, 1, std::vector<std::size_t>{0}},
    {"rounded_difference_above_tolerance", {{2.000001, 1}}, 2.0, 1, std::nullopt},
    // Sums are left folds of double additions in position order.
    {"point_one_plus_point_two", {{0.1, 1}, {0.2, 2}}, 0.3, 2, std::vector<std::size_t>{0, 1}},
    {"point_one_plus_point_two_size_one_only", {{0.1, 1}, {0.2, 2}}, 0.3, 1, std::nullopt},
    {"cancellation_leaves_rounding", {{1e16, 1}, {3.0, 2}, {-1e16, 3}}, 4.0, 3, std::vector<std::size_t>{0, 1, 2}},
    {"cancellation_small_single_first", {{1e16, 1}, {3.0, 2}, {-1e16, 3}}, 3.0, 3, std::vector<std::size_t>{1}},
    // (1e16 + -1e16) + 3 is exactly 3: a reordered sum would reach 4.
    {"cancellation_order_matters", {{1e16, 1}, {-1e16, 2}, {3.0, 3}}, 4.0, 3, std::nullopt},
    // Non-finite values and targets never pass.
    {"infinite_target_never_passes", {{kInf, 1}, {-kInf, 2}}, kInf, 2, std::nullopt},
    {"infinities_never_cancel", {{kInf, 1}, {-kInf, 2}}, 0.0, 2, std::nullopt},
    {"nan_target_never_passes", {{1.0, 1}, {kNaN, 2}}, kNaN, 2, std::nullopt},
    {"nan_entry_skipped", {{kNaN, 1}, {1.0, 2}}, 1.0, 2, std::vector<std::size_t>{1}},
    {"nan_inside_pair_skipped", {{1.0, 1}, {kNaN, 2}, {2.0, 3}}, 3.0, 2, std::vector<std::size_t>{0, 2}},
    {"overflowed_sum_never_passes", {{1e308, 1}, {1e308, 2}, {-0.5e308, 3}}, 1.5e308, 3, std::nullopt},
    {"largest_finite_single", {{-DBL_MAX, 1}, {DBL_MAX, 2}}, DBL_MAX, 2, std::vector<std::size_t>{1}},
    // Signs and zeros are ordinary; stored values come back unchanged.
    {"opposite_values_cancel", {{5.0, 1}, {-5.0, 2}}, 0.0, 2, std::vector<std::size_t>{0, 1}},
    {"negative_zero_kept", {{-0.0, 4}}, 0.0, 1, std::vector<std::size_t>{0}},
    {"subnormal_near_zero", {{5e-324, 4}}, 0.0, 1, std::vector<std::size_t>{0}},
    {"extreme_ids", {{1.0, 0}, {2.0, kMaxU64}, {2.0, 0}}, 3.0, 2, std::vector<std::size_t>{0, 1}},
    // The largest bound searches every size and stops.
    {"max_combos_match", kOneTwoThree, 6.0, kMaxU64, std::vector<std::size_t>{0, 1, 2}},
    {"max_combos_no_match", kOneTwoThree, 7.0, kMaxU64, std::nullopt},
    {"max_combos_empty", {}, 0.0, kMaxU64, std::nullopt},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

MatchResult expected_result(const SearchCase& c) {
    if (!c.match) return {};
    MatchResult result{std::vector<std::uint64_t>{}, std::vector<double>{}};
    for (std::size_t p : *c.match) {
        result.ids->push_back(c.nums[p].id);
        result.values->push_back(c.nums[p].value);
    }
    return result;
}

class SearchCases : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchCases, FirstPassingCombination) {
    const SearchCase& c = GetParam();
    SCOPED_TRACE(describe(c.nums, c.target, c.combos));
    const MatchResult expected = expected_result(c);

    const MatchResult quiet = find_match(c.nums, c.target, c.combos);
    EXPECT_TRUE(same_result(quiet, expected)) << "got " << describe(quiet) << ", want " << describe(expected);

    // With debug the result is the same and one line precedes each size tried:
    // up to the matching size, or every size up to combos. (The unbounded
    // trace of the largest combos is covered with an interrupt check elsewhere.)
    if (c.combos == kMaxU64) return;
    MatchResult traced;
    testing::TestHooks hooks;
    const std::string out =
        testing::capture_fd(STDOUT_FILENO, [&] { traced = find_match(c.nums, c.target, c.combos, hooks.traced()); });
    EXPECT_TRUE(same_result(traced, expected)) << "debug: got " << describe(traced);
    EXPECT_EQ(out, testing::trace_lines(c.match ? c.match->size() : c.combos));
}

INSTANTIATE_TEST_SUITE_P(Table, SearchCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(SearchCasesSigns, NegativeZeroComesBackNegative) {
    const std::vector<NumEntry> nums = {{-0.0, 1}, {0.0, 2}};
    const MatchResult r = find_match(nums, 0.0, 2);
    ASSERT_TRUE(r.matched());
    ASSERT_EQ(r.values->size(), 1u);
    EXPECT_TRUE(std::signbit((*r.values)[0]));
    EXPECT_EQ((*r.ids)[0], 1u);
}

// A hook may run another search on the same thread while one is under way
// (a Python callback could): each call has its own storage, so neither
// answer changes. The lists are long enough for the index and the tile tables.
TEST(NestedSearch, AHookSearchingAgainLeavesTheOuterSearchIntact) {
    std::vector<NumEntry> outer, inner;
    for (std::uint64_t i = 0; i < 300; ++i) outer.push_back({static_cast<double>((i * 37) % 1000) + 0.25, i});
    for (std::uint64_t i = 0; i < 200; ++i) inner.push_back({static_cast<double>((i * 53) % 700) + 0.5, i});
    const double outer_target = outer[250].value + outer[280].value + outer[299].value;
    const double inner_target = inner[150].value + inner[190].value + inner[199].value;
    const MatchResult outer_expected = reference::find_match(outer, outer_target, 3);
    const MatchResult inner_expected = reference::find_match(inner, inner_target, 3);
    ASSERT_TRUE(outer_expected.matched());
    ASSERT_TRUE(inner_expected.matched());

    struct Nested {
        const std::vector<NumEntry>* nums;
        double target;
        int runs = 0;
        bool all_right = true;
    } nested{&inner, inner_target};
    const SearchHooks hooks{[](void* context, std::uint64_t) {
                                auto* n = static_cast<Nested*>(context);
                                const MatchResult got = find_match(*n->nums, n->target, 3);
                                n->all_right &=
                                    reference::same_result(got, reference::find_match(*n->nums, n->target, 3));
                                ++n->runs;
                            },
                            nullptr, &nested};
    const MatchResult got = find_match(outer, outer_target, 3, hooks);
    EXPECT_TRUE(same_result(got, outer_expected)) << describe(got) << " want " << describe(outer_expected);
    EXPECT_EQ(nested.runs, static_cast<int>(outer_expected.ids->size()));
    EXPECT_TRUE(nested.all_right);
}

}  // namespace
}  // namespace corvant
