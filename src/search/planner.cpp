#include "search/planner.hpp"

#include "search/tuning.hpp"

namespace corvant {

Planner::Planner(PlanChoice choice, PaddedValues values, TileTables& tables, LastSlotIndex& index,
                 const PrefixCheck* check)
    : values_(values),
      n_(values.n),
      index_use_(choice.index),
      check_(check),
      index_(index),
      row_(*choice.kernels, values),
      pairs_(*choice.kernels, values),
      triples_(*choice.kernels, values, tables),
      index_last_(*choice.kernels, values, index),
      index_pairs_(*choice.kernels, values, index) {
    if (n_ > LastSlotIndex::kMaxEntries) index_use_ = IndexUse::never;
    if (index_use_ == IndexUse::hybrid && n_ < tuning::kIndexMinRange) index_use_ = IndexUse::never;
    build_after_ = tuning::kIndexBuildWorkPerEntry * n_;
    if (index_use_ == IndexUse::always && values_.window->any) build_index();
    update_triples_from();
}

void Planner::update_triples_from() noexcept {
    if (index_use_ == IndexUse::always || n_ > TileTables::kMaxEntries) {
        triples_from_ = static_cast<std::size_t>(-1);
        return;
    }
    // remaining = n - cursor below the range.
    const std::size_t range = index_ready_ ? tuning::kIndexMinRange : tuning::kTripleTileRange;
    triples_from_ = n_ >= range ? n_ - range + 1 : 0;
}

void Planner::build_index() {
    index_.build(values_.v, n_, *values_.window);
    index_ready_ = true;
    update_triples_from();
}

void Planner::give_up_index() noexcept {
    // The values defeat the first guess (dense clusters, wide runs): the
    // tiles are cheaper for the rest of this search.
    index_use_ = IndexUse::never;
    index_ready_ = false;
    update_triples_from();
}

}  // namespace corvant
