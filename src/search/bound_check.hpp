// Bound pruning as a PrefixCheck: a prefix (or a whole size) is skipped when
// the bound tables prove that no completion of it can reach the pass window.
//
// Exactness: nothing_passes(prefix) is !may_pass(partial sum, cursor, slots
// left), which is false only when no choice of the remaining slots at
// positions >= cursor, appended to the prefix's fold, can pass (the argument
// is at the top of bound_tables.hpp); size_has_nothing(k) is the same test
// for the empty prefix. So a skip drops only combinations that fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/bound_tables.hpp"
#include "search/prefix_check.hpp"

namespace corvant {

class BoundCheck final : public PrefixCheck {
public:
    // O(n * max_slots); false (check off) when some sum could leave the range
    // the argument needs. Throws std::bad_alloc when the tables cannot be had.
    bool build(std::span<const double> values, std::size_t max_slots, const MatchWindow& window, double margin) {
        return tables_.build(values, max_slots, window, margin);
    }

    bool nothing_passes(const Prefix& prefix) const noexcept override {
        return !tables_.may_pass(prefix.partial_sum, prefix.cursor, prefix.slots_left);
    }
    bool size_has_nothing(std::size_t k) const noexcept override { return !tables_.size_may_pass(k); }

    // Most bytes the tables take for n values and sizes up to max_slots
    // (every position with a row of its own: values in order).
    static std::size_t bytes_needed(std::size_t n, std::size_t max_slots) noexcept {
        return (n + 1) * ((max_slots + 1) * 3 * sizeof(double) + sizeof(std::uint32_t) + sizeof(std::size_t));
    }

private:
    BoundTables tables_;
};

}  // namespace corvant
