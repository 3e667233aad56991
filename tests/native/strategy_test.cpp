// The prefix walk and the ways a strategy plugs into the planner: the walk
// alone (descending to whole combinations), checks and size searches that
// are exact, and ones that break exactness, which the comparison with the
// plain enumeration must catch; and the ledger's closed forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "instance_maker.hpp"
#include "reference/plain_search.hpp"
#include "search/cost_ledger.hpp"
#include "search/match_window.hpp"
#include "search/planner.hpp"
#include "search/prefix_walk.hpp"
#include "search/search_variant.hpp"

namespace corvant {
namespace {

using testing::Instance;
using testing::InstanceMaker;
using testing::Values;

// Small lists of halves with ties and near-misses (and, in some, a few
// special values), so that both outcomes are common.
Instance small_instance(InstanceMaker& maker, std::size_t n) {
    return maker.make({.min_n = n, .max_n = n, .styles = {Values::halves}, .special_percents = {0, 0, 10}});
}

// A strategy that never completes and never skips: the walk goes down to
// whole combinations and tests each itself.
struct DescendEverywhere {
    Step at(const Prefix&) const noexcept { return Step::descend(); }
    Attempt complete(const Step&, const Prefix&, std::size_t*) { return {}; }  // never asked
};

TEST(PrefixWalk, DescendingToWholeCombinationsIsThePlainOrder) {
    InstanceMaker maker(41);
    for (int round = 0; round < 2100; ++round) {
        // The last rounds: sizes deeper than the levels the walk keeps on the stack.
        const bool deep = round >= 2000;
        const Instance in = small_instance(maker, deep ? 19 : static_cast<std::size_t>(1 + round % 11));
        std::vector<double> v = in.values;
        const std::size_t n = v.size();
        v.resize(n + kValuePadding, testing::kNaN);
        const MatchWindow window = make_match_window(in.target);
        if (!window.any) continue;  // a non-finite target never reaches the walk: the planner refuses every size
        for (std::size_t k = deep ? 16 : 1; k <= n; ++k) {
            const auto expected = reference::first_positions(in.values, k, in.target);
            std::vector<std::size_t> got(k);
            DescendEverywhere strategy;
            ASSERT_EQ(walk_size(v.data(), n, k, window, strategy, got.data()), expected.has_value());
            if (expected) {
                ASSERT_EQ(got, *expected);
            }
        }
    }
}

// A pruning check plugged into the planner. `exact` checks prove emptiness
// by brute force; broken ones also claim emptiness where a pass exists.
class TestCheck final : public PrefixCheck, public SizeCheck {
public:
    enum class Kind { exact, skips_a_passing_subtree, skips_a_passing_size };
    TestCheck(Kind kind, const std::vector<double>& v, double target) : kind_(kind), v_(v), target_(target) {}

    std::size_t heads_without_pass(const Prefix& prefix, std::size_t n) const noexcept override {
        return nothing_passes(prefix) ? n : prefix.cursor;
    }
    bool nothing_passes(const Prefix& prefix) const noexcept {
        const bool empty =
            !reference::first_positions(v_, prefix.slots_left, target_, {prefix.partial_sum, prefix.cursor});
        if (empty) ++proved_;
        // The broken check also drops subtrees of two slots that do hold a pass.
        if (kind_ == Kind::skips_a_passing_subtree && prefix.slots_left == 2) return true;
        return empty;
    }
    bool size_has_nothing(std::size_t k) noexcept override {
        const bool empty = !reference::first_positions(v_, k, target_);
        return kind_ == Kind::skips_a_passing_size ? true : empty;
    }
    std::uint64_t proved() const { return proved_; }

private:
    Kind kind_;
    const std::vector<double>& v_;
    double target_;
    mutable std::uint64_t proved_ = 0;
};

// A search of whole sizes plugged into the planner in place of the walk:
// the plain enumeration, or (broken) one that answers with the last passing
// combination of the size instead of the first.
class TestSizeSearch final : public SizeSearch {
public:
    TestSizeSearch(bool exact, const std::vector<double>& v, double target) : exact_(exact), v_(v), target_(target) {}

    bool takes(std::size_t k) const noexcept override { return k >= 2; }
    SizeAttempt first(std::size_t k, std::size_t* positions) override {
        ++searched_;
        std::optional<std::vector<std::size_t>> found = reference::first_positions(v_, k, target_);
        if (!exact_ && found) {
            // The last: the first passing choice among the mirrored positions, mirrored back.
            const std::size_t n = v_.size();
            const auto mirrored =
                reference::first_positions(n, k, target_, [&](std::size_t i) { return v_[n - 1 - i]; });
            if (mirrored) {
                for (std::size_t i = 0; i < k; ++i) (*found)[i] = n - 1 - (*mirrored)[k - 1 - i];
            }
        }
        if (!found) return {false, 1};
        for (std::size_t i = 0; i < k; ++i) positions[i] = (*found)[i];
        return {true, 1};
    }
    std::uint64_t searched() const { return searched_; }

private:
    bool exact_;
    const std::vector<double>& v_;
    double target_;
    std::uint64_t searched_ = 0;
};

enum class Plug { exact_check, check_skips_subtree, check_skips_size, exact_size_search, size_search_answers_last };

// Runs every variant with the plug-in on random instances; returns how many
// (instance, size, variant) answers differed from the plain enumeration, and
// counts the subtrees a check proved empty or the sizes a search took.
int differences_with(Plug plug, std::uint64_t& used) {
    InstanceMaker maker(static_cast<std::uint64_t>(plug) + 7);
    int differences = 0;
    for (int round = 0; round < 300; ++round) {
        const Instance in = small_instance(maker, static_cast<std::size_t>(2 + round % 9));
        const std::vector<double>& v = in.values;
        for (std::size_t k = 1; k <= std::min<std::size_t>(v.size(), 4); ++k) {
            const auto expected = reference::first_positions(v, k, in.target);
            for (SearchVariant variant : kAllSearchVariants) {
                if (!variant_supported(variant)) continue;
                const auto kind = plug == Plug::exact_check           ? TestCheck::Kind::exact
                                  : plug == Plug::check_skips_subtree ? TestCheck::Kind::skips_a_passing_subtree
                                                                      : TestCheck::Kind::skips_a_passing_size;
                TestCheck check(kind, v, in.target);
                TestSizeSearch search(plug == Plug::exact_size_search, v, in.target);
                const bool searches = plug == Plug::exact_size_search || plug == Plug::size_search_answers_last;
                const ExtraStrategies extras =
                    searches ? ExtraStrategies{nullptr, nullptr, &search} : ExtraStrategies{&check, &check, nullptr};
                std::vector<std::size_t> got(k);
                const bool found = scan_size_with(variant, v, k, in.target, got.data(), extras);
                if (found != expected.has_value() || (found && got != *expected)) ++differences;
                used += searches ? search.searched() : check.proved();
            }
        }
    }
    return differences;
}

TEST(PrefixChecks, AnExactCheckSkipsWorkAndKeepsEveryAnswer) {
    std::uint64_t proved = 0;
    EXPECT_EQ(differences_with(Plug::exact_check, proved), 0);
    EXPECT_GT(proved, 0u);  // it did skip subtrees
}

TEST(PrefixChecks, ACheckThatSkipsAPassingSubtreeIsCaught) {
    std::uint64_t proved = 0;
    EXPECT_GT(differences_with(Plug::check_skips_subtree, proved), 0);
}

TEST(PrefixChecks, ACheckThatSkipsAPassingSizeIsCaught) {
    std::uint64_t proved = 0;
    EXPECT_GT(differences_with(Plug::check_skips_size, proved), 0);
}

TEST(SizeSearches, AnExactSizeSearchReplacesTheWalkAndKeepsEveryAnswer) {
    std::uint64_t searched = 0;
    EXPECT_EQ(differences_with(Plug::exact_size_search, searched), 0);
    EXPECT_GT(searched, 0u);  // it did take sizes
}

TEST(SizeSearches, ASizeSearchThatAnswersOutOfOrderIsCaught) {
    std::uint64_t searched = 0;
    EXPECT_GT(differences_with(Plug::size_search_answers_last, searched), 0);
}

// The ledger's closed forms against the sums they stand for.
TEST(CostLedger, ClosedFormsEqualTheirSums) {
    for (const std::uint64_t n : {3u, 10u, 40u, 41u, 100u, 300u}) {
        for (std::uint64_t from = 0; from + 1 < n; from += 3) {
            for (std::uint64_t to = from; to + 1 < n; to += 5) {
                std::uint64_t pairs = 0, rows_of_two = 0, rows_of_three = 0, lanes = 0;
                for (std::uint64_t q = from; q < to; ++q) {
                    const std::uint64_t m = n - 1 - q;
                    pairs += m;
                    rows_of_two += m;
                    rows_of_three += std::min(m * (m - 1) / 2, m * tuning::kProbeTimeWork);
                    lanes += m * tuning::kTailLaneWork;
                }
                ASSERT_EQ(pairs_tried(n, from, to), pairs) << n << " " << from << " " << to;
                ASSERT_EQ(replaced_work(n, 2, from, to), rows_of_two) << n << " " << from << " " << to;
                ASSERT_EQ(replaced_work(n, 3, from, to), rows_of_three) << n << " " << from << " " << to;
                ASSERT_EQ(replaced_work(n, 4, from, to), lanes) << n << " " << from << " " << to;
            }
        }
        ASSERT_EQ(choose(n, 3), n * (n - 1) * (n - 2) / 6);
    }
}

}  // namespace
}  // namespace corvant
