/*
 * Moves a scratch out of a thread-local slot for each lease and back when the lease ends.
 */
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

ScratchLease::ScratchLease() : scratch_(std::move(thread_slot())) {
    if (!scratch_) scratch_ = std::make_unique<SearchScratch>();
}

ScratchLease::~ScratchLease() {
    std::unique_ptr<SearchScratch>& slot = thread_slot();
    // A nested lease ends first and may fill the slot; the outer one then finds it taken and frees
    // its own.
    if (!slot && scratch_->values.capacity() <= kValuePadding + tuning::kKeptEntries) slot = std::move(scratch_);
    // Otherwise scratch_ releases everything it holds here.
}

}  // namespace corvant
