// The prefix walk and the ways a strategy plugs into it: the walk alone
// (descending to whole combinations), a pruning check that is exact, and
// checks that break exactness, which the comparison with the plain
// enumeration must catch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "reference/plain_search.hpp"
#include "search/match_window.hpp"
#include "search/planner.hpp"
#include "search/prefix_walk.hpp"
#include "search/search_variant.hpp"

namespace corvant {
namespace {

// Small lists with many ties and near-misses, so that both outcomes are common.
std::vector<double> random_values(std::mt19937_64& rng, std::size_t n) {
    std::vector<double> v(n);
    for (double& x : v) x = static_cast<double>(std::uniform_int_distribution<int>(-6, 9)(rng)) * 0.5;
    if (n > 3 && rng() % 4 == 0) v[rng() % n] = NAN;
    if (n > 3 && rng() % 4 == 0) v[rng() % n] = 0.1;
    return v;
}

// A strategy that never completes and never skips: the walk goes down to
// whole combinations and tests each itself.
struct DescendEverywhere {
    Step at(const Prefix&) const noexcept { return Step::descend(); }
    Attempt complete(const Step&, const Prefix&, std::size_t*) { return {}; }  // never asked
};

TEST(PrefixWalk, DescendingToWholeCombinationsIsThePlainOrder) {
    std::mt19937_64 rng(41);
    for (int round = 0; round < 2000; ++round) {
        std::vector<double> v = random_values(rng, static_cast<std::size_t>(1 + round % 11));
        const double target =
            static_cast<double>(std::uniform_int_distribution<int>(-8, 20)(rng)) * 0.5 + (round % 5 == 0 ? 0.1 : 0.0);
        const std::size_t n = v.size();
        v.resize(n + kValuePadding, NAN);
        const MatchWindow window = make_match_window(target);
        for (std::size_t k = 1; k <= n; ++k) {
            const auto expected = reference::first_positions(std::span<const double>(v.data(), n), k, target);
            std::vector<std::size_t> got(k);
            DescendEverywhere strategy;
            ASSERT_EQ(walk_size(v.data(), n, k, window, strategy, got.data()), expected.has_value());
            if (expected) {
                ASSERT_EQ(got, *expected);
            }
        }
    }
}

// Whether any completion of the prefix (the next slot at the cursor or
// later) passes, by brute force over the plain enumeration's sums.
bool subtree_has_a_pass(const std::vector<double>& v, const Prefix& prefix, double target) {
    const std::size_t n = v.size();
    const std::size_t r = prefix.slots_left;
    if (prefix.cursor + r > n) return false;
    const std::vector<double> rest(v.begin() + static_cast<std::ptrdiff_t>(prefix.cursor), v.end());
    std::vector<std::size_t> p(r);
    for (std::size_t i = 0; i < r; ++i) p[i] = i;
    for (;;) {
        double sum = prefix.partial_sum;
        for (std::size_t i = 0; i < r; ++i) sum += rest[p[i]];
        if (reference::passes(sum, target)) return true;
        std::size_t j = r;
        while (j > 0 && p[j - 1] == rest.size() - r + (j - 1)) --j;
        if (j == 0) return false;
        ++p[j - 1];
        for (std::size_t i = j; i < r; ++i) p[i] = p[i - 1] + 1;
    }
}

// A pruning check plugged into the planner. `exact` checks prove emptiness
// by brute force; broken ones also claim emptiness where a pass exists.
class TestCheck final : public PrefixCheck, public SizeCheck {
public:
    enum class Kind { exact, skips_a_passing_subtree, skips_a_passing_size };
    TestCheck(Kind kind, const std::vector<double>& v, double target) : kind_(kind), v_(v), target_(target) {}

    bool nothing_passes(const Prefix& prefix) const noexcept override {
        ++asked_;
        const bool empty = !subtree_has_a_pass(v_, prefix, target_);
        if (empty) ++proved_;
        // The broken check also drops subtrees of two slots that do hold a pass.
        if (kind_ == Kind::skips_a_passing_subtree && prefix.slots_left == 2) return true;
        return empty;
    }
    bool size_has_nothing(std::size_t k) noexcept override {
        const bool empty = !subtree_has_a_pass(v_, Prefix{k, 0.0, 0}, target_);
        return kind_ == Kind::skips_a_passing_size ? true : empty;
    }
    std::uint64_t asked() const { return asked_; }
    std::uint64_t proved() const { return proved_; }

private:
    Kind kind_;
    const std::vector<double>& v_;
    double target_;
    mutable std::uint64_t asked_ = 0, proved_ = 0;
};

// Runs every variant with the check on random instances; returns how many
// (instance, size, variant) answers differed from the plain enumeration.
int differences_with(TestCheck::Kind kind, std::uint64_t& proved) {
    std::mt19937_64 rng(kind == TestCheck::Kind::exact ? 7 : 8);
    int differences = 0;
    for (int round = 0; round < 300; ++round) {
        const std::vector<double> v = random_values(rng, static_cast<std::size_t>(2 + round % 9));
        const double target = static_cast<double>(std::uniform_int_distribution<int>(-4, 16)(rng)) * 0.5;
        for (std::size_t k = 1; k <= std::min<std::size_t>(v.size(), 4); ++k) {
            const auto expected = reference::first_positions(v, k, target);
            for (SearchVariant variant : kAllSearchVariants) {
                if (!variant_supported(variant)) continue;
                TestCheck check(kind, v, target);
                std::vector<std::size_t> got(k);
                const bool found = scan_size_with(variant, v, k, target, got.data(), {&check, &check});
                if (found != expected.has_value() || (found && got != *expected)) ++differences;
                proved += check.proved();
            }
        }
    }
    return differences;
}

TEST(PrefixChecks, AnExactCheckSkipsWorkAndKeepsEveryAnswer) {
    std::uint64_t proved = 0;
    EXPECT_EQ(differences_with(TestCheck::Kind::exact, proved), 0);
    EXPECT_GT(proved, 0u);  // it did skip subtrees
}

TEST(PrefixChecks, ACheckThatSkipsAPassingSubtreeIsCaught) {
    std::uint64_t proved = 0;
    EXPECT_GT(differences_with(TestCheck::Kind::skips_a_passing_subtree, proved), 0);
}

TEST(PrefixChecks, ACheckThatSkipsAPassingSizeIsCaught) {
    std::uint64_t proved = 0;
    EXPECT_GT(differences_with(TestCheck::Kind::skips_a_passing_size, proved), 0);
}

}  // namespace
}  // namespace corvant
