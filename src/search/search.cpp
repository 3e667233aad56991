#include "search/search.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "search/bound_tables.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/match_window.hpp"
#include "search/planner.hpp"
#include "search/prefix_walk.hpp"
#include "search/search_scratch.hpp"
#include "search/search_variant.hpp"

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
        if (hooks.should_stop != nullptr && ++since_check == kSizesPerStopCheck) {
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

// An enclosure of the pass window that costs nothing to make (the window's
// bisection costs more than a whole out-of-reach answer): a passing sum x
// has |x - target| < 1e-6 (1 + u) in reals, and rounding is monotone, so
// fl(target - 2e-6) <= x <= fl(target + 2e-6). Empty (NaN ends) for a NaN
// target; a crude test lets infinite ends pass, and the window then says
// that nothing passes.
struct NearTarget {
    double lo, hi;
};
NearTarget near_target(double target) noexcept { return {target - 2e-6, target + 2e-6}; }

// The first size the crude root test is asked for.
constexpr std::size_t kFirstTestedSize = 3;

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
        // The crude root test (bound_tables.hpp) of the skipping plans: a
        // size from three on whose reach misses the target is skipped
        // before anything (the planner's tables) is built for it. Sizes of
        // one and two cost O(n) and an index build of O(n log n), about
        // what the test would: a search that ends there does without it.
        const bool root_tests = choice.prune != PruneUse::never;
        // Size 1 is searched in the copy of the values, one pass over the
        // items instead of two (unless every last slot must go through the
        // index).
        const bool singles_in_copy = choice.index != IndexUse::always;
        MatchWindow window;  // made when the first size is searched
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
        std::optional<ValueRange> range;  // made when the first tested size comes
        const NearTarget near = near_target(target);
        std::optional<Planner> planner;  // the search's state over its sizes, its storage released at the end
        std::vector<std::size_t> positions;
        for (std::size_t k = first_size; k <= searched; ++k) {
            // The trace line comes first, for a skipped size too.
            if (hooks.before_size != nullptr) hooks.before_size(hooks.context, k);
            if (root_tests && k >= kFirstTestedSize) {
                if (!range) range = value_range({values.v, n}, *choice.kernels);
                if (!size_may_pass_crude(*range, k, near.lo, near.hi, choice.bound_margin)) continue;
            }
            if (!planner) {
                if (!singles_in_copy) window = make_match_window(target);
                planner.emplace(choice, values, static_cast<std::size_t>(searched), scratch.tables, scratch.index);
                positions.resize(static_cast<std::size_t>(searched));
            }
            if (walk_size(values.v, n, k, window, *planner, positions.data())) {
                return make_result(nums, positions.data(), k);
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

namespace {

bool scan_size_planned(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                       std::size_t* positions, const PrefixCheck* check) {
    const PlanChoice choice = plan_for(variant);
    ScratchLease lease;
    SearchScratch& scratch = lease.get();
    const MatchWindow window = make_match_window(target);
    const PaddedValues padded = pad_values(scratch.values, values.size(), window,
                                           [&](double* out) { std::copy(values.begin(), values.end(), out); });
    Planner planner(choice, padded, k, scratch.tables, scratch.index, check);
    return walk_size(padded.v, padded.n, k, window, planner, positions);
}

}  // namespace

bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions) {
    return scan_size_planned(variant, values, k, target, positions, nullptr);
}

bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions, const PrefixCheck& check) {
    return scan_size_planned(variant, values, k, target, positions, &check);
}

}  // namespace corvant
