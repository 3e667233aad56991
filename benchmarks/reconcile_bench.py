#!/usr/bin/env python3
"""Serial against --jobs N for examples/reconcile.py on a generated ledger.

    python3 benchmarks/reconcile_bench.py [--payments 1000000] [--customers 100000] [--jobs 2] [--repeat 3] [--dir DIR]

Writes the seeded ledger of examples/make_ledger.py (into DIR, kept and
reused when its files are there, else a temporary directory), then runs the
tool serially and with --jobs N, alternately, --repeat times each, and checks
that both outputs are the same bytes. It reports the fastest wall time of
each, for the whole run (reading, matching, writing the report) and for the
shards alone (matching and rendering each payment's lines, timed in this
process, the same shards run serially and in worker processes). The fastest run is the one least disturbed by other work on
the machine.
"""

from __future__ import annotations

import argparse
import gc
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))

from make_ledger import write_ledger  # noqa: E402
from reconciliation import shards  # noqa: E402
from reconciliation.ledger import read_table  # noqa: E402
from reconciliation.matching import Settings  # noqa: E402


def whole_runs(items: Path, payments: Path, jobs: int, repeat: int) -> tuple[float, float]:
    best = {1: float("inf"), jobs: float("inf")}
    outputs: dict[int, bytes] = {}
    for _ in range(repeat):
        for j in (1, jobs):
            start = time.perf_counter()
            done = subprocess.run(
                [sys.executable, str(ROOT / "examples" / "reconcile.py"), "--items", str(items),
                 "--payments", str(payments), "--jobs", str(j)],
                capture_output=True, check=True,
            )
            best[j] = min(best[j], time.perf_counter() - start)
            if outputs.setdefault(j, done.stdout) != done.stdout:
                raise SystemExit(f"--jobs {j}: the output changed between runs")
    if outputs[1] != outputs[jobs]:
        raise SystemExit(f"--jobs {jobs} output differs from the serial output")
    return best[1], best[jobs]


def matching_runs(items: Path, payments: Path, jobs: int, repeat: int) -> tuple[float, float]:
    gc.disable()
    item_table, payment_table = read_table(items, "reference"), read_table(payments, "payment")
    settings = Settings(4, 100_000_000, 0)
    best = {1: float("inf"), jobs: float("inf")}
    for _ in range(repeat):
        for j, run, count in ((1, shards.run_serial, 64), (jobs, lambda s: shards.run_in_processes(s, jobs), 16 * jobs)):
            start = time.perf_counter()
            shards.reconcile(item_table, payment_table, settings, run, count, False)
            best[j] = min(best[j], time.perf_counter() - start)
    return best[1], best[jobs]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--payments", type=int, default=1_000_000)
    parser.add_argument("--customers", type=int, default=100_000)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", type=Path)
    args = parser.parse_args()
    directory = args.dir or Path(tempfile.mkdtemp(prefix="reconcile-bench-"))
    items, payments = directory / "open_items.csv", directory / "payments.csv"
    if not (items.is_file() and payments.is_file()):
        write_ledger(directory, args.payments, args.customers)
    print(f"ledger: {payments} ({args.payments:,} payments, {args.customers:,} customers)")
    serial, parallel = whole_runs(items, payments, args.jobs, args.repeat)
    print(f"whole run:     serial {serial:6.2f} s   --jobs {args.jobs} {parallel:6.2f} s   {serial / parallel:.2f}x  (same output)")
    serial, parallel = matching_runs(items, payments, args.jobs, args.repeat)
    print(f"shards only:   serial {serial:6.2f} s   --jobs {args.jobs} {parallel:6.2f} s   {serial / parallel:.2f}x")


if __name__ == "__main__":
    main()
