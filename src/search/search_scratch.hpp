// The storage of one search, kept by a thread between searches so that small
// calls allocate nothing.
#pragma once

#include <memory>
#include <vector>

#include "search/kernels/tile_tables.hpp"
#include "search/last_slot_index.hpp"

namespace corvant {

// Each member owns its storage and gives it back when destroyed.
struct SearchScratch {
    std::vector<double> values;  // the values, then kValuePadding NaNs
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
