// The skipping strategies (bound tables, tail indexes) in the planner against
// the plain enumeration: randomized instances with adversarial values, every
// configuration forced on its own (tail kernels, memory failures), and proof
// that the safety margins matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "instance_maker.hpp"
#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/cost_ledger.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/match_window.hpp"
#include "search/plan_choice.hpp"
#include "search/reach_check.hpp"
#include "search/search_variant.hpp"
#include "search/sorted_pairs.hpp"
#include "search/tail_index.hpp"
#include "search/tuning.hpp"

namespace corvant {
namespace {

using testing::Instance;
using testing::InstanceMaker;
using testing::kInf;
using testing::kNaN;
using testing::Values;

enum class Family { mixed, cents, near_1e16, rounding };

// Lists of one family, combos up to max_combos (and n), targets the fold of
// up to combos entries moved to the window's edges.
testing::Shape shape(Family family, std::size_t min_n, std::size_t max_n, std::size_t max_combos) {
    testing::Shape shape{.min_n = min_n,
                         .max_n = max_n,
                         .special_percents = {0, 0, 0},
                         .max_combos = max_combos,
                         .max_subset = 0,
                         .subset_within_combos = true,
                         .reuse_percent = 17,
                         .special_target_in = 12,
                         .stray_target_in = 11};
    switch (family) {
        case Family::mixed:
            shape.styles = {Values::small_integers,    Values::decimals, Values::near_zero,
                            Values::huge_beside_small, Values::cents,    Values::reals};
            shape.special_percents = {0, 3, 10};
            break;
        case Family::cents: shape.styles = {Values::cents}; break;
        // Values near 1e16 with small even offsets: folds round by a few
        // units while the tail sums span a narrow range (fine buckets).
        case Family::near_1e16: shape.styles = {Values::near_1e16}; break;
        // Small odd values beside them: each addition of one to a fold near
        // 1e16 rounds (to even), so folds stray from the tables' sums.
        case Family::rounding: shape.styles = {Values::rounding}; break;
    }
    return shape;
}

std::vector<NumEntry> entries(const Instance& in) { return in.nums(); }

MatchResult planned_find_match(const Instance& in, const PlanChoice& choice, const SearchHooks& hooks = {}) {
    return find_match_planned(choice, entries(in), in.target, in.combos, hooks);
}

// A forced variant's plan with the changes of a test.
PlanChoice plan(SearchVariant variant, double bound_margin = BoundTables::kDefaultMargin,
                double tail_margin = TailIndex::kDefaultMargin) {
    PlanChoice choice = plan_for(variant);
    choice.bound_margin = bound_margin;
    choice.tail_margin = tail_margin;
    return choice;
}

MatchResult reference(const Instance& in) { return reference::find_match(entries(in), in.target, in.combos); }

std::string describe(const Instance& in) { return testing::describe(entries(in), in.target, in.combos); }

// Every variant that forces a tail index (the grown pair filter and the
// refined pair index among them).
constexpr SearchVariant kTailVariants[] = {SearchVariant::tail2,   SearchVariant::tail3, SearchVariant::filter2,
                                           SearchVariant::filter3, SearchVariant::grown, SearchVariant::refined,
                                           SearchVariant::runs};

struct Config {
    std::string name;
    PlanChoice choice;
};

std::vector<Config> configs() {
    std::vector<Config> all;
    for (SearchVariant variant : {SearchVariant::automatic, SearchVariant::bounds}) {
        all.push_back({variant_name(variant), plan_for(variant)});
    }
    for (TailKernel kernel : {TailKernel::scalar, TailKernel::avx2, TailKernel::avx512}) {
        if (!TailIndex::kernel_supported(kernel)) continue;
        const char* kernel_name = kernel == TailKernel::scalar ? "scalar"
                                  : kernel == TailKernel::avx2 ? "avx2"
                                                               : "avx512";
        for (SearchVariant variant : kTailVariants) {
            PlanChoice choice = plan_for(variant);
            choice.tail_kernel = kernel;
            all.push_back({std::string(variant_name(variant)) + ", " + kernel_name, choice});
        }
    }
    // The tail indexes' memory cannot be had: the exhaustive methods answer.
    for (SearchVariant variant : {SearchVariant::tail3, SearchVariant::automatic}) {
        PlanChoice choice = plan_for(variant);
        choice.tail_memory_cap = 0;
        all.push_back({std::string(variant_name(variant)) + ", index out of memory", choice});
    }
    return all;
}

// Runs every configuration on `count` instances; returns the instances that matched.
int compare_all(InstanceMaker& maker, Family family, std::size_t min_n, std::size_t max_n, std::size_t max_combos,
                int count) {
    const std::vector<Config> all = configs();
    int matched = 0, failures = 0;
    for (int i = 0; i < count && failures < 10; ++i) {
        const Instance in = maker.make(shape(family, min_n, max_n, max_combos));
        const MatchResult want = reference(in);
        matched += want.matched() ? 1 : 0;
        for (const Config& config : all) {
            const MatchResult got = planned_find_match(in, config.choice);
            if (!reference::same_result(got, want)) {
                ++failures;
                ADD_FAILURE() << config.name << ", instance " << i << ": " << describe(in) << "\n  got  "
                              << testing::describe(got) << "\n  want " << testing::describe(want);
            }
        }
    }
    return matched;
}

TEST(Pruning, ShortAdversarialListsMatchReference) {
    InstanceMaker maker(0x9e11'2026ULL);
    constexpr int kCount = 2500;
    const int matched = compare_all(maker, Family::mixed, 1, 22, 6, kCount);
    EXPECT_GT(matched, kCount / 5);
    EXPECT_LT(matched, kCount * 4 / 5);
}

// Rows long enough for the unrolled vector probes and the 16-lane steps.
TEST(Pruning, LongerListsMatchReference) {
    InstanceMaker maker(0x70ad'5eedULL);
    compare_all(maker, Family::mixed, 30, 70, 4, 120);
    const int matched = compare_all(maker, Family::cents, 30, 60, 5, 60);
    EXPECT_GT(matched, 10);
}

// Folds near 1e16 round by units while the tails' keys are fine: the slack
// is what keeps a rounded fold's tail in range.
TEST(Pruning, LargeMagnitudesMatchReference) {
    InstanceMaker maker(0x1e16'5eedULL);
    const int matched = compare_all(maker, Family::near_1e16, 4, 24, 5, 400);
    EXPECT_GT(matched, 100);
    EXPECT_GT(compare_all(maker, Family::rounding, 4, 24, 5, 200), 50);
}

// Counts the instances of a family on which `choice` differs from the reference.
int differences(Family family, const PlanChoice& choice, int count) {
    InstanceMaker maker(0xbad'0a4a'61fULL);
    int differ = 0;
    for (int i = 0; i < count; ++i) {
        const Instance in = maker.make(shape(family, 4, 24, 5));
        if (!reference::same_result(planned_find_match(in, choice), reference(in))) ++differ;
    }
    return differ;
}

TEST(Pruning, BoundMarginMatters) {
    // ((1e16 + 2) + 1) + 3 rounds up twice to 1e16 + 8, while the largest
    // sum in the table, ((1e16 + 2) + 3) + 1, is 1e16 + 4: without the error
    // term the root test refuses the only match (the crude test first).
    const Instance in = Instance::of({1e16 + 2, 1.0, 3.0}, 1e16 + 8, 3);
    EXPECT_TRUE(reference::same_result(planned_find_match(in, plan(SearchVariant::bounds)), reference(in)));
    EXPECT_FALSE(planned_find_match(in, plan(SearchVariant::bounds, 0.0)).matched());
    // A fold that rounds past the tables' sums is rare in random lists (about
    // one instance in 250): enough of them that some do.
    EXPECT_GT(differences(Family::rounding, plan(SearchVariant::bounds, 0.0), 2000), 0);
}

TEST(Pruning, TailSlackMarginMatters) {
    for (const SearchVariant variant : kTailVariants) {
        EXPECT_EQ(differences(Family::near_1e16, plan(variant), 400), 0) << variant_name(variant);
        EXPECT_GT(differences(Family::near_1e16, plan(variant, BoundTables::kDefaultMargin, 0.0), 400), 0)
            << variant_name(variant);
    }
}

// Pair rows in value order skip the heads that no value can complete, by the
// sums themselves: as made, the same answers; with the run cut one entry
// short at each end, matches at its edges are lost.
TEST(Pruning, HeadsInValueOrderKeepTheRowsAnswers) {
    PlanChoice choice = plan_for(SearchVariant::heads);
    for (const Family family : {Family::mixed, Family::cents, Family::rounding}) {
        EXPECT_EQ(differences(family, choice, 600), 0);
    }
    choice.head_order.shrink = 1;
    EXPECT_GT(differences(Family::cents, choice, 600), 0);
}

// The reach check answers from a sample before it finds the range, only
// where the range would not refuse the size: with and without the sample it
// refuses exactly the same sizes, for targets at and beyond the edges of the
// reach, where the sample decides nothing, and inside it.
TEST(Pruning, ReachSampleRefusesWhatTheRangeRefuses) {
    InstanceMaker maker(31);
    const TileKernels& kernels = *plan_for(SearchVariant::automatic).kernels;
    const Values styles[] = {Values::cents, Values::reals, Values::traps, Values::rounding, Values::repeated};
    int refused = 0, passed = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 1 + static_cast<std::size_t>(maker.below(90));
        const std::size_t max_size = 3 + static_cast<std::size_t>(maker.below(8));
        std::vector<double> v = maker.values(n, styles[maker.below(std::size(styles))], 4);
        std::vector<double> finite;
        for (const double x : v) {
            if (std::isfinite(x)) finite.push_back(x);
        }
        std::sort(finite.begin(), finite.end());
        v.resize(n + kValuePadding, kNaN);
        const std::size_t k = 3 + static_cast<std::size_t>(maker.below(max_size - 2));
        // The fold of the k smallest or largest, nudged by up to a few tolerances.
        double target = 0.0;
        const bool low_side = maker.below(2) == 0;
        for (std::size_t i = 0; i < std::min(k, finite.size()); ++i) {
            target += low_side ? finite[i] : finite[finite.size() - 1 - i];
        }
        const double nudges[] = {0.0, 1e-6, -1e-6, 3e-6, -3e-6, 1e-3, -1e-3, 1e6};
        target += nudges[maker.below(std::size(nudges))];
        if (maker.below(4) == 0) target = finite.empty() ? 0.0 : finite[maker.below(finite.size())] * 2.5;
        const MatchWindow window = make_match_window(target);
        if (!window.any) continue;
        ReachCheck check({v.data(), n, &window}, kernels, BoundTables::kDefaultMargin, max_size);
        const bool want = !size_may_pass_crude(value_range({v.data(), n}, kernels, max_size), k, target - 2e-6,
                                               target + 2e-6, BoundTables::kDefaultMargin);
        ASSERT_EQ(check.size_has_nothing(k), want) << "round " << round << ", n " << n << ", k " << k;
        (want ? refused : passed) += 1;
    }
    EXPECT_GT(refused, 300);
    EXPECT_GT(passed, 300);
}

void count_size(void* context, std::uint64_t) { ++*static_cast<int*>(context); }

TEST(Pruning, SkippedSizesKeepTheirTraceLinesAndOverflowFallsBack) {
    // Out of reach for every size: each size is skipped, and announced.
    const Instance far = Instance::of({1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 100.0, 6);
    for (SearchVariant variant : kAllSearchVariants) {
        if (!variant_supported(variant)) continue;
        int sizes = 0;
        EXPECT_FALSE(planned_find_match(far, plan_for(variant), {&count_size, nullptr, &sizes}).matched());
        EXPECT_EQ(sizes, 6) << variant_name(variant);
    }
    // Sums that could overflow: no tables, no index, the same answers.
    for (const double target : {6.0, 2.0}) {  // 1 + 2 + 3, and DBL_MAX - DBL_MAX + 2
        const Instance huge = Instance::of({DBL_MAX, 1.0, -DBL_MAX, 2.0, 3.0}, target, 3);
        for (SearchVariant variant :
             {SearchVariant::automatic, SearchVariant::bounds, SearchVariant::tail2, SearchVariant::tail3}) {
            EXPECT_TRUE(reference::same_result(planned_find_match(huge, plan_for(variant)), reference(huge)))
                << variant_name(variant) << " target " << target;
        }
    }
}

// The planner's own switch to the tail index (after the work done passes its
// build cost), with the index's memory refused: the same answers.
TEST(Pruning, RefusedIndexMemoryMidSearchKeepsTheAnswers) {
    InstanceMaker maker(0xca9);
    Instance in = maker.make(shape(Family::cents, 60, 60, 1));
    in.combos = 4;
    const double late = ((in.values[50] + in.values[53]) + in.values[56]) + in.values[59];
    for (const double target : {late, late + 0.005}) {  // a late match, and none
        in.target = target;
        const MatchResult want = reference(in);
        for (const std::size_t cap : {std::size_t{0}, std::size_t{1} << 20, tuning::kTailMemoryCap}) {
            PlanChoice choice = plan_for(SearchVariant::automatic);
            choice.tail_memory_cap = cap;
            EXPECT_TRUE(reference::same_result(planned_find_match(in, choice), want)) << cap << " " << target;
        }
    }
}

// The planner's own choice where the pair index does not fit its share of
// the cap but the pair filter does (n=120: 88 KiB against 84 KiB of 96):
// the filter takes the last three slots, with the same answers; and a cap
// that holds neither leaves the exhaustive methods.
TEST(Pruning, PairFilterBeyondTheCapKeepsTheAnswers) {
    InstanceMaker maker(0xf17e);
    Instance in = maker.make(shape(Family::cents, 120, 120, 1));
    in.combos = 4;
    ASSERT_GT(static_cast<double>(TailIndex::bytes_needed(120, 2)), tuning::kPairIndexCapShare * (96 << 10));
    const double late = ((in.values[100] + in.values[105]) + in.values[111]) + in.values[119];
    for (const double target : {late, late + 0.005, in.values[3] + in.values[90] + 0.005}) {
        in.target = target;
        const MatchResult want = reference(in);
        for (const std::size_t cap : {std::size_t{96} << 10, std::size_t{8} << 10}) {
            PlanChoice choice = plan_for(SearchVariant::automatic);
            choice.tail_memory_cap = cap;
            EXPECT_TRUE(reference::same_result(planned_find_match(in, choice), want)) << cap << " " << target;
        }
    }
}

// Random reals give tens of millions of distinct triple sums: the triple
// bitmap is too dense to filter at any size, the index refuses it, and the
// pair index serves.
TEST(Pruning, DenseTripleBitmapFallsBackToPairs) {
    InstanceMaker maker(0xde45e);
    const std::vector<double> values = maker.values(700, Values::reals);
    const double target = values[650] + values[660] + values[670] + values[680] + 1e-3;  // near, not on, a sum
    const MatchWindow window = make_match_window(target);
    TailIndex pairs, triples;
    ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2}));
    EXPECT_FALSE(triples.build(values, window, {.tail_slots = 3, .pairs = &pairs}));
    const Instance in = Instance::of(values, target, 4);
    EXPECT_TRUE(reference::same_result(planned_find_match(in, plan_for(SearchVariant::tail3)),
                                       planned_find_match(in, plan_for(SearchVariant::tail2))));
}

// Whole numbers up to 200: about 600 distinct triple sums, which fill more
// than an eighth of a bitmap of 2^12 bits but leave most of it free. The
// bitmap is built again with finer keys and the index is on, with the
// answers of trying every tail.
TEST(TailIndex, CrowdedTripleBitmapGrowsFiner) {
    InstanceMaker maker(0x9a0e);
    std::vector<double> values(60);
    for (double& v : values) v = static_cast<double>(maker.below(201));
    for (int trial = 0; trial < 200; ++trial) {
        const double target = static_cast<double>(maker.below(700)) + (trial % 2 == 0 ? 0.5 : 0.0);
        const MatchWindow window = make_match_window(target);
        TailIndex pairs, triples;
        ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2}));
        ASSERT_TRUE(triples.build(values, window, {.tail_slots = 3, .pairs = &pairs, .bitmap_bits_log = 12}));
        const double s = static_cast<double>(maker.below(100));
        const std::size_t f = maker.below(60);
        std::size_t got[3] = {};
        const auto want = reference::first_positions(values, 3, target, {s, f});
        ASSERT_EQ(triples.first(s, f, got), want.has_value()) << "target " << target << " s=" << s << " f=" << f;
        if (want) {
            EXPECT_TRUE(std::equal(got, got + 3, want->begin())) << "target " << target << " s=" << s;
        }
    }
}

// Amounts that crowd (twelve round amounts, each with parts of a cent, a
// few stray ones among them), and amounts in pairs a key and a half apart:
// the triple bitmap is built over runs of nearly equal values, where their
// ranges of keys cost far less than the triples; it answers as trying
// every tail does, for targets that are sums of three and the window's
// edges. Each run's largest value taken as its least loses triples whose
// sum lies above the least one's key (the pairs: the crowded amounts' runs
// fill every key between anyway).
constexpr std::size_t kRunsListSize = 150;
std::vector<double> crowded_amounts(InstanceMaker& maker) {
    std::vector<double> values(kRunsListSize);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double cents = i % 23 == 5 ? static_cast<double>(maker.below(500'000))
                                         : 10'000.0 * static_cast<double>(1 + maker.below(12));
        values[i] = (cents + static_cast<double>(maker.below(1000)) / 1000.0) / 100.0;
    }
    return values;
}
std::vector<double> amounts_in_pairs(InstanceMaker& maker) {
    std::vector<double> values(kRunsListSize);
    for (std::size_t i = 0; i < values.size(); i += 2)
        values[i] = static_cast<double>(1 + maker.below(500'000)) / 100.0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The keys a unit of the triple bitmap (2^24 bits over the triple sums).
    const double range = 3.0 * (sorted.back() - sorted[kRunsListSize / 2]);  // the odd places are zero still
    const double apart = 1.5 * range / 0x1p24;
    for (std::size_t i = 1; i < values.size(); i += 2) values[i] = values[i - 1] + apart;
    return values;
}

TEST(TailIndex, TripleBitmapOverRunsHoldsEveryTriple) {
    InstanceMaker maker(0x7e25);
    for (const bool pairs_apart : {false, true}) {
        std::vector<double> values = pairs_apart ? amounts_in_pairs(maker) : crowded_amounts(maker);
        values[40] = kNaN;
        EXPECT_LT(TailIndex::triple_build_tails(values),
                  static_cast<double>(choose(kRunsListSize - 1, 3)));  // the runs taken
        int matched = 0, lost = 0;
        for (int trial = 0; trial < 200; ++trial) {
            const std::size_t f = maker.below(kRunsListSize);
            const auto finite_at = [](std::size_t p) { return p == 40 ? 41 : p; };
            const std::size_t i = finite_at(f + maker.below(kRunsListSize - f)),
                              j = finite_at(maker.below(kRunsListSize)), l = finite_at(maker.below(kRunsListSize));
            const double edge = trial % 3 == 0 ? 0.0 : (trial % 3 == 1 ? 9.9e-7 : -9.9e-7);
            const double s = trial % 2 == 0 ? 0.0 : values[maker.below(40)];
            const double target = s + values[i] + values[j] + values[l] + edge;
            const MatchWindow window = make_match_window(target);
            const auto want = reference::first_positions(values, 3, target, {s, f});
            matched += want.has_value() ? 1 : 0;
            TailIndex pairs;
            ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2}));
            for (const bool upper_ends : {true, false}) {
                TailIndex triples;
                ASSERT_TRUE(
                    triples.build(values, window, {.tail_slots = 3, .pairs = &pairs, .run_upper_ends = upper_ends}));
                std::size_t got[3] = {};
                const bool found = triples.first(s, f, got);
                const bool same = found == want.has_value() && (!found || std::equal(got, got + 3, want->begin()));
                if (upper_ends) {
                    EXPECT_TRUE(same) << "trial " << trial << " target " << target << " s=" << s << " f=" << f;
                } else {
                    lost += same ? 0 : 1;
                }
            }
        }
        EXPECT_GT(matched, 60);
        if (pairs_apart) {
            EXPECT_GT(lost, 10);
        }
    }
}

// Sums spread over a range far wider than the list is long: 1,225 pair sums
// of reals fill most of a pair filter of 2^10 bits, and a bitmap 16 times
// finer would be left mostly free. The filter is built again with finer
// keys, and answers as trying every pair does (s on the sums and off them).
TEST(TailIndex, CrowdedPairFilterGrowsFiner) {
    InstanceMaker maker(0x9a1f);
    std::vector<double> values = maker.values(50, Values::reals);
    std::vector<double> padded = values;
    padded.resize(values.size() + kValuePadding, kNaN);
    int matched = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t i = maker.below(50), j = maker.below(50);
        const double target = values[i] + values[j] + (trial % 2 == 0 ? 0.0 : 1e-3);
        const MatchWindow window = make_match_window(target);
        SortedPairs sorted(best_tile_kernels(), {padded.data(), values.size(), &window});
        sorted.build();
        TailIndex filter;
        ASSERT_TRUE(filter.build(values, window, {.tail_slots = 2, .finder = &sorted, .bitmap_bits_log = 10}));
        ASSERT_GT(filter.bytes(), std::size_t{1} << 10 >> 3) << "the bitmap did not grow";
        const double s = trial % 3 == 0 ? 0.0 : values[maker.below(50)] - values[maker.below(50)];
        const std::size_t f = maker.below(50);
        std::size_t got[2] = {};
        const auto want = reference::first_positions(values, 2, target, {s, f});
        ASSERT_EQ(filter.first(s, f, got), want.has_value()) << "target " << target << " s=" << s << " f=" << f;
        if (want) {
            ++matched;
            EXPECT_TRUE(std::equal(got, got + 2, want->begin())) << "target " << target << " s=" << s;
        }
    }
    EXPECT_GT(matched, 10);
}

// The pair index's bitmap built again finer keeps its pairs in their
// buckets: for sums at the ends of the range (the clamped keys) and
// between, the same answers as trying every pair, before and after.
TEST(TailIndex, RefinedPairBitmapKeepsTheAnswers) {
    InstanceMaker maker(0x7ef1);
    std::vector<double> values = maker.values(60, Values::reals);
    values[11] = kNaN;
    int matched = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t i = maker.below(60) | 1, j = maker.below(60) & ~std::size_t{1};  // not 11: NaN
        const double target = values[i == 11 ? 13 : i] + values[j] + (trial % 2 == 0 ? 0.0 : 1e-3);
        const MatchWindow window = make_match_window(target);
        TailIndex pairs;
        ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2}));
        const std::size_t before = pairs.bytes();
        for (int round = 0; round < 2; ++round) {
            const double s =
                trial % 3 == 0 ? 0.0 : (trial % 3 == 1 ? 1.0 : -1.0) * static_cast<double>(maker.below(4001));
            const std::size_t f = maker.below(60);
            std::size_t got[2] = {};
            const auto want = reference::first_positions(values, 2, target, {s, f});
            matched += want.has_value() ? 1 : 0;
            ASSERT_EQ(pairs.first(s, f, got), want.has_value()) << "round " << round << " s=" << s << " f=" << f;
            if (want) {
                EXPECT_TRUE(std::equal(got, got + 2, want->begin())) << "round " << round << " s=" << s;
            }
            if (round == 0) {
                ASSERT_TRUE(pairs.refine(tuning::kTailMemoryCap));
            }
        }
        EXPECT_GT(pairs.bytes(), before);
    }
    EXPECT_GT(matched, 20);
}

// The completion interface on its own: the smallest passing tail at or
// after first_free, for many partial sums, against trying every tail; the
// pairs from the pair index and from the pair filter (its finder over the
// values, padded as the search pads them).
// Small pair indexes are sorted in one step: the tables are those of the
// two-step build, bit for bit, whatever the values (non-finite ones left
// out, crowded and spread sums, ties).
TEST(TailIndex, OneStepBuildMakesTheTwoStepTables) {
    InstanceMaker maker(0x1e5);
    const Values styles[] = {Values::cents, Values::traps, Values::near_1e16, Values::repeated, Values::reals};
    for (int round = 0; round < 60; ++round) {
        const std::size_t n = 2 + static_cast<std::size_t>(maker.below(round < 50 ? 120 : 520));
        const std::vector<double> values = maker.values(n, styles[maker.below(std::size(styles))], 5);
        const MatchWindow window = make_match_window(static_cast<double>(maker.below(4000)));
        TailIndex one, two;
        const bool built = one.build(values, window, {.tail_slots = 2});
        ASSERT_EQ(two.build(values, window, {.tail_slots = 2, .two_step = true}), built) << "round " << round;
        EXPECT_TRUE(one.same_tables(two)) << "round " << round << ", n " << n;
    }
}

TEST(TailIndex, FirstMatchesEveryTail) {
    InstanceMaker maker(0x7a11);
    std::vector<double> values = maker.values(40, Values::halves);
    values[7] = kNaN;
    values[19] = -kInf;
    std::vector<double> padded = values;
    padded.resize(values.size() + kValuePadding, kNaN);
    for (const std::size_t b : {std::size_t{2}, std::size_t{3}}) {
        for (int trial = 0; trial < 300; ++trial) {
            const double target =
                static_cast<double>(static_cast<int>(maker.below(41)) - 20) / 2.0 + (trial % 3 == 0 ? 5e-7 : 0.0);
            const MatchWindow window = make_match_window(target);
            const bool filter = trial % 2 == 1;
            SortedPairs sorted(best_tile_kernels(), {padded.data(), values.size(), &window});
            sorted.build();
            TailIndex pairs, index;
            ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2, .finder = filter ? &sorted : nullptr}));
            ASSERT_TRUE(index.build(values, window, {.tail_slots = b, .pairs = &pairs}));
            const double s = static_cast<double>(static_cast<int>(maker.below(21)) - 10) / 2.0;
            const std::size_t f = maker.below(40);
            std::size_t got[3] = {};
            const auto want = reference::first_positions(values, b, target, {s, f});
            const bool found_want = want.has_value();
            const TailIndex& asked = b == 2 ? pairs : index;
            ASSERT_EQ(asked.first(s, f, got), found_want) << "b=" << b << " s=" << s << " f=" << f << " " << filter;
            if (found_want) {
                EXPECT_TRUE(std::equal(got, got + b, want->begin()))
                    << "b=" << b << " s=" << s << " f=" << f << " " << filter;
            }
        }
    }
}

}  // namespace
}  // namespace corvant
