#include "search/index_completions.hpp"

#include <cassert>
#include <cmath>

namespace corvant {

Attempt IndexLastSlot::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end, std::size_t* out) {
    assert(head_end == n_ && first_free <= n_);
    if (!std::isfinite(s)) return {false, n_};
    std::size_t c = index_.first_passing(s, first_free);
    if (c == LastSlotIndex::kTooWide) {
        scanned_ += n_ - first_free;
        c = kernels_.row(values_.v, first_free, n_, s, *values_.window);
        if (c == n_) c = LastSlotIndex::kNone;
    }
    if (c == LastSlotIndex::kNone) return {false, n_};
    out[0] = c;
    return {true, c};
}

Attempt IndexPairs::first(double s, std::size_t first_free, std::size_t head_end, std::size_t* out) {
    assert(first_free <= head_end && head_end + 1 <= n_);
    const double* v = values_.v;
    const IndexGuide& guide = index_.guide();
    std::uint64_t lookups = 0;
    for (std::size_t b = first_free; (b = kernels_.probe(v, b, head_end, s, guide)) < head_end; ++b) {
        ++lookups;
        const double head = s + v[b];
        if (std::isfinite(head)) {  // no sum that starts with a non-finite head passes
            std::size_t c = index_.first_passing(head, b + 1);
            if (c == LastSlotIndex::kTooWide) {
                scanned_ += n_ - b - 1;
                c = kernels_.row(v, b + 1, n_, head, *values_.window);
                if (c == n_) c = LastSlotIndex::kNone;
            }
            if (c != LastSlotIndex::kNone) {
                lookups_ += lookups;
                out[0] = b;
                out[1] = c;
                return {true, b};
            }
        }
        if (lookups == budget_) {
            lookups_ += lookups;
            return {false, b + 1};
        }
    }
    lookups_ += lookups;
    return {false, head_end};
}

}  // namespace corvant
