"""The search for one customer: which open items settle each payment, and how
far the answer can be trusted.

A customer's payments are taken in file order. Its open items are searched
oldest first (by date when the file has one, else in file order), so the
first combination in the search's order prefers the oldest items.

By reference. When the payment's remittance text names open items of the
customer (a word of the text equal to an item's reference, compared without
regard to case and punctuation), those items are tried first: if they, or
some of them, add up to the payment, that is the match, "by reference".

By amount. Otherwise corvant finds the first combination of at most
`max_items` open items (sizes ascending) whose amounts add up to the payment.
Two measures say how far to trust it:

- chance: the expected number of combinations of at most as many items as
  the match that would add up to the payment by chance. It is estimated from
  the customer's open items: the sum of j items drawn from them is taken as
  normal (mean j times theirs, spread from theirs, with the finite-population
  correction and at least 5% of the mean or 1.00), or, where that is more, as
  one item near the target less j - 1 average ones (amounts have long tails,
  where the normal density is far too small); the density of the items near
  a point is the share of them within 10% of it. A hit is a sum equal to the
  cent, so each of the C(n, j) combinations hits with that density times
  0.01. A match that many combinations would hit by chance is as likely
  chance as settlement.
- alternatives: other combinations of at most `max_items` items that also add
  up. Every other combination lacks an item of the match, or holds all of
  them and more items that add up to zero; so the search for them runs once
  without each item of the match, and once over the items not in the match
  for a zero sum. Each gives the first such combination in its order, so the
  count is at most one more than the size of the match. Another item of the
  same amount (a recurring invoice) is an alternative too: which of them the
  payer meant cannot be told from the amount.

What is closed (`close`): "all" closes every match; "likely" (the default)
closes a match whose chance is at most `max_chance` and each of whose
alternatives is at least `CHANCE_MARGIN` times likelier a chance hit than it
(an alternative of the same size never is); "unambiguous" also wants no
alternative at all. Any other match is a suggestion: reported, not closed, so
its items are not closed and stay open to later payments (taking them out of
the search would turn a wrong suggestion into wrong matches later).

Near-miss hints, for a payment that stays unmatched (nothing is closed by a
hint): "short by"/"over by" (with `tolerance_cents`: the payment plus d
cents, for d = +1, -1, +2, -2, ...; the first hit, with its chance over the
amounts tried) and "matches with K+1 items" (one search with one more item).

Outcomes are plain tuples so that a shard's results travel between processes
cheaply, with builtins only:
  (payment id, item ids, status, alternatives, chance, basis, reason)
status "matched", "suggestion" or "unmatched"; basis "amount" or "reference"
("" when unmatched); reason None for a closed match, or one of
  ("chance",)                       a suggestion: a chance hit is likely
  ("alternative", size)             a suggestion: another combination, of `size` items
  ("same amounts",)                 a suggestion: other items of the same amounts
  ("no items",)                     no open items for this customer at all
  ("all settled",)                  all settled by earlier payments
  ("no match", hints)               no combination of up to max_items
  ("over budget", seconds, hints)   the search was stopped after `seconds`
with hints a tuple of ("short", cents, item ids, chance) and ("more", item ids).
"""

from __future__ import annotations

import bisect
import math
import re
from array import array
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple

import corvant

Rows = tuple[int, ...]
Outcome = tuple[int, Rows, str, int, float, str, Any]
Nums = list[tuple[float, int]]
CHANCE_MARGIN = 100.0
MOST_COUNTED = 6  # C(n, j) kept for j up to this
CENT = 0.01
SQRT_2PI = math.sqrt(2 * math.pi)
NO_CHANCE = float("nan")
WORD = re.compile(r"[^\s,;+&]+")
NOT_ALNUM = re.compile(r"[\W_]+")


class Settings(NamedTuple):
    max_items: int = 4
    tolerance_cents: int = 0
    close: str = "likely"  # "likely", "unambiguous" or "all"
    max_chance: float = 0.01
    out_delimiter: str = ","
    out_decimal: str = "."


class Pool:
    """One customer's open items: the (amount, position) pairs in search
    order, with what the chance needs (running sums, the amounts sorted)."""

    def __init__(self, amounts: Sequence[float]):
        self.nums: Nums = [(amount, p) for p, amount in enumerate(amounts)]
        self.positions = list(range(len(amounts)))  # nums[i][1], ascending
        self.total = math.fsum(amounts)
        self.squares = math.fsum(a * a for a in amounts)
        self.ordered = sorted(amounts)
        self.spread()

    def spread(self) -> None:
        n = len(self.ordered)
        self.mean = self.total / n if n else 0.0
        self.variance = max(self.squares / n - self.mean * self.mean, 0.0) if n else 0.0
        self.counts = [math.comb(n, j) for j in range(MOST_COUNTED + 1)]

    def close(self, positions: Sequence[int], amounts: Sequence[float]) -> None:
        for p, amount in zip(positions, amounts):
            self.total -= amount
            self.squares -= amount * amount
            del self.ordered[bisect.bisect_left(self.ordered, amount)]
            at = bisect.bisect_left(self.positions, p)
            del self.positions[at]
            del self.nums[at]
        self.spread()

    def without(self, position: int) -> Nums:
        at = bisect.bisect_left(self.positions, position)
        return self.nums[:at] + self.nums[at + 1 :]

    def near(self, x: float) -> float:
        """The density of the open amounts around x: the share within 10% of
        x (at least 0.10) either side, per unit."""
        reach = max(0.1 * abs(x), 0.1)
        inside = bisect.bisect_right(self.ordered, x + reach) - bisect.bisect_left(self.ordered, x - reach)
        return inside / (len(self.ordered) * 2 * reach)

    def chances(self, size: int, target: float) -> list[float]:
        """For j = 0 .. size, the expected number of combinations of at most
        j open items that add up to `target` by chance (see the module's text)."""
        n = len(self.nums)
        expected = [0.0]
        mean, variance = self.mean, self.variance
        for j in range(1, size + 1):
            if j > n:
                expected.append(expected[-1])
                continue
            centre = j * mean
            spread = math.sqrt(j * variance * (n - j) / (n - 1)) if n > 1 else 0.0
            least = 0.05 * abs(centre)
            spread = spread if spread > least and spread > 1.0 else max(1.0, least)
            z = (target - centre) / spread
            density = math.exp(-0.5 * z * z) / (spread * SQRT_2PI)
            # Amounts have long tails: far out, a sum near the target is
            # mostly one large amount and j - 1 ordinary ones.
            tail = j * self.near(target - (j - 1) * mean)
            density = max(density, tail)
            count = self.counts[j] if j <= MOST_COUNTED else math.comb(n, j)
            expected.append(expected[-1] + count * density * CENT)
        return expected

    def chance(self, size: int, target: float) -> float:
        return self.chances(size, target)[size]


def alternatives(
    pool: Pool, match: Sequence[int], values: Sequence[float], target: float, most: int
) -> list[tuple[int, bool]]:
    """The other combinations found (see the module's text), each once, as
    its size and whether its amounts are the match's (other items of the
    same amounts)."""
    found: dict[tuple[int, ...], tuple[int, bool]] = {}
    find, nums, positions = corvant.find_match, pool.nums, pool.positions
    for left_out in match:
        at = bisect.bisect_left(positions, left_out)
        hit, hit_values = find(nums[:at] + nums[at + 1 :], target, most, False)
        if hit is not None and hit_values is not None:
            found[tuple(hit)] = (len(hit), sorted(hit_values) == sorted(values))
    # Only items of zero or less can make a zero sum.
    if most > len(match) and pool.ordered[0] <= 0.0:
        settled = set(match)
        rest = [e for e in nums if e[1] not in settled]
        hit = find(rest, target - math.fsum(values), most - len(match), False)[0]
        if hit is not None:
            found[tuple(sorted((*match, *hit)))] = (len(match) + len(hit), False)
    return list(found.values())


def judge(
    pool: Pool, match: Sequence[int], values: Sequence[float], target: float, settings: Settings
) -> tuple[str, int, float, Any]:
    """(status, alternatives, chance, reason) of a match found by amount."""
    chance = pool.chance(len(match), target)
    others = alternatives(pool, match, values, target, settings.max_items)
    if settings.close == "all":
        return "matched", len(others), chance, None
    if chance > settings.max_chance:
        return "suggestion", len(others), chance, ("chance",)
    chances = pool.chances(max(size for size, _ in others), target) if others else []
    for size, same in sorted(others):
        alone = chances[size]
        if settings.close == "unambiguous" or not (alone >= CHANCE_MARGIN * chance and alone > 0.0):
            return "suggestion", len(others), chance, ("same amounts",) if same else ("alternative", size)
    return "matched", len(others), chance, None


def normalized(reference: str) -> str:
    return NOT_ALNUM.sub("", reference).upper()


def by_reference(
    pool: Pool, text: str, references: dict[str, list[int]], target: float, most: int
) -> tuple[list[int], list[float]] | tuple[None, None]:
    """The open items the remittance text names that add up to the payment."""
    named: set[int] = set()
    for word in WORD.findall(text):
        named.update(references.get(normalized(word), ()))
    chosen = [e for e in pool.nums if e[1] in named]
    if not chosen:
        return None, None
    total = 0.0
    for amount, _ in chosen:
        total += amount
    if abs(total - target) < 1e-6:
        return [p for _, p in chosen], [a for a, _ in chosen]
    return corvant.find_match(chosen, target, min(most, len(chosen)), False)


def hints(pool: Pool, target: float, settings: Settings, ids: array[int]) -> tuple[Any, ...]:
    found: list[Any] = []
    nums = pool.nums
    size = min(settings.max_items, len(nums))
    if size >= 1:
        for cents in range(1, settings.tolerance_cents + 1):
            hit = None
            for tried, offset in enumerate((cents, -cents), 2 * cents - 1):
                hit = corvant.find_match(nums, target + offset / 100, size, False)[0]
                if hit is not None:
                    chance = pool.chance(len(hit), target) * tried
                    found.append(("short", offset, tuple(ids[p] for p in hit), chance))
                    break
            if hit is not None:
                break
    more = settings.max_items + 1
    if size == settings.max_items and len(nums) >= more:
        hit = corvant.find_match(nums, target, more, False)[0]
        if hit is not None:
            found.append(("more", tuple(ids[p] for p in hit)))
    return tuple(found)


def reconcile_customer(
    item_amounts: array[float],
    item_ids: array[int],
    item_keys: Sequence[str],
    payment_amounts: array[float],
    payment_ids: array[int],
    payment_texts: Sequence[str] | None,
    settings: Settings,
    over_budget: dict[int, float] | None = None,
    started: Callable[[int], None] | None = None,
) -> list[Outcome]:
    """The outcomes of one customer's payments, in their order. Its items come
    in search order (oldest first); the ids handed to corvant are positions in
    that order. `over_budget` holds the payments whose search was stopped
    (with the seconds spent); `started` is told each payment's index as it starts."""
    outcomes: list[Outcome] = []
    if not item_amounts:
        return [(payment, (), "unmatched", 0, NO_CHANCE, "", ("no items",)) for payment in payment_ids]
    pool = Pool(item_amounts)
    references: dict[str, list[int]] | None = None
    for index, (payment, target) in enumerate(zip(payment_ids, payment_amounts)):
        if started is not None:
            started(index)
        if over_budget and payment in over_budget:
            outcomes.append((payment, (), "unmatched", 0, NO_CHANCE, "", ("over budget", over_budget[payment], ())))
            continue
        if not pool.nums:
            outcomes.append((payment, (), "unmatched", 0, NO_CHANCE, "", ("all settled",)))
            continue
        text = payment_texts[index] if payment_texts is not None else ""
        if text:
            if references is None:
                references = {}
                for p, key in enumerate(item_keys):
                    references.setdefault(normalized(key), []).append(p)
            named, named_values = by_reference(pool, text, references, target, settings.max_items)
            if named is not None and named_values is not None:
                outcomes.append(
                    (payment, tuple(item_ids[p] for p in named), "matched", 0, NO_CHANCE, "reference", None)
                )
                pool.close(named, named_values)
                continue
        match, values = corvant.find_match(pool.nums, target, settings.max_items, False)
        if match is None or values is None:
            outcomes.append(
                (payment, (), "unmatched", 0, NO_CHANCE, "", ("no match", hints(pool, target, settings, item_ids)))
            )
            continue
        status, others, chance, reason = judge(pool, match, values, target, settings)
        outcomes.append((payment, tuple(item_ids[p] for p in match), status, others, chance, "amount", reason))
        if status == "matched":
            pool.close(match, values)
    return outcomes
