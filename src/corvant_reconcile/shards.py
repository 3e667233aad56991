"""Cutting the ledger into shards by customer, and running the shards.

Customers are independent: a payment is matched only against its own
customer's open items, and an item closed by one payment is open to no other
customer. So the work is cut by customer, each customer whole in one shard
with its payments in file order, and the shards run in any order, anywhere:
one after another in this process, in worker processes (`--jobs`), or on a
Dask cluster (`--scheduler`). The outcomes are put back in payment order, so
the report is the same byte for byte however the shards ran.

A shard travels as flat arrays of numbers and lists of the names it needs,
so sending it to a worker costs one pickle of a few buffers and lists, not one
per payment. The worker also renders each payment's lines of the report and
rows of the CSV file, so that this work is shared out too; its outcomes and
those texts come back as three lists.
"""

from __future__ import annotations

import importlib
import signal
from array import array
from collections import defaultdict
from collections.abc import Callable, Iterable, Iterator
from typing import Any, NamedTuple

from .ledger import Table
from .matching import Outcome, Settings, reconcile_customer
from .report import Renderer


class Shard(NamedTuple):
    item_amounts: array[float]  # "d", each customer's open items, customer after customer
    item_ids: array[int]  # "q", their rows in the open-items table
    item_bounds: array[int]  # "q", customer c's items are [item_bounds[c], item_bounds[c + 1])
    payment_amounts: array[float]  # "d", each customer's payments in file order
    payment_ids: array[int]  # "q", their rows in the payments table
    payment_bounds: array[int]  # "q", as item_bounds
    item_keys: list[str]  # the items' references, as item_ids
    payment_keys: list[str]  # the payments' names, as payment_ids
    customers: list[str]  # customer c's name
    settings: Settings
    with_csv: bool  # render the CSV rows too

    @property
    def payment_count(self) -> int:
        return len(self.payment_ids)


ShardResult = tuple[list[Outcome], list[str], list[str]]  # outcomes, report lines, CSV rows


def run_shard(shard: Shard) -> ShardResult:
    """The outcome of every payment in the shard, in shard order, with its
    part of the report and of the CSV file (what a worker runs)."""
    render = Renderer(
        shard.settings,
        dict(zip(shard.item_ids, shard.item_keys)),
        dict(zip(shard.item_ids, shard.item_amounts)),
        shard.with_csv,
    )
    outcomes: list[Outcome] = []
    texts: list[str] = []
    rows: list[str] = []
    for c, customer in enumerate(shard.customers):
        i0, i1 = shard.item_bounds[c], shard.item_bounds[c + 1]
        p0, p1 = shard.payment_bounds[c], shard.payment_bounds[c + 1]
        found = reconcile_customer(
            shard.item_amounts[i0:i1],
            shard.item_ids[i0:i1],
            shard.payment_amounts[p0:p1],
            shard.payment_ids[p0:p1],
            shard.settings,
        )
        for outcome, key, amount in zip(found, shard.payment_keys[p0:p1], shard.payment_amounts[p0:p1]):
            text, csv_rows = render(outcome, key, customer, amount)
            texts.append(text)
            rows.append(csv_rows)
        outcomes += found
    return outcomes, texts, rows


def rows_by_customer(customers: list[str]) -> dict[str, list[int]]:
    """Each customer's rows in file order; customers in order of first row."""
    groups: defaultdict[str, list[int]] = defaultdict(list)
    for row, customer in enumerate(customers):
        groups[customer].append(row)
    return groups


def make_shards(items: Table, payments: Table, settings: Settings, count: int, with_csv: bool) -> Iterator[Shard]:
    """About `count` shards of about equal numbers of payments; customers in
    order of their first payment. Made one at a time, so that workers start on
    the first while the rest are cut."""
    item_rows = rows_by_customer(items.customers)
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
        return Shard(
            array("d", map(items.amounts.__getitem__, item_ids)),
            item_ids,
            item_bounds,
            array("d", map(payments.amounts.__getitem__, payment_ids)),
            payment_ids,
            payment_bounds,
            list(map(items.keys.__getitem__, item_ids)),
            list(map(payments.keys.__getitem__, payment_ids)),
            chunk,
            settings,
            with_csv,
        )

    return (shard(chunk) for chunk in chunks if chunk)


def run_serial(shards: Iterable[Shard]) -> Iterator[tuple[Shard, ShardResult]]:
    for shard in shards:
        yield shard, run_shard(shard)


def run_in_processes(shards: Iterable[Shard], jobs: int) -> Iterator[tuple[Shard, ShardResult]]:
    from concurrent.futures import ProcessPoolExecutor, as_completed

    # Ctrl+C is the parent's to handle: workers ignore it (no traceback from
    # each of them), and the parent drops the shards not yet started.
    pool = ProcessPoolExecutor(max_workers=jobs, initializer=signal.signal, initargs=(signal.SIGINT, signal.SIG_IGN))
    try:
        futures = {pool.submit(run_shard, shard): shard for shard in shards}
        for future in as_completed(futures):
            yield futures[future], future.result()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def run_on_dask(shards: Iterable[Shard], address: str) -> Iterator[tuple[Shard, ShardResult]]:
    """The same shards as tasks on the Dask cluster at `address` (its workers
    need corvant installed and this package importable)."""
    # Imported by name: dask is needed only here, and untyped.
    distributed: Any = importlib.import_module("dask.distributed")
    with distributed.Client(address, timeout="10s") as client:
        shards = list(shards)
        futures = client.map(run_shard, shards, pure=False)
        shard_of = {future.key: shard for future, shard in zip(futures, shards)}
        for future in distributed.as_completed(futures):
            yield shard_of[future.key], future.result()


def reconcile(
    items: Table,
    payments: Table,
    settings: Settings,
    run: Callable[[Iterator[Shard]], Iterable[tuple[Shard, ShardResult]]],
    shard_count: int,
    with_csv: bool,
    progress: Callable[[int], None] = lambda done: None,
) -> ShardResult:
    """Every payment's outcome, report lines and CSV rows, in payment order.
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
