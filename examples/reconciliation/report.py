"""The text report and the CSV file, both from the same outcomes and the same
reason texts, so that they agree."""

from __future__ import annotations

import csv
import os
import tempfile
from collections.abc import Iterator
from pathlib import Path

from .ledger import Table
from .matching import Outcome, Reason, Settings

CSV_HEADER = ["payment", "customer", "amount", "status", "item", "item_amount", "ambiguous", "reason"]


def money(amount: float) -> str:
    return f"{amount:,.2f}"


def plain(amount: float) -> str:
    """An amount for the CSV file: two decimals when that is exact to the
    cent, else every digit."""
    cents = amount * 100
    return f"{amount:.2f}" if abs(cents - round(cents)) < 1e-6 else repr(amount)


def describe(reason: Reason, settings: Settings, items: Table) -> str:
    """The reason a payment stayed unmatched, with its near-miss hints."""
    match reason:
        case ("no items",):
            return "no open items for this customer"
        case ("no match", hints):
            text = f"no combination of up to {settings.max_items} open items"
        case ("over budget", n, count, size, hints):
            text = (
                f"over budget: {count:,} combinations of up to {min(settings.max_items, n)} of {n:,} open items "
                f"(--max-combinations {settings.budget:,})"
            )
            if size:
                text += f", none of up to {size}"
    for hint in hints:
        match hint:
            case ("short", cents, rows):
                names = " + ".join(items.keys[row] for row in rows)
                text += f"; {'short' if cents > 0 else 'over'} by {money(abs(cents) / 100)}: {names}"
            case ("more", rows):
                text += f"; matches with {len(rows)} items: " + " + ".join(items.keys[row] for row in rows)
    return text


def text_report(items: Table, payments: Table, outcomes: list[Outcome], settings: Settings) -> Iterator[str]:
    """The report's lines."""
    matched = [o for o in outcomes if o[3] is None]
    unmatched = [o for o in outcomes if o[3] is not None]
    ambiguous = sum(1 for o in matched if o[2])
    yield (
        f"Reconciling {len(payments)} payments against {len(items)} open items, "
        f"up to {settings.max_items} items per payment."
    )

    yield ""
    yield f"Matched payments ({len(matched)}, {ambiguous} ambiguous)"
    yield ""
    yield f"{'Payment':<10} {'Customer':<24} {'Amount':>12}   {'Open item':<10} {'Amount':>12}   Note"
    yield f"{'-' * 10} {'-' * 24} {'-' * 12}   {'-' * 10} {'-' * 12}   {'-' * 9}"
    keys, customers, amounts = payments.keys, payments.customers, payments.amounts
    item_keys, item_amounts = items.keys, items.amounts
    for row, item_rows, is_ambiguous, _ in matched:
        lead = f"{keys[row]:<10} {customers[row]:<24} {amounts[row]:>12,.2f}"
        first = item_rows[0]
        yield f"{lead}   {item_keys[first]:<10} {item_amounts[first]:>12,.2f}" + ("   ambiguous" if is_ambiguous else "")
        if len(item_rows) > 1:
            pad = " " * len(lead)
            for item in item_rows[1:]:
                yield f"{pad}   {item_keys[item]:<10} {item_amounts[item]:>12,.2f}"

    yield ""
    yield f"Unmatched payments ({len(unmatched)})"
    yield ""
    yield f"{'Payment':<10} {'Customer':<24} {'Amount':>12}   Reason"
    yield f"{'-' * 10} {'-' * 24} {'-' * 12}   {'-' * 40}"
    for row, _, _, reason in unmatched:
        if reason is not None:
            lead = f"{payments.keys[row]:<10} {payments.customers[row]:<24} {money(payments.amounts[row]):>12}"
            yield f"{lead}   {describe(reason, settings, items)}"

    matched_total = sum(payments.amounts[o[0]] for o in matched)
    unmatched_total = sum(payments.amounts[o[0]] for o in unmatched)
    remaining = len(items) - sum(len(o[1]) for o in matched)
    yield ""
    yield (
        f"Summary: {len(matched)} of {len(payments)} payments matched ({money(matched_total)}), "
        f"{len(unmatched)} unmatched ({money(unmatched_total)}); {remaining} open items remain."
    )


def csv_rows(items: Table, payments: Table, outcomes: list[Outcome], settings: Settings) -> Iterator[list[str]]:
    """One row per matched item and per unmatched payment, in payment order."""
    yield CSV_HEADER
    keys, customers, amounts = payments.keys, payments.customers, payments.amounts
    item_keys, item_amounts = items.keys, items.amounts
    for row, item_rows, is_ambiguous, reason in outcomes:
        lead = [keys[row], customers[row], plain(amounts[row])]
        if reason is None:
            flag = "yes" if is_ambiguous else "no"
            for item in item_rows:
                yield lead + ["matched", item_keys[item], plain(item_amounts[item]), flag, ""]
        else:
            yield lead + ["unmatched", "", "", "", describe(reason, settings, items)]


def write_atomically(path: Path, rows: Iterator[list[str]]) -> None:
    """Writes the CSV beside `path` and renames it into place, so that `path`
    is either untouched or complete. Raises OSError."""
    directory = path.parent if str(path.parent) else Path(".")
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator="\n").writerows(rows)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as a plain open() would have made it
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
