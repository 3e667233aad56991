// libFuzzer target: the module's search, and each of its forced variants (every
// kernel family on its own, the index on every last slot, bound pruning, the
// tail indexes of two and three slots) where this CPU runs them, against the plain reference enumeration
// (tests/reference). Any difference (which combination, or a value's bits) aborts with the case printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input_decoder.hpp"
#include "reference/plain_search.hpp"
#include "search/search.hpp"
#include "search/search_variant.hpp"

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
    return 0;
}
