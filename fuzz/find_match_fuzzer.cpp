// libFuzzer target: the module's search, and each of its forced variants
// (every kernel family on its own, the index on every last slot, bound
// pruning, the tail indexes of two and three slots, the pair filter with its
// bitmap grown and the pair index sorted in two steps with its bitmap
// refined, the index's pair rows in value order, the triple bitmap over
// runs of values, the lattice test,
// equal values grouped, the cluster test) where this CPU runs them, against
// the plain reference enumeration (tests/reference); then each size on its
// own with the lattice test and the cluster test (also cut at its widest
// gaps into three clusters). Any difference (which
// combination, or a value's bits) aborts with the case printed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input_decoder.hpp"
#include "reference/plain_search.hpp"
#include "search/cluster_check.hpp"
#include "search/lattice_check.hpp"
#include "search/search.hpp"
#include "search/search_variant.hpp"
#include "search/tuning.hpp"

namespace {

using corvant::MatchResult;
using corvant::fuzz::SearchCase;

void print_result(const char* name, const MatchResult& r) {
    std::fprintf(stderr, "%s:", name);
    if (!r.ids) {
        std::fprintf(stderr, " no match\n");
        return;
    }
    for (std::size_t i = 0; i < r.ids->size(); ++i)
        std::fprintf(stderr, " #%llu=%a", (unsigned long long)(*r.ids)[i], (*r.values)[i]);
    std::fprintf(stderr, "\n");
}

// The answer of size k alone, as a MatchResult (ids are positions).
MatchResult size_result(const SearchCase& c, const std::vector<std::size_t>* positions) {
    if (positions == nullptr) return {};
    MatchResult result{std::vector<std::uint64_t>{}, std::vector<double>{}};
    for (std::size_t p : *positions) {
        result.ids->push_back(c.nums[p].id);
        result.values->push_back(c.nums[p].value);
    }
    return result;
}

[[noreturn]] void report(const SearchCase& c, const char* name, const MatchResult& got, const MatchResult& want) {
    std::fprintf(stderr, "DIFFERENCE: n=%zu target=%a combos=%llu\nvalues:", c.nums.size(), c.target,
                 (unsigned long long)c.combos);
    for (const auto& e : c.nums) std::fprintf(stderr, " %a", e.value);
    std::fprintf(stderr, "\n");
    print_result(name, got);
    print_result("reference", want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SearchCase c = corvant::fuzz::decode_case(data, size);
    using corvant::reference::same_result;
    const MatchResult want = corvant::reference::find_match(c.nums, c.target, c.combos);
    const MatchResult got = corvant::find_match(c.nums, c.target, c.combos);
    if (!same_result(got, want)) report(c, "find_match", got, want);
    for (corvant::SearchVariant variant : corvant::kAllSearchVariants) {
        if (!corvant::variant_supported(variant)) continue;
        const MatchResult forced = corvant::find_match_with(variant, c.nums, c.target, c.combos);
        if (!same_result(forced, want)) report(c, corvant::variant_name(variant), forced, want);
    }

    // Each size on its own, past the first match too: every size the lattice
    // test or the cluster test rules out has no passing combination, and the
    // variant that forces the lattice test on every size and prefix gives the
    // plain answer.
    std::vector<double> values;
    for (const auto& e : c.nums) values.push_back(e.value);
    const std::size_t sizes = static_cast<std::size_t>(std::min<std::uint64_t>(c.combos, values.size()));
    corvant::LatticeCheck lattice;
    lattice.build(values, sizes, c.target);
    corvant::ClusterCheck clusters, widest;
    clusters.build(values, sizes, c.target, corvant::ClusterCheck::kDefaultMargin, corvant::tuning::kClusterMaxCount,
                   corvant::tuning::kClusterMaxRanges);
    // Three clusters at most: where more gaps stand out, cut at the widest.
    widest.build(values, sizes, c.target, corvant::ClusterCheck::kDefaultMargin, 3, corvant::tuning::kClusterMaxRanges);
    for (std::size_t k = 1; k <= sizes; ++k) {
        const auto expected = corvant::reference::first_positions(values, k, c.target);
        const MatchResult want_k = size_result(c, expected ? &*expected : nullptr);
        if (expected && lattice.size_has_nothing(k)) report(c, "lattice test (size ruled out)", {}, want_k);
        if (expected && clusters.size_has_nothing(k)) report(c, "cluster test (size ruled out)", {}, want_k);
        if (expected && widest.size_has_nothing(k)) report(c, "cluster test, widest cuts (size ruled out)", {}, want_k);
        std::vector<std::size_t> got(k);
        const bool found = corvant::scan_size_with(corvant::SearchVariant::lattice, values, k, c.target, got.data());
        const MatchResult got_k = size_result(c, found ? &got : nullptr);
        if (!same_result(got_k, want_k)) {
            const std::string name = "lattice, size " + std::to_string(k);
            report(c, name.c_str(), got_k, want_k);
        }
    }
    return 0;
}
