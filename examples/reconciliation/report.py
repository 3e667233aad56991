"""The text report and the CSV file, both from the same outcomes and the same
reason texts, so that they agree.

Each payment's part of both (its lines of the report's table, its rows of the
CSV file) is rendered where its shard ran, by `render`, so that workers share
that work too; the report and the file are then those parts joined in payment
order, with the totals around them."""

from __future__ import annotations

import csv
import io
import os
import tempfile
from collections.abc import Callable, Iterable
from pathlib import Path

from .matching import Outcome, Reason, Settings

CSV_HEADER = "payment,customer,amount,status,item,item_amount,ambiguous,reason\n"
LEAD = f"{'Payment':<10} {'Customer':<24} {'Amount':>12}   "
RULE = f"{'-' * 10} {'-' * 24} {'-' * 12}   "


def money(amount: float) -> str:
    return f"{amount:,.2f}"


def plain(amount: float) -> str:
    """An amount for the CSV file: two decimals when that is exact to the
    cent, else every digit."""
    cents = amount * 100
    return f"{amount:.2f}" if abs(cents - round(cents)) < 1e-6 else repr(amount)


def describe(reason: Reason, settings: Settings, item_key: Callable[[int], str]) -> str:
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
                names = " + ".join(map(item_key, rows))
                text += f"; {'short' if cents > 0 else 'over'} by {money(abs(cents) / 100)}: {names}"
            case ("more", rows):
                text += f"; matches with {len(rows)} items: " + " + ".join(map(item_key, rows))
    return text


class Renderer:
    """Renders one payment's part of the report and of the CSV file."""

    def __init__(self, settings: Settings, item_keys: dict[int, str], item_amounts: dict[int, float], with_csv: bool):
        self.settings = settings
        self.item_keys = item_keys
        self.item_amounts = item_amounts
        self.with_csv = with_csv
        self.buffer = io.StringIO()
        self.writer = csv.writer(self.buffer, lineterminator="\n")

    def __call__(self, outcome: Outcome, key: str, customer: str, amount: float) -> tuple[str, str]:
        _, item_rows, ambiguous, reason = outcome
        lead = f"{key:<10} {customer:<24} {amount:>12,.2f}"
        keys, amounts = self.item_keys, self.item_amounts
        why = ""
        if reason is None:
            first = item_rows[0]
            lines = [f"{lead}   {keys[first]:<10} {amounts[first]:>12,.2f}" + ("   ambiguous" if ambiguous else "")]
            pad = " " * len(lead)
            lines += [f"{pad}   {keys[item]:<10} {amounts[item]:>12,.2f}" for item in item_rows[1:]]
            text = "\n".join(lines)
        else:
            why = describe(reason, self.settings, keys.__getitem__)
            text = f"{lead}   {why}"
        if not self.with_csv:
            return text, ""
        head = [key, customer, plain(amount)]
        if reason is None:
            flag = "yes" if ambiguous else "no"
            self.writer.writerows(head + ["matched", keys[item], plain(amounts[item]), flag, ""] for item in item_rows)
        else:
            self.writer.writerow(head + ["unmatched", "", "", "", why])
        rows = self.buffer.getvalue()
        self.buffer.seek(0)
        self.buffer.truncate()
        return text, rows


def text_report(
    item_count: int, amounts: Iterable[float], outcomes: list[Outcome], parts: list[str], settings: Settings
) -> str:
    """The whole report: `amounts` are the payments', `parts` each payment's
    lines, both in payment order."""
    matched: list[str] = []
    unmatched: list[str] = []
    matched_total = unmatched_total = 0.0
    ambiguous = settled = 0
    for outcome, part, amount in zip(outcomes, parts, amounts):
        if outcome[3] is None:
            matched.append(part)
            matched_total += amount
            ambiguous += outcome[2]
            settled += len(outcome[1])
        else:
            unmatched.append(part)
            unmatched_total += amount
    lines = [
        f"Reconciling {len(outcomes)} payments against {item_count} open items, "
        f"up to {settings.max_items} items per payment.",
        "",
        f"Matched payments ({len(matched)}, {ambiguous} ambiguous)",
        "",
        f"{LEAD}{'Open item':<10} {'Amount':>12}   Note",
        f"{RULE}{'-' * 10} {'-' * 12}   {'-' * 9}",
        *matched,
        "",
        f"Unmatched payments ({len(unmatched)})",
        "",
        f"{LEAD}Reason",
        f"{RULE}{'-' * 40}",
        *unmatched,
        "",
        f"Summary: {len(matched)} of {len(outcomes)} payments matched ({money(matched_total)}), "
        f"{len(unmatched)} unmatched ({money(unmatched_total)}); {item_count - settled} open items remain.",
    ]
    return "\n".join(lines) + "\n"


def write_atomically(path: Path, parts: Iterable[str]) -> None:
    """Writes the CSV header and `parts` beside `path` and renames the file
    into place, so that `path` is either untouched or complete. Raises
    OSError."""
    directory = path.parent if str(path.parent) else Path(".")
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", newline="", encoding="utf-8") as f:
            f.write(CSV_HEADER)
            f.writelines(parts)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as a plain open() would have made it
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
