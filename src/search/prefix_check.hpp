// Proofs that nothing passes: how a pruning strategy plugs into the planner.
// A PrefixCheck is asked at every prefix before the cost model (a skip of
// the rest of that level); a SizeCheck once for each size before the size
// is searched (a skip of the whole size, its trace line written already).
#pragma once

#include <cstddef>

#include "search/strategy.hpp"

namespace corvant {

// Must be exact in the strong sense: true only when no completion of the
// prefix with the next slot at the cursor or later passes.
class PrefixCheck {
public:
    virtual bool nothing_passes(const Prefix& prefix) const noexcept = 0;

protected:
    ~PrefixCheck() = default;
};

// True only when no combination of size k passes at all. Not const: a check
// may make what it needs when it is first asked (the reach check's range).
class SizeCheck {
public:
    virtual bool size_has_nothing(std::size_t k) noexcept = 0;

protected:
    ~SizeCheck() = default;
};

}  // namespace corvant
