#!/usr/bin/env python3
"""Writes a large made-up ledger for reconcile.py, to try --jobs and --scheduler on.

    python3 examples/make_ledger.py DIR [--payments 1000000] [--customers 100000] [--seed 1]

writes DIR/open_items.csv and DIR/payments.csv. Seeded: the same arguments
give the same files, so nothing large needs to be kept. Each payment settles
one to four fresh invoices of its customer (or is a random amount that will
rarely match), and each customer has a few more open items that no payment
settles; items and payments are shuffled, as a ledger sorted by date would mix
customers.
"""

from __future__ import annotations

import argparse
import csv
import random
from pathlib import Path


def cents_text(cents: int) -> str:
    sign = "-" if cents < 0 else ""
    return f"{sign}{abs(cents) // 100}.{abs(cents) % 100:02d}"


def write_ledger(directory: Path, payments: int, customers: int, seed: int = 1) -> tuple[Path, Path]:
    """Writes the two CSVs into `directory` and returns their paths."""
    rng = random.Random(seed)
    names = [f"Customer {n:06d}" for n in range(customers)]
    items: list[tuple[str, int]] = []  # (customer, cents)
    paid: list[tuple[str, int]] = []
    for _ in range(payments):
        customer = names[rng.randrange(customers)]
        if rng.random() < 0.05:
            paid.append((customer, rng.randrange(1000, 500000)))  # nothing settles it, most likely
            continue
        invoices = [rng.randrange(500, 200000) for _ in range(rng.choice((1, 1, 1, 2, 2, 3, 4)))]
        items += [(customer, cents) for cents in invoices]
        paid.append((customer, sum(invoices)))
    for customer in names:
        items += [(customer, rng.randrange(500, 200000)) for _ in range(rng.randrange(4))]
    rng.shuffle(items)
    rng.shuffle(paid)

    directory.mkdir(parents=True, exist_ok=True)
    items_path, payments_path = directory / "open_items.csv", directory / "payments.csv"
    with open(items_path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["reference", "customer", "amount"])
        out.writerows([f"INV-{n + 1:08d}", customer, cents_text(cents)] for n, (customer, cents) in enumerate(items))
    with open(payments_path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["payment", "customer", "amount"])
        out.writerows([f"PAY-{n + 1:08d}", customer, cents_text(cents)] for n, (customer, cents) in enumerate(paid))
    return items_path, payments_path


def main() -> None:
    parser = argparse.ArgumentParser(description="Write a large seeded ledger for reconcile.py.")
    parser.add_argument("directory", type=Path)
    parser.add_argument("--payments", type=int, default=1_000_000)
    parser.add_argument("--customers", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    items, payments = write_ledger(args.directory, args.payments, args.customers, args.seed)
    print(f"wrote {items} and {payments}")


if __name__ == "__main__":
    main()
