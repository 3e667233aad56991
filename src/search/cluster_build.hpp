// The cluster test (cluster_check.hpp) as a build of the planner: made in
// O(n log n) plus the ranges as soon as a glance at a sample shows values
// close to one another but rarely equal (then it likely rules out sizes and
// many prefixes), else only once the work done is many times its cost. Once
// on, it is asked for each size it serves and at every prefix.
//
// Exactness: the check's argument (cluster_check.hpp); when it is built or
// asked changes only the time taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "search/build.hpp"
#include "search/cluster_check.hpp"
#include "search/cost_ledger.hpp"
#include "search/prefix_check.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

class ClusterBuild final : public Build {
public:
    ClusterBuild(PaddedValues values, std::size_t max_size) noexcept
        : values_(values), slots_(std::min(max_size, ClusterCheck::kMaxSlots)) {}

    // Forced: every size and prefix it can serve. The planner's choice: long
    // lists, sizes from 3 on, and only calls whose exhaustive work left can
    // pay for it.
    bool fits(std::size_t n, std::size_t max_size, bool forced) const noexcept override {
        if (forced) return max_size >= 1;
        if (max_size < 3 || n < tuning::kClusterMinEntries) return false;
        return exhaustive_work_left(n, 3, max_size) >= static_cast<double>(build_work());
    }
    std::uint64_t build_work() const noexcept override {
        std::uint64_t ranges = tuning::kClusterBuildWork;
        for (std::size_t k = 3; k < slots_; ++k) ranges *= tuning::kClusterBuildGrowth;
        return ranges + tuning::kClusterBuildWorkPerEntry * std::uint64_t{values_.n};
    }
    std::uint64_t built_after_work() const noexcept override { return tuning::kClusterUnpromptedFactor * build_work(); }
    std::uint64_t glance_after_work() const noexcept override { return tuning::kClusterGlanceWork; }
    bool likely_pays() const noexcept override { return ClusterCheck::values_look_clustered({values_.v, values_.n}); }
    bool serves(std::size_t k) const noexcept override { return k >= 3 && k <= ClusterCheck::kMaxSlots; }
    // Off where the values cut into too many clusters or ranges, or the
    // tables cannot be had; by the planner's choice also where the ranges
    // cover most of their reach (spread values: one wide cluster).
    bool build(const BuildInput& input) override {
        try {
            check_ = std::make_unique<ClusterCheck>();
            const bool on =
                check_->build({values_.v, values_.n}, input.max_size, values_.window->target,
                              input.choice.cluster_margin, tuning::kClusterMaxCount, tuning::kClusterMaxRanges);
            if (on && (input.forced || check_->cover() <= tuning::kClusterMaxCover)) return true;
            check_.reset();
            return false;
        } catch (const std::bad_alloc&) {
            check_.reset();
            return false;  // the search goes on without it
        }
    }
    void release() noexcept override { check_.reset(); }
    const PrefixCheck* prefix_check() const noexcept override { return check_.get(); }
    SizeCheck* size_check() noexcept override { return check_.get(); }

private:
    PaddedValues values_;
    std::size_t slots_;  // the most slots it serves
    // Made when built: a call that never builds it (most) pays nothing.
    std::unique_ptr<ClusterCheck> check_;
};

}  // namespace corvant
