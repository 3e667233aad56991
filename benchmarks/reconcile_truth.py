#!/usr/bin/env python3
"""How far corvant-reconcile's matches can be trusted, on a ledger with the
truth known (examples/make_ledger.py --truth).

    python3 benchmarks/reconcile_truth.py DIR [--baseline TOOL] [-- OPTIONS...]

Runs the installed tool on DIR/open_items.csv and DIR/payments.csv with
--out (and OPTIONS), and scores each payment against DIR/truth.csv: closed
right (matched, and the items are exactly those it settles), closed wrong,
suggested right or wrong, unmatched, over budget; by kind of payment, and
the share of the true settlements closed right. With --baseline it scores
an earlier version of the tool too (TOOL: its examples/reconcile.py, whose
--out has an `ambiguous` column): closed right means matched, unflagged and
right there.
"""

from __future__ import annotations

import argparse
import collections
import csv
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def truth(directory: Path) -> dict[str, tuple[str, frozenset[str]]]:
    with open(directory / "truth.csv", newline="", encoding="utf-8") as f:
        return {row["payment"]: (row["kind"], frozenset(row["items"].split())) for row in csv.DictReader(f)}


def run(command: list[str], out: Path) -> tuple[list[dict[str, str]], float]:
    start = time.perf_counter()
    subprocess.run(command + ["--out", str(out)], check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(out, newline="", encoding="utf-8-sig") as f:
        return list(csv.DictReader(f)), seconds


def outcomes(rows: list[dict[str, str]], baseline: bool) -> dict[str, tuple[str, frozenset[str]]]:
    """payment -> (result, items): result closed, suggested, unmatched or over budget."""
    items: dict[str, set[str]] = collections.defaultdict(set)
    result: dict[str, str] = {}
    for row in rows:
        payment = row["payment"]
        if baseline:
            if row["status"] == "matched":
                items[payment].add(row["item"])
                result[payment] = "suggested" if row["ambiguous"] == "yes" else "closed"
            else:
                result[payment] = "over budget" if row["reason"].startswith("over budget") else "unmatched"
            continue
        status = row["status"]
        if status == "unmatched":
            if row["basis"] != "hint":
                result[payment] = "over budget" if row["note"].startswith("over budget") else "unmatched"
            continue
        items[payment].add(row["item"])
        result[payment] = "closed" if status == "matched" else "suggested"
    return {p: (r, frozenset(items[p])) for p, r in result.items()}


def score(known: dict[str, tuple[str, frozenset[str]]], found: dict[str, tuple[str, frozenset[str]]]) -> None:
    table: collections.Counter[tuple[str, str]] = collections.Counter()
    for payment, (kind, settles) in known.items():
        result, items = found[payment]
        if result in ("closed", "suggested"):
            result += " right" if items == settles else " wrong"
        table[kind, result] += 1
        table["all", result] += 1
    kinds = ["settle", "credit", "recurring", "short", "stray", "all"]
    results = ["closed right", "closed wrong", "suggested right", "suggested wrong", "unmatched", "over budget"]
    print(f"{'':12}" + "".join(f"{r:>16}" for r in results) + f"{'payments':>10}")
    for kind in kinds:
        total = sum(table[kind, r] for r in results)
        print(f"{kind:12}" + "".join(f"{table[kind, r]:>16,}" for r in results) + f"{total:>10,}")
    closed = table["all", "closed right"] + table["all", "closed wrong"]
    true_settlements = sum(1 for kind, settles in known.values() if settles and kind != "short")
    print(
        f"closed right of closed: {table['all', 'closed right'] / max(closed, 1):.2%} "
        f"({table['all', 'closed right']:,} of {closed:,})"
    )
    print(
        f"true settlements closed right: {table['all', 'closed right'] / true_settlements:.2%} "
        f"({table['all', 'closed right']:,} of {true_settlements:,})"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", type=Path)
    parser.add_argument("--baseline", type=Path, help="an earlier version's examples/reconcile.py")
    parser.add_argument("options", nargs="*", help="more options for the tool (after --)")
    args = parser.parse_args()
    known = truth(args.directory)
    files = ["--items", str(args.directory / "open_items.csv"), "--payments", str(args.directory / "payments.csv")]
    with tempfile.TemporaryDirectory() as scratch:
        tools = [("corvant-reconcile", [sys.executable, "-m", "corvant_reconcile", *files, *args.options], False)]
        if args.baseline:
            tools.append((f"baseline {args.baseline}", [sys.executable, str(args.baseline), *files], True))
        for name, command, baseline in tools:
            rows, seconds = run(command, Path(scratch) / "out.csv")
            print(f"== {name}: {seconds:.1f} s")
            score(known, outcomes(rows, baseline))


if __name__ == "__main__":
    main()
