// The lattice test against the plain enumeration: the steps it finds, what
// it rules out on ledger-like data, randomized lattice-shaped inputs (every
// "nothing" it says checked by brute force, every variant run on them, the
// lattice variant forcing it on every size and prefix), and proof that its
// error margin matters in the search that plans with it.
#include "search/lattice_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference/plain_search.hpp"
#include "search/plan_choice.hpp"
#include "search/prefix_walk.hpp"
#include "search/search_variant.hpp"

namespace corvant {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double fold(const std::vector<double>& v, const std::vector<std::size_t>& positions, double start = 0.0) {
    double sum = start;
    for (std::size_t p : positions) sum += v[p];
    return sum;
}

// ---- The step found -------------------------------------------------------

struct StepCase {
    std::string name;
    std::vector<double> values;
    bool on;
    int decimals;
    double step;
    std::size_t off;
    double target = 1000.005;
};

std::vector<StepCase> step_cases() {
    std::vector<double> cents, euros, fives, mills, reals;
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> amount(100, 500000);
    for (int i = 0; i < 200; ++i) {
        cents.push_back(amount(rng) / 100.0);
        euros.push_back(static_cast<double>(amount(rng) / 100));
        fives.push_back(static_cast<double>(amount(rng) / 5 * 5) / 100.0);
        mills.push_back(amount(rng) / 1000.0);
        reals.push_back(std::uniform_real_distribution<double>(1.0, 5000.0)(rng));
    }
    for (int i = 0; i < 5; ++i) euros[static_cast<std::size_t>(i * 37)] += 0.37;  // a few cent amounts
    // Every amount with a random part of a cent: whole units, halves,
    // quarters and tenths lie near their steps, cents do not.
    std::vector<double> units_near, halves_near, quarters_near, tenths_near, cents_near, units_typed;
    std::uniform_real_distribution<double> part(0.0, 0.01);
    std::uniform_int_distribution<int> part_typed(1, 999);
    for (int i = 0; i < 200; ++i) {
        units_near.push_back(static_cast<double>(amount(rng) / 100) + part(rng));
        units_typed.push_back(static_cast<double>(amount(rng) / 100) + part_typed(rng) / 100000.0);
        halves_near.push_back(static_cast<double>(amount(rng) / 50) / 2 + part(rng));
        quarters_near.push_back(static_cast<double>(amount(rng) / 25) / 4 + part(rng));
        tenths_near.push_back(static_cast<double>(amount(rng) / 10) / 10 + part(rng));
        cents_near.push_back(amount(rng) / 100.0 + part(rng));
    }
    std::vector<double> specials = cents;
    specials[3] = kNaN;
    specials[9] = -kInf;
    specials[11] = -0.0;
    std::vector<double> huge = cents;
    huge[7] = 1e15;  // scaled sums would leave the bounds' range
    std::vector<double> computed = {0.1 + 0.2, 1.1 * 3, 19.99, 4.2 - 0.1};
    // Converted at a rate and not rounded: on a step of their own, 1.0837
    // cents, but for the few cent amounts among them.
    std::vector<double> converted;
    for (const double c : cents) converted.push_back(c * 1.0837);
    std::vector<double> converted_few_cents = converted;
    for (int i = 0; i < 3; ++i)
        converted_few_cents[static_cast<std::size_t>(40 + i * 50)] = cents[static_cast<std::size_t>(i)];
    return {{"cents", cents, true, 2, 0.01, 0},
            {"whole units, five cent amounts", euros, true, 0, 1.0, 5},
            {"multiples of five cents", fives, true, 2, 0.05, 0},
            {"mills", mills, true, 3, 0.001, 0},
            {"non-finite values and -0.0 among cents", specials, true, 2, 0.01, 0},
            {"sums computed in doubles", computed, true, 2, 0.01, 0},
            {"cents converted at 1.0837", converted, true, -1, 0.010837, 0},
            {"converted cents and three cent amounts", converted_few_cents, true, -1, 0.010837, 3},
            {"whole units, each with a part of a cent", units_near, true, 0, 1.0, 0},
            {"halves, each with a part of a cent", halves_near, true, 0, 0.5, 0},
            {"quarters, each with a part of a cent", quarters_near, true, 0, 0.25, 0},
            // Parts of up to a tenth of the step, all above it: six of them
            // spread over 0.6 of it.
            {"tenths, each with a part of a cent", tenths_near, true, 1, 0.1, 0},
            // Five decimals hold them, but a target of fewer lies on every
            // sum's points there: the whole units they lie near are taken.
            {"whole units, parts of a cent typed to five decimals", units_typed, true, 0, 1.0, 0},
            {"the same, the target between the points of 10^-5", units_typed, true, 5, 0.00001, 0, 1000.000005},
            {"cents, each with a part of a cent", cents_near, false, 0, 0.0, 0},
            {"reals on no decimal step", reals, false, 0, 0.0, 0},
            {"one value of 1e15", huge, false, 0, 0.0, 0}};
}

TEST(LatticeCheck, FindsTheCoarsestStepTheValuesShare) {
    for (const StepCase& c : step_cases()) {
        SCOPED_TRACE(c.name);
        LatticeCheck check;
        ASSERT_EQ(check.build(c.values, 6, c.target), c.on);
        if (!c.on) {
            for (std::size_t k = 1; k <= 6; ++k) EXPECT_FALSE(check.size_has_nothing(k));
            continue;
        }
        EXPECT_EQ(check.decimals(), c.decimals);
        EXPECT_NEAR(check.step(), c.step, c.step * 1e-9);
        EXPECT_EQ(check.off_lattice(), c.off);
    }
}

// The guess that decides when the check is built: from a sample, whether the
// target lies off the values' lattice.
TEST(LatticeCheck, GuessesFromASampleWhetherTheTargetLiesOffTheLattice) {
    const std::vector<double> cents = {12.34, 5.10, 999.99, 0.01, 4500.00};
    const std::vector<double> units = {12.0, 5.0, 999.0, 4500.0};
    const std::vector<double> reals = {12.3456789, 0.1 / 3};
    EXPECT_TRUE(LatticeCheck::target_looks_off(cents, 100.005));
    EXPECT_FALSE(LatticeCheck::target_looks_off(cents, 100.01));
    EXPECT_FALSE(LatticeCheck::target_looks_off(cents, 100.01 + 1.5e-6));  // within the guess's slack
    EXPECT_TRUE(LatticeCheck::target_looks_off(units, 100.5));
    EXPECT_FALSE(LatticeCheck::target_looks_off(units, 100.0));
    EXPECT_FALSE(LatticeCheck::target_looks_off(reals, 100.005));
    const std::vector<double> units_near = {12.0041234567, 5.0091234567, 999.0011234567, 4500.0071234567};
    EXPECT_TRUE(LatticeCheck::target_looks_off(units_near, 100.5));
    EXPECT_FALSE(LatticeCheck::target_looks_off(units_near, 100.02));  // within eight offsets
    const std::vector<double> units_typed = {12.00412, 5.00912, 999.00112, 4500.00712};
    EXPECT_TRUE(LatticeCheck::target_looks_off(units_typed, 100.5));  // on 10^-5, far from the units
    EXPECT_TRUE(LatticeCheck::target_looks_off(units_typed, 100.000005));
    EXPECT_FALSE(LatticeCheck::target_looks_off(units_typed, 100.02));
    EXPECT_FALSE(LatticeCheck::target_looks_off(cents, kNaN));
    EXPECT_FALSE(LatticeCheck::target_looks_off({}, 100.005));
}

// ---- What it rules out ----------------------------------------------------

TEST(LatticeCheck, ATargetBetweenTheStepsRulesOutEverySize) {
    // Signed cents, and cents converted at a rate and not rounded (a step of
    // 1.0837 cents that no decimal step holds).
    for (const double rate : {1.0, 1.0837}) {
        SCOPED_TRACE(rate);
        std::vector<double> v;
        std::mt19937_64 rng(11);
        for (int i = 0; i < 2000; ++i) {
            v.push_back(std::uniform_int_distribution<int>(-500000, 500000)(rng) / 100.0 * rate);
        }
        const double step = 0.01 * rate, on = 1234567 * step;
        LatticeCheck check;
        ASSERT_TRUE(check.build(v, 6, on + step / 2));
        EXPECT_EQ(check.decimals(), rate == 1.0 ? 2 : -1);
        for (std::size_t k = 1; k <= 6; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
        EXPECT_FALSE(check.prunes_prefixes());
        // On the lattice, or within the tolerance of it: nothing is ruled out.
        for (const double target : {on, on + 9e-7, on - 9e-7}) {
            ASSERT_TRUE(check.build(v, 6, target));
            for (std::size_t k = 1; k <= 6; ++k) EXPECT_FALSE(check.size_has_nothing(k)) << target << " " << k;
        }
    }
}

// Six items carrying 0.5/6 cent each, late in the order: only all six reach
// the half cent. Sizes 1 to 5 are ruled out, and at size 6 every prefix that
// holds an item on the lattice is refused.
TEST(LatticeCheck, AFewValuesOffTheLatticeAreFollowedByTheirResidues) {
    std::vector<double> v;
    std::mt19937_64 rng(12);
    for (int i = 0; i < 300; ++i) v.push_back(std::uniform_int_distribution<int>(100, 500000)(rng) / 100.0);
    std::vector<std::size_t> planted;
    for (std::size_t i = 300 - 11; i < 300; i += 2) {
        v[i] += 0.005 / 6;
        planted.push_back(i);
    }
    const double target = fold(v, planted);
    LatticeCheck check;
    ASSERT_TRUE(check.build(v, 6, target));
    EXPECT_EQ(check.off_lattice(), 6u);
    EXPECT_TRUE(check.prunes_prefixes());
    for (std::size_t k = 1; k <= 5; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
    EXPECT_FALSE(check.size_has_nothing(6));
    EXPECT_TRUE(check.nothing_passes(Prefix{5, v[0], 1}));                         // an on value first
    EXPECT_FALSE(check.nothing_passes(Prefix{5, v[planted[0]], planted[0] + 1}));  // the first planted one
    EXPECT_TRUE(check.nothing_passes(Prefix{6, 0.0, planted[1]}));                 // past a planted one
    // Only the six may fill the slots left: a prefix goes on to the next of them.
    EXPECT_EQ(check.heads_without_pass(Prefix{6, 0.0, 0}, v.size()), planted[0]);
    EXPECT_EQ(check.heads_without_pass(Prefix{5, v[planted[0]], planted[0] + 1}, v.size()), planted[1]);
    EXPECT_EQ(check.heads_without_pass(Prefix{5, v[0], 1}, v.size()), v.size());
    for (const SearchVariant variant : {SearchVariant::lattice, SearchVariant::automatic}) {
        std::vector<std::size_t> got(6);
        ASSERT_TRUE(scan_size_with(variant, v, 6, target, got.data())) << variant_name(variant);
        EXPECT_EQ(got, planted) << variant_name(variant);
    }
}

// Multiples of 100 and 24 cent amounts: on whole units those are off, and
// their residues reach any target, while cents hold every value, so a
// target half a cent off is out of reach there. With three more carrying a
// part of a cent, cents leave only those three off, and only they reach a
// target their sum. A target on cents keeps whole units (cents rule out
// nothing).
TEST(LatticeCheck, AFinerStepIsTakenWhereItRulesOutMore) {
    std::mt19937_64 rng(14);
    std::uniform_int_distribution<int> amount(100, 500000);
    std::vector<double> v;
    for (int i = 0; i < 200; ++i) v.push_back(100.0 * (1 + amount(rng) % 50));
    for (int i = 0; i < 24; ++i) v[static_cast<std::size_t>(3 + i * 7)] = amount(rng) / 100.0;
    LatticeCheck check;
    ASSERT_TRUE(check.build(v, 6, 1000.005));
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
    ASSERT_TRUE(check.build(v, 6, 1234.56));
    EXPECT_EQ(check.decimals(), 0);
    EXPECT_EQ(check.off_lattice(), 24u);

    const std::vector<std::size_t> planted = {190, 194, 198};
    for (const std::size_t i : planted) v[i] += 0.005 / 3;
    const double target = fold(v, planted);
    ASSERT_TRUE(check.build(v, 6, target));
    EXPECT_EQ(check.decimals(), 2);
    EXPECT_EQ(check.off_lattice(), 3u);
    EXPECT_TRUE(check.size_has_nothing(1));
    EXPECT_TRUE(check.size_has_nothing(2));
    EXPECT_FALSE(check.size_has_nothing(3));
    for (const SearchVariant variant : {SearchVariant::lattice, SearchVariant::automatic}) {
        std::vector<std::size_t> got(3);
        ASSERT_TRUE(scan_size_with(variant, v, 3, target, got.data())) << variant_name(variant);
        EXPECT_EQ(got, planted) << variant_name(variant);
    }
}

// Whole units with a few cent amounts: a payment with cents needs them.
TEST(LatticeCheck, ResiduesOfACoarserStepRuleOutSizes) {
    std::vector<double> v;
    for (int i = 0; i < 100; ++i) v.push_back(static_cast<double>(10 + (i * 7919) % 990));
    v[20] += 0.25;
    v[50] += 0.5;
    LatticeCheck check;
    ASSERT_TRUE(check.build(v, 4, 1000.75));
    EXPECT_EQ(check.decimals(), 0);
    EXPECT_TRUE(check.size_has_nothing(1));
    EXPECT_FALSE(check.size_has_nothing(2));                   // 0.25 + 0.5
    EXPECT_TRUE(check.nothing_passes(Prefix{1, v[0], 1}));     // one slot cannot hold 0.75
    EXPECT_FALSE(check.nothing_passes(Prefix{2, v[20], 40}));  // 0.25, and 0.5 to come
    EXPECT_TRUE(check.nothing_passes(Prefix{2, v[20], 51}));   // 0.25, and no 0.5 left
    ASSERT_TRUE(check.build(v, 4, 1000.1));
    for (std::size_t k = 1; k <= 4; ++k) EXPECT_TRUE(check.size_has_nothing(k));
}

// Whole units, each with a part of a cent (up to 0.01): a sum of k of them
// lies within k cents above a whole unit, so a target half a unit off is
// out of reach at every size, and a prefix whose parts already pass the
// target's is refused. The offsets are what the windows stand on: dropped
// (the test hook), a size that passes is ruled out.
TEST(LatticeCheck, ValuesNearAStepReachOnlyNearItsPoints) {
    std::vector<double> v;
    std::mt19937_64 rng(13);
    for (int i = 0; i < 400; ++i) {
        v.push_back(static_cast<double>(std::uniform_int_distribution<int>(1, 5000)(rng)) +
                    std::uniform_real_distribution<double>(0.0, 0.01)(rng));
    }
    LatticeCheck check;
    ASSERT_TRUE(check.build(v, 6, 12345.5));
    EXPECT_EQ(check.decimals(), 0);
    EXPECT_EQ(check.off_lattice(), 0u);
    EXPECT_TRUE(check.prunes_prefixes());
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
    // Every part above its unit: no sum lies below its unit, so a target a
    // tenth of a cent below one is out of reach too.
    ASSERT_TRUE(check.build(v, 6, 12345.0 - 0.001));
    for (std::size_t k = 1; k <= 6; ++k) EXPECT_TRUE(check.size_has_nothing(k)) << k;
    const std::vector<std::size_t> chosen = {3, 50, 77, 310};
    const double target = fold(v, chosen);
    ASSERT_TRUE(check.build(v, 6, target));
    EXPECT_FALSE(check.size_has_nothing(4));
    // Parts of 3 x 0.02 and more already: one slot left cannot bring them back.
    const double low_parts = std::floor(target) + 0.0001;
    ASSERT_TRUE(check.build(v, 6, low_parts));
    double heavy = 0.0;
    std::size_t taken = 0, cursor = 0;
    for (; cursor < v.size() && taken < 3; ++cursor) {
        if (v[cursor] - std::floor(v[cursor]) > 0.005) {
            heavy += v[cursor];
            ++taken;
        }
    }
    ASSERT_EQ(taken, 3u);
    EXPECT_TRUE(check.nothing_passes(Prefix{1, heavy, cursor}));
    // The offsets dropped: the size whose combination passes is ruled out.
    ASSERT_TRUE(reference::first_positions(v, 4, target).has_value());
    LatticeCheck broken;
    ASSERT_TRUE(broken.build(v, 6, target, LatticeCheck::kDefaultMargin, 0.0));
    EXPECT_TRUE(broken.size_has_nothing(4));
    for (const SearchVariant variant : {SearchVariant::lattice, SearchVariant::automatic}) {
        std::vector<std::size_t> got(4);
        ASSERT_TRUE(scan_size_with(variant, v, 4, target, got.data())) << variant_name(variant);
        EXPECT_EQ(got, *reference::first_positions(v, 4, target)) << variant_name(variant);
    }
}

// The planner glances at the target once some work is done, mid-walk: a
// target off the lattice gets the test built then, which rules out the
// size being walked (the walk is ended and the size asked again) or, with
// the planted items, refuses prefixes; a target on it does not.
TEST(LatticeCheck, ThePlannerBuildsItDuringAWalkAndKeepsTheAnswers) {
    std::vector<double> v;
    std::mt19937_64 rng(13);
    for (int i = 0; i < 120; ++i) v.push_back(std::uniform_int_distribution<int>(100, 500000)(rng) / 100.0);
    std::vector<double> planted = v;
    std::vector<std::size_t> late;
    for (std::size_t i = 120 - 7; i < 120; i += 2) {
        planted[i] += 0.005 / 4;
        late.push_back(i);
    }
    const double natural = fold(v, {3, 50, 77, 118});
    const struct {
        const char* name;
        const std::vector<double>& values;
        double target;
    } cases[] = {{"no match half a cent off", v, 12345.675},
                 {"planted late", planted, fold(planted, late)},
                 {"on the lattice", v, natural}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NumEntry> nums;
        for (std::size_t i = 0; i < c.values.size(); ++i) nums.push_back({c.values[i], i});
        const MatchResult want = reference::find_match(nums, c.target, 4);
        EXPECT_TRUE(reference::same_result(find_match(nums, c.target, 4), want));
        EXPECT_TRUE(reference::same_result(find_match_with(SearchVariant::lattice, nums, c.target, 4), want));
    }
}

// ---- Randomized comparison -------------------------------------------------

enum class Family {
    cents,
    mills,
    units_with_cents,
    cents_with_few_off,
    fives,
    large,
    signed_cents,
    cents_at_a_rate,
    units_near,
    quarters_near,
    tenths_above,
    hundreds_with_cents
};

struct Instance {
    std::vector<double> values;
    double target = 0.0;
    std::size_t combos = 0;
};

class Maker {
public:
    explicit Maker(std::uint64_t seed) : rng_(seed) {}

    Instance make(Family family) {
        Instance in;
        rate_ = 1.0 + static_cast<double>(1 + below(1000)) / 2000.0;  // cents_at_a_rate: 1.0005 to 1.5
        part_ = static_cast<double>(1 + below(1000)) / 100000.0;      // the near families: up to 0.01
        const std::size_t n = 1 + below(18);
        for (std::size_t i = 0; i < n; ++i) in.values.push_back(value(family));
        // A few values off the step, or not finite, or -0.0.
        const std::size_t extra = below(4) == 0 ? below(3) : 0;
        for (std::size_t i = 0; i < extra; ++i) {
            double& v = in.values[below(n)];
            switch (below(5)) {
                case 0: v = kNaN; break;
                case 1: v = below(2) ? kInf : -kInf; break;
                case 2: v = -0.0; break;
                case 3: v += 0.005 / static_cast<double>(1 + below(6)); break;
                default: v += std::uniform_real_distribution<double>(-1.0, 1.0)(rng_); break;
            }
        }
        in.combos = 1 + below(std::min<std::size_t>(n, 5));
        in.target = target(in.values, in.combos, family);
        return in;
    }

private:
    std::uint64_t below(std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng_);
    }
    double cents() { return static_cast<double>(100 + below(499901)) / 100.0; }

    double value(Family family) {
        switch (family) {
            case Family::cents: return cents();
            case Family::mills: return static_cast<double>(below(2000001)) / 1000.0 - 1000.0;
            case Family::units_with_cents:
                return static_cast<double>(below(5000)) +
                       (below(8) == 0 ? static_cast<double>(below(100)) / 100.0 : 0.0);
            case Family::cents_with_few_off: return below(10) == 0 ? cents() + 0.005 / 3 : cents();
            // Whole hundreds and now and then a cent amount: whole units
            // leave those off, cents hold them (a target half a cent off).
            case Family::hundreds_with_cents:
                return below(9) == 0 ? cents() : 100.0 * static_cast<double>(1 + below(50));
            case Family::fives: return static_cast<double>(below(100000) * 5) / 100.0;
            case Family::large: {
                // Cents where a fold rounds by about 1e-7 and more: the error
                // terms decide; now and then beyond the bounds' range.
                const double scale = below(6) == 0 ? 1e13 : (below(2) ? 1e9 : 1e10);
                return std::floor(scale * (1.0 + static_cast<double>(below(1000000)) / 1e6)) +
                       static_cast<double>(below(100)) / 100.0;
            }
            case Family::signed_cents: return (below(5) == 0 ? -1.0 : 1.0) * cents();
            case Family::cents_at_a_rate: return cents() * rate_;  // converted, not rounded
            case Family::units_near:
            case Family::quarters_near: {
                // Off a whole unit (a quarter) by up to part_ either way, or
                // by all of it (the offsets of a sum then add up to the
                // window's edge).
                const double offset = below(2) ? part_ : std::uniform_real_distribution<double>(-part_, part_)(rng_);
                return static_cast<double>(below(5000)) * (family == Family::units_near ? 1.0 : 0.25) + offset;
            }
            case Family::tenths_above:  // above a tenth by up to part_, or by all of it
                return static_cast<double>(below(50000)) / 10.0 +
                       (below(2) ? part_ : std::uniform_real_distribution<double>(0.0, part_)(rng_));
        }
        return 0.0;
    }

    double step(Family family) const {
        switch (family) {
            case Family::mills: return 0.001;
            case Family::units_with_cents:
            case Family::units_near: return 1.0;
            case Family::quarters_near: return 0.25;
            case Family::tenths_above: return 0.1;
            case Family::fives: return 0.05;
            case Family::cents_at_a_rate: return 0.01 * rate_;
            default: return 0.01;
        }
    }

    // A subset's fold, moved onto, off or to the edge of the window around
    // the lattice, and a few ulps either way.
    double target(const std::vector<double>& v, std::size_t combos, Family family) {
        std::vector<std::size_t> positions(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) positions[i] = i;
        std::shuffle(positions.begin(), positions.end(), rng_);
        positions.resize(1 + below(combos));
        std::sort(positions.begin(), positions.end());
        double t = fold(v, positions);
        if (!std::isfinite(t)) t = 1234.5;
        switch (below(7)) {
            case 0: break;
            case 1: t += 1e-6; break;
            case 2: t -= 1e-6; break;
            case 3: t += step(family) / 2; break;
            case 4: t += 1e-6 + std::fabs(t) * 0x1p-50; break;  // beyond the tolerance by about a rounding
            case 5: t = std::round(t / step(family)) * step(family) + (below(2) ? 1.5e-6 : -1.5e-6); break;
            default: t += step(family) * static_cast<double>(below(7)); break;
        }
        const int ulps = static_cast<int>(below(9)) - 4;
        for (int i = 0; i < std::abs(ulps); ++i) t = std::nextafter(t, ulps < 0 ? -kInf : kInf);
        return t;
    }

    std::mt19937_64 rng_;
    double rate_ = 1.0, part_ = 0.0;
};

TEST(LatticeCheck, EveryNothingItSaysIsTrueAndEveryVariantKeepsItsAnswers) {
    Maker maker(0x1a77'1ce5ULL);
    const Family families[] = {
        Family::cents,      Family::mills,         Family::units_with_cents, Family::cents_with_few_off,
        Family::fives,      Family::large,         Family::signed_cents,     Family::cents_at_a_rate,
        Family::units_near, Family::quarters_near, Family::tenths_above,     Family::hundreds_with_cents};
    std::mt19937_64 rng(99);
    std::uint64_t sizes_ruled_out = 0, prefixes_refused = 0, heads_skipped = 0, failures = 0;
    for (int round = 0; round < 3000 && failures < 10; ++round) {
        const Instance in = maker.make(families[round % std::size(families)]);
        const std::vector<double>& v = in.values;
        LatticeCheck check;
        check.build(v, in.combos, in.target);
        for (std::size_t k = 1; k <= in.combos; ++k) {
            const auto want = reference::first_positions(v, k, in.target);
            if (check.size_has_nothing(k)) {
                ++sizes_ruled_out;
                if (want) {
                    ++failures;
                    ADD_FAILURE() << "size " << k << " ruled out, but it passes; round " << round;
                }
            }
            // Random prefixes: whatever is refused has no passing completion.
            for (int trial = 0; trial < 4 && k >= 2; ++trial) {
                const std::size_t fixed = 1 + rng() % (k - 1);
                std::vector<std::size_t> p;
                for (std::size_t i = 0; i < v.size() && p.size() < fixed; ++i) {
                    if (rng() % 3 == 0 || v.size() - i <= fixed - p.size()) p.push_back(i);
                }
                const std::size_t cursor = p.back() + 1 + rng() % 2;
                const Prefix prefix{k - fixed, fold(v, p), cursor};
                if (cursor > v.size()) continue;
                // The heads skipped hold no next slot of a passing completion.
                const std::size_t end = check.heads_without_pass(prefix, v.size());
                if (end > cursor && end < v.size()) ++heads_skipped;
                if (end > cursor) {
                    const auto first =
                        reference::first_positions(v, prefix.slots_left, in.target, {prefix.partial_sum, cursor});
                    if (first && first->front() < end) {
                        ++failures;
                        ADD_FAILURE() << "heads up to " << end << " skipped, but one passes; round " << round;
                    }
                }
                if (!check.nothing_passes(prefix)) continue;
                ++prefixes_refused;
                if (reference::first_positions(v, prefix.slots_left, in.target, {prefix.partial_sum, cursor})) {
                    ++failures;
                    ADD_FAILURE() << "prefix refused, but a completion passes; round " << round;
                }
            }
            for (SearchVariant variant : kAllSearchVariants) {
                if (!variant_supported(variant)) continue;
                std::vector<std::size_t> got(k);
                const bool found = scan_size_with(variant, v, k, in.target, got.data());
                if (found != want.has_value() || (found && got != *want)) {
                    ++failures;
                    ADD_FAILURE() << variant_name(variant) << " differs at size " << k << "; round " << round;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
    // The test is not vacuous: the check did rule things out.
    EXPECT_GT(sizes_ruled_out, 1000u);
    EXPECT_GT(prefixes_refused, 100u);
    EXPECT_GT(heads_skipped, 50u) << heads_skipped;
}

// ---- The margin -----------------------------------------------------------

// Two cent amounts near 1e9, whose sum the fold rounds by about 1e-7, and a
// target just beyond the tolerance from their lattice point but within it
// of the rounded fold: without the fold's error term the check rules out a
// size that passes, and the search planned with it misses the match; with
// it, neither.
TEST(LatticeCheck, AZeroMarginIsCaught) {
    std::mt19937_64 rng(3);
    int caught = 0;
    for (int trial = 0; trial < 2000 && caught == 0; ++trial) {
        const double a =
            std::floor(1e9 + static_cast<double>(rng() % 100000000)) + static_cast<double>(rng() % 100) / 100;
        const double b =
            std::floor(1e9 + static_cast<double>(rng() % 100000000)) + static_cast<double>(rng() % 100) / 100;
        const std::vector<double> v = {a, b};
        const double sum = a + b;
        // The lattice point nearest the fold, and the target 1e-6 beyond the
        // fold on the far side from it (less a few ulps, so the pair passes).
        const double lattice = std::round(sum * 100) / 100;
        double target = sum > lattice ? sum + 1e-6 : sum - 1e-6;
        while (!reference::passes(sum, target)) target = std::nextafter(target, sum);
        ASSERT_TRUE(reference::first_positions(v, 2, target).has_value());
        LatticeCheck broken;
        ASSERT_TRUE(broken.build(v, 2, target, 0.0));
        if (!broken.size_has_nothing(2)) continue;
        ++caught;
        const std::vector<NumEntry> nums = {{a, 0}, {b, 1}};
        PlanChoice choice = plan_for(SearchVariant::lattice);
        choice.lattice_margin = 0.0;
        EXPECT_FALSE(find_match_planned(choice, nums, target, 2).matched());  // the wrong answer
        LatticeCheck check;
        ASSERT_TRUE(check.build(v, 2, target));
        EXPECT_FALSE(check.size_has_nothing(2));
        const MatchResult right = find_match_with(SearchVariant::lattice, nums, target, 2);
        ASSERT_TRUE(right.matched());
        EXPECT_EQ(*right.ids, (std::vector<std::uint64_t>{0, 1}));
    }
    EXPECT_EQ(caught, 1);
}

}  // namespace
}  // namespace corvant
