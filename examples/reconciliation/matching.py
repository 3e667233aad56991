"""The search for one customer: which open items settle each payment.

A customer's payments are taken in file order. For each one, corvant finds the
first combination of at most `max_items` of the customer's open items (sizes
ascending, positions in file order) whose amounts add up to the payment; those
items are closed, so no item settles two payments.

Work budget. Before each call, the number of combinations the call may try is
counted: C(n,1) + ... + C(n,K) for n open items and sizes up to K. No call is
made whose count exceeds `budget`. The matching call is made with the largest
K that fits (at most `max_items`). Sizes are tried in ascending order, so a
match it finds is exactly the match the full call would find; if it finds
none and K was cut, the payment is reported as over budget, with the count of
the full call.

Ambiguity. A match of size k is ambiguous when another combination of k open
items also matches. No smaller combination matches (the call would have
returned it), so corvant called on the open items less one item of the match,
with up to k items, returns a combination of size k exactly when one exists
that lacks that item. Any other combination of size k lacks at least one item
of the match, so at most k further calls decide it exactly, stopping at the
first that finds one. Each call has n - 1 items, so it costs no more than the
matching call and always fits the budget.

Near-miss hints, for a payment that stays unmatched (nothing is closed by a
hint):
- "short by": the same search for the payment plus d cents, for d = +1, -1,
  +2, -2, ... up to +-`tolerance_cents` in that order; the first hit is
  reported (+d: the items add up to d more than was paid, "short by";
  -d: "over by").
- "matches with K+1 items": one call with one more item than `max_items`,
  made when there are more open items than that and its count fits.

Outcomes are plain tuples so that a shard's results travel between processes
cheaply: (payment id, item ids, ambiguous, reason), where item ids is a tuple of
row numbers of the open-items table (empty when unmatched) and reason is None
for a match or one of
  ("no items",)                         the customer has no open items at all
  ("no match", hints)                   no combination of up to max_items
  ("over budget", n, count, k, hints)   the full call would try `count`
                                        combinations of n items; none up to k
with hints a tuple of ("short", cents, item ids) and ("more", item ids).
"""

from __future__ import annotations

from array import array
from functools import cache
from math import comb
from typing import Literal, NamedTuple

import corvant

Rows = tuple[int, ...]
Hint = tuple[Literal["short"], int, Rows] | tuple[Literal["more"], Rows]
Reason = (
    tuple[Literal["no items"]]
    | tuple[Literal["no match"], tuple[Hint, ...]]
    | tuple[Literal["over budget"], int, int, int, tuple[Hint, ...]]
)
Outcome = tuple[int, Rows, bool, Reason | None]  # (payment id, item ids, ambiguous, reason)


class Settings(NamedTuple):
    max_items: int
    budget: int  # the most combinations one call may try
    tolerance_cents: int


@cache
def combination_count(n: int, k: int) -> int:
    """How many combinations a call over n items with sizes up to k may try."""
    return sum(comb(n, size) for size in range(1, min(k, n) + 1))


@cache
def largest_size_within(n: int, k: int, budget: int) -> int:
    """The largest size K <= k whose call over n items fits the budget (0: none)."""
    total = 0
    for size in range(1, min(k, n) + 1):
        total += comb(n, size)
        if total > budget:
            return size - 1
    return min(k, n)


def another_of_same_size(nums: list[tuple[float, int]], match: list[int], target: float) -> bool:
    size = len(match)
    for left_out in match:
        rest = [entry for entry in nums if entry[1] != left_out]
        if corvant.find_match(rest, target, size, False)[0] is not None:
            return True
    return False


def hints(
    nums: list[tuple[float, int]], target: float, size: int, settings: Settings, ids: array[int]
) -> tuple[Hint, ...]:
    found: list[Hint] = []
    if size >= 1:
        for cents in range(1, settings.tolerance_cents + 1):
            hit = None
            for offset in (cents, -cents):
                hit = corvant.find_match(nums, target + offset / 100, size, False)[0]
                if hit is not None:
                    found.append(("short", offset, tuple(ids[p] for p in hit)))
                    break
            if hit is not None:
                break
    more = settings.max_items + 1
    if size == settings.max_items and len(nums) >= more and combination_count(len(nums), more) <= settings.budget:
        hit = corvant.find_match(nums, target, more, False)[0]
        if hit is not None:
            found.append(("more", tuple(ids[p] for p in hit)))
    return tuple(found)


def reconcile_customer(
    item_amounts: array[float],
    item_ids: array[int],
    payment_amounts: array[float],
    payment_ids: array[int],
    settings: Settings,
) -> list[Outcome]:
    """The outcomes of one customer's payments, in their order. The ids handed
    to corvant are positions in this customer's items."""
    outcomes: list[Outcome] = []
    if not item_amounts:
        return [(payment, (), False, ("no items",)) for payment in payment_ids]
    open_positions = list(range(len(item_amounts)))
    for payment, target in zip(payment_ids, payment_amounts):
        nums = [(item_amounts[p], p) for p in open_positions]
        n = len(nums)
        full = min(settings.max_items, n)
        size = largest_size_within(n, full, settings.budget)
        match = corvant.find_match(nums, target, size, False)[0] if size else None
        if match is not None:
            ambiguous = another_of_same_size(nums, match, target)
            outcomes.append((payment, tuple(item_ids[p] for p in match), ambiguous, None))
            settled = set(match)
            open_positions = [p for p in open_positions if p not in settled]
            continue
        found = hints(nums, target, size, settings, item_ids)
        if size < full:
            reason: Reason = ("over budget", n, combination_count(n, full), size, found)
        else:
            reason = ("no match", found)
        outcomes.append((payment, (), False, reason))
    return outcomes
