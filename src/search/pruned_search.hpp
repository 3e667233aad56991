// An exact search of one combination size that skips what cannot match:
// a prefix walk over the first k - b slots in lexicographic order with the
// bound test (bound_tables.hpp) at every prefix level, and the tail index
// (tail_index.hpp) for the last b slots, b = 2 or 3.
//
// Why the answer is the first passing combination of the ordered
// enumeration. Combinations of size k in lexicographic order are grouped by
// their first k - b positions, the groups in lexicographic order and each
// group's tails in lexicographic order. The walk visits the prefixes in that
// order and leaves out only prefixes without any passing completion: those
// whose partial sum is not finite (a fold that meets NaN or +-inf never
// passes) and those the bound test refuses (no completion can pass, by the
// argument in bound_tables.hpp). For each prefix it asks for the
// lexicographically smallest passing tail after the prefix's last position
// (exact by the argument in tail_index.hpp). The first prefix that has one
// therefore gives, with that tail, the first passing combination. Without
// the index (values out of range, not enough memory, or b forced to 0) the
// walk runs down to the last slot and tries each of its values literally.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "search/bound_tables.hpp"
#include "search/match_window.hpp"
#include "search/tail_index.hpp"

namespace corvant {

struct PrunedSearchOptions {
    // Tail slots b: 0 chooses per size (3 from size 6 on when the triple
    // index fits the memory cap, otherwise 2); 1 means no index at all
    // (bounds only); 2 or 3 force that index (3 from size 4 on, with the
    // pair index for size 3; either falls back when not available).
    std::size_t tail_slots = 0;
    bool prune = true;  // the bound test at every prefix level
    double bound_margin = BoundTables::kDefaultMargin;
    double tail_margin = TailIndex::kDefaultMargin;
    std::size_t memory_cap = TailIndex::kDefaultMemoryCap;
    TailKernel kernel = TailKernel::automatic;
};

// One search's state over its sizes: the bound tables and each tail index
// are built on first need and serve every later size.
class PrunedSearch {
public:
    // values must outlive the search; sizes up to max_size may be asked (any
    // max_size: the tables are sized for at most n slots).
    PrunedSearch(std::span<const double> values, const MatchWindow& window, std::size_t max_size,
                 const PrunedSearchOptions& options = {});
    // The same with the window made on first need: a size refused by the
    // crude root test (bound_tables.hpp) against an enclosure of the window
    // costs O(n) once, not the window's bisection.
    PrunedSearch(std::span<const double> values, double target, std::size_t max_size,
                 const PrunedSearchOptions& options = {});

    // The first passing combination of size k (1 <= k <= max_size): its
    // positions go to positions[0..k). False when none passes (also for k > n).
    bool first_of_size(std::size_t k, std::size_t* positions);

    // What the last first_of_size used: 0 (root skip), 1 (no index), 2 or 3.
    std::size_t last_tail_slots() const noexcept { return last_b_; }
    // Bytes held now by the tables and indexes.
    std::size_t bytes() const noexcept { return bounds_.bytes() + pairs_.bytes() + triples_.bytes(); }
    // A bound on the most held at once so far: the tables, the pair index at
    // its build peak, and the triple index at its build peak on top of the pairs.
    std::size_t peak_bytes() const noexcept {
        return bounds_.bytes() + pairs_.bytes() + std::max(pairs_.peak_bytes() - pairs_.bytes(), triples_.peak_bytes());
    }

private:
    const TailIndex* index_for(std::size_t k);
    TailIndex::Options index_options(std::size_t b, const TailIndex* pairs) const;
    bool walk(std::size_t level, double s, std::size_t first);
    bool row(double s, std::size_t first);

    std::span<const double> values_;
    const double* v_;
    std::size_t n_;
    MatchWindow window_;
    double target_ = 0.0;
    bool window_ready_ = true;
    ValueRange range_;
    bool range_ready_ = false;
    std::size_t max_size_;
    PrunedSearchOptions options_;
    BoundTables bounds_;
    bool bounds_built_ = false;
    TailIndex pairs_, triples_;
    bool pairs_tried_ = false, triples_tried_ = false;
    // The size being searched.
    std::size_t k_ = 0, m_ = 0, last_b_ = 0;
    const TailIndex* index_ = nullptr;
    std::size_t* pos_ = nullptr;
};

// One size on its own (tables and index built for this call only).
bool first_of_size_pruned(std::span<const double> values, std::size_t k, const MatchWindow& window,
                          std::size_t* positions, const PrunedSearchOptions& options = {});

}  // namespace corvant
