// The last b + 1 slots through the meet-in-the-middle tail index of b slots
// (tail_index.hpp): the prefixes s + v[q], q from the cursor on, probed as
// one row, each asking the index for its smallest passing tail after q.
//
// Exactness: TailIndex::first_in_row returns the first q of the row that
// has a passing tail after it, with that q's lexicographically smallest
// passing tail (its argument is in tail_index.hpp); every q before it has
// none. Those are the choices of the b + 1 slots in lexicographic order, so
// (q, tail) is the first that passes among heads [first_free, head_end).
#pragma once

#include <cstddef>

#include "search/completion.hpp"
#include "search/tail_index.hpp"

namespace corvant {

class TailRows final : public Completion {
public:
    TailRows(std::size_t n, const TailIndex& index) : Completion(n), index_(index) {}
    std::size_t slots() const noexcept override { return index_.tail_slots() + 1; }
    // head_end <= n - b.
    Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) override {
        const std::size_t q = index_.first_in_row(partial_sum, first_free, head_end, out + 1);
        if (q == TailIndex::kNone) return {false, head_end};
        out[0] = q;
        return {true, q};
    }

private:
    const TailIndex& index_;
};

}  // namespace corvant
