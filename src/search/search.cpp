#include "search/search.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "search/kernels/tile_kernels.hpp"
#include "search/match_window.hpp"
#include "search/plan_choice.hpp"
#include "search/planner.hpp"
#include "search/search_scratch.hpp"
#include "search/search_variant.hpp"
#include "search/strategy.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

MatchResult make_result(std::span<const NumEntry> nums, const std::size_t* positions, std::size_t k) {
    MatchResult result;
    result.ids.emplace();
    result.values.emplace();
    result.ids->reserve(k);
    result.values->reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        result.ids->push_back(nums[positions[i]].id);
        result.values->push_back(nums[positions[i]].value);
    }
    return result;
}

// Sizes above n have no combination: only their announcements remain. The
// stop check keeps a huge `combos` from holding the caller forever.
void announce_sizes_without_combinations(std::uint64_t first, std::uint64_t last, const SearchHooks& hooks) {
    std::uint64_t since_check = 0;
    for (std::uint64_t k = first;; ++k) {
        hooks.before_size(hooks.context, k);
        if (k == last) return;  // `last` may be the largest uint64: no overflow
        if (hooks.should_stop != nullptr && ++since_check == tuning::kSizesPerStopCheck) {
            since_check = 0;
            if (hooks.should_stop(hooks.context)) throw SearchInterrupted{};
        }
    }
}

// The values in the scratch, then the NaN padding the kernels read into;
// `copy(out)` writes the n values. `window` may be made later, before the
// values are searched.
template <class Copy>
PaddedValues pad_values(std::vector<double>& storage, std::size_t n, const MatchWindow& window, Copy copy) {
    storage.resize(n + kValuePadding);
    copy(storage.data());
    std::fill(storage.begin() + static_cast<std::ptrdiff_t>(n), storage.end(), NAN);
    return {storage.data(), n, &window};
}

}  // namespace

MatchResult find_match_planned(const PlanChoice& choice, std::span<const NumEntry> nums, double target,
                               std::uint64_t combos, const SearchHooks& hooks) {
    if (combos == 0) return {};
    const std::size_t n = nums.size();
    const std::uint64_t searched = std::min<std::uint64_t>(combos, n);
    if (searched > 0) {
        // Released or given back to the thread on every way out, a failed hook included.
        ScratchLease lease;
        SearchScratch& scratch = lease.get();
        // Size 1 is searched in the copy of the values, one pass over the
        // items instead of two (unless every last slot must go through the
        // index).
        const bool singles_in_copy = choice.index != Use::always;
        MatchWindow window;
        std::size_t first_size = 1;
        std::size_t single = n;
        const PaddedValues values = pad_values(scratch.values, n, window, [&](double* out) {
            if (!singles_in_copy) return choice.kernels->copy_values(nums.data(), n, out);
            window = make_match_window(target);
            if (hooks.before_size != nullptr) hooks.before_size(hooks.context, 1);
            first_size = 2;
            // A non-finite target: nothing passes, the window must not be asked.
            if (!window.any) return choice.kernels->copy_values(nums.data(), n, out);
            single = choice.kernels->copy_and_scan_singles(nums.data(), n, out, window);
        });
        if (single < n) return make_result(nums, &single, 1);
        if (first_size <= searched) {
            if (!singles_in_copy) window = make_match_window(target);
            // The search's state over its sizes, its storage released at the end.
            Planner planner(choice, values, static_cast<std::size_t>(searched), scratch);
            std::vector<std::size_t>& positions = scratch.positions;
            positions.resize(static_cast<std::size_t>(searched));
            for (std::size_t k = first_size; k <= searched; ++k) {
                // The trace line comes first, for a skipped size too.
                if (hooks.before_size != nullptr) hooks.before_size(hooks.context, k);
                if (planner.search_size(k, positions.data())) return make_result(nums, positions.data(), k);
            }
        }
    }
    if (hooks.before_size != nullptr && combos > searched) {
        announce_sizes_without_combinations(searched + 1, combos, hooks);
    }
    return {};
}

MatchResult find_match_with(SearchVariant variant, std::span<const NumEntry> nums, double target, std::uint64_t combos,
                            const SearchHooks& hooks) {
    return find_match_planned(plan_for(variant), nums, target, combos, hooks);
}

MatchResult find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos, const SearchHooks& hooks) {
    return find_match_with(SearchVariant::automatic, nums, target, combos, hooks);
}

bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions) {
    return scan_size_with(variant, values, k, target, positions, ExtraStrategies{});
}

bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions, const ExtraStrategies& extras) {
    const PlanChoice choice = plan_for(variant);
    ScratchLease lease;
    SearchScratch& scratch = lease.get();
    const MatchWindow window = make_match_window(target);
    const PaddedValues padded = pad_values(scratch.values, values.size(), window,
                                           [&](double* out) { std::copy(values.begin(), values.end(), out); });
    Planner planner(choice, padded, k, scratch, extras);
    return planner.search_size(k, positions);
}

}  // namespace corvant
