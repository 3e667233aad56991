// A strategy that the planner builds during a call (tables, an index), and
// what it offers once built. The planner keeps one record of each
// (planner.hpp: Hosted) and builds it as its Use says (plan_choice.hpp);
// once built, the checks and size searches it offers join the planner's
// lists, and its completions are chosen in Planner::at().
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/plan_choice.hpp"
#include "search/prefix_check.hpp"
#include "search/size_search.hpp"
#include "search/strategy.hpp"

namespace corvant {

// What a build is made for.
struct BuildInput {
    PaddedValues values;
    std::size_t max_size;      // sizes up to this one are searched
    bool forced;               // Use::always: built wherever it can be, never refused to save time
    const PlanChoice& choice;  // the plan's test hooks: margins, memory cap, tail kernels
};

class Build {
public:
    // Whether it can serve a call over n values with sizes up to max_size
    // at all (asked once; the planner never builds it otherwise).
    virtual bool fits(std::size_t n, std::size_t max_size, bool forced) const noexcept = 0;
    // What building it costs, in the ledger's unit (cost_ledger.hpp): it is
    // never built where all the exhaustive work left costs less.
    virtual std::uint64_t build_work() const noexcept = 0;
    // Under Use::once_it_pays it is built once the work done reaches this:
    // its build cost (ski rental), or a multiple of it for a build that
    // rarely pays unless a glance at the data says so (likely_pays).
    virtual std::uint64_t built_after_work() const noexcept { return build_work(); }
    // Once the work done reaches this (kNoGlance: never), it is asked, once,
    // whether a glance at the data says that it will pay (the target off the
    // values' lattice, many equal values): then it is built at once, else
    // once the work reaches built_after_work() asked again (a glance may
    // measure the build's cost: the runs of the triple index). The glance
    // costs little beside that work; it decides when the build is made,
    // never what it claims.
    static constexpr std::uint64_t kNoGlance = ~std::uint64_t{0};
    virtual std::uint64_t glance_after_work() const noexcept { return kNoGlance; }
    virtual bool likely_pays() const noexcept { return false; }
    // Whether the glance is also asked early, before a costlier build due
    // now that its own build may save (a test that rules the size out
    // saves the tail indexes); false: only once the work reaches it.
    virtual bool glance_before_builds() const noexcept { return true; }
    // Whether size k would use it: under Use::once_it_pays it is built only
    // during a size that does.
    virtual bool serves(std::size_t k) const noexcept = 0;
    // Builds it; false when it cannot be had (memory, values out of range)
    // or would not filter. The search then goes on without it, and the
    // answer is the same.
    virtual bool build(const BuildInput& input) = 0;
    // Gives its storage back once it is given up (its trial failed).
    virtual void release() noexcept {}
    // What it offers once built; null for none of that kind. A build made
    // during a size whose size check then rules the size out, or whose size
    // search takes it, ends the walk of that size: the size is asked again.
    virtual const PrefixCheck* prefix_check() const noexcept { return nullptr; }
    virtual SizeCheck* size_check() noexcept { return nullptr; }
    virtual SizeSearch* size_search() noexcept { return nullptr; }

    // Which share of the call's memory it takes. The tail indexes (n² and
    // n³ entries) and equal values grouped (n times the distinct values)
    // share one cap and exclude each other: grouped values are descended
    // through wherever a tail index would pay, and rows beside a tail
    // index would only add to its memory.
    enum class Share { own, tail_index, grouping };
    virtual Share share() const noexcept { return Share::own; }
    // The bytes it holds once built (asked of grouping only: they leave
    // the tail indexes' cap).
    virtual std::size_t bytes_held() const noexcept { return 0; }

protected:
    ~Build() = default;
};

}  // namespace corvant
