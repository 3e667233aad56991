// Proofs that nothing passes: how a pruning strategy plugs into the planner.
// A PrefixCheck is asked at every prefix before the cost model (a skip of
// the rest of that level, or of the heads up to the first that may pass);
// a SizeCheck once for each size before the size is searched (a skip of the
// whole size, its trace line written already).
#pragma once

#include <cstddef>

#include "search/strategy.hpp"

namespace corvant {

// Must be exact in the strong sense: no completion of the prefix whose next
// slot lies in [cursor, heads_without_pass(prefix, n)) passes. n: none with
// the next slot at the cursor or later; the cursor: nothing proven.
class PrefixCheck {
public:
    virtual std::size_t heads_without_pass(const Prefix& prefix, std::size_t n) const noexcept = 0;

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
