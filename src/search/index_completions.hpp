// Completions through the last-slot index (last_slot_index.hpp).
//
// Exactness: for a finite head h the index returns the smallest position
// c >= f whose value passes with h, by the exact test on the sums themselves,
// or proves there is none (its argument is in last_slot_index.hpp); when a
// run is too wide to answer cheaply it says so and the exhaustive row
// answers instead. A non-finite head passes with no value (inf + v is inf or
// NaN, NaN + v is NaN). The probe kernels pass over a head only when its
// run is empty at the first guess: the sums just before and at the guess lie
// below and above the window, and sums grow with the sorted index. Heads are
// taken in order and the first answer is returned, so it is the
// lexicographically first passing pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "search/last_slot_index.hpp"
#include "search/tile_completions.hpp"

namespace corvant {

// The last slot from first_free on (head_end must be n).
class IndexLastSlot final : public Completion {
public:
    IndexLastSlot(const TileKernels& kernels, PaddedValues values, const LastSlotIndex& index)
        : Completion(values.n), kernels_(kernels), values_(values), index_(index) {}
    std::size_t slots() const noexcept override { return 1; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

    // Positions the exhaustive row scanned for too-wide runs since last asked.
    std::uint64_t take_scanned() noexcept { return std::exchange(scanned_, 0); }

private:
    const TileKernels& kernels_;
    PaddedValues values_;
    const LastSlotIndex& index_;
    std::uint64_t scanned_ = 0;
};

// The last two slots, heads in [first_free, head_end) (head_end <= n - 1):
// the probe kernel passes over heads whose run is empty, the rest get a full
// look-up. Stops after `budget` look-ups so that a planner can draw up the
// index's bill.
class IndexPairs final : public Completion {
public:
    static constexpr std::uint64_t kNoBudget = ~std::uint64_t{0};

    IndexPairs(const TileKernels& kernels, PaddedValues values, const LastSlotIndex& index)
        : Completion(values.n), kernels_(kernels), values_(values), index_(index) {}
    std::size_t slots() const noexcept override { return 2; }
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override;

    void set_budget(std::uint64_t lookups) noexcept { budget_ = lookups; }
    // Look-ups and positions scanned for too-wide runs since last asked.
    std::uint64_t take_lookups() noexcept { return std::exchange(lookups_, 0); }
    std::uint64_t take_scanned() noexcept { return std::exchange(scanned_, 0); }

private:
    const TileKernels& kernels_;
    PaddedValues values_;
    const LastSlotIndex& index_;
    std::uint64_t budget_ = kNoBudget;
    std::uint64_t lookups_ = 0, scanned_ = 0;
};

}  // namespace corvant
