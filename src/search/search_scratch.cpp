#include "search/search_scratch.hpp"

#include <utility>

#include "search/give_back_memory.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

std::unique_ptr<SearchScratch>& thread_slot() noexcept {
    thread_local std::unique_ptr<SearchScratch> kept;
    return kept;
}

}  // namespace

ScratchLease::ScratchLease() : scratch_(std::move(thread_slot())) {
    if (!scratch_) scratch_ = std::make_unique<SearchScratch>();
}

ScratchLease::~ScratchLease() {
    std::unique_ptr<SearchScratch>& slot = thread_slot();
    const std::size_t entries = scratch_->values.capacity();
    if (!slot && entries <= kValuePadding + tuning::kKeptEntries) {
        slot = std::move(scratch_);
        return;
    }
    scratch_.reset();  // everything it holds, released
    // Its values alone are 8 bytes an entry (the index and tables more).
    if (entries * sizeof(double) >= kGiveBackAfterBytes) give_back_free_memory();
}

}  // namespace corvant
