#!/usr/bin/env python3
"""Serial against --jobs N for corvant-reconcile on a generated ledger, and
against an earlier version of the tool.

    python3 benchmarks/reconcile_bench.py [--payments 1000000] [--customers 100000] [--jobs 2] [--repeat 3]
        [--dir DIR] [--baseline TOOL]

Writes the seeded ledger of examples/make_ledger.py (into DIR, kept and
reused when its files are there, else a temporary directory), then runs the
installed tool serially and with --jobs N (and TOOL, an earlier version's
examples/reconcile.py, serially), in turns, --repeat times each, and checks
that serial and --jobs N give the same bytes. It reports the fastest wall
time of each: the fastest run is the one least disturbed by other work on the
machine.
"""

from __future__ import annotations

import argparse
import importlib
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
write_ledger = importlib.import_module("make_ledger").write_ledger


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--payments", type=int, default=1_000_000)
    parser.add_argument("--customers", type=int, default=100_000)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", type=Path)
    parser.add_argument("--baseline", type=Path, help="an earlier version's examples/reconcile.py")
    args = parser.parse_args()
    directory = args.dir or Path(tempfile.mkdtemp(prefix="reconcile-bench-"))
    items, payments = directory / "open_items.csv", directory / "payments.csv"
    if not (items.is_file() and payments.is_file()):
        write_ledger(directory, args.payments, args.customers)
    print(f"ledger: {payments} ({args.payments:,} payments, {args.customers:,} customers)")
    files = ["--items", str(items), "--payments", str(payments)]
    tool = [sys.executable, "-m", "corvant_reconcile", *files]
    runs = {"serial": tool, f"--jobs {args.jobs}": [*tool, "--jobs", str(args.jobs)]}
    if args.baseline:
        runs["baseline serial"] = [sys.executable, str(args.baseline), *files]
    best = dict.fromkeys(runs, float("inf"))
    outputs: dict[str, bytes] = {}
    for _ in range(args.repeat):
        for name, command in runs.items():
            start = time.perf_counter()
            done = subprocess.run(command, capture_output=True, check=True)
            best[name] = min(best[name], time.perf_counter() - start)
            if outputs.setdefault(name, done.stdout) != done.stdout:
                raise SystemExit(f"{name}: the output changed between runs")
    if outputs["serial"] != outputs[f"--jobs {args.jobs}"]:
        raise SystemExit(f"--jobs {args.jobs} output differs from the serial output")
    for name, seconds in best.items():
        print(f"{name:>16}: {seconds:6.2f} s")
    print(f"--jobs {args.jobs} against serial: {best['serial'] / best[f'--jobs {args.jobs}']:.2f}x faster")
    if args.baseline:
        print(f"serial against the baseline's serial: {best['serial'] / best['baseline serial']:.2f}x the time")


if __name__ == "__main__":
    main()
