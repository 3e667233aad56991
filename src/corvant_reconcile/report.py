"""The text report and the files written with `--out` and `--remaining`, all
from the same outcomes and the same reason texts, so that they agree.

Each payment's part of the report (its lines of the table) and of the `--out`
file (its rows) is rendered where its shard ran, by `Renderer`, so that
workers share that work too; the report and the file are then those parts
joined in payment order, with the totals around them."""

from __future__ import annotations

import csv
import io
import math
import os
import tempfile
from collections.abc import Callable, Iterable, Sequence
from pathlib import Path
from typing import Any

from .ledger import Table
from .matching import Outcome, Settings

OUT_COLUMNS = [
    "payment",
    "payment_line",
    "customer",
    "amount",
    "status",
    "basis",
    "item",
    "item_line",
    "item_amount",
    "difference",
    "alternatives",
    "chance",
    "note",
]
LEAD = f"{'Payment':<10} {'Customer':<24} {'Amount':>12}   "
RULE = f"{'-' * 10} {'-' * 24} {'-' * 12}   "


def money(amount: float) -> str:
    return f"{amount:,.2f}"


def plain(amount: float, decimal: str = ".") -> str:
    """An amount for a CSV file: two decimals when that is exact to the cent,
    else every digit; with the decimal mark asked for."""
    cents = amount * 100
    text = f"{amount:.2f}" if abs(cents - round(cents)) < 1e-6 else repr(amount)
    if text in ("-0.00", "-0.0"):
        text = text[1:]
    return text if decimal == "." else text.replace(".", decimal)


def chance_text(chance: float, decimal: str = ".") -> str:
    if math.isnan(chance):
        return ""
    text = f"{chance:.2g}"
    return text if decimal == "." else text.replace(".", decimal)


def describe(reason: Any, settings: Settings, chance: float = math.nan) -> str:
    """Why a payment is a suggestion or stayed unmatched (without its hints)."""
    match reason:
        case ("chance",):
            return f"a hit by chance is likely (chance {chance_text(chance)})"
        case ("same amounts",):
            return "other open items of the same amounts: which ones cannot be told"
        case ("alternative", size):
            return f"another combination of {size} open item{'s' if size > 1 else ''} adds up too"
        case ("no items",):
            return "no open items for this customer"
        case ("all settled",):
            return "no open items left for this customer (all settled by earlier payments)"
        case ("no match", _):
            return f"no combination of up to {settings.max_items} open items"
        case ("over budget", seconds, _):
            return f"over budget: stopped after {seconds:.1f} s (--max-seconds)"
    raise AssertionError(f"unknown reason {reason!r}")


def hint_text(hint: Any, item_key: Callable[[int], str]) -> str:
    match hint:
        case ("short", cents, rows, chance):
            names = " + ".join(map(item_key, rows))
            side = "short" if cents > 0 else "over"
            return f"{side} by {money(abs(cents) / 100)}: {names} (chance {chance_text(chance)})"
        case ("more", rows):
            return f"matches with {len(rows)} items: " + " + ".join(map(item_key, rows))
    raise AssertionError(f"unknown hint {hint!r}")


class Renderer:
    """Renders one payment's part of the report and of the `--out` file."""

    def __init__(
        self,
        settings: Settings,
        item_keys: dict[int, str],
        item_amounts: dict[int, float],
        item_lines: dict[int, int],
        with_csv: bool,
    ):
        self.settings = settings
        self.item_keys = item_keys
        self.item_amounts = item_amounts
        self.item_lines = item_lines
        self.with_csv = with_csv
        self.buffer = io.StringIO()
        self.writer = csv.writer(self.buffer, delimiter=settings.out_delimiter, lineterminator="\n")

    def __call__(self, outcome: Outcome, key: str, line: int, customer: str, amount: float) -> tuple[str, str]:
        _, item_rows, status, others, chance, basis, reason = outcome
        lead = f"{key:<10} {customer:<24} {amount:>12,.2f}"
        keys, amounts = self.item_keys, self.item_amounts
        settings = self.settings
        why = ""
        hints: Sequence[Any] = ()
        if status != "unmatched":
            if status == "suggestion":
                why = describe(reason, settings, chance)
            elif basis == "reference":
                why = "by reference"
            elif others:
                why = f"ambiguous: {others} other{'s' if others > 1 else ''}, likelier chance"
            first = item_rows[0]
            lines = [f"{lead}   {keys[first]:<10} {amounts[first]:>12,.2f}" + (f"   {why}" if why else "")]
            pad = " " * len(lead)
            lines += [f"{pad}   {keys[item]:<10} {amounts[item]:>12,.2f}" for item in item_rows[1:]]
            text = "\n".join(lines)
        else:
            why = describe(reason, settings)
            hints = reason[-1] if reason[0] in ("no match", "over budget") else ()
            text = f"{lead}   " + "; ".join([why, *(hint_text(h, keys.__getitem__) for h in hints)])
        if not self.with_csv:
            return text, ""
        mark = settings.out_decimal
        head = [key, str(line), customer, plain(amount, mark), status]
        odds = ["" if basis == "reference" else str(others), chance_text(chance, mark)]
        if status != "unmatched":
            difference = plain(amount - math.fsum(amounts[item] for item in item_rows), mark)
            note = "" if status == "matched" and basis == "amount" and not others else why
            self.writer.writerows(
                head
                + [basis, keys[item], str(self.item_lines[item]), plain(amounts[item], mark), difference, *odds, note]
                for item in item_rows
            )
        else:
            self.writer.writerow(head + ["", "", "", "", plain(amount, mark), "", "", why])
            for hint in hints:
                rows = hint[2] if hint[0] == "short" else hint[1]
                difference = plain(amount - math.fsum(amounts[item] for item in rows), mark)
                note = "hint: " + hint_text(hint, keys.__getitem__)
                self.writer.writerows(
                    head
                    + [
                        "hint",
                        keys[item],
                        str(self.item_lines[item]),
                        plain(amounts[item], mark),
                        difference,
                        "",
                        chance_text(hint[3], mark) if hint[0] == "short" else "",
                        note,
                    ]
                    for item in rows
                )
        rows_text = self.buffer.getvalue()
        self.buffer.seek(0)
        self.buffer.truncate()
        return text, rows_text


def text_report(
    item_count: int, amounts: Iterable[float], outcomes: list[Outcome], parts: list[str], settings: Settings
) -> str:
    """The whole report: `amounts` are the payments', `parts` each payment's
    lines, both in payment order."""
    sections: dict[str, list[str]] = {"matched": [], "suggestion": [], "unmatched": []}
    totals = dict.fromkeys(sections, 0.0)
    by_reference = settled = 0
    for outcome, part, amount in zip(outcomes, parts, amounts):
        status = outcome[2]
        sections[status].append(part)
        totals[status] += amount
        if status == "matched":
            settled += len(outcome[1])
            by_reference += outcome[5] == "reference"
    matched, suggested, unmatched = sections["matched"], sections["suggestion"], sections["unmatched"]
    table_head = [f"{LEAD}{'Open item':<10} {'Amount':>12}   Note", f"{RULE}{'-' * 10} {'-' * 12}   {'-' * 12}"]
    lines = [
        (
            f"Reconciling {len(outcomes)} payments against {item_count} open items, "
            f"up to {settings.max_items} items per payment."
        ),
        "",
        f"Matched payments ({len(matched)}, {by_reference} by reference)",
        "",
        *table_head,
        *matched,
        "",
        f"Suggestions to check, not closed ({len(suggested)})",
        "",
        *table_head,
        *suggested,
        "",
        f"Unmatched payments ({len(unmatched)})",
        "",
        f"{LEAD}Reason",
        f"{RULE}{'-' * 40}",
        *unmatched,
        "",
        (
            f"Summary: {len(matched)} of {len(outcomes)} payments matched ({money(totals['matched'])}), "
            f"{len(suggested)} suggested ({money(totals['suggestion'])}), "
            f"{len(unmatched)} unmatched ({money(totals['unmatched'])}); {item_count - settled} open items remain."
        ),
    ]
    return "\n".join(lines) + "\n"


def remaining_rows(items: Table, closed: set[int], settings: Settings) -> list[str]:
    """The open items that no match closed, as a file the next run can read:
    reference, customer, amount (and date, when the items had one)."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, delimiter=settings.out_delimiter, lineterminator="\n")
    dates = items.dates
    writer.writerow(["reference", "customer", "amount", *(["date"] if dates is not None else [])])
    mark = settings.out_decimal
    for row, (key, customer, amount) in enumerate(zip(items.keys, items.customers, items.amounts)):
        if row in closed:
            continue
        date = (
            [] if dates is None else [f"{dates[row] // 10000:04d}-{dates[row] // 100 % 100:02d}-{dates[row] % 100:02d}"]
        )
        writer.writerow([key, customer, plain(amount, mark), *date])
    return [buffer.getvalue()]


def out_header(settings: Settings) -> str:
    buffer = io.StringIO()
    csv.writer(buffer, delimiter=settings.out_delimiter, lineterminator="\n").writerow(OUT_COLUMNS)
    return buffer.getvalue()


def prepare(path: Path, parts: Iterable[str], bom: bool) -> str:
    """Writes `parts` to a temporary file beside `path` and returns its name,
    for `commit`. Raises OSError."""
    directory = path.parent if str(path.parent) else Path(".")
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", newline="", encoding="utf-8-sig" if bom else "utf-8") as f:
            f.writelines(parts)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as a plain open() would have made it
    except BaseException:
        os.unlink(temporary)
        raise
    return temporary


def commit(temporary: str, path: Path) -> None:
    """Renames a prepared file into place, so `path` is untouched or complete."""
    try:
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
