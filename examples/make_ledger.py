#!/usr/bin/env python3
"""Writes a made-up ledger for corvant-reconcile: a large one to try --jobs
and --scheduler on, or one with the truth known, to measure how far matches
can be trusted.

    python3 examples/make_ledger.py DIR [--payments 1000000] [--customers 100000] [--seed 1]
    python3 examples/make_ledger.py DIR --truth [--items 100000] [--customers 2000] [--seed 1] [--no-remittance]

The first writes DIR/open_items.csv and DIR/payments.csv: each payment settles
one to four fresh invoices of its customer (or is a random amount that will
rarely match), and each customer has a few more open items that no payment
settles; items and payments are shuffled, as a ledger sorted by date would mix
customers.

With --truth it writes a ledger as a receivables clerk sees it, and
DIR/truth.csv, which says for each payment what it really settles:
large customers (16 with 500 to 3,000 open items) and many small ones, items
dated over a year, credit notes, recurring amounts (monthly invoices of one
amount, paid oldest first), payments of one to four items (some netting a
credit note), payments short by a bank charge, stray payments that settle
nothing, and, unless --no-remittance, a remittance text that names the items
for some of the payments.

Seeded: the same arguments give the same files, so nothing large needs to be
kept.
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


LARGE_CUSTOMERS = 16
STRAY_SHARE = 0.10
SHORT_SHARE = 0.05
REMITTANCE_SHARE = 0.4


def invoice_cents(rng: random.Random) -> int:
    # Mostly hundreds, a long tail into thousands; some flat-rate amounts.
    if rng.random() < 0.15:
        return rng.choice([9900, 25000, 45000, 120000])
    return max(500, min(2_000_000, round(rng.lognormvariate(10.9, 0.9))))


def write_truth_ledger(
    directory: Path, item_count: int = 100_000, customers: int = 2_000, seed: int = 1, remittance: bool = True
) -> tuple[Path, Path, Path]:
    """Writes open_items.csv, payments.csv and truth.csv into `directory`."""
    rng = random.Random(seed)
    names = [f"Customer {n:05d}" for n in range(customers)]
    sizes = [rng.randint(500, 3000) for _ in range(LARGE_CUSTOMERS)]
    small = customers - LARGE_CUSTOMERS
    rest = max(small, item_count - sum(sizes))
    # Small customers: from a handful to about a hundred open items.
    weights = [rng.paretovariate(1.5) for _ in range(small)]
    scale = rest / sum(weights)
    sizes += [max(1, min(120, round(w * scale))) for w in weights]
    items: list[tuple[str, str, int, int]] = []  # (reference, customer, cents, day of the year)
    by_customer: list[list[int]] = []
    recurring: list[list[int]] = []
    for customer, size in zip(names, sizes):
        rows: list[int] = []
        series: list[int] = []
        if rng.random() < 0.15 and size >= 6:
            monthly = rng.choice([4500, 9900, 25000, 45000, 89000])
            for month in range(min(12, size // 2)):
                series.append(len(items) + len(rows))
                rows.append(len(items) + len(rows))
                items_day = 15 + 30 * month
                items.append(("", customer, monthly, items_day))
        while len(rows) < size:
            cents = -rng.randint(1500, 60000) if rng.random() < 0.05 else invoice_cents(rng)
            rows.append(len(items))
            items.append(("", customer, cents, rng.randrange(365)))
        by_customer.append(rows)
        recurring.append(series)
    order = list(range(len(items)))
    rng.shuffle(order)
    items = [items[r] for r in order]
    position = {r: n for n, r in enumerate(order)}
    items = [
        (f"INV-{n + 100001}" if c > 0 else f"CN-{n + 100001}", cust, c, d) for n, (_, cust, c, d) in enumerate(items)
    ]
    by_customer = [[position[r] for r in rows] for rows in by_customer]
    recurring = [sorted((position[r] for r in rows), key=lambda r: items[r][3]) for rows in recurring]

    open_rows = [set(rows) for rows in by_customer]
    payments: list[tuple[str, int, str, str, list[int]]] = []  # (customer, cents, text, kind, true rows)
    weights = [len(rows) for rows in by_customer]
    target = item_count // 5
    while len(payments) < target:
        c = rng.choices(range(customers), weights)[0]
        customer = names[c]
        draw = rng.random()
        if draw < STRAY_SHARE:
            # An amount of its own (an advance, another company's invoice).
            stray = max(500, round(rng.lognormvariate(10.9, 0.9) * rng.choice((1, 1, 2))))
            payments.append((customer, stray, "", "stray", []))
            continue
        series = [r for r in recurring[c] if r in open_rows[c]]
        if series and rng.random() < 0.3:
            chosen, kind = [series[0]], "recurring"
        else:
            invoices = [r for r in open_rows[c] if items[r][2] > 0 and r not in recurring[c]]
            credits = [r for r in open_rows[c] if items[r][2] < 0]
            size = rng.choices((1, 2, 3, 4), (50, 25, 15, 10))[0]
            if len(invoices) < size:
                continue
            chosen = rng.sample(sorted(invoices), size)
            kind = "settle"
            if credits and rng.random() < 0.3:
                credit = rng.choice(sorted(credits))
                if sum(items[r][2] for r in chosen) + items[credit][2] > 0:
                    chosen, kind = [*chosen, credit], "credit"
        cents = sum(items[r][2] for r in chosen)
        if draw < STRAY_SHARE + SHORT_SHARE:
            cents -= rng.choice((500, 750, 1000, 1500, 2500))
            kind = "short"
        else:
            open_rows[c] -= set(chosen)
        text = ""
        if remittance and rng.random() < REMITTANCE_SHARE:
            text = "Rechnung " + ", ".join(items[r][0] for r in sorted(chosen))
        payments.append((customer, cents, text, kind, sorted(chosen)))

    directory.mkdir(parents=True, exist_ok=True)
    paths = directory / "open_items.csv", directory / "payments.csv", directory / "truth.csv"
    with open(paths[0], "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["reference", "customer", "amount", "date"])
        out.writerows(
            [ref, cust, cents_text(c), f"2025-{1 + d // 31:02d}-{1 + d % 31 if d % 31 < 28 else 28:02d}"]
            for ref, cust, c, d in items
        )
    with open(paths[1], "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["payment", "customer", "amount", *(["remittance"] if remittance else [])])
        out.writerows(
            [f"PAY-{n + 1:06d}", cust, cents_text(c), *([text] if remittance else [])]
            for n, (cust, c, text, _, _) in enumerate(payments)
        )
    with open(paths[2], "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["payment", "kind", "items", "customer_items"])
        sizes_of = {name: len(rows) for name, rows in zip(names, by_customer)}
        out.writerows(
            [f"PAY-{n + 1:06d}", kind, " ".join(items[r][0] for r in rows), sizes_of[cust]]
            for n, (cust, _, _, kind, rows) in enumerate(payments)
        )
    return paths


def main() -> None:
    parser = argparse.ArgumentParser(description="Write a seeded ledger for corvant-reconcile.")
    parser.add_argument("directory", type=Path)
    parser.add_argument("--payments", type=int, default=1_000_000)
    parser.add_argument("--customers", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--truth", action="store_true", help="a ledger with the truth known, and truth.csv")
    parser.add_argument("--items", type=int, default=100_000, help="with --truth: about this many open items")
    parser.add_argument("--no-remittance", action="store_true", help="with --truth: no remittance texts")
    args = parser.parse_args()
    if args.truth:
        paths = write_truth_ledger(
            args.directory, args.items, args.customers or 2_000, args.seed, not args.no_remittance
        )
        print("wrote " + ", ".join(map(str, paths)))
        return
    items, payments = write_ledger(args.directory, args.payments, args.customers or 100_000, args.seed)
    print(f"wrote {items} and {payments}")


if __name__ == "__main__":
    main()
