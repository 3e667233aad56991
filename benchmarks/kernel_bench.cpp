// Native throughput of each search variant on no-match cases (every
// combination covered), without the interpreter boundary. Each answer is
// checked against the plain enumeration (tests/reference) where that takes
// well under a second.
//
//   cmake -S . -B build/perf -DCORVANT_KERNEL_BENCH=ON -DCORVANT_BUILD_MODULE=OFF
//   cmake --build build/perf --target kernel_bench && build/perf/kernel_bench [variant ...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "reference/plain_search.hpp"
#include "search/search_variant.hpp"

using namespace corvant;

namespace {

double covered(std::size_t n, std::size_t k) {
    double total = 0, c = 1;
    for (std::size_t j = 1; j <= k && j <= n; ++j) {
        c = c * static_cast<double>(n - j + 1) / static_cast<double>(j);
        total += c;
    }
    return total;
}

// The plain enumeration's answer when it is cheap enough to compute.
std::optional<MatchResult> reference_answer(const std::vector<NumEntry>& nums, double target, std::size_t k) {
    if (covered(nums.size(), k) > 3e7) return std::nullopt;
    return reference::find_match(nums, target, k);
}

double median_seconds(SearchVariant variant, const std::vector<NumEntry>& nums, double target, std::size_t k,
                      const std::optional<MatchResult>& reference, bool expect_match = false) {
    std::vector<double> times;
    for (int r = 0; r < 5; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const MatchResult result = find_match_with(variant, nums, target, k);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result.matched() != expect_match) std::printf("unexpected outcome\n");
        if (reference && !reference::same_result(result, *reference)) std::printf("differs from the reference\n");
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<SearchVariant> variants;
    for (int i = 1; i < argc; ++i) {
        for (SearchVariant v : kAllSearchVariants) {
            if (std::strcmp(argv[i], variant_name(v)) == 0) variants.push_back(v);
        }
    }
    if (variants.empty()) variants = {SearchVariant::automatic};
    const std::pair<std::size_t, std::size_t> cases[] = {{30, 6},   {60, 5},   {100, 4},  {400, 3},
                                                         {2000, 2}, {1500, 3}, {20000, 2}};
    for (auto [n, k] : cases) {
        std::mt19937_64 rng(n * 31 + k);
        std::vector<NumEntry> nums(n);
        for (std::size_t i = 0; i < n; ++i) {
            nums[i] = {std::round(std::uniform_real_distribution<double>(1, 1000)(rng) * 100) / 100, i};
        }
        const double target = std::round(k * 250.0) + 0.005;  // 0.005 from every sum
        const std::optional<MatchResult> reference = reference_answer(nums, target, k);
        for (SearchVariant variant : variants) {
            if (!variant_supported(variant)) continue;
            const double seconds = median_seconds(variant, nums, target, k, reference);
            std::printf("n=%-6zu K=%zu %-10s %10.6f s %8.2f G comb/s\n", n, k, variant_name(variant), seconds,
                        covered(n, k) / seconds / 1e9);
        }
    }
    // Invoice amounts (whole cents, 1.00 to 5,000.00), a target half a cent
    // off K x the mean: no match, mid-distribution. The skipping variants
    // run everywhere; the others only where their every combination is cheap.
    for (const std::size_t n : {100, 200, 300, 1000}) {
        std::mt19937_64 rng(n);
        std::vector<NumEntry> nums(n);
        double mean = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            nums[i] = {static_cast<double>(100 + rng() % 499901) / 100.0, i};
            mean += nums[i].value / static_cast<double>(n);
        }
        for (const std::size_t k : {4, 5, 6}) {
            const double target = std::round(static_cast<double>(k) * mean * 100.0) / 100.0 + 0.005;
            const std::optional<MatchResult> reference = reference_answer(nums, target, k);
            for (SearchVariant variant : variants) {
                const bool skips = variant == SearchVariant::automatic || variant == SearchVariant::tail2 ||
                                   variant == SearchVariant::tail3;
                if (!variant_supported(variant) || (!skips && covered(n, k) > 2e9)) continue;
                if (variant == SearchVariant::tail2 && k == 6 && n > 300) continue;  // minutes
                std::printf("invoice n=%-5zu K=%zu %-10s %10.6f s\n", n, k, variant_name(variant),
                            median_seconds(variant, nums, target, k, reference));
            }
        }
    }
    // An early match among many equal values: 20000 entries, ten distinct
    // values, the pair (0, 1) matches. Nothing should pay for an index here.
    std::vector<NumEntry> nums(20000);
    for (std::size_t i = 0; i < nums.size(); ++i) nums[i] = {100.25 + static_cast<double>(i % 10) * 7.5, i};
    const double target = nums[0].value + nums[1].value;
    const std::optional<MatchResult> reference = reference::find_match(nums, target, 2);
    for (SearchVariant variant : variants) {
        if (!variant_supported(variant)) continue;
        std::printf("early match, n=20000, 10 distinct, K=2 %-10s %10.8f s\n", variant_name(variant),
                    median_seconds(variant, nums, target, 2, reference, true));
    }
}
