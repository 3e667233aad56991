// The skipping strategies (bound tables, tail indexes) in the planner against
// the plain enumeration: randomized instances with adversarial values, every
// configuration forced on its own (tail kernels, memory failures), and proof
// that the safety margins matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/match_window.hpp"
#include "search/planner.hpp"
#include "search/search_variant.hpp"
#include "search/tail_index.hpp"

namespace corvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Instance {
    std::vector<double> values;
    double target = 0.0;
    std::size_t combos = 0;
};

enum class Family { mixed, cents, near_1e16, rounding };

class Maker {
public:
    explicit Maker(std::uint64_t seed) : rng_(seed) {}

    Instance make(Family family, std::size_t min_n, std::size_t max_n, std::size_t max_combos) {
        Instance in;
        const std::size_t n = min_n + below(max_n - min_n + 1);
        const int style = static_cast<int>(below(6));
        const std::uint64_t special_percent =
            family == Family::mixed ? std::array<std::uint64_t, 3>{0, 3, 10}[below(3)] : 0;
        for (std::size_t i = 0; i < n; ++i) in.values.push_back(value(family, style, special_percent));
        in.combos = 1 + below(std::min(max_combos, n));
        in.target = target(in.values, in.combos);
        return in;
    }

private:
    std::uint64_t below(std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng_);
    }

    double special() {
        static const double kSpecials[] = {kNaN,    -kNaN,    kInf,  -kInf,  0.0,  -0.0,  5e-324, -5e-324, DBL_MIN,
                                           DBL_MAX, -DBL_MAX, 1e308, -1e308, 1e16, -1e16, 1e-6,   -1e-6,   5e-7};
        return kSpecials[below(std::size(kSpecials))];
    }

    double value(Family family, int style, std::uint64_t special_percent) {
        if (family == Family::cents) return static_cast<double>(100 + below(499901)) / 100.0;
        // Values near 1e16 with small even offsets: folds round by a few
        // units while the tail sums span a narrow range (fine buckets).
        if (family == Family::near_1e16) return 1e16 + 2.0 * static_cast<double>(below(64));
        // Small odd values beside them: each addition of one to a fold near
        // 1e16 rounds (to even), so folds stray from the tables' sums.
        if (family == Family::rounding) {
            return below(2) == 0 ? 1e16 + 2.0 * static_cast<double>(below(4)) : static_cast<double>(2 * below(4) + 1);
        }
        if (below(100) < special_percent) return special();
        switch (style) {
            case 0: return static_cast<double>(static_cast<int>(below(11)) - 5);          // duplicates
            case 1: return static_cast<double>(static_cast<int>(below(41)) - 20) / 10.0;  // inexact decimals
            case 2: return static_cast<double>(static_cast<int>(below(25)) - 12) * 1e-7;  // within a tolerance
            case 3:                                                                       // 1e16 beside small values
                return below(3) == 0 ? (below(2) ? 1e16 : -1e16) : static_cast<double>(below(7));
            case 4: return static_cast<double>(100 + below(499901)) / 100.0;  // cents
            default: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
        }
    }

    // A subset's left fold moved by the tolerance and a few ulps, or a value
    // that rarely matches, or a special one.
    double target(const std::vector<double>& values, std::size_t combos) {
        const std::uint64_t roll = below(12);
        if (roll == 0) return special();
        if (roll == 1) return std::uniform_real_distribution<double>(-5000.0, 5000.0)(rng_) + 0.005;
        std::vector<std::size_t> positions(values.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        std::shuffle(positions.begin(), positions.end(), rng_);
        positions.resize(1 + below(combos));
        // Sometimes one entry counts twice: only a search that lets a tail
        // start at or before the prefix's last position would find that sum.
        if (positions.size() >= 2 && below(6) == 0) positions[0] = positions[1];
        std::sort(positions.begin(), positions.end());
        double sum = 0.0;
        for (std::size_t p : positions) sum += values[p];
        double t = sum;
        switch (below(4)) {
            case 0: break;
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

std::vector<NumEntry> entries(const Instance& in) {
    std::vector<NumEntry> nums;
    for (std::size_t i = 0; i < in.values.size(); ++i) nums.push_back({in.values[i], i});
    return nums;
}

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
        for (SearchVariant variant : {SearchVariant::tail2, SearchVariant::tail3}) {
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
int compare_all(Maker& maker, Family family, std::size_t min_n, std::size_t max_n, std::size_t max_combos, int count) {
    const std::vector<Config> all = configs();
    int matched = 0, failures = 0;
    for (int i = 0; i < count && failures < 10; ++i) {
        const Instance in = maker.make(family, min_n, max_n, max_combos);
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
    Maker maker(0x9e11'2026ULL);
    constexpr int kCount = 2500;
    const int matched = compare_all(maker, Family::mixed, 1, 22, 6, kCount);
    EXPECT_GT(matched, kCount / 5);
    EXPECT_LT(matched, kCount * 4 / 5);
}

// Rows long enough for the unrolled vector probes and the 16-lane steps.
TEST(Pruning, LongerListsMatchReference) {
    Maker maker(0x70ad'5eedULL);
    compare_all(maker, Family::mixed, 30, 70, 4, 120);
    const int matched = compare_all(maker, Family::cents, 30, 60, 5, 60);
    EXPECT_GT(matched, 10);
}

// Folds near 1e16 round by units while the tails' keys are fine: the slack
// is what keeps a rounded fold's tail in range.
TEST(Pruning, LargeMagnitudesMatchReference) {
    Maker maker(0x1e16'5eedULL);
    const int matched = compare_all(maker, Family::near_1e16, 4, 24, 5, 400);
    EXPECT_GT(matched, 100);
    EXPECT_GT(compare_all(maker, Family::rounding, 4, 24, 5, 200), 50);
}

// Counts the instances of a family on which `choice` differs from the reference.
int differences(Family family, const PlanChoice& choice, int count) {
    Maker maker(0xbad'0a4a'61fULL);
    int differ = 0;
    for (int i = 0; i < count; ++i) {
        const Instance in = maker.make(family, 4, 24, 5);
        if (!reference::same_result(planned_find_match(in, choice), reference(in))) ++differ;
    }
    return differ;
}

TEST(Pruning, BoundMarginMatters) {
    // ((1e16 + 2) + 1) + 3 rounds up twice to 1e16 + 8, while the largest
    // sum in the table, ((1e16 + 2) + 3) + 1, is 1e16 + 4: without the error
    // term the root test refuses the only match (the crude test first).
    const Instance in{{1e16 + 2, 1.0, 3.0}, 1e16 + 8, 3};
    EXPECT_TRUE(reference::same_result(planned_find_match(in, plan(SearchVariant::bounds)), reference(in)));
    EXPECT_FALSE(planned_find_match(in, plan(SearchVariant::bounds, 0.0)).matched());
    EXPECT_GT(differences(Family::rounding, plan(SearchVariant::bounds, 0.0), 400), 0);
}

TEST(Pruning, TailSlackMarginMatters) {
    for (const SearchVariant variant : {SearchVariant::tail2, SearchVariant::tail3}) {
        EXPECT_EQ(differences(Family::near_1e16, plan(variant), 400), 0) << variant_name(variant);
        EXPECT_GT(differences(Family::near_1e16, plan(variant, BoundTables::kDefaultMargin, 0.0), 400), 0)
            << variant_name(variant);
    }
}

void count_size(void* context, std::uint64_t) { ++*static_cast<int*>(context); }

TEST(Pruning, SkippedSizesKeepTheirTraceLinesAndOverflowFallsBack) {
    // Out of reach for every size: each size is skipped, and announced.
    const Instance far{{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 100.0, 6};
    for (SearchVariant variant : kAllSearchVariants) {
        if (!variant_supported(variant)) continue;
        int sizes = 0;
        EXPECT_FALSE(planned_find_match(far, plan_for(variant), {&count_size, nullptr, &sizes}).matched());
        EXPECT_EQ(sizes, 6) << variant_name(variant);
    }
    // Sums that could overflow: no tables, no index, the same answers.
    for (const double target : {6.0, 2.0}) {  // 1 + 2 + 3, and DBL_MAX - DBL_MAX + 2
        const Instance huge{{DBL_MAX, 1.0, -DBL_MAX, 2.0, 3.0}, target, 3};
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
    Maker maker(0xca9);
    Instance in = maker.make(Family::cents, 60, 60, 1);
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

// Random reals give millions of distinct triple sums: the triple bitmap is
// too dense to filter, the index refuses it, and the pair index serves.
TEST(Pruning, DenseTripleBitmapFallsBackToPairs) {
    std::mt19937_64 rng(0xde45e);
    std::vector<double> values(300);
    for (double& x : values) x = std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
    const double target = values[250] + values[260] + values[270] + values[280] + 1e-3;  // near, not on, a sum
    const MatchWindow window = make_match_window(target);
    TailIndex pairs, triples;
    ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2}));
    EXPECT_FALSE(triples.build(values, window, {.tail_slots = 3, .pairs = &pairs}));
    const Instance in{values, target, 4};
    EXPECT_TRUE(reference::same_result(planned_find_match(in, plan_for(SearchVariant::tail3)),
                                       planned_find_match(in, plan_for(SearchVariant::tail2))));
}

// The completion interface on its own: the smallest passing tail at or
// after first_free, for many partial sums, against trying every tail.
TEST(TailIndex, FirstMatchesEveryTail) {
    std::mt19937_64 rng(0x7a11);
    std::vector<double> values(40);
    for (double& x : values) x = static_cast<double>(static_cast<int>(rng() % 21) - 10) / 4.0;
    values[7] = kNaN;
    values[19] = -kInf;
    for (const std::size_t b : {std::size_t{2}, std::size_t{3}}) {
        for (int trial = 0; trial < 150; ++trial) {
            const double target =
                static_cast<double>(static_cast<int>(rng() % 41) - 20) / 4.0 + (trial % 3 == 0 ? 5e-7 : 0.0);
            const MatchWindow window = make_match_window(target);
            TailIndex pairs, index;
            ASSERT_TRUE(pairs.build(values, window, {.tail_slots = 2}));
            ASSERT_TRUE(index.build(values, window, {.tail_slots = b, .pairs = &pairs}));
            const double s = static_cast<double>(static_cast<int>(rng() % 21) - 10) / 4.0;
            const std::size_t f = rng() % 40;
            std::size_t got[3] = {}, want[3] = {};
            bool found_want = false;
            for (std::size_t i = f; i < 40 && !found_want; ++i) {
                for (std::size_t j = i + 1; j < 40 && !found_want; ++j) {
                    if (b == 2) {
                        found_want = window.passes((s + values[i]) + values[j]);
                        want[0] = i, want[1] = j;
                        continue;
                    }
                    for (std::size_t l = j + 1; l < 40 && !found_want; ++l) {
                        found_want = window.passes(((s + values[i]) + values[j]) + values[l]);
                        want[0] = i, want[1] = j, want[2] = l;
                    }
                }
            }
            ASSERT_EQ(index.first(s, f, got), found_want) << "b=" << b << " s=" << s << " f=" << f;
            if (found_want) {
                EXPECT_TRUE(std::equal(got, got + b, want)) << "b=" << b << " s=" << s << " f=" << f;
            }
        }
    }
}

}  // namespace
}  // namespace corvant
