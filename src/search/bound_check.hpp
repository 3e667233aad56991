// Bound pruning: a prefix (or a whole size) is skipped when the bound tables
// prove that no completion of it can reach the pass window. A build of the
// planner that offers a PrefixCheck and a SizeCheck.
//
// Exactness: nothing_passes(prefix) is !may_pass(partial sum, cursor, slots
// left), which is false only when no choice of the remaining slots at
// positions >= cursor, appended to the prefix's fold, can pass (the argument
// is at the top of bound_tables.hpp); size_has_nothing(k) is the same test
// for the empty prefix. So a skip drops only combinations that fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "search/bound_tables.hpp"
#include "search/build.hpp"
#include "search/prefix_check.hpp"
#include "search/tuning.hpp"

namespace corvant {

class BoundCheck final : public PrefixCheck, public SizeCheck, public Build {
public:
    explicit BoundCheck(PaddedValues values) noexcept : n_(values.n) {}

    bool nothing_passes(const Prefix& prefix) const noexcept {
        return !tables_->may_pass(prefix.partial_sum, prefix.cursor, prefix.slots_left);
    }
    std::size_t heads_without_pass(const Prefix& prefix, std::size_t n) const noexcept override {
        return nothing_passes(prefix) ? n : prefix.cursor;
    }
    bool size_has_nothing(std::size_t k) noexcept override { return !tables_->size_may_pass(k); }

    // Sizes of three have prefixes of one slot, which the tables rarely
    // refuse (a target out of reach of a whole size is the reach check's).
    bool fits(std::size_t, std::size_t max_size, bool forced) const noexcept override {
        return forced || max_size >= tuning::kBoundsMinSize;
    }
    std::uint64_t build_work() const noexcept override {
        return tuning::kBoundsBuildWork + tuning::kBoundsBuildWorkPerEntry * std::uint64_t{n_};
    }
    bool serves(std::size_t k) const noexcept override { return k >= tuning::kBoundsMinSize; }
    // O(n * max_size); off when some sum could leave the range the argument
    // needs, when the tables would be too large, or when they cannot be had.
    bool build(const BuildInput& input) override {
        if (bytes_needed(n_, input.max_size) > tuning::kBoundsMaxBytes) return false;
        try {
            if (!tables_) tables_ = std::make_unique<BoundTables>();
            return tables_->build({input.values.v, n_}, input.max_size, *input.values.window,
                                  input.choice.bound_margin);
        } catch (const std::bad_alloc&) {
            return false;  // the search goes on without skipping
        }
    }
    const PrefixCheck* prefix_check() const noexcept override { return this; }
    SizeCheck* size_check() noexcept override { return this; }

    // Most bytes the tables take for n values and sizes up to max_slots
    // (every position with a row of its own: values in order).
    static std::size_t bytes_needed(std::size_t n, std::size_t max_slots) noexcept {
        return (n + 1) * ((max_slots + 1) * 3 * sizeof(double) + sizeof(std::uint32_t) + sizeof(std::size_t));
    }

private:
    std::size_t n_;
    // Made when built: most small calls never build them.
    std::unique_ptr<BoundTables> tables_;
};

}  // namespace corvant
