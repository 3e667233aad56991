// A proof that nothing under a prefix passes: how a pruning strategy plugs
// into the planner (planner.hpp asks it before its cost model).
#pragma once

#include <cstddef>

#include "search/prefix_walk.hpp"

namespace corvant {

// Must be exact in the strong sense: true only when no completion of the
// prefix with the next slot at the cursor or later passes.
class PrefixCheck {
public:
    virtual bool nothing_passes(const Prefix& prefix) const noexcept = 0;
    // Whether no combination of size k passes at all.
    virtual bool size_has_nothing(std::size_t k) const noexcept = 0;

protected:
    ~PrefixCheck() = default;
};

}  // namespace corvant
