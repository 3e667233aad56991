// Every search variant, forced on its own, against a plain enumeration that
// recomputes every sum, on inputs built around the floating-point traps.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "instance_maker.hpp"
#include "reference/plain_search.hpp"
#include "search/bound_tables.hpp"
#include "search/kernels/cpu_features.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/last_slot_index.hpp"
#include "search/match_window.hpp"
#include "search/search_variant.hpp"
#include "search/tile_completions.hpp"
#include "search/tuning.hpp"

namespace corvant {
namespace {

constexpr double kDenorm = std::numeric_limits<double>::denorm_min();

using reference::passes;
using testing::Instance;
using testing::InstanceMaker;
using testing::kInf;
using testing::kNaN;
using testing::Values;

std::vector<SearchVariant> supported_variants() {
    std::vector<SearchVariant> out;
    for (SearchVariant v : kAllSearchVariants) {
        if (variant_supported(v)) out.push_back(v);
    }
    return out;
}

std::string describe(const std::vector<double>& v, double target, std::size_t k) {
    std::string s = "k=" + std::to_string(k) + " target=" + std::to_string(target) + " n=" + std::to_string(v.size());
    if (v.size() <= 16) {
        char buf[40];
        s += " values=";
        for (double x : v) {
            std::snprintf(buf, sizeof buf, "%.17g ", x);
            s += buf;
        }
    }
    return s;
}

// Checks every supported variant on sizes 1..max_k of one instance.
void expect_all_variants_agree(const std::vector<double>& v, double target, std::size_t max_k) {
    for (std::size_t k = 1; k <= max_k && k <= v.size(); ++k) {
        const auto expected = reference::first_positions(v, k, target);
        for (SearchVariant variant : supported_variants()) {
            std::vector<std::size_t> got(k);
            const bool found = scan_size_with(variant, v, k, target, got.data());
            ASSERT_EQ(found, expected.has_value()) << variant_name(variant) << " " << describe(v, target, k);
            if (found) {
                ASSERT_EQ(got, *expected) << variant_name(variant) << " " << describe(v, target, k);
            }
        }
    }
}

TEST(MatchWindowTest, EqualsThePlainTestNearItsEdges) {
    InstanceMaker maker(7);
    std::mt19937_64& rng = maker.rng();
    std::vector<double> targets = {0.0,  -0.0, 1e-6, -1e-6,  5e-7,    2e-6,    -3e-6,    1.0,       2.0,
                                   -2.0, 0.3,  1e16, -1e300, kDenorm, 1.7e308, -1.7e308, 123456.789};
    for (int i = 0; i < 200; ++i) {
        targets.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng),
                                     std::uniform_int_distribution<int>(-40, 60)(rng)));
    }
    for (double t : targets) {
        const MatchWindow w = make_match_window(t);
        ASSERT_TRUE(w.any);
        std::vector<double> probes = {0.0, -0.0, kNaN, -kNaN, kInf, -kInf, kDenorm, -kDenorm, t, w.lo, w.hi};
        for (double edge : {w.lo, w.hi, t - 1e-6, t + 1e-6}) {
            double up = edge, down = edge;
            for (int step = 0; step < 4; ++step) {
                up = std::nextafter(up, kInf);
                down = std::nextafter(down, -kInf);
                probes.push_back(up);
                probes.push_back(down);
            }
        }
        for (double x : probes) {
            ASSERT_EQ(w.passes(x), passes(x, t)) << "t=" << t << " x=" << x;
            if (!w.zero_inside) {
                const bool by_bits = std::bit_cast<std::uint64_t>(x) - w.bits_base <= w.bits_width;
                ASSERT_EQ(by_bits, passes(x, t)) << "bits t=" << t << " x=" << x;
            }
        }
    }
    EXPECT_FALSE(make_match_window(kInf).any);
    EXPECT_FALSE(make_match_window(-kInf).any);
    EXPECT_FALSE(make_match_window(kNaN).any);
}

// Lists drawn from pools that hold the traps: NaN, infinities, signed
// zeros, subnormals, values a few ulps from the tolerance, runs of equal
// values, dense clusters, non-associative mixes; most targets the fold of a
// late subset, nudged.
Instance trap_instance(InstanceMaker& maker, std::size_t n) {
    return maker.make({.min_n = n,
                       .max_n = n,
                       .styles = {Values::halves, Values::traps, Values::tolerance_edges, Values::equal_run,
                                  Values::dense_cluster, Values::mixed_scale},
                       .special_percents = {0, 0, 0},
                       .late_percent = 70});
}

TEST(KernelsTest, SmallInstancesAgreeWithThePlainEnumeration) {
    InstanceMaker maker(11);
    for (int round = 0; round < 3000; ++round) {
        const Instance inst = trap_instance(maker, static_cast<std::size_t>(1 + round % 14));
        expect_all_variants_agree(inst.values, inst.target, 5);
        if (HasFatalFailure()) return;
    }
}

// Range lengths on both sides of the tile and index switching points.
class KernelsAtSwitchingPoints : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KernelsAtSwitchingPoints, AgreeWithThePlainEnumeration) {
    const std::size_t n = GetParam();
    InstanceMaker maker(1000 + n);
    for (int round = 0; round < 6; ++round) {
        const Instance inst = trap_instance(maker, n);
        expect_all_variants_agree(inst.values, inst.target, 3);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, KernelsAtSwitchingPoints,
                         ::testing::Values(tuning::kTailRange - 1, tuning::kTailRange, tuning::kTailRange + 1,
                                           tuning::kTailRange + 9, tuning::kBlockRange + 1, tuning::kBlockRange + 9,
                                           tuning::kIndexMinRange - 1, tuning::kIndexMinRange,
                                           tuning::kIndexMinRange + 1, tuning::kTripleTileRange - 1,
                                           tuning::kTripleTileRange, tuning::kTripleTileRange + 1,
                                           tuning::kTripleTileRange + 9, 260));

// Late matches in large inputs: the tiles run long, the index answers from
// a wide run of equal values, and a dense cluster sends it back to the scan.
TEST(KernelsTest, LateMatchesInLargeInputs) {
    InstanceMaker maker(5);
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<double> v = maker.values(600, Values::cents);
        for (std::size_t i = 500; i < 600; ++i) {
            v[i] = shape == 0 ? 1.0 : shape == 1 ? 1.0 + static_cast<double>(i % 7) : 1.0 + (i % 50) * 1e-8;
        }
        for (double target : {2.0000001, 3.0, 1.0 + 2 * 1e-8 + 1.0}) {
            expect_all_variants_agree(v, target, 2);
            if (HasFatalFailure()) return;
        }
    }
}

// Two huge values crowd all the others into one bucket, so the index's first
// guess fails for almost every head: the search gives the index up midway
// and must still answer exactly.
TEST(KernelsTest, CrowdedBucketsSendTheSearchBackToTheTiles) {
    std::vector<double> v = {1e300, -1e300};
    for (int i = 0; v.size() < 400; ++i) v.push_back(1.0 + i * 1e-4);
    const double late = v[380] + v[390] + v[399];  // equal sums only near the end
    for (double target : {late, 3.00005, 9.0}) {
        expect_all_variants_agree(v, target, 3);
        if (HasFatalFailure()) return;
    }
}

// Past 8192 values the index uses fewer buckets per value.
TEST(KernelsTest, LargeInputsWithTheIndex) {
    InstanceMaker maker(23);
    const std::vector<double> v = maker.values(9000, Values::cents);
    for (double target : {v[8990] + v[8999], 0.005 + 1000.0, v[3] + v[4]}) {
        expect_all_variants_agree(v, target, 2);
        if (HasFatalFailure()) return;
    }
}

// A bucket holding more values than a byte counts (256 equal values and
// up) takes the index's wider counting path; runs of equal values must keep
// their positions ascending on both sides of that edge.
class IndexBucketCounts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IndexBucketCounts, AgreeWithThePlainEnumeration) {
    const std::size_t equal = GetParam();
    std::vector<double> v;
    for (std::size_t i = 0; i < equal; ++i) {
        v.push_back(2.5);
        if (i % 3 == 0) v.push_back(10.0 + static_cast<double>(i));
    }
    for (double target : {2.5, 5.0, 12.5, 2.5 + v[v.size() - 2], 20.0 + static_cast<double>(equal)}) {
        expect_all_variants_agree(v, target, 2);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(EqualValues, IndexBucketCounts, ::testing::Values(255, 256, 257, 600));

TEST(KernelsTest, WholeSearchAgreesAcrossVariants) {
    InstanceMaker maker(3);
    for (int round = 0; round < 300; ++round) {
        const Instance inst = trap_instance(maker, static_cast<std::size_t>(1 + round % 40));
        const std::vector<NumEntry> nums = inst.nums();
        const MatchResult expected = reference::find_match(nums, inst.target, 4);
        for (SearchVariant variant : supported_variants()) {
            ASSERT_TRUE(reference::same_result(find_match_with(variant, nums, inst.target, 4), expected))
                << variant_name(variant) << " " << describe(inst.values, inst.target, 4);
        }
    }
}

// The families' kernels that the CPU runs.
std::vector<const TileKernels*> runnable_kernels() {
    std::vector<const TileKernels*> out = {&scalar_tile_kernels()};
    if (avx2_kernels_supported()) out.push_back(avx2_tile_kernels());
    if (avx512_kernels_supported()) out.push_back(avx512_tile_kernels());
    return out;
}

// The index probe skips a head only when no value at all completes it; every
// kernel's probe stops at the same heads.
TEST(KernelsTest, IndexProbesAgreeAndSkipOnlyEmptyRuns) {
    const std::vector<const TileKernels*> kernels = runnable_kernels();
    InstanceMaker maker(17);
    for (int round = 0; round < 60; ++round) {
        const Instance inst = trap_instance(maker, static_cast<std::size_t>(40 + round));
        std::vector<double> padded = inst.values;
        padded.resize(inst.values.size() + kValuePadding, kNaN);
        const std::size_t n = inst.values.size();
        const MatchWindow window = make_match_window(inst.target);
        if (!window.any) continue;
        LastSlotIndex index;
        index.build(padded.data(), n, window);
        const IndexGuide& guide = index.guide();
        for (double s : {0.0, inst.values[0], inst.values[1] + inst.values[2], -inst.values[3], 1.0}) {
            std::vector<std::vector<std::size_t>> stops(kernels.size());
            for (std::size_t k = 0; k < kernels.size(); ++k) {
                for (std::size_t b = 0; (b = kernels[k]->probe(padded.data(), b, n - 1, s, guide)) < n - 1; ++b) {
                    stops[k].push_back(b);
                }
                ASSERT_EQ(stops[k], stops[0]) << kernels[k]->name;
            }
            for (std::size_t b = 0, next = 0; b + 1 < n; ++b) {
                if (next < stops[0].size() && stops[0][next] == b) {
                    ++next;
                    continue;
                }
                for (std::size_t c = 0; c < n; ++c) {
                    ASSERT_FALSE(passes((s + inst.values[b]) + inst.values[c], inst.target)) << b << " " << c;
                }
            }
        }
    }
}

// The three-slot tile builds its tables from the first head it is given:
// a later call that starts before it (the index given up, a size whose walk
// reaches the tile earlier) must find them built again, over the whole range.
// Each family, heads given late, early and late again, against the plain
// enumeration from the same partial sum.
TEST(KernelsTest, TripleTileAnswersHeadsBeforeItsFirst) {
    InstanceMaker maker(29);
    for (const TileKernels* kernels : runnable_kernels()) {
        for (std::size_t n : {std::size_t{30}, std::size_t{100}, tuning::kTripleTileRange + 12}) {
            std::vector<double> padded = maker.values(n, Values::cents);
            const std::size_t lowest = n > tuning::kTripleTileRange ? n - tuning::kTripleTileRange : 0;
            // Passing triples early and late in the range (and sums of other sizes).
            for (const double target : {padded[lowest] + padded[lowest + 2] + padded[n - 1],
                                        padded[n - 9] + padded[n - 4] + padded[n - 2], 12.34}) {
                padded.resize(n + kValuePadding, kNaN);
                const MatchWindow window = make_match_window(target + 0.5);
                TileTables tables;
                TripleTile tile(*kernels, {padded.data(), n, &window}, tables);
                for (const std::size_t first : {n - 12, n - 3, lowest + 1, n - 12, lowest, n - 1}) {
                    std::size_t got[3] = {};
                    const Attempt attempt = tile.first(0.5, first, n, got);
                    const auto expected = reference::first_positions(std::span(padded.data(), n), 3, target + 0.5,
                                                                     {.partial_sum = 0.5, .first = first});
                    ASSERT_EQ(attempt.found, expected.has_value()) << kernels->name << " n=" << n << " from " << first;
                    if (attempt.found) {
                        ASSERT_EQ(std::vector<std::size_t>(got, got + 3), *expected) << kernels->name << " n=" << n;
                    }
                }
            }
        }
    }
}

// The copy that searches size 1 on the way stops at the first passing value,
// wherever it falls (vector body or the rest), with everything before it
// copied; with none, it copies everything. Both windows: with zero inside
// (compared as doubles) and without (as bit patterns).
TEST(KernelsTest, CopyAndScanSinglesStopsAtTheFirstPass) {
    for (const TileKernels* kernels : runnable_kernels()) {
        SCOPED_TRACE(kernels->name);
        for (const double target : {0.0, 3.25, -7.5}) {
            const MatchWindow w = make_match_window(target);
            for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 33u}) {
                for (std::size_t hit = 0; hit <= n; ++hit) {
                    std::vector<NumEntry> items(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        // Near misses, a NaN and an infinity; -0.0 passes only a target of 0.
                        const double miss[] = {target + 2e-6, kNaN, -kInf, target - 1.5e-6, -0.0};
                        items[i] = {miss[i % 5], 1000 + i};
                        if (target == 0.0 && items[i].value == 0.0) items[i].value = 1.0;
                    }
                    if (hit < n) items[hit].value = target + 5e-7;
                    if (hit + 1 < n) items[hit + 1].value = target;  // a later pass does not count
                    std::vector<double> out(n + 1, 42.0);
                    ASSERT_EQ(kernels->copy_and_scan_singles(items.data(), n, out.data(), w), hit) << "n=" << n;
                    for (std::size_t i = 0; i < n && i <= hit; ++i) {
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(items[i].value));
                    }
                    std::vector<double> copied(n + 1, 42.0);
                    kernels->copy_values(items.data(), n, copied.data());
                    for (std::size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(copied[i]),
                                  std::bit_cast<std::uint64_t>(items[i].value));
                    }
                    ASSERT_EQ(copied[n], 42.0);  // nothing written past n
                }
            }
        }
    }
}

// The scan behind the crude root test's value range stops at every value the
// bars do not turn away (NaN, infinities, values on the far side of any
// bar), wherever it falls; and the range it yields is the one a plain pass
// over every value keeps: the eight smallest, largest and largest
// magnitudes, and the count of finite values.
TEST(KernelsTest, FirstOutsideAndTheValueRangeItFinds) {
    InstanceMaker maker(29);
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = static_cast<std::size_t>(round % 40);
        // Eighths up to 125 either way (some inside the bars, some not), and specials.
        std::vector<double> v = maker.values(n, Values::reals, 11);
        for (double& x : v) x = std::fabs(x) <= 1000.0 ? std::round(x) / 8.0 : x;
        v.resize(n + kValuePadding, kNaN);
        const double lo = -20.0 + static_cast<double>(maker.below(40)), hi = lo + static_cast<double>(maker.below(80));
        const ValueBars bars{lo, hi, static_cast<double>(maker.below(120))};
        const auto outside = [&](double x) { return !(x >= bars.low && x <= bars.high && std::fabs(x) <= bars.mag); };
        for (const TileKernels* kernels : runnable_kernels()) {
            for (std::size_t from = 0; from <= n; ++from) {
                std::size_t expect = from;
                while (expect < n && !outside(v[expect])) ++expect;
                ASSERT_EQ(kernels->first_outside(v.data(), from, n, bars), expect)
                    << kernels->name << " round " << round << " from " << from;
            }
            // The range, against sorting the finite values.
            std::vector<double> finite;
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isfinite(v[i])) finite.push_back(v[i]);
            }
            std::vector<double> up = finite, mags;
            std::stable_sort(up.begin(), up.end());
            for (const double x : finite) mags.push_back(std::fabs(x));
            std::sort(mags.begin(), mags.end(), std::greater<>());
            // Every kind tracked as far as asked (a search of sizes up to K asks K).
            for (const std::size_t tracked : {ValueRange::kTracked, 1 + static_cast<std::size_t>(round) % 8}) {
                const ValueRange range = value_range({v.data(), n}, *kernels, tracked);
                ASSERT_EQ(range.finite, finite.size()) << kernels->name;
                ASSERT_EQ(range.tracked, tracked);
                const std::size_t held = std::min(finite.size(), tracked);
                for (std::size_t r = 0; r < held; ++r) {
                    ASSERT_EQ(range.smallest[r], up[r]) << kernels->name << " " << r;
                    ASSERT_EQ(range.largest[r], up[up.size() - 1 - r]) << kernels->name << " " << r;
                    ASSERT_EQ(range.magnitudes[r], mags[r]) << kernels->name << " " << r;
                }
            }
        }
    }
}

// A vector variant is offered exactly where this build has its kernels and
// the CPU runs them; where it is, it answers, and where not, it refuses.
TEST(KernelsTest, VectorVariantsRunOnlyWhereSupported) {
    struct Family {
        SearchVariant variant;
        const TileKernels* kernels;
        bool cpu_runs;
    };
    const Family families[] = {{SearchVariant::avx2, avx2_tile_kernels(), cpu_has_avx2()},
                               {SearchVariant::avx512, avx512_tile_kernels(), cpu_has_avx512()}};
    const std::vector<double> values = {2.0, 1.0};
    for (const Family& family : families) {
        SCOPED_TRACE(variant_name(family.variant));
        const bool expected = family.kernels != nullptr && family.cpu_runs;
        EXPECT_EQ(variant_supported(family.variant), expected);
        std::size_t position = 99;
        if (expected) {
            EXPECT_TRUE(scan_size_with(family.variant, values, 1, 1.0, &position));
            EXPECT_EQ(position, 1u);
        } else {
            EXPECT_THROW(scan_size_with(family.variant, values, 1, 1.0, &position), std::invalid_argument);
            EXPECT_EQ(position, 99u);
        }
    }
    for (SearchVariant variant : {SearchVariant::automatic, SearchVariant::scalar, SearchVariant::index}) {
        EXPECT_TRUE(variant_supported(variant)) << variant_name(variant);
    }
}

}  // namespace
}  // namespace corvant
