"""The command line: options, then read, match, write; every refusal one line
on standard error and a non-zero exit status."""

from __future__ import annotations

import argparse
import gc
import os
import sys
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures.process import BrokenProcessPool
from functools import partial
from pathlib import Path
from typing import NoReturn

from . import report, shards
from .ledger import InputError, check_encoding, read_table
from .matching import Settings
from .progress import Progress

DATA = Path(__file__).resolve().parent.parent / "data"
DEFAULT_BUDGET = 100_000_000


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, not argparse's usage block.
        self.exit(2, f"reconcile: {message} (see --help)\n")


def count(least: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text.replace("_", ""))
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
        if value < least:
            raise argparse.ArgumentTypeError(f"must be at least {least}, not {value}")
        return value

    return parse


def encoding(text: str) -> str:
    try:
        check_encoding(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def parser() -> Parser:
    p = Parser(prog="reconcile", description="Match received payments to the open items they settle.")
    p.add_argument("--items", metavar="FILE", type=Path, default=DATA / "open_items.csv", help="open items CSV (reference,customer,amount)")
    p.add_argument("--payments", metavar="FILE", type=Path, default=DATA / "payments.csv", help="payments CSV (payment,customer,amount)")
    p.add_argument("--max-items", metavar="N", type=count(1), default=4, help="most open items one payment may settle (default 4)")
    p.add_argument("--encoding", metavar="NAME", type=encoding, help="encoding of both files (default UTF-8, with or without BOM; a UTF-16 BOM is recognized)")
    p.add_argument("--out", metavar="FILE", type=Path, help="also write the results to this CSV file, one row per matched item and per unmatched payment")
    p.add_argument(
        "--max-combinations", metavar="N", type=count(1), default=DEFAULT_BUDGET,
        help=f"most combinations one search may try (default {DEFAULT_BUDGET:,})",
    )
    p.add_argument(
        "--tolerance-cents", metavar="N", type=count(0), default=0,
        help="for unmatched payments, look for a match short or over by up to this many cents (default 0: no such hint)",
    )
    p.add_argument("--jobs", metavar="N", type=count(1), default=1, help="worker processes, each taking whole customers (default 1)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="run the customers on the Dask cluster at ADDRESS instead")
    return p


def fail(message: str, status: int = 1) -> NoReturn:
    sys.stderr.write(f"reconcile: {message}\n")
    raise SystemExit(status)


def main(argv: Sequence[str] | None = None) -> None:
    args = parser().parse_args(argv)
    if args.scheduler and args.jobs != 1:
        fail("--jobs and --scheduler exclude each other", 2)
    settings = Settings(args.max_items, args.max_combinations, args.tolerance_cents)
    # Millions of rows and outcomes, no reference cycles among them: the
    # cyclic collector would only rescan them (a third of the run time on a
    # ledger of a million payments).
    collecting = gc.isenabled()
    gc.disable()
    try:
        text = reconcile_to_text(args, settings)
    finally:
        if collecting:
            gc.enable()
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): not an error of ours.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


class CannotWrite(Exception):
    """--out could not be written; the text is the message."""


def reconcile_to_text(args: argparse.Namespace, settings: Settings) -> str:
    """The report; every failure ends here as one line on standard error."""
    progress = Progress()
    try:
        try:
            return work(args, settings, progress)
        finally:
            progress.close()  # the bar's line is cleared before any message
    except (InputError, CannotWrite) as error:
        fail(str(error))
    except ImportError as error:
        if not args.scheduler:
            raise
        fail(f"--scheduler needs dask.distributed (pip install 'dask[distributed]'): {error}")
    except (OSError, TimeoutError) as error:
        fail(f"cannot run the work: {error}")
    except BrokenProcessPool:
        fail("a worker process died (out of memory?); try fewer --jobs")
    except KeyboardInterrupt:
        fail("interrupted", 130)


def work(args: argparse.Namespace, settings: Settings, progress: Progress) -> str:
    """Reads, matches, writes --out; returns the report."""
    progress.note(f"reading {args.items.name}")
    items = read_table(args.items, "reference", args.encoding)
    progress.note(f"reading {args.payments.name}")
    payments = read_table(args.payments, "payment", args.encoding)
    run: Callable[[Iterator[shards.Shard]], Iterable[tuple[shards.Shard, shards.ShardResult]]]
    if args.scheduler:
        run, shard_count = partial(shards.run_on_dask, address=args.scheduler), 64
    elif args.jobs > 1:
        run, shard_count = partial(shards.run_in_processes, jobs=args.jobs), 16 * args.jobs
    else:
        run, shard_count = shards.run_serial, 64
    progress.start(len(payments))
    outcomes, texts, rows = shards.reconcile(items, payments, settings, run, shard_count, args.out is not None, progress)
    progress.note("writing the report")
    if args.out:
        try:
            report.write_atomically(args.out, rows)
        except OSError as error:
            raise CannotWrite(f"cannot write {args.out}: {error.strerror or error}") from None
    return report.text_report(len(items), payments.amounts, outcomes, texts, settings)
