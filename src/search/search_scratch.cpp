#include "search/search_scratch.hpp"

#include <utility>

#include "search/kernels/tile_kernels.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

std::unique_ptr<SearchScratch>& thread_slot() noexcept {
    thread_local std::unique_ptr<SearchScratch> kept;
    return kept;
}

}  // namespace

ScratchLease::ScratchLease(std::size_t* released_bytes)
    : scratch_(std::move(thread_slot())), released_bytes_(released_bytes) {
    if (!scratch_) scratch_ = std::make_unique<SearchScratch>();
}

ScratchLease::~ScratchLease() {
    std::unique_ptr<SearchScratch>& slot = thread_slot();
    const std::size_t entries = scratch_->values.capacity();
    if (!slot && entries <= kValuePadding + tuning::kKeptEntries) {
        slot = std::move(scratch_);
        return;
    }
    // Otherwise scratch_ releases everything it holds here: its values alone
    // are 8 bytes an entry (the index and tables more).
    if (released_bytes_ != nullptr) *released_bytes_ += entries * sizeof(double);
}

}  // namespace corvant
