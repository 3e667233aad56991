#!/usr/bin/env python3
"""Writes the bundled sample ledger of corvant-reconcile: src/corvant_reconcile/data/*.csv.

Run once; the CSVs are committed. Seeded, so a rerun gives the same files.
Amounts are kept in whole cents here so that every designed payment is the
exact sum of its invoices. Before writing, the reconciliation is replayed with
a pure-Python model of the search, and a draw is rejected unless every
designed payment matches items of exactly its own amounts and every designed
miss stays unmatched: the sample then shows what it claims to show.
"""

from __future__ import annotations

import csv
import itertools
import random
from dataclasses import dataclass, field
from pathlib import Path

SEED = 20260214
MAX_ITEMS = 4
DATA = Path(__file__).resolve().parents[1] / "src" / "corvant_reconcile" / "data"

CUSTOMERS = [
    "Alder & Finch Ltd",
    "Bluewater Marine",
    "Brightline Print",
    "Castor Foods",
    "Cobalt Dental Group",
    "Delta Fasteners",
    "Elm Street Bakery",
    "Fernhill Garden Centre",
    "Granite Peak Outdoor",
    "Harbor Logistics",
    "Ironbridge Tools",
    "Juniper Health",
    "Keystone Roofing",
    "Lakeside Hotel",
    "Meridian Optics",
    "Northgate Motors",
    "Oakridge Schools Trust",
    "Pinecrest Vets",
    "Quarry Lane Brewing",
    "Redwood Interiors",
    "Silverline Couriers",
    "Tidewater Café",
    "Upland Farms Co-op",
    "Vantage Electrical",
]


@dataclass
class Item:
    reference: str
    customer: str
    cents: int


@dataclass
class Payment:
    customer: str
    cents: int
    settles: list[int] = field(default_factory=list)  # row indices; empty: designed to stay unmatched


def money(cents: int) -> str:
    sign = "-" if cents < 0 else ""
    return f"{sign}{abs(cents) // 100}.{abs(cents) % 100:02d}"


def invoice_cents(rng: random.Random) -> int:
    # Mostly hundreds, a long tail into thousands; some flat-rate amounts.
    if rng.random() < 0.15:
        return rng.choice([9900, 25000, 45000, 120000])
    return max(2500, min(900000, round(rng.lognormvariate(10.9, 0.9))))


def draw(rng: random.Random) -> tuple[list[Item], list[Payment]]:
    items: list[Item] = []
    payments: list[Payment] = []
    invoice_no, credit_no = 10001, 501
    for customer in CUSTOMERS:
        rows: list[int] = []
        count = rng.randint(9, 17)
        for _ in range(count):
            if rng.random() < 0.06:
                items.append(Item(f"CN-{credit_no}", customer, -rng.randint(1500, 40000)))
                credit_no += 1
            else:
                items.append(Item(f"INV-{invoice_no}", customer, invoice_cents(rng)))
                invoice_no += 1
            rows.append(len(items) - 1)
        # A repeating subscription: equal amounts, settled one per payment.
        if rng.random() < 0.25:
            for _ in range(3):
                items.append(Item(f"INV-{invoice_no}", customer, 45000))
                invoice_no += 1
            payments += [Payment(customer, 45000, [len(items) - 3]), Payment(customer, 45000, [len(items) - 2])]
        free = list(rows)
        rng.shuffle(free)
        for _ in range(rng.randint(1, 2)):
            size = rng.choice([1, 1, 2, 2, 3, 4])
            if len(free) < size:
                break
            chosen = sorted(free[:size])
            del free[:size]
            payments.append(Payment(customer, sum(items[r].cents for r in chosen), chosen))
    # Payments that must stay unmatched, each for a reason seen in practice.
    spare = [p for p in payments if len(p.settles) >= 2]
    short_paid, rounding, over_paid = rng.sample(spare, 3)
    payments.append(Payment(short_paid.customer, rng.choice([55000, 87050, 123400]) - 1500))  # bank charge deducted
    payments.append(Payment(rounding.customer, 301218))
    payments.append(Payment(over_paid.customer, 99999))
    payments.append(Payment("Westbrook Dairy", 64000))  # a payer with no account
    five = [r for r, it in enumerate(items) if it.customer == CUSTOMERS[3] and it.cents > 0]
    payments.append(Payment(CUSTOMERS[3], sum(items[r].cents for r in five[:5])))  # more than MAX_ITEMS invoices
    rng.shuffle(payments)
    return items, payments


def first_match(values: list[float], target: float) -> list[int] | None:
    """The search's answer: sizes ascending, positions in lexicographic order, left-fold sums."""
    for size in range(1, MAX_ITEMS + 1):
        for combo in itertools.combinations(range(len(values)), size):
            total = 0.0
            for position in combo:
                total += values[position]
            if abs(total - target) < 1e-6:
                return list(combo)
    return None


def replays_as_designed(items: list[Item], payments: list[Payment]) -> bool:
    open_rows = {c: [r for r, it in enumerate(items) if it.customer == c] for c in CUSTOMERS}
    for payment in payments:
        rows = open_rows.get(payment.customer, [])
        values = [float(money(items[r].cents)) for r in rows]
        found = first_match(values, float(money(payment.cents)))
        settled = [rows[p] for p in found] if found is not None else []
        # Which of several equal amounts is taken is the search's to decide.
        if sorted(items[r].cents for r in settled) != sorted(items[r].cents for r in payment.settles):
            return False
        open_rows[payment.customer] = [r for r in rows if r not in settled]
    return True


def main() -> None:
    rng = random.Random(SEED)
    attempt = 1
    items, payments = draw(rng)
    while not replays_as_designed(items, payments):
        attempt += 1
        items, payments = draw(rng)
    DATA.mkdir(exist_ok=True)
    with open(DATA / "open_items.csv", "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["reference", "customer", "amount"])
        out.writerows([it.reference, it.customer, money(it.cents)] for it in items)
    with open(DATA / "payments.csv", "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["payment", "customer", "amount"])
        out.writerows([f"PAY-{2001 + n}", p.customer, money(p.cents)] for n, p in enumerate(payments))
    unmatched = sum(1 for p in payments if not p.settles)
    print(f"draw {attempt}: {len(items)} open items, {len(payments)} payments ({unmatched} unmatched) in {DATA}")


if __name__ == "__main__":
    main()
