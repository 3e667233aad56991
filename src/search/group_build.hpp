// Equal values grouped (sibling_groups.hpp) as a build of the planner: the
// rows of first occurrences, made where values repeat enough (a glance at a
// sample of them says so, or the work done has paid for them), held by the
// planner and released when the call ends. Once built, the walk skips
// every sibling whose value an earlier sibling of its level holds, and the
// planner descends through the slots above the last while D children per
// prefix cost less than a completion over the positions left.
//
// Exactness: the argument at the top of sibling_groups.hpp; where the walk
// descends rather than completes changes only the time taken.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "search/build.hpp"
#include "search/sibling_groups.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

class GroupBuild final : public Build {
public:
    explicit GroupBuild(PaddedValues values) noexcept : values_(values) {}

    const SiblingGroups& groups() const noexcept { return *groups_; }

    // Whether a prefix whose next slot may start at `cursor` is better
    // descended through (at most D children) than completed (n - cursor
    // heads); forced, wherever there are at least D positions left.
    bool descends(std::size_t cursor) const noexcept { return values_.n - cursor >= descend_range_; }

    bool fits(std::size_t n, std::size_t max_size, bool forced) const noexcept override {
        return n <= SiblingGroups::kMaxEntries && max_size >= 2 && (forced || n >= tuning::kGroupMinEntries);
    }
    std::uint64_t build_work() const noexcept override {
        return tuning::kGroupBuildWork + tuning::kGroupBuildWorkPerEntry * std::uint64_t{values_.n};
    }
    std::uint64_t glance_after_work() const noexcept override { return tuning::kGroupGlanceWork; }
    // Many values of a sample spread over the list repeat one another.
    bool likely_pays() const noexcept override {
        std::array<std::uint64_t, tuning::kGroupSample> sample;
        const std::size_t n = values_.n;
        for (std::size_t i = 0; i < sample.size(); ++i) {
            sample[i] = std::bit_cast<std::uint64_t>(values_.v[i * n / sample.size()]);
        }
        std::sort(sample.begin(), sample.end());
        const auto distinct = static_cast<std::size_t>(std::unique(sample.begin(), sample.end()) - sample.begin());
        return (sample.size() - distinct) * tuning::kGroupSampleRepeats >= sample.size();
    }
    // Size 2 is served as well by the last-slot index (a probe a head) as by
    // D look-ups after a build of O(n D): from size 3 on the saving
    // multiplies.
    bool serves(std::size_t k) const noexcept override { return k >= 3; }
    Share share() const noexcept override { return Share::grouping; }
    std::size_t bytes_held() const noexcept override { return groups_ ? groups_->bytes() : 0; }
    // Off where the values repeat too little (the planner's choice: fewer
    // than kGroupMinCount each on average) or the rows would take too much
    // memory or cannot be had.
    bool build(const BuildInput& input) override {
        const std::size_t n = values_.n;
        const std::size_t most = input.forced ? n : n / tuning::kGroupMinCount;
        try {
            if (!groups_) groups_ = std::make_unique<SiblingGroups>();
            if (!groups_->build(values_.v, n, most, tuning::kGroupMaxBytes, input.choice.group_ignored_bits)) {
                return false;
            }
        } catch (const std::bad_alloc&) {
            if (groups_) groups_->release();
            return false;  // the search goes on without grouping
        }
        const std::size_t d = groups_->distinct();
        descend_range_ = input.forced ? d : d * tuning::kGroupDescendRatio;
        return true;
    }
    void release() noexcept override {
        if (groups_) groups_->release();
    }

private:
    PaddedValues values_;
    // Made when built: a call that never builds it (most small ones) pays
    // nothing for it.
    std::unique_ptr<SiblingGroups> groups_;
    std::size_t descend_range_ = 0;
};

}  // namespace corvant
