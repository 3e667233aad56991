// A completion finishes a prefix exactly: among the choices of the remaining
// slots it returns the lexicographically first whose left-fold sum passes,
// having tried (or proved empty) every choice before it.
#pragma once

#include <cstddef>

#include "search/strategy.hpp"

namespace corvant {

class Completion {
public:
    // How many slots it fills: the last slots() of the combination.
    virtual std::size_t slots() const noexcept = 0;

    // Tries, in lexicographic order, every choice p1 < ... < p_slots of
    // positions below n with first_free <= p1 < head_end, each summed onto
    // partial_sum as ((partial_sum + v[p1]) + v[p2]) + ...; at the first that
    // passes writes p1.. to out[0..slots) and returns found. It may stop
    // before head_end (a planner then re-plans from `resume`), but never
    // skips a head it reports as covered. It reports the work it did in the
    // Attempt (strategy.hpp), so that the planner's ledger needs to know
    // nothing of its kind.
    virtual Attempt first(double partial_sum, std::size_t first_free, std::size_t head_end, std::size_t* out) = 0;

protected:
    explicit Completion(std::size_t n) : n_(n) {}
    ~Completion() = default;
    std::size_t n_;
};

}  // namespace corvant
