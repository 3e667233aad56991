// The cluster test (cluster_check.hpp) as a build of the planner: made in
// O(n log n) plus the ranges as soon as a glance at a sample shows values
// close to one another but rarely equal (then it likely rules out sizes and
// many prefixes), or the target in a gap of the sample's sums (then it
// likely rules out sizes), else only once the work done is many times its
// cost. Once on, it is asked for each size it serves and, where its ranges
// leave much of their reach out, at every prefix.
//
// Exactness: the check's argument (cluster_check.hpp); when it is built or
// asked changes only the time taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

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
    bool likely_pays() const noexcept override {
        const std::span<const double> values{values_.v, values_.n};
        return ClusterCheck::values_look_clustered(values) ||
               ClusterCheck::target_in_a_gap(values, values_.window->target, slots_);
    }
    bool serves(std::size_t k) const noexcept override { return k >= 3 && k <= ClusterCheck::kMaxSlots; }
    // Off where not even one slot's ranges fit, or the tables cannot be
    // had. By the planner's choice, where the ranges cover most of their
    // reach (spread values: one wide cluster), it is kept only where it
    // rules out a size it serves, and then for the sizes only (a prefix
    // would rarely be refused).
    bool build(const BuildInput& input) override {
        try {
            check_ = std::make_unique<ClusterCheck>();
            const bool on =
                check_->build({values_.v, values_.n}, input.max_size, values_.window->target,
                              input.choice.cluster_margin, tuning::kClusterMaxCount, tuning::kClusterMaxRanges);
            prefixes_ = on && (input.forced || check_->cover() <= tuning::kClusterMaxCover);
            if (prefixes_) return true;
            for (std::size_t k = 3; on && k <= check_->slots(); ++k) {
                if (check_->rules_out_size(k)) return true;
            }
            check_.reset();
            return false;
        } catch (const std::bad_alloc&) {
            check_.reset();
            return false;  // the search goes on without it
        }
    }
    void release() noexcept override { check_.reset(); }
    const PrefixCheck* prefix_check() const noexcept override { return prefixes_ ? check_.get() : nullptr; }
    SizeCheck* size_check() noexcept override { return check_.get(); }

private:
    PaddedValues values_;
    std::size_t slots_;  // the most slots it serves
    // Made when built: a call that never builds it (most) pays nothing.
    std::unique_ptr<ClusterCheck> check_;
    bool prefixes_ = false;  // asked at every prefix, not only for each size
};

}  // namespace corvant
