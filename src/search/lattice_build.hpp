// The lattice test (lattice_check.hpp) as a build of the planner: made in
// O(n) as soon as a glance shows the target off the values' lattice (then
// it likely rules out every size, the one being walked included), else only
// once the work done is many times its cost. Once on, it is asked for each
// size; it is asked at every prefix
// only where some values lie off the lattice or all lie near it (with all
// values on it, a prefix's sum is on the lattice too, and the prefix test
// refuses next to nothing the size test let through), or where the plan
// forces it.
//
// Exactness: the check's argument (lattice_check.hpp); when it is built or
// asked changes only the time taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "search/build.hpp"
#include "search/cost_ledger.hpp"
#include "search/lattice_check.hpp"
#include "search/prefix_check.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

class LatticeBuild final : public Build {
public:
    explicit LatticeBuild(PaddedValues values) noexcept : values_(values) {}

    // Size 1 is one pass over the values, as the build is: the test serves
    // sizes from 2 on, and only calls whose exhaustive work can pay for it
    // (asked of every call: the short lists, whose subsets number fewer than
    // its cost, are told in O(1)).
    bool fits(std::size_t n, std::size_t max_size, bool forced) const noexcept override {
        if (forced) return true;
        const std::uint64_t cost = build_work();
        if (max_size < 2 || (n < 32 && (std::uint64_t{1} << n) < cost)) return false;
        return choose(n, 2) >= cost || exhaustive_work_left(n, 2, max_size) >= static_cast<double>(cost);
    }
    std::uint64_t build_work() const noexcept override {
        return tuning::kLatticeBuildWork + tuning::kLatticeBuildWorkPerEntry * std::uint64_t{values_.n};
    }
    std::uint64_t built_after_work() const noexcept override { return tuning::kLatticeUnpromptedFactor * build_work(); }
    std::uint64_t glance_after_work() const noexcept override { return tuning::kLatticeGlanceWork; }
    bool likely_pays() const noexcept override {
        return LatticeCheck::target_looks_off({values_.v, values_.n}, values_.window->target);
    }
    bool serves(std::size_t k) const noexcept override { return k >= 2; }
    // Off where the values lie on no decimal step the argument's bounds
    // allow, or the tables cannot be had.
    bool build(const BuildInput& input) override {
        forced_ = input.forced;
        try {
            check_ = std::make_unique<LatticeCheck>();
            return check_->build({values_.v, values_.n}, input.max_size, values_.window->target,
                                 input.choice.lattice_margin);
        } catch (const std::bad_alloc&) {
            return false;  // the search goes on without it
        }
    }
    const PrefixCheck* prefix_check() const noexcept override {
        return forced_ || check_->prunes_prefixes() ? check_.get() : nullptr;
    }
    SizeCheck* size_check() noexcept override { return check_.get(); }

private:
    PaddedValues values_;
    bool forced_ = false;
    // Made when built: a call that never builds it (most small ones) pays
    // nothing for its tables.
    std::unique_ptr<LatticeCheck> check_;
};

}  // namespace corvant
