// The reach check: a size whose every combination stays out of reach of the
// target is skipped before anything is built for it. A SizeCheck the planner
// holds from the start wherever the plan uses the bounds (plan_choice.hpp).
//
// Exactness: size_may_pass_crude (bound_tables.hpp, where the argument is)
// refuses only sizes no combination of which can have a sum in [lo, hi], an
// enclosure of the pass window: a passing sum x has |x - target| < 1e-6 /
// (1 - u) in reals (u = 2^-53; the test |fl(x - target)| < 1e-6 rounds the
// difference once), so fl(target - 2e-6) <= x <= fl(target + 2e-6), as
// rounding is monotone. That enclosure costs nothing to make (the window's
// bisection would cost more than a whole out-of-reach answer).
//
// The range takes a pass over the values; a sample answers first for most
// sizes. Take k finite values of distinct positions (from the sample), the
// fold of their k smallest in ascending order t_1..t_k and of their k
// largest in descending order. The range's folds are of the k smallest
// s_1..s_k and the k largest of all finite values, in the same orders, and
// s_i <= t_i (the i-th smallest of all is at most the i-th smallest of some);
// IEEE addition is monotone in each operand, so fold(s) <= fold(t), and
// likewise the range's fold of the k largest is at least the sample's. So
// when the sample's fold of the k smallest is <= hi and of the k largest is
// >= lo (lo <= hi), size_may_pass_crude passes the size: low - error <= low
// <= hi and high + error >= high >= lo (error >= 0), and at least k finite
// values exist. The size is then not refused, exactly as the range would
// not refuse it; only sizes whose folds the crude test takes from the
// tracked values (k <= tracked) are answered so.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "search/bound_tables.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/prefix_check.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

class ReachCheck final : public SizeCheck {
public:
    // Sizes up to max_size will be asked.
    ReachCheck(PaddedValues values, const TileKernels& kernels, double margin, std::size_t max_size) noexcept
        : values_(values), kernels_(kernels), margin_(margin), max_size_(max_size) {}

    // Sizes of one and two cost O(n) and an index build of O(n log n),
    // about what the test would: a search that ends there does without it.
    // The values' range is found when the first tested size comes.
    bool size_has_nothing(std::size_t k) noexcept override {
        if (k < tuning::kReachMinSize) return false;
        const double target = values_.window->target;
        const double lo = target - 2e-6, hi = target + 2e-6;
        if (!range_) {
            if (sample_reaches(k, lo, hi)) return false;
            range_ = value_range({values_.v, values_.n}, kernels_, max_size_);
        }
        return !size_may_pass_crude(*range_, k, lo, hi, margin_);
    }

private:
    // Whether the sample's folds show that size k may pass (the argument
    // above); the sample is taken when first asked. Its k smallest and k
    // largest finite values are kept in order by a chain of min and max
    // (the same values a sort gives): sorting the 32 values took no more
    // instructions, but its branches, mispredicted on any data, cost up to
    // 0.2 us a call.
    bool sample_reaches(std::size_t k, double lo, double hi) noexcept {
        const std::size_t kept = std::min(max_size_, ValueRange::kTracked);
        if (!sampled_) {
            sampled_ = true;
            sample<1>(kept);
        }
        if (k > held_ || k > kept || !(lo <= hi)) return false;
        double low = 0.0, high = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            low += smallest_[i];
            high += largest_[i];
        }
        return low <= hi && high >= lo;
    }

    // Takes the sample into smallest_ and largest_ with chains of `kept`
    // places (from Places up; a fixed length the compiler unrolls into
    // registers, each place a value more work).
    template <std::size_t Places>
    void sample(std::size_t kept) noexcept {
        if constexpr (Places < ValueRange::kTracked) {
            if (kept > Places) return sample<Places + 1>(kept);
        }
        std::array<double, Places> smallest, largest;
        smallest.fill(INFINITY);
        largest.fill(-INFINITY);
        const std::size_t n = values_.n, stride = std::max<std::size_t>(1, n / kSample);
        for (std::size_t i = 0; i < n && held_ < kSample; i += stride) {
            double x = values_.v[i];
            if (!std::isfinite(x)) continue;
            ++held_;
            double y = x;
            for (std::size_t j = 0; j < Places; ++j) {
                const double low = std::min(smallest[j], x), high = std::max(largest[j], y);
                x = std::max(smallest[j], x);
                y = std::min(largest[j], y);
                smallest[j] = low;
                largest[j] = high;
            }
        }
        std::copy(smallest.begin(), smallest.end(), smallest_.begin());
        std::copy(largest.begin(), largest.end(), largest_.begin());
    }

    static constexpr std::size_t kSample = tuning::kReachSample;

    PaddedValues values_;
    const TileKernels& kernels_;
    double margin_;
    std::size_t max_size_;
    std::optional<ValueRange> range_;
    bool sampled_ = false;
    std::size_t held_ = 0;  // finite values sampled
    // The min(held_, kept) smallest ascending and largest descending of them
    // (filled when first asked: a call that never asks pays nothing).
    std::array<double, ValueRange::kTracked> smallest_, largest_;
};

}  // namespace corvant
