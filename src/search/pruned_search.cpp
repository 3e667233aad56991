/*
 * Finds the first passing combination of one size by fixing the leading slots in lexicographic
 * order and handing the rest to a tail index, or to a plain scan where there is none.
 * first_of_size runs its cheap refusals first, then makes the window, the bound tables and the
 * indexes, each kept for later sizes. It then sets k_, m_, index_ and pos_, which walk and row
 * read, so neither may run before it. walk recurses over all prefix slots but the last, and row
 * fills that one and the tail.
 */
#include "search/pruned_search.hpp"

#include <algorithm>
#include <cmath>

namespace corvant {

PrunedSearch::PrunedSearch(std::span<const double> values, const MatchWindow& window, std::size_t max_size,
                           const PrunedSearchOptions& options)
    : values_(values),
      v_(values.data()),
      n_(values.size()),
      window_(window),
      max_size_(std::min(max_size, values.size())),
      options_(options) {}

PrunedSearch::PrunedSearch(std::span<const double> values, double target, std::size_t max_size,
                           const PrunedSearchOptions& options)
    : values_(values),
      v_(values.data()),
      n_(values.size()),
      target_(target),
      window_ready_(false),
      max_size_(std::min(max_size, values.size())),
      options_(options) {}

const TailIndex* PrunedSearch::index_for(std::size_t k) {
    std::size_t b = options_.tail_slots;
    if (b == 1) return nullptr;
    if (b == 0) {
        b = 2;
        // Both sizes are summed because the triple index verifies through the pair index, so the
        // two are held together.
        if (k >= 6 && TailIndex::bytes_needed(n_, 2) + TailIndex::bytes_needed(n_, 3) <= options_.memory_cap) b = 3;
    }
    if (k <= 2) return nullptr;  // at least one prefix slot
    if (!pairs_tried_) {
        // Set before the build, so a build that fails is not repeated for each later size.
        pairs_tried_ = true;
        pairs_.build(values_, window_, index_options(2, nullptr));
    }
    const TailIndex* pairs = pairs_.available() ? &pairs_ : nullptr;
    // The triple index verifies through the pair index; without the triple
    // index (or for size 3) the pair index serves.
    if (b == 2 || k == 3 || pairs == nullptr) return pairs;
    if (!triples_tried_) {
        triples_tried_ = true;
        triples_.build(values_, window_, index_options(3, pairs));
    }
    return triples_.available() ? &triples_ : pairs;
}

TailIndex::Options PrunedSearch::index_options(std::size_t b, const TailIndex* pairs) const {
    TailIndex::Options o;
    o.tail_slots = b;
    o.max_slots = max_size_;
    o.margin = options_.tail_margin;
    // The triples get what the pairs leave of the cap; the min makes this 0, not a wrapped huge
    // value, if the pairs hold more than the cap.
    o.memory_cap = b == 3 ? options_.memory_cap - std::min(options_.memory_cap, pairs_.bytes()) : options_.memory_cap;
    o.kernel = options_.kernel;
    o.pairs = pairs;
    return o;
}

// Fills slot m_ - 1 and everything after it. With an index, the tail goes to slot + 1 onwards;
// without one, m_ equals k_ and this slot is the last.
bool PrunedSearch::row(double s, std::size_t first) {
    std::size_t* slot = pos_ + (m_ - 1);
    if (index_ != nullptr) {
        const std::size_t q = index_->first_in_row(s, first, n_, slot + 1);
        if (q == TailIndex::kNone) return false;
        *slot = q;
        return true;
    }
    for (std::size_t c = first; c < n_; ++c) {
        if (window_.passes(s + v_[c])) {
            *slot = c;
            return true;
        }
    }
    return false;
}

bool PrunedSearch::walk(std::size_t level, double s, std::size_t first) {
    // Slot `level` may go up to n - (k - level); a later slot needs room after it.
    const std::size_t end = n_ - (k_ - level) + 1;
    const std::size_t left = k_ - 1 - level;
    for (std::size_t p = first; p < end; ++p) {
        const double next = s + v_[p];
        if (!std::isfinite(next)) continue;  // no completion of it passes
        if (options_.prune && !bounds_.may_pass(next, p + 1, left)) continue;
        // Written before the subtree is known to pass, so after a false return the caller's
        // positions may hold leftovers.
        pos_[level] = p;
        // For k_ = 6 and a tail of 3, m_ is 3: levels 0 and 1 are walked, and row takes slot 2
        // with the tail.
        if (level + 2 == m_ ? row(next, p + 1) : walk(level + 1, next, p + 1)) return true;
    }
    return false;
}

bool PrunedSearch::first_of_size(std::size_t k, std::size_t* positions) {
    last_b_ = 0;
    if (k == 0 || k > n_ || k > max_size_) return false;
    if (window_ready_ ? !window_.any : !std::isfinite(target_)) return false;  // nothing passes
    if (options_.prune) {
        if (!range_ready_) {
            range_ = value_range(values_);
            range_ready_ = true;
        }
        // Must enclose the window made below, or the crude test could refuse a size that has a
        // match.
        const double lo = window_ready_ ? window_.lo : target_ - 2e-6;
        const double hi = window_ready_ ? window_.hi : target_ + 2e-6;
        if (!size_may_pass_crude(range_, k, lo, hi, options_.bound_margin)) return false;
    }
    if (!window_ready_) {
        window_ = make_match_window(target_);
        window_ready_ = true;
    }
    if (!bounds_built_) {
        bounds_.build(values_, max_size_, window_, options_.bound_margin);
        bounds_built_ = true;
    }
    if (options_.prune && !bounds_.size_may_pass(k)) return false;  // the whole size is skipped
    index_ = index_for(k);
    const std::size_t b = index_ != nullptr ? index_->tail_slots() : 0;
    last_b_ = index_ != nullptr ? b : 1;
    k_ = k;
    m_ = k - b;
    pos_ = positions;
    // A single prefix slot leaves nothing to walk, as for size 1, or size 3 with the pair index.
    return m_ == 1 ? row(0.0, 0) : walk(0, 0.0, 0);
}

bool first_of_size_pruned(std::span<const double> values, std::size_t k, const MatchWindow& window,
                          std::size_t* positions, const PrunedSearchOptions& options) {
    PrunedSearch search(values, window, k, options);
    return search.first_of_size(k, positions);
}

}  // namespace corvant
