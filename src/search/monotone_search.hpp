// The first point where a monotone test turns true, found from a guess.
#pragma once

#include <type_traits>

namespace corvant {

// First index in (known_false, known_true] where the monotone `pred` holds
// (false up to some index, true from there on), given !pred(known_false)
// and pred(known_true); `hint` lies in [known_false, known_true]. Gallops
// out from the hint to a bracket, then bisects: a boundary close to the hint
// costs a few tests, and a poor hint no more than about twice a bisection.
template <class Index, class Pred>
Index first_true(Index hint, std::type_identity_t<Index> known_false, std::type_identity_t<Index> known_true,
                 Pred pred) {
    Index bad = known_false, good = known_true;
    Index step = 1;
    if (pred(hint)) {
        good = hint;
        while (good - bad > step) {
            const Index probe = good - step;
            if (!pred(probe)) {
                bad = probe;
                break;
            }
            good = probe;
            step *= 2;
        }
    } else {
        bad = hint;
        while (good - bad > step) {
            const Index probe = bad + step;
            if (pred(probe)) {
                good = probe;
                break;
            }
            bad = probe;
            step *= 2;
        }
    }
    while (good - bad > 1) {
        const Index mid = bad + (good - bad) / 2;
        if (pred(mid))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

}  // namespace corvant
