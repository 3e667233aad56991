// A strategy that searches a whole size its own way instead of the prefix
// walk (for instance over the distinct values with their counts): how such
// a strategy plugs into the planner.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvant {

// What one size's search found, and what it cost (in the planner's unit,
// cost_ledger.hpp).
struct SizeAttempt {
    bool found = false;
    std::uint64_t work = 0;
};

// Exact like the walk: the first passing combination of size k in the fixed
// order (positions lexicographic), each sum the left fold of its values in
// position order, the same as the plain enumeration's.
class SizeSearch {
public:
    // Whether it searches size k (asked after the size checks passed).
    virtual bool takes(std::size_t k) const noexcept = 0;
    // The first passing combination of size k, its positions written to
    // positions[0..k) when found.
    virtual SizeAttempt first(std::size_t k, std::size_t* positions) = 0;

protected:
    ~SizeSearch() = default;
};

}  // namespace corvant
