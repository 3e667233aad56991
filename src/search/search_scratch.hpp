// The storage of one search, kept by a thread between searches so that small
// calls allocate nothing.
//
// Where a strategy's tables live: here when they take a few words a value
// (the tile tables, the last-slot index), since a thread then keeps at most
// about what its largest small call needed; in the strategy itself, held by
// the planner and released when the call ends, when they grow faster than
// that (the bound tables grow with the sizes, the tail indexes with n^2 and
// n^3).
#pragma once

#include <memory>
#include <vector>

#include "search/kernels/tile_tables.hpp"
#include "search/last_slot_index.hpp"

namespace corvant {

// Each member owns its storage and gives it back when destroyed.
struct SearchScratch {
    std::vector<double> values;          // the values, then kValuePadding NaNs
    std::vector<std::size_t> positions;  // the combination being searched
    TileTables tables;
    LastSlotIndex index;
};

// This thread's scratch, taken for the length of one search: a nested search
// on the same thread (from a hook) gets one of its own. Given back to the
// thread when it is small (tuning::kKeptEntries), released otherwise.
class ScratchLease {
public:
    ScratchLease();
    ~ScratchLease();
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    SearchScratch& get() noexcept { return *scratch_; }

private:
    std::unique_ptr<SearchScratch> scratch_;
};

}  // namespace corvant
