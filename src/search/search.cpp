#include "search.hpp"

#include <algorithm>
#include <vector>

#include "search_policy.hpp"
#include "search_variant.hpp"
#include "size_scan.hpp"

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

}  // namespace

MatchResult find_match_with(SearchVariant variant, std::span<const NumEntry> nums, double target,
                            std::uint64_t combos, const SearchHooks& hooks) {
    const ScanPolicy policy = policy_for(variant);
    if (combos == 0) return {};
    const std::size_t n = nums.size();
    const std::uint64_t searched = std::min<std::uint64_t>(combos, n);
    if (searched > 0) {
        ScanWorkspace& workspace = thread_scan_workspace();
        // Large buffers are given back on every way out, a failed trace line included.
        struct Trim {
            ScanWorkspace& workspace;
            ~Trim() { workspace.trim(); }
        } trim{workspace};
        SizeScanner scanner(nums, target, policy, workspace);
        std::vector<std::size_t> positions(searched);
        for (std::size_t k = 1; k <= searched; ++k) {
            if (hooks.before_size != nullptr) hooks.before_size(hooks.context, k);
            if (scanner.scan(k, positions.data())) return make_result(nums, positions.data(), k);
        }
    }
    if (hooks.before_size != nullptr && combos > searched) {
        announce_sizes_without_combinations(searched + 1, combos, hooks);
    }
    return {};
}

MatchResult find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos,
                       const SearchHooks& hooks) {
    return find_match_with(SearchVariant::automatic, nums, target, combos, hooks);
}

bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions) {
    ScanWorkspace& workspace = thread_scan_workspace();
    const bool found = SizeScanner(values, target, policy_for(variant), workspace).scan(k, positions);
    workspace.trim();
    return found;
}

}  // namespace corvant
