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
#pragma once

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
    ReachCheck(PaddedValues values, const TileKernels& kernels, double margin) noexcept
        : values_(values), kernels_(kernels), margin_(margin) {}

    // Sizes of one and two cost O(n) and an index build of O(n log n),
    // about what the test would: a search that ends there does without it.
    // The values' range is found when the first tested size comes.
    bool size_has_nothing(std::size_t k) noexcept override {
        if (k < tuning::kReachMinSize) return false;
        if (!range_) range_ = value_range({values_.v, values_.n}, kernels_);
        const double target = values_.window->target;
        return !size_may_pass_crude(*range_, k, target - 2e-6, target + 2e-6, margin_);
    }

private:
    PaddedValues values_;
    const TileKernels& kernels_;
    double margin_;
    std::optional<ValueRange> range_;
};

}  // namespace corvant
