#!/usr/bin/env python3
"""Match received payments to the open items (invoices, credit notes) they settle.

    python3 examples/reconcile.py [--items CSV] [--payments CSV] [--max-items N]

Open items:  reference,customer,amount    (one row per invoice or credit note)
Payments:    payment,customer,amount      (in the order they were received)

Payments are taken in file order. For each one, corvant finds the first
combination of at most N (default 4) of that customer's open items whose
amounts add up to the payment; those items are then closed, so no item settles
two payments. The output lists the matches, then the payments left unmatched.

Only the payer's own items are searched: with hundreds of items, some
combination of four would add up to almost any amount by chance.
"""

from __future__ import annotations

import argparse
import csv
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import corvant

DATA = Path(__file__).resolve().parent / "data"


@dataclass(frozen=True)
class Row:
    key: str  # the item's reference or the payment's name
    customer: str
    amount: float


@dataclass(frozen=True)
class Match:
    payment: Row
    items: list[Row]


def read_rows(path: Path, key_column: str) -> list[Row]:
    try:
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            missing = {key_column, "customer", "amount"} - set(reader.fieldnames or [])
            if missing:
                raise SystemExit(f"reconcile: {path}: missing column(s): {', '.join(sorted(missing))}")
            rows: list[Row] = []
            for line, record in enumerate(reader, start=2):
                try:
                    amount = float(record["amount"])
                except ValueError:
                    raise SystemExit(f"reconcile: {path}, line {line}: amount {record['amount']!r} is not a number")
                rows.append(Row(record[key_column], record["customer"], amount))
            return rows
    except OSError as error:
        raise SystemExit(f"reconcile: {error}")


def reconcile(items: list[Row], payments: list[Row], max_items: int) -> tuple[list[Match], list[Row]]:
    # Each customer's open items as row indices of `items`, in file order; the
    # row index is the id handed to find_match.
    open_rows: dict[str, list[int]] = {}
    for index, item in enumerate(items):
        open_rows.setdefault(item.customer, []).append(index)

    matches: list[Match] = []
    unmatched: list[Row] = []
    for payment in payments:
        rows = open_rows.get(payment.customer, [])
        ids, _ = corvant.find_match([(items[r].amount, r) for r in rows], payment.amount, max_items, False)
        if ids is None:
            unmatched.append(payment)
            continue
        matches.append(Match(payment, [items[r] for r in ids]))
        settled = set(ids)
        open_rows[payment.customer] = [r for r in rows if r not in settled]
    return matches, unmatched


def money(amount: float) -> str:
    return f"{amount:,.2f}"


def print_report(items: list[Row], payments: list[Row], matches: list[Match], unmatched: list[Row], max_items: int) -> None:
    print(f"Reconciling {len(payments)} payments against {len(items)} open items, up to {max_items} items per payment.")

    print(f"\nMatched payments ({len(matches)})\n")
    print(f"{'Payment':<10} {'Customer':<24} {'Amount':>12}   {'Open item':<10} {'Amount':>12}")
    print(f"{'-' * 10} {'-' * 24} {'-' * 12}   {'-' * 10} {'-' * 12}")
    for match in matches:
        payment = match.payment
        lead = f"{payment.key:<10} {payment.customer:<24} {money(payment.amount):>12}"
        for n, item in enumerate(match.items):
            print(f"{lead if n == 0 else ' ' * len(lead)}   {item.key:<10} {money(item.amount):>12}")

    print(f"\nUnmatched payments ({len(unmatched)})\n")
    print(f"{'Payment':<10} {'Customer':<24} {'Amount':>12}   Reason")
    print(f"{'-' * 10} {'-' * 24} {'-' * 12}   {'-' * 40}")
    customers = {item.customer for item in items}
    for payment in unmatched:
        if payment.customer not in customers:
            reason = "no open items for this customer"
        else:
            reason = f"no combination of up to {max_items} open items"
        print(f"{payment.key:<10} {payment.customer:<24} {money(payment.amount):>12}   {reason}")

    matched_total = sum(m.payment.amount for m in matches)
    unmatched_total = sum(p.amount for p in unmatched)
    remaining = len(items) - sum(len(m.items) for m in matches)
    matched_part = f"{len(matches)} of {len(payments)} payments matched ({money(matched_total)})"
    unmatched_part = f"{len(unmatched)} unmatched ({money(unmatched_total)})"
    print(f"\nSummary: {matched_part}, {unmatched_part}; {remaining} open items remain.")


class Options(argparse.Namespace):
    items: Path = DATA / "open_items.csv"
    payments: Path = DATA / "payments.csv"
    max_items: int = 4


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Match received payments to the open items they settle.")
    parser.add_argument("--items", type=Path, help="open items CSV (reference,customer,amount)")
    parser.add_argument("--payments", type=Path, help="payments CSV (payment,customer,amount)")
    parser.add_argument("--max-items", type=int, help="most open items one payment may settle (default 4)")
    args = parser.parse_args(argv, namespace=Options())
    if args.max_items < 1:
        parser.error("--max-items must be at least 1")

    items = read_rows(args.items, "reference")
    payments = read_rows(args.payments, "payment")
    matches, unmatched = reconcile(items, payments, args.max_items)
    print_report(items, payments, matches, unmatched, args.max_items)


if __name__ == "__main__":
    main(sys.argv[1:])
