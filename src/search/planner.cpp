#include "search/planner.hpp"

#include <algorithm>
#include <cassert>

namespace corvant {

Planner::Planner(const PlanChoice& choice, PaddedValues values, std::size_t max_size, SearchScratch& scratch,
                 const ExtraStrategies& extras)
    : choice_(choice),
      values_(values),
      n_(values.n),
      max_size_(std::min(max_size, values.n)),
      scratch_(scratch),
      extras_(extras),
      reach_(values, *choice.kernels, choice.bound_margin, max_size_),
      row_(*choice.kernels, values),
      pairs_(*choice.kernels, values),
      triples_(*choice.kernels, values, scratch.tables) {
    // A small call ends before any build but the last-slot index is due:
    // no other is looked at before the work done reaches kFirstPlanWork
    // (asserted where each is planned), so the others are asked whether
    // they fit, and when they pay, only then (eight records' questions
    // cost a call of a few hundred nanoseconds about a tenth of its time).
    // A plan that forces a build asks them all at once.
    bool forces = false;
    for (const BuildRecord* record : builds_) forces = forces || record->use == Use::always;
    if (forces) {
        for (BuildRecord* record : builds_) plan_record(*record);
        all_planned_ = true;
    } else {
        plan_record(index_);
    }
    if (values_.window->any && forces) {
        for (BuildRecord* record : builds_) {
            if (record->use == Use::always) build(*record);
        }
    }
    builds_changed();
}

void Planner::plan_record(BuildRecord& record) noexcept {
    if (record.asked) return;
    record.asked = true;
    record.build = record.make(record, *this);
    if (!record.build->fits(n_, max_size_, record.use == Use::always)) record.use = Use::never;
    if (record.use != Use::once_it_pays) {
        record.trial = nullptr;
        return;
    }
    record.pays_after = record.build->built_after_work();
    record.glance_at = record.build->glance_after_work();
    assert(&record == &index_ || std::min(record.pays_after, record.glance_at) >= tuning::kFirstPlanWork);
}

bool Planner::search_size(std::size_t k, std::size_t* positions) {
    if (!begin_size(k)) return false;
    for (;;) {
        if (SizeSearch* search = size_search_for(k)) {
            const SizeAttempt attempt = search->first(k, positions);
            if (!attempt.found && ledger_.spend(attempt.work)) replan();
            return attempt.found;
        }
        walking_ = true;
        const bool found = walk_size(values_.v, n_, k, *values_.window, *this, positions);
        walking_ = false;
        // A walk ended by a build made during it found nothing that the
        // build's check or search would not (each is exact over the whole
        // size): the size is asked again, of them. A pass found before the
        // end is the first (the walk was exact up to there).
        const bool ended = ending_walk_;
        ending_walk_ = false;
        detour_ = groups_.on;
        if (found || !ended) return found;
        if (size_has_nothing(k)) return false;
    }
}

SizeSearch* Planner::size_search_for(std::size_t k) const noexcept {
    for (SizeSearch* search : size_searches_) {
        if (search->takes(k)) return search;
    }
    return nullptr;
}

bool Planner::begin_size(std::size_t k) {
    if (!values_.window->any) return false;  // a non-finite target: nothing passes
    k_ = k;
    // Before anything is built for the size (the reach check costs O(n) once,
    // a build far more), then again if a check came with a build for it.
    if (size_has_nothing(k)) return false;
    const std::uint64_t version = builds_version_;
    replan();
    return builds_version_ == version || !size_has_nothing(k);
}

bool Planner::size_has_nothing(std::size_t k) {
    for (SizeCheck* check : size_checks_) {
        if (check->size_has_nothing(k)) return true;
    }
    return false;
}

void Planner::replan() {
    // One pass in the list's order: a build may serve a size only once an
    // earlier one is on (the triple tail index after the pair index).
    const auto pending = [this](const BuildRecord& record) {
        return record.asked && record.use == Use::once_it_pays && !record.tried && record.build->serves(k_);
    };
    std::uint64_t next = CostLedger::kNever;
    if (!all_planned_) {
        if (ledger_.spent() < tuning::kFirstPlanWork) {
            // Only the last-slot index is planned (it asks no glance).
            next = tuning::kFirstPlanWork;
            if (pending(index_)) {
                if (ledger_.spent() >= index_.pays_after) {
                    build(index_);
                } else {
                    next = std::min(next, index_.pays_after);
                }
            }
            ledger_.plan_next_at(next);
            return;
        }
        for (BuildRecord* record : builds_) plan_record(*record);
        all_planned_ = true;
    }
    // A glance costs at most 1/32 of the work after which it is asked: it is
    // asked once the work done and the cost of a build due now reach that
    // work, before that build, which the glance's own build may save (an
    // off-lattice target rules out every size; n=40, K=6: the pair index
    // built just before the lattice test made the call 1.5x slower).
    std::uint64_t due_cost = 0;
    for (const BuildRecord* record : builds_) {
        if (pending(*record) && ledger_.spent() >= record->pays_after) {
            due_cost = std::max(due_cost, record->build->build_work());
        }
    }
    bool ruled_out = false;
    for (BuildRecord* record : builds_) {
        if (!pending(*record)) continue;
        if (ledger_.spent() >= record->glance_at || (due_cost > 0 && record->glance_at - ledger_.spent() <= due_cost &&
                                                     record->build->glance_before_builds())) {
            record->glance_at = CostLedger::kNever;
            // Built at once, or when the build now says it pays (a glance
            // may have measured its cost).
            record->pays_after = record->build->likely_pays() ? 0 : record->build->built_after_work();
        }
        // Once a build rules the size out, the rest wait: the size is
        // skipped, and the next may need none of them.
        if (ledger_.spent() >= record->pays_after && !ruled_out) {
            build(*record);
            ruled_out = record->on &&
                        (record->build->size_check() != nullptr || record->build->size_search() != nullptr) &&
                        (size_has_nothing(k_) || size_search_for(k_) != nullptr);
        } else {
            next = std::min({next, record->pays_after, record->glance_at});
        }
    }
    ledger_.plan_next_at(next);
}

void Planner::build(BuildRecord& record) {
    record.tried = true;
    // Ski rental's other half: a build that costs more than all the
    // exhaustive work left (sizes k to the last) can never pay for itself
    // (K=3 on hundreds of values: the whole size costs less than the pair
    // index).
    if (record.use == Use::once_it_pays && too_late(record)) return;
    // Equal values grouped and the tail indexes share the call's memory: the
    // rows are not made beside a tail index already held, and what they take
    // is left out of the tail indexes' cap. Once values are grouped the walk
    // descends wherever the tail indexes would pay, so they are not built
    // then (the planner's choice only).
    const Build::Share share = record.build->share();
    if (share == Build::Share::grouping && holds(Build::Share::tail_index)) return;
    if (share == Build::Share::tail_index && record.use == Use::once_it_pays && holds(Build::Share::grouping)) return;
    record.on = record.build->build({values_, max_size_, record.use == Use::always, choice_});
    if (record.on && share == Build::Share::grouping) {
        choice_.tail_memory_cap -= std::min(choice_.tail_memory_cap, record.build->bytes_held());
    }
    if (record.on) builds_changed();
}

bool Planner::holds(Build::Share share) const noexcept {
    for (const BuildRecord* record : builds_) {
        if (record->on && record->build->share() == share) return true;
    }
    return false;
}

bool Planner::too_late(const BuildRecord& record) const noexcept {
    return exhaustive_work_left(n_, k_, max_size_) < static_cast<double>(record.build->build_work());
}

void Planner::give_up(const Trial& trial) {
    // The values defeat the method (dense clusters, sums crowded into few
    // buckets): the methods it replaced are cheaper for the rest of the call.
    for (BuildRecord* record : builds_) {
        if (record->trial != &trial || !record->on) continue;
        record->on = false;
        record->build->release();
    }
    builds_changed();
    replan();  // builds nothing (nothing was due), but the next plan may move
}

void Planner::builds_changed() {
    ++builds_version_;
    prefix_checks_.clear();
    size_checks_.clear();
    size_searches_.clear();
    // The reach check first: it needs nothing built.
    if (choice_.bounds != Use::never) size_checks_.add(&reach_);
    if (extras_.prefix_check != nullptr) prefix_checks_.add(extras_.prefix_check);
    if (extras_.size_check != nullptr) size_checks_.add(extras_.size_check);
    if (extras_.size_search != nullptr) size_searches_.add(extras_.size_search);
    for (BuildRecord* record : builds_) {
        if (!record->on) continue;
        if (const PrefixCheck* check = record->build->prefix_check()) prefix_checks_.add(check);
        if (SizeCheck* check = record->build->size_check()) size_checks_.add(check);
        if (SizeSearch* search = record->build->size_search()) size_searches_.add(search);
    }
    // A build made during the walk of size k_ whose check rules the size out,
    // or whose search takes it, ends the walk (search_size).
    if (walking_ && (size_has_nothing(k_) || size_search_for(k_) != nullptr)) ending_walk_ = true;
    detour_ = ending_walk_ || groups_.on;
    three_slot_tail_ = pair_tail_.on ? &pair_tail_ : pair_filter_.on ? &pair_filter_ : nullptr;
    if (index_.use == Use::always || n_ > TileTables::kMaxEntries) {
        triples_from_ = static_cast<std::size_t>(-1);
    } else {
        // remaining = n - cursor below the range.
        const std::size_t range = index_.on ? tuning::kIndexMinRange : tuning::kTripleTileRange;
        triples_from_ = n_ >= range ? n_ - range + 1 : 0;
    }
}

}  // namespace corvant
