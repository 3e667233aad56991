// Every search variant, forced on its own, against a plain enumeration that
// recomputes every sum, on inputs built around the floating-point traps.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference/plain_search.hpp"
#include "search/bound_tables.hpp"
#include "search/kernels/cpu_features.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/last_slot_index.hpp"
#include "search/match_window.hpp"
#include "search/search_variant.hpp"
#include "search/tuning.hpp"

namespace corvant {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();

using reference::passes;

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
    std::mt19937_64 rng(7);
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

// Values drawn from pools that hold the traps: NaN, infinities, signed zeros,
// subnormals, values a few ulps from the tolerance, non-associative mixes.
struct Instance {
    std::vector<double> values;
    double target;
};

double near(double x, int ulps) {
    const double dir = ulps >= 0 ? kInf : -kInf;
    for (int i = 0; i < std::abs(ulps); ++i) x = std::nextafter(x, dir);
    return x;
}

Instance random_instance(std::mt19937_64& rng, std::size_t n) {
    auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng); };
    const int kind = static_cast<int>(pick(6));
    const double t_base = std::vector<double>{0.0, 1e-6, -1e-6, 1.0, 4.0, 0.3, 2.5, -7.0}[pick(8)];
    std::vector<double> pool;
    switch (kind) {
        case 0:  // small integers and halves: many exact ties and duplicates
            for (int i = -4; i <= 8; ++i) pool.push_back(i * 0.5);
            break;
        case 1:  // traps
            pool = {kNaN, kInf, -kInf, 0.0,   -0.0, kDenorm, -kDenorm, 1e-6, -1e-6,         2e-6,          0.1,
                    0.2,  0.3,  1e16,  -1e16, 3.0,  1.7e308, -1.7e308, 5e-7, near(1e-6, 1), near(1e-6, -1)};
            break;
        case 2:  // a few ulps either side of target +- tolerance
            for (int u = -3; u <= 3; ++u) {
                pool.push_back(near(t_base + 1e-6, u));
                pool.push_back(near(t_base - 1e-6, u));
                pool.push_back(near(1e-6, u));
                pool.push_back(near(-1e-6, u));
            }
            pool.push_back(0.0);
            pool.push_back(-0.0);
            pool.push_back(t_base);
            break;
        case 3:  // one wide run of equal values and a few others
            pool = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0, -1.0, 0.5, kNaN};
            break;
        case 4:  // a dense cluster of distinct values within the tolerance
            for (int i = 0; i < 12; ++i) pool.push_back(1.0 + i * 1e-8);
            pool.push_back(3.0);
            pool.push_back(-1.0);
            break;
        default:  // random doubles of mixed scale
            for (int i = 0; i < 24; ++i) {
                pool.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng),
                                          std::uniform_int_distribution<int>(-30, 30)(rng)));
            }
            break;
    }
    Instance inst;
    for (std::size_t i = 0; i < n; ++i) inst.values.push_back(pool[pick(pool.size())]);
    // Usually aim at the sum of some late combination, else a base target.
    if (pick(3) != 0 && n >= 2) {
        double s = 0.0;
        const std::size_t k = 1 + pick(std::min<std::size_t>(n, 4));
        for (std::size_t i = n - k; i < n; ++i) s += inst.values[i];
        inst.target = std::isfinite(s) ? near(s, static_cast<int>(pick(3)) - 1) : t_base;
    } else {
        inst.target = t_base;
    }
    return inst;
}

TEST(KernelsTest, SmallInstancesAgreeWithThePlainEnumeration) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 1 + round % 14;
        const Instance inst = random_instance(rng, n);
        expect_all_variants_agree(inst.values, inst.target, 5);
        if (HasFatalFailure()) return;
    }
}

// Range lengths on both sides of the tile and index switching points.
class KernelsAtSwitchingPoints : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KernelsAtSwitchingPoints, AgreeWithThePlainEnumeration) {
    const std::size_t n = GetParam();
    std::mt19937_64 rng(1000 + n);
    for (int round = 0; round < 6; ++round) {
        const Instance inst = random_instance(rng, n);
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
    std::mt19937_64 rng(5);
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<double> v(600);
        for (double& x : v) x = 1000.0 + std::uniform_int_distribution<int>(0, 100000)(rng) * 0.01;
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
    std::mt19937_64 rng(23);
    std::vector<double> v(9000);
    for (double& x : v) x = std::uniform_int_distribution<int>(100, 99999)(rng) * 0.01;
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
    std::mt19937_64 rng(3);
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + round % 40;
        const Instance inst = random_instance(rng, n);
        std::vector<NumEntry> nums;
        for (std::size_t i = 0; i < n; ++i) nums.push_back({inst.values[i], 100 + i});
        std::optional<std::vector<std::size_t>> expected;
        for (std::size_t k = 1; k <= 4 && !expected; ++k)
            expected = reference::first_positions(inst.values, k, inst.target);
        for (SearchVariant variant : supported_variants()) {
            const MatchResult got = find_match_with(variant, nums, inst.target, 4);
            ASSERT_EQ(got.matched(), expected.has_value()) << variant_name(variant);
            if (!expected) continue;
            std::vector<std::uint64_t> ids;
            for (std::size_t p : *expected) ids.push_back(100 + p);
            ASSERT_EQ(*got.ids, ids) << variant_name(variant);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>((*got.values)[i]),
                          std::bit_cast<std::uint64_t>(inst.values[(*expected)[i]]));
            }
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
    std::mt19937_64 rng(17);
    for (int round = 0; round < 60; ++round) {
        const Instance inst = random_instance(rng, 40 + round);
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
    std::mt19937_64 rng(29);
    const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, kDenorm, 1e300, -1e300};
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = round % 40;
        std::vector<double> v(n + kValuePadding, kNaN);
        for (std::size_t i = 0; i < n; ++i) {
            v[i] = rng() % 9 == 0 ? specials[rng() % 8] : std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, -3);
        }
        const double lo = -20.0 + static_cast<double>(rng() % 40), hi = lo + static_cast<double>(rng() % 80);
        const ValueBars bars{lo, hi, static_cast<double>(rng() % 120)};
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
            const ValueRange range = value_range({v.data(), n}, *kernels);
            ASSERT_EQ(range.finite, finite.size()) << kernels->name;
            const std::size_t held = std::min(finite.size(), ValueRange::kTracked);
            std::vector<double> up = finite, mags;
            std::stable_sort(up.begin(), up.end());
            for (const double x : finite) mags.push_back(std::fabs(x));
            std::sort(mags.begin(), mags.end(), std::greater<>());
            for (std::size_t r = 0; r < held; ++r) {
                ASSERT_EQ(range.smallest[r], up[r]) << kernels->name << " " << r;
                ASSERT_EQ(range.largest[r], up[up.size() - 1 - r]) << kernels->name << " " << r;
                ASSERT_EQ(range.magnitudes[r], mags[r]) << kernels->name << " " << r;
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
