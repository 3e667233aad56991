// What the walk (prefix_walk.hpp) and a strategy say to each other: where
// the walk stands (Prefix), what to do with the rest (Step), what a
// completion covered and what it cost (Attempt). The walk, the checks
// (prefix_check.hpp), the completions (completion.hpp) and the planner
// include this header, and none of them includes another to get these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/match_window.hpp"

namespace corvant {

class Completion;
class Trial;

// The values a search runs over: n values followed by kValuePadding NaNs
// (kernels/tile_kernels.hpp), and the window every sum is tested with.
struct PaddedValues {
    const double* v;
    std::size_t n;
    const MatchWindow* window;
};

// Where the walk stands: the next slot may take positions cursor..n -
// slots_left, and the slots before it sum to partial_sum.
struct Prefix {
    std::size_t slots_left;
    double partial_sum;
    std::size_t cursor;
};

// What one call of a completion covered, and what it cost.
struct Attempt {
    bool found = false;
    // The first head (the first remaining slot's position) not yet covered:
    // the caller goes on from there. head_end when every head was covered.
    std::size_t resume = 0;
    // The time it took, in combinations the tiles try in the same time (the
    // unit of cost_ledger.hpp): the planner books it unless the answer was
    // found (a build after that would be waste).
    std::uint64_t work = 0;
    // What it cost as a method on trial (cost_ledger.hpp: Trial), in the
    // same unit; 0 for the exhaustive methods, which are never on trial.
    std::uint64_t trial_work = 0;
};

// A strategy's answer at a prefix.
struct Step {
    enum class Action {
        descend,   // fix the next slot at the cursor and go one level deeper
        skip,      // nothing with the next slot in [cursor, head_end) passes
        complete,  // let `completion` try the next slots with heads in [cursor, head_end)
    };
    Action action = Action::descend;
    Completion* completion = nullptr;
    std::size_t head_end = 0;
    // The trial the completion's bill goes to (a method that is given up
    // once it costs more than what it replaces), or null.
    Trial* trial = nullptr;

    static Step descend() noexcept { return {}; }
    static Step skip(std::size_t head_end) noexcept { return {Action::skip, nullptr, head_end}; }
    static Step complete(Completion& completion, std::size_t head_end, Trial* trial = nullptr) noexcept {
        return {Action::complete, &completion, head_end, trial};
    }
};

}  // namespace corvant
