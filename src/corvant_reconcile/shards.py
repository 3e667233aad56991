"""Cutting the ledger into shards by customer, and running the shards.

Customers are independent: a payment is matched only against its own
customer's open items, and an item closed by one payment is open to no other
customer. So the work is cut by customer, each customer whole in one shard
with its payments in file order, and the shards run in any order, anywhere:
one after another in this process, in worker processes (`--jobs`, and for
the time budget: `workers`), or on a Dask cluster (`--scheduler`: `cluster`). The
outcomes are put back in payment order, so the report is the same byte for
byte however the shards ran.

A shard travels as flat arrays of numbers and lists of the names it needs,
so sending it to a worker costs one pickle of a few buffers and lists, not one
per payment. The worker also renders each payment's lines of the report and
rows of the `--out` file, so that this work is shared out too; its outcomes
and those texts come back as lists of builtins.
"""

from __future__ import annotations

from array import array
from collections import defaultdict
from collections.abc import Callable, Iterable, Iterator
from typing import NamedTuple

from .ledger import Table
from .matching import Outcome, Settings, reconcile_customer
from .report import Renderer


class Shard(NamedTuple):
    item_amounts: array[float]  # "d", each customer's open items, oldest first, customer after customer
    item_ids: array[int]  # "q", their rows in the open-items table
    item_lines: array[int]  # "q", their lines in the open-items file
    item_bounds: array[int]  # "q", customer c's items are [item_bounds[c], item_bounds[c + 1])
    payment_amounts: array[float]  # "d", each customer's payments in file order
    payment_ids: array[int]  # "q", their rows in the payments table
    payment_lines: array[int]  # "q"
    payment_bounds: array[int]  # "q", as item_bounds
    item_keys: list[str]  # the items' references, as item_ids
    payment_keys: list[str]  # the payments' names, as payment_ids
    payment_texts: list[str] | None  # their remittance texts, when the file has them
    customers: list[str]  # customer c's name
    settings: Settings
    with_csv: bool  # render the --out rows too

    @property
    def payment_count(self) -> int:
        return len(self.payment_ids)


# One customer's part: (customer index in the shard, outcomes, report lines, --out rows).
Part = tuple[int, list[Outcome], list[str], list[str]]
ShardResult = tuple[list[Outcome], list[str], list[str]]  # outcomes, report lines, --out rows


def shard_parts(
    shard: Shard,
    over_budget: dict[int, float] | None = None,
    first: int = 0,
    started: Callable[[int], None] | None = None,
) -> Iterator[Part]:
    """Each customer's outcomes with their parts of the report and of the
    --out file, from customer `first` on. `started` is told the position in
    the shard of each payment as its search starts."""
    render = Renderer(
        shard.settings,
        dict(zip(shard.item_ids, shard.item_keys)),
        dict(zip(shard.item_ids, shard.item_amounts)),
        dict(zip(shard.item_ids, shard.item_lines)),
        shard.with_csv,
    )
    texts = shard.payment_texts
    for c in range(first, len(shard.customers)):
        customer = shard.customers[c]
        i0, i1 = shard.item_bounds[c], shard.item_bounds[c + 1]
        p0, p1 = shard.payment_bounds[c], shard.payment_bounds[c + 1]
        tell = None if started is None else _offset(started, p0)
        found = reconcile_customer(
            shard.item_amounts[i0:i1],
            shard.item_ids[i0:i1],
            shard.item_keys[i0:i1],
            shard.payment_amounts[p0:p1],
            shard.payment_ids[p0:p1],
            None if texts is None else texts[p0:p1],
            shard.settings,
            over_budget,
            tell,
        )
        lines: list[str] = []
        rows: list[str] = []
        for outcome, key, line, amount in zip(
            found, shard.payment_keys[p0:p1], shard.payment_lines[p0:p1], shard.payment_amounts[p0:p1]
        ):
            text, csv_rows = render(outcome, key, line, customer, amount)
            lines.append(text)
            rows.append(csv_rows)
        yield c, found, lines, rows


def _offset(started: Callable[[int], None], first: int) -> Callable[[int], None]:
    return lambda index: started(first + index)


def join_parts(parts: Iterable[Part]) -> ShardResult:
    outcomes: list[Outcome] = []
    texts: list[str] = []
    rows: list[str] = []
    for _, found, lines, csv_rows in parts:
        outcomes += found
        texts += lines
        rows += csv_rows
    return outcomes, texts, rows


def run_shard(shard: Shard) -> ShardResult:
    """The outcome of every payment in the shard, in shard order, with its
    part of the report and of the --out file."""
    return join_parts(shard_parts(shard))


def rows_by_customer(customers: list[str]) -> dict[str, list[int]]:
    """Each customer's rows in file order; customers in order of first row."""
    groups: defaultdict[str, list[int]] = defaultdict(list)
    for row, customer in enumerate(customers):
        groups[customer].append(row)
    return groups


def make_shards(items: Table, payments: Table, settings: Settings, count: int, with_csv: bool) -> Iterator[Shard]:
    """About `count` shards of about equal numbers of payments; customers in
    order of their first payment, each customer's items oldest first (by
    date, then file order). Made one at a time, so that workers start on the
    first while the rest are cut."""
    item_rows = rows_by_customer(items.customers)
    if items.dates is not None:
        dates = items.dates
        for rows in item_rows.values():
            rows.sort(key=dates.__getitem__)  # stable: file order among equal dates
    payment_rows = rows_by_customer(payments.customers)
    per_shard = max(1, -(-len(payments) // max(1, count)))
    chunks: list[list[str]] = [[]]
    size = 0
    for customer, rows in payment_rows.items():
        if size >= per_shard:
            chunks.append([])
            size = 0
        chunks[-1].append(customer)
        size += len(rows)

    def shard(chunk: list[str]) -> Shard:
        item_ids, item_bounds, payment_ids, payment_bounds = array("q"), array("q", [0]), array("q"), array("q", [0])
        for customer in chunk:
            item_ids.extend(item_rows.get(customer, ()))
            item_bounds.append(len(item_ids))
            payment_ids.extend(payment_rows[customer])
            payment_bounds.append(len(payment_ids))
        texts = payments.texts
        return Shard(
            array("d", map(items.amounts.__getitem__, item_ids)),
            item_ids,
            array("q", map(items.lines.__getitem__, item_ids)),
            item_bounds,
            array("d", map(payments.amounts.__getitem__, payment_ids)),
            payment_ids,
            array("q", map(payments.lines.__getitem__, payment_ids)),
            payment_bounds,
            list(map(items.keys.__getitem__, item_ids)),
            list(map(payments.keys.__getitem__, payment_ids)),
            None if texts is None else list(map(texts.__getitem__, payment_ids)),
            chunk,
            settings,
            with_csv,
        )

    return (shard(chunk) for chunk in chunks if chunk)


Runner = Callable[[Iterator[Shard]], Iterable[tuple[Shard, ShardResult]]]


def run_serial(shards: Iterable[Shard]) -> Iterator[tuple[Shard, ShardResult]]:
    for shard in shards:
        yield shard, run_shard(shard)


def reconcile(
    items: Table,
    payments: Table,
    settings: Settings,
    run: Runner,
    shard_count: int,
    with_csv: bool,
    progress: Callable[[int], None] = lambda done: None,
) -> ShardResult:
    """Every payment's outcome, report lines and --out rows, in payment order.
    `run` runs the shards; `progress` is told the number of payments done
    after each shard."""
    outcomes: list[Outcome | None] = [None] * len(payments)
    texts = [""] * len(payments)
    rows = [""] * len(payments)
    done = 0
    for shard, (shard_outcomes, shard_texts, shard_rows) in run(
        make_shards(items, payments, settings, shard_count, with_csv)
    ):
        for outcome, text, csv_rows in zip(shard_outcomes, shard_texts, shard_rows):
            payment = outcome[0]
            outcomes[payment], texts[payment], rows[payment] = outcome, text, csv_rows
        done += shard.payment_count
        progress(done)
    # Every payment is in exactly one shard, so none is left None.
    return [outcome for outcome in outcomes if outcome is not None], texts, rows
