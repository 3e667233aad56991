"""The command line: options, then read, match, write; every refusal one line
on standard error and a non-zero exit status (2 for a bad option), with
nothing written."""

from __future__ import annotations

import argparse
import gc
import os
import sys
from collections.abc import Callable, Sequence
from functools import partial
from pathlib import Path
from typing import NoReturn

from . import report, shards
from .ledger import FileOptions, InputError, Table, check_encoding, read_table
from .matching import Outcome, Settings
from .progress import Progress

PROG = "corvant-reconcile"
DATA = Path(__file__).resolve().parent / "data"
DEFAULT_SECONDS = 10.0
COLUMNS = {
    "items": ("reference", "customer", "amount", "date"),
    "payments": ("payment", "customer", "amount", "remittance"),
}
DELIMITER_NAMES = {",": ",", "comma": ",", ";": ";", "semicolon": ";", "tab": "\t", "\t": "\t", "|": "|", "bar": "|"}
MARKS = {"point": ".", "comma": ","}


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, not argparse's usage block.
        self.exit(2, f"{PROG}: {message} (see --help)\n")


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


def non_negative(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not value >= 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"must be a finite number of at least 0, not {text}")
    return value


def encoding(text: str) -> str:
    try:
        check_encoding(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def delimiter(text: str) -> str:
    if text not in DELIMITER_NAMES:
        raise argparse.ArgumentTypeError(f"{text!r} is not one of , ; tab |")
    return DELIMITER_NAMES[text]


def columns(kind: str) -> Callable[[str], tuple[tuple[str, str], ...]]:
    def parse(text: str) -> tuple[tuple[str, str], ...]:
        pairs = []
        for entry in text.split(","):
            name, equals, header = entry.partition("=")
            name = name.strip().lower()
            if not equals or not header.strip():
                raise argparse.ArgumentTypeError(f"{entry.strip()!r} is not NAME=HEADER")
            if name not in COLUMNS[kind]:
                raise argparse.ArgumentTypeError(f"{name!r} is not one of {', '.join(COLUMNS[kind])}")
            pairs.append((name, header.strip()))
        return tuple(pairs)

    return parse


def removed(text: str) -> int:
    raise argparse.ArgumentTypeError(
        "is gone: the search skips what cannot match, so a count of combinations says nothing about the time a "
        "payment takes; use --max-seconds"
    )


def parser() -> Parser:
    p = Parser(prog=PROG, description="Match received payments to the open items they settle.")
    p.add_argument("--items", metavar="FILE", type=Path, help="open items CSV (reference,customer,amount[,date])")
    p.add_argument("--payments", metavar="FILE", type=Path, help="payments CSV (payment,customer,amount[,remittance])")
    files = p.add_argument_group("reading the files (per file: --items-... and --payments-...)")
    files.add_argument("--encoding", metavar="NAME", type=encoding, help="encoding of both files (default UTF-8)")
    for kind in ("items", "payments"):
        files.add_argument(f"--{kind}-encoding", metavar="NAME", type=encoding, help=f"encoding of the {kind} file")
        files.add_argument(
            f"--{kind}-columns",
            metavar="MAP",
            type=columns(kind),
            help=f"header names, e.g. {COLUMNS[kind][0]}=Beleg,customer=Kunde,amount=Betrag",
        )
        files.add_argument(f"--{kind}-delimiter", metavar="SEP", type=delimiter, help=", ; tab or | (default: found)")
        files.add_argument(f"--{kind}-decimal", choices=("point", "comma"), help="decimal mark (default: found)")
    files.add_argument("--items-date-order", choices=("dmy", "mdy"), help="order of dates written with slashes")
    match = p.add_argument_group("matching")
    match.add_argument(
        "--max-items", metavar="N", type=count(1), default=4, help="most open items per payment (default 4)"
    )
    match.add_argument(
        "--close",
        choices=("likely", "unambiguous", "all"),
        default="likely",
        help="which matches close their items: likely (default: unlikely by chance, no likelier alternative), "
        "unambiguous (also no alternative at all), all; the others are suggestions",
    )
    match.add_argument(
        "--max-chance",
        metavar="X",
        type=non_negative,
        default=0.01,
        help="the most expected chance hits a closed match may have (default 0.01)",
    )
    match.add_argument(
        "--tolerance-cents",
        metavar="N",
        type=count(0),
        default=0,
        help="for unmatched payments, look for a match short or over by up to this many cents (default 0)",
    )
    match.add_argument(
        "--max-seconds",
        metavar="S",
        type=non_negative,
        default=DEFAULT_SECONDS,
        help=(
            f"time budget per payment; a payment over it is stopped and reported (default {DEFAULT_SECONDS:g}, 0: none)"
        ),
    )
    match.add_argument("--max-combinations", type=removed, help=argparse.SUPPRESS)
    out = p.add_argument_group("output")
    out.add_argument(
        "--out", metavar="FILE", type=Path, help="write one row per matched item and per unmatched payment"
    )
    out.add_argument(
        "--remaining", metavar="FILE", type=Path, help="write the open items left, as a next run's --items"
    )
    out.add_argument("--out-delimiter", metavar="SEP", type=delimiter, default=",", help="for --out and --remaining")
    out.add_argument("--out-decimal", choices=("point", "comma"), default="point", help="for --out and --remaining")
    out.add_argument("--out-bom", action="store_true", help="start --out and --remaining with a UTF-8 byte-order mark")
    scale = p.add_argument_group("scale")
    scale.add_argument("--jobs", metavar="N", type=count(1), default=1, help="worker processes (default 1)")
    scale.add_argument("--scheduler", metavar="ADDRESS", help="run the customers on the Dask cluster at ADDRESS")
    return p


def fail(message: str, status: int = 1) -> NoReturn:
    sys.stderr.write(f"{PROG}: {message}\n")
    raise SystemExit(status)


def same_file(a: Path, b: Path) -> bool:
    try:
        return a.exists() and b.exists() and os.path.samefile(a, b) or a.resolve() == b.resolve()
    except OSError:
        return a.resolve() == b.resolve()


def check_options(args: argparse.Namespace) -> None:
    """The refusals that need more than one option (status 2)."""
    if (args.items is None) != (args.payments is None):
        given, missing = ("--items", "--payments") if args.items is not None else ("--payments", "--items")
        fail(f"{given} without {missing}: name both files (or neither, for the bundled sample)", 2)
    if args.items is None:
        args.items, args.payments = DATA / "open_items.csv", DATA / "payments.csv"
    if args.scheduler and args.jobs != 1:
        fail("--jobs and --scheduler exclude each other", 2)
    outputs = [(name, getattr(args, name)) for name in ("out", "remaining") if getattr(args, name) is not None]
    for name, path in outputs:
        for given in ("items", "payments"):
            if same_file(path, getattr(args, given)):
                fail(f"--{name} {path} is the --{given} file: it would be overwritten", 2)
    if len(outputs) == 2 and same_file(outputs[0][1], outputs[1][1]):
        fail("--out and --remaining name the same file", 2)


def main(argv: Sequence[str] | None = None) -> None:
    args = parser().parse_args(argv)
    check_options(args)
    settings = Settings(
        args.max_items, args.tolerance_cents, args.close, args.max_chance, args.out_delimiter, MARKS[args.out_decimal]
    )
    # Millions of rows and outcomes, no reference cycles among them: the
    # cyclic collector would only rescan them (a third of the run time on a
    # ledger of a million payments).
    collecting = gc.isenabled()
    gc.disable()
    try:
        text, notices = reconcile_to_text(args, settings)
    finally:
        if collecting:
            gc.enable()
    try:
        for notice in notices:
            sys.stderr.write(f"{PROG}: notice: {notice}\n")
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): not an error of ours.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


class CannotWrite(Exception):
    """An output file could not be written; the text is the message."""


def reconcile_to_text(args: argparse.Namespace, settings: Settings) -> tuple[str, list[str]]:
    """The report and the notices; every failure ends here as one line on
    standard error."""
    from .workers import WorkerDied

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
    except WorkerDied as error:
        fail(f"{error} (out of memory?); try fewer --jobs")
    except (OSError, TimeoutError) as error:
        fail(f"cannot run the work: {error}")
    except KeyboardInterrupt:
        fail("interrupted", 130)


def file_options(args: argparse.Namespace, kind: str) -> FileOptions:
    return FileOptions(
        encoding=getattr(args, f"{kind}_encoding") or args.encoding,
        delimiter=getattr(args, f"{kind}_delimiter"),
        decimal=getattr(args, f"{kind}_decimal"),
        date_order=args.items_date_order if kind == "items" else None,
        columns=getattr(args, f"{kind}_columns") or (),
        option=kind,
    )


def work(args: argparse.Namespace, settings: Settings, progress: Progress) -> tuple[str, list[str]]:
    """Reads, matches, writes the output files; returns the report and the notices."""
    progress.note(f"reading {args.items.name}")
    items = read_table(args.items, "reference", file_options(args, "items"))
    progress.note(f"reading {args.payments.name}")
    payments = read_table(args.payments, "payment", file_options(args, "payments"))
    run: shards.Runner
    if args.scheduler:
        from .cluster import run_on_dask

        run, shard_count = partial(run_on_dask, address=args.scheduler, max_seconds=args.max_seconds), 64
    elif args.jobs > 1:
        from .workers import run_in_workers

        run, shard_count = partial(run_in_workers, jobs=args.jobs, max_seconds=args.max_seconds), 16 * args.jobs
    elif args.max_seconds > 0:
        from .workers import run_guarded

        run, shard_count = partial(run_guarded, max_seconds=args.max_seconds), 64
    else:
        run, shard_count = shards.run_serial, 64
    progress.start(len(payments))
    outcomes, texts, rows = shards.reconcile(
        items, payments, settings, run, shard_count, args.out is not None, progress
    )
    progress.note("writing")
    write_outputs(args, settings, items, outcomes, rows)
    return report.text_report(len(items), payments.amounts, outcomes, texts, settings), items.notices + payments.notices


def write_outputs(
    args: argparse.Namespace, settings: Settings, items: Table, outcomes: list[Outcome], rows: list[str]
) -> None:
    """Both files beside their places first, then renamed into place: a
    failure leaves neither half-written."""
    prepared: list[tuple[str, Path]] = []
    try:
        try:
            if args.out:
                prepared.append(
                    (report.prepare(args.out, [report.out_header(settings), *rows], args.out_bom), args.out)
                )
            if args.remaining:
                closed = {item for outcome in outcomes if outcome[2] == "matched" for item in outcome[1]}
                parts = report.remaining_rows(items, closed, settings)
                prepared.append((report.prepare(args.remaining, parts, args.out_bom), args.remaining))
        except OSError as error:
            path = args.remaining if prepared and args.out else args.out or args.remaining
            raise CannotWrite(f"cannot write {path}: {error.strerror or error}") from None
        while prepared:
            temporary, path = prepared.pop(0)
            try:
                report.commit(temporary, path)
            except OSError as error:
                raise CannotWrite(f"cannot write {path}: {error.strerror or error}") from None
    finally:
        for temporary, _ in prepared:
            os.unlink(temporary)
