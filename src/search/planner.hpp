// The search's strategy: the host of every exact method, which it chooses
// for each size and prefix by one cost model (cost_ledger.hpp) whose
// constants are all in tuning.hpp.
//
// Work is counted in combinations the tiles try; every completion reports
// its own (strategy.hpp: Attempt). The tiles come first, and the reach check
// is asked for each size from kReachMinSize on, before anything is built for
// it. The strategies that must be built (the planner's list below) are built
// by ski rental: once the work done passes a build's cost, and never where
// all the exhaustive work left costs less; a build whose data promise that
// it pays at once is made when the first size it serves begins (the glance
// at the data is taken early where a costlier build falls due first, and
// builds wait once one has ruled the size out). The lattice
// test, made so where the target looks off the values' lattice, rules out
// sizes (and prefixes, where some values lie off it); the cluster test, made
// so where the values gather in tight clusters without repeating, rules
// out sizes and prefixes whose target falls between the ranges their
// sums reach. Where values repeat,
// equal values are grouped: the walk skips a sibling whose value an earlier
// sibling of its level holds (next_sibling), and the slots above the last
// are descended through while the distinct values are few beside the
// positions left (at()); no tail index is built once they are. The
// last-slot index then takes the last slot of long rows; the bound tables
// (a BoundCheck), built from size kBoundsMinSize on, are asked at every
// prefix and for each size; the tail index of two slots (or, where its
// pairs do not fit the memory cap, the pair filter) takes the last three
// slots, and from
// kTripleTailMinSize on the tail index of three slots the last four. Work
// is booked only while nothing has passed: a build after the answer is
// found would be waste. The last-slot index and the tail indexes are on
// trial: once their look-ups have cost more than the methods they replace,
// they are given up for the rest of the call. Where a build does not fit
// (memory, values out of range, n too large) or its memory cannot be had,
// the search goes on without it, and the answer is the same. Each method is
// exact on its own (the argument opens its header), so these choices change
// only the time taken, never the answer.
//
// Where new strategies go (ARCHITECTURE.md says the same):
// - a proof that nothing under a prefix passes, or that a whole size has no
//   match: a PrefixCheck or a SizeCheck (prefix_check.hpp), asked by at()
//   for every prefix (the walk's and the pair rows') before the cost model,
//   or by search_size() before a size is searched;
// - a strategy that searches a whole size its own way: a SizeSearch
//   (size_search.hpp), asked by search_size() in place of the walk;
// - a completion of the last slots: a Completion (completion.hpp), chosen in
//   at() by the number of slots left;
// - if it has tables to build, it is a Build (build.hpp) and takes one line
//   in the planner's list (Hosted, below), a Use field in PlanChoice
//   (plan_choice.hpp) and its constants in tuning.hpp; its checks and size
//   searches join the lists when it is built. A forced variant that runs it
//   alone is one row of search_variant.cpp, which the tests and the fuzzer
//   run.
//
// Storage: a strategy's tables live in the thread's scratch
// (search_scratch.hpp) when they take a few words a value (the tile tables,
// the last-slot index: small calls then allocate nothing), and in the
// strategy, here in the planner, when they grow faster (the bound tables
// with the sizes, the tail indexes with n^2 and n^3): those are released
// when the call ends.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "search/bound_check.hpp"
#include "search/build.hpp"
#include "search/cluster_build.hpp"
#include "search/cost_ledger.hpp"
#include "search/group_build.hpp"
#include "search/index_completions.hpp"
#include "search/lattice_build.hpp"
#include "search/pair_rows.hpp"
#include "search/plan_choice.hpp"
#include "search/prefix_check.hpp"
#include "search/prefix_walk.hpp"
#include "search/reach_check.hpp"
#include "search/search_scratch.hpp"
#include "search/size_search.hpp"
#include "search/strategy.hpp"
#include "search/tail_rows.hpp"
#include "search/tile_completions.hpp"
#include "search/tuning.hpp"

namespace corvant {

// Strategies from outside the plan, asked before the planner's own: how a
// new strategy is tried on its own (strategy_test.cpp).
struct ExtraStrategies {
    const PrefixCheck* prefix_check = nullptr;
    SizeCheck* size_check = nullptr;
    SizeSearch* size_search = nullptr;
};

class Planner;

// The planner's record of one build: when it pays, whether it was tried,
// whether it is on.
struct BuildRecord {
    Build* build;  // null until made, when the record is first asked
    Use use;
    Trial* trial;  // under Use::once_it_pays, the trial its completions are billed to (or null)
    std::uint64_t pays_after = CostLedger::kNever;  // once_it_pays: built once the work done reaches this
    std::uint64_t glance_at = CostLedger::kNever;   // once_it_pays: Build::likely_pays asked then (once)
    bool tried = false;                             // built, refused or found not to pay: never again
    bool on = false;                                // built and in use (until given up)
    bool asked = false;                             // its fit and its thresholds asked (plan_record)
    // Makes the strategy in place and returns it (Hosted).
    Build* (*make)(BuildRecord& self, Planner& planner) noexcept = nullptr;
};

// A small list of plug-ins, in the order they are asked.
template <class T>
class PlugList {
public:
    static constexpr std::size_t kCapacity = 8;
    void clear() noexcept { count_ = 0; }
    // More plug-ins than it holds is a fault of the planner's code, found by
    // any test that runs it: refused in every build, never written past.
    void add(T* item) {
        if (count_ == kCapacity) throw std::logic_error("a planner's list is full");
        items_[count_++] = item;
    }
    T* const* begin() const noexcept { return items_.data(); }
    T* const* end() const noexcept { return items_.data() + count_; }

private:
    std::array<T*, kCapacity> items_;  // [0, count_) in use
    std::size_t count_ = 0;
};

// A strategy of the planner's list with its record: it enters the list in
// the order of its declaration, and the strategy is made in place by
// `maker` when the record is first asked (Planner::plan_record): a call
// that ends before pays nothing for it. The planner reaches a strategy
// only once its record is asked (its fit, its thresholds) or on.
template <class S>
class Hosted final : public BuildRecord {
public:
    using Maker = S (*)(Planner&) noexcept;
    Hosted(PlugList<BuildRecord>& list, Use planned, Trial* billed_to, Maker maker)
        : BuildRecord{nullptr, planned, billed_to}, maker_(maker) {
        make = &make_in_place;
        list.add(this);
    }
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;
    ~Hosted() {
        if (build != nullptr) strategy()->~S();
    }

    S& operator*() noexcept { return *strategy(); }
    S* operator->() noexcept { return strategy(); }
    const S* operator->() const noexcept {
        assert(build != nullptr);
        return std::launder(reinterpret_cast<const S*>(storage_));
    }

private:
    S* strategy() noexcept {
        assert(build != nullptr);
        return std::launder(reinterpret_cast<S*>(storage_));
    }
    static Build* make_in_place(BuildRecord& self, Planner& planner) noexcept {
        Hosted& hosted = static_cast<Hosted&>(self);
        return ::new (static_cast<void*>(hosted.storage_)) S(hosted.maker_(planner));
    }

    Maker maker_;
    alignas(S) unsigned char storage_[sizeof(S)];
};

class Planner {
public:
    // `values` and `scratch` outlive the planner; sizes up to max_size (<=
    // n) will be searched. The builds its choice forces are made here.
    Planner(const PlanChoice& choice, PaddedValues values, std::size_t max_size, SearchScratch& scratch,
            const ExtraStrategies& extras = {});

    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // The first passing combination of size k (1 <= k <= n), its positions
    // written to positions[0..k): the size checks first, then a size search
    // that takes the size, or the walk.
    bool search_size(std::size_t k, std::size_t* positions);

    // The walk's questions (prefix_walk.hpp), inline: they run once per prefix.
    Step at(const Prefix& prefix);
    Attempt complete(const Step& step, const Prefix& prefix, std::size_t* out);
    // The same with the completion the step names called as its own class C
    // (final: the call inlines), for the loops that run one many times.
    template <class C>
    Attempt complete(C& completion, const Step& step, const Prefix& prefix, std::size_t* out);
    // Whether at() still hands a prefix of three slots whose next slot starts
    // at `cursor` to the pair rows (pair_rows.hpp), the checks aside.
    bool hands_rows(std::size_t cursor) const noexcept;
    // The walk's sibling to visit at or after position a (prefix_walk.hpp):
    // past the equal values of earlier siblings once they are grouped.
    bool groups_siblings() const noexcept { return groups_.on; }
    std::size_t next_sibling(std::size_t start, std::size_t a) const noexcept {
        return groups_.on ? groups_->groups().next_sibling(start, a) : a;
    }

private:
    bool begin_size(std::size_t k);
    bool size_has_nothing(std::size_t k);
    SizeSearch* size_search_for(std::size_t k) const noexcept;
    Step two_slots(std::size_t b);
    // Whether the three-slot tile takes a prefix whose next slot starts at
    // `cursor`: fewer than kTripleTileRange positions remain, and fewer than
    // kIndexMinRange while the last-slot index is on (it takes longer rows).
    bool triple_tile_fits(std::size_t cursor) const noexcept { return cursor >= triples_from_; }
    // Books an attempt that found nothing: its work, and its trial's bill.
    void book(const Step& step, const Prefix& prefix, const Attempt& attempt);
    // Walks the list: builds, under once_it_pays, what the work done now
    // pays for (during size k_ >= 1), and plans the next look at the least
    // cost of the others.
    void replan();
    // Asks a record whether it fits the call, and when it pays (once).
    void plan_record(BuildRecord& record) noexcept;
    void build(BuildRecord& record);
    // Whether all the exhaustive work left (sizes k_ to the last) costs less
    // than the build: then it can never pay for itself.
    bool too_late(const BuildRecord& record) const noexcept;
    // Whether a build of this share of the memory is on.
    bool holds(Build::Share share) const noexcept;
    // Turns off every build billed to the trial.
    void give_up(const Trial& trial);
    // After a build was made or given up: the lists and the tile's range.
    void builds_changed();

    PlanChoice choice_;
    PaddedValues values_;
    std::size_t n_;
    std::size_t max_size_;
    SearchScratch& scratch_;
    std::size_t k_ = 0;  // the size being searched
    CostLedger ledger_;
    Trial index_trial_{tuning::kIndexTrialWork};
    Trial tail_trial_{tuning::kTailTrialWork};
    std::size_t triples_from_ = 0;  // the first cursor triple_tile_fits takes
    // The triple tail index serves sizes from this one on: forced, from the
    // first it can (4); by the planner's choice, from kTripleTailMinSize.
    std::size_t triple_min_size_ = choice_.triple_tail == Use::always ? 4 : tuning::kTripleTailMinSize;
    std::uint64_t builds_version_ = 0;
    // Whether every record is planned; until the work done reaches
    // kFirstPlanWork only the last-slot index's is (planner.cpp says why).
    bool all_planned_ = false;
    bool walking_ = false;      // the walk of size k_ runs
    bool ending_walk_ = false;  // a build made during it rules the size out or searches it whole
    // Whether at() must look before its usual choice (a walk being ended,
    // values grouped): one test a prefix where neither is so.
    bool detour_ = false;
    // The tail index that takes the last three slots (pairs or filter), if one is on.
    Hosted<TailRows>* three_slot_tail_ = nullptr;

    ExtraStrategies extras_;
    ReachCheck reach_;
    PlugList<const PrefixCheck> prefix_checks_;
    PlugList<SizeCheck> size_checks_;
    PlugList<SizeSearch> size_searches_;

    // The exhaustive completions, at hand from the start.
    RowTile row_;
    PairTile pairs_;
    TripleTile triples_;
    PairRows<Planner> pair_rows_{*this, values_, pairs_};

    // The planner's list: every strategy it builds during a call, one line
    // each, in the order replan() builds them (the lattice test first: it
    // may rule out the size, and so may the cluster test; equal values
    // grouped before the indexes, whose
    // work they cut; the triple tail index needs the pair index).
    PlugList<BuildRecord> builds_;
    Hosted<LatticeBuild> lattice_{builds_, choice_.lattice, nullptr,
                                  [](Planner& p) noexcept { return LatticeBuild(p.values_); }};
    Hosted<ClusterBuild> clusters_{builds_, choice_.clusters, nullptr,
                                   [](Planner& p) noexcept { return ClusterBuild(p.values_, p.max_size_); }};
    Hosted<GroupBuild> groups_{builds_, choice_.groups, nullptr,
                               [](Planner& p) noexcept { return GroupBuild(p.values_); }};
    Hosted<IndexCompletions> index_{builds_, choice_.index, &index_trial_, [](Planner& p) noexcept {
                                        return IndexCompletions(*p.choice_.kernels, p.values_, p.scratch_.index,
                                                                p.choice_.head_order);
                                    }};
    Hosted<BoundCheck> bounds_{builds_, choice_.bounds, nullptr,
                               [](Planner& p) noexcept { return BoundCheck(p.values_); }};
    Hosted<TailRows> pair_tail_{builds_, choice_.pair_tail, &tail_trial_, [](Planner& p) noexcept {
                                    return TailRows(p.values_, TailKind::pairs, *p.choice_.kernels, no_verifiers(), 0);
                                }};
    Hosted<TailRows> pair_filter_{builds_, choice_.pair_filter, &tail_trial_, [](Planner& p) noexcept {
                                      return TailRows(p.values_, TailKind::pair_filter, *p.choice_.kernels,
                                                      no_verifiers(), 0);
                                  }};
    // Made after the two above (the list's order): it holds their addresses.
    Hosted<TailRows> triple_tail_{builds_, choice_.triple_tail, &tail_trial_, [](Planner& p) noexcept {
                                      return TailRows(p.values_, TailKind::triples, *p.choice_.kernels,
                                                      {&*p.pair_tail_, &*p.pair_filter_}, p.triple_min_size_);
                                  }};

    static std::array<const TailRows*, 2> no_verifiers() noexcept { return {nullptr, nullptr}; }
};

inline bool Planner::hands_rows(std::size_t cursor) const noexcept {
    return !triple_tile_fits(cursor) && three_slot_tail_ == nullptr && !ending_walk_ &&
           !(groups_.on && groups_->descends(cursor));
}

inline Step Planner::at(const Prefix& prefix) {
    // inf + v is inf or NaN, NaN + v is NaN: no sum that starts so passes.
    // A walk being ended is skipped through; search_size asks the size again.
    if (!std::isfinite(prefix.partial_sum)) return Step::skip(n_);
    for (const PrefixCheck* check : prefix_checks_) {
        const std::size_t end = check->heads_without_pass(prefix, n_);
        if (end > prefix.cursor) return Step::skip(end);
    }
    if (detour_) {
        if (ending_walk_) return Step::skip(n_);
        // Equal values grouped: a prefix has at most D children, fewer than
        // the heads a completion would run.
        if (groups_.on && prefix.slots_left >= 2 && groups_->descends(prefix.cursor)) return Step::descend();
    }
    switch (prefix.slots_left) {
        case 1:
            if (index_.on) return Step::complete(index_->last_slot(), n_);
            return Step::complete(row_, n_);
        case 2: return two_slots(prefix.cursor);
        case 3:
            if (three_slot_tail_ != nullptr) return Step::complete(**three_slot_tail_, n_ - 2, three_slot_tail_->trial);
            if (triple_tile_fits(prefix.cursor)) return Step::complete(triples_, n_);
            return Step::complete(pair_rows_, n_ - 2);
        case 4:
            if (triple_tail_.on && k_ >= triple_tail_->serving_from()) {
                return Step::complete(*triple_tail_, n_ - 3, triple_tail_.trial);
            }
            return Step::descend();
        default: return Step::descend();
    }
}

inline Step Planner::two_slots(std::size_t b) {
    const bool every_slot = index_.use == Use::always;
    if (index_.on && (every_slot || n_ - b >= tuning::kIndexMinRange)) {
        // Up to where the rows get too short for the index.
        const std::size_t stop = every_slot ? n_ - 1 : n_ - tuning::kIndexMinRange + 1;
        index_->pairs().set_budget(every_slot ? IndexPairs::kNoBudget : tuning::kLookupsPerBill);
        return Step::complete(index_->pairs(), stop, index_.trial);
    }
    std::size_t end = n_ - 1;
    // Segments of heads while the index may still be built between them.
    if (index_.use == Use::once_it_pays && !index_.tried && n_ - b >= tuning::kIndexMinRange) {
        end = std::min(end, b + tuning::kPairSegment);
    }
    return Step::complete(pairs_, end);
}

inline Attempt Planner::complete(const Step& step, const Prefix& prefix, std::size_t* out) {
    return complete(*step.completion, step, prefix, out);
}

template <class C>
Attempt Planner::complete(C& completion, const Step& step, const Prefix& prefix, std::size_t* out) {
    assert(completion.slots() == prefix.slots_left);  // at() chose one that fills the rest
    const Attempt attempt = completion.first(prefix.partial_sum, prefix.cursor, step.head_end, out);
    if (!attempt.found) book(step, prefix, attempt);
    return attempt;
}

inline void Planner::book(const Step& step, const Prefix& prefix, const Attempt& attempt) {
    // Work decides when the strategies are built: once each is (or can no
    // longer be), the next plan is out of reach.
    if (ledger_.spend(attempt.work)) replan();
    if (step.trial != nullptr &&
        !step.trial->bill(attempt.trial_work, replaced_work(n_, prefix.slots_left, prefix.cursor, attempt.resume))) {
        give_up(*step.trial);
    }
}

}  // namespace corvant
