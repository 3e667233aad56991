"""The reconciliation tool (examples/reconcile.py and examples/reconciliation/):
the files people have, the options, and the same output however it runs.

Where exit status and standard error matter the tool runs as a user runs it,
in a child interpreter; the Dask test runs it in this process, beside a local
cluster it starts."""

from __future__ import annotations

import csv
import io
import itertools
import subprocess
import sys
from pathlib import Path

import corvant
import pytest
from hypothesis import given
from hypothesis import strategies as st

from helpers import under_wine

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
RECONCILE = EXAMPLES / "reconcile.py"
sys.path.insert(0, str(EXAMPLES))

from make_ledger import write_ledger  # noqa: E402
from reconciliation import cli, matching  # noqa: E402
from reconciliation.progress import Progress  # noqa: E402

ITEMS = "reference,customer,amount\nA1,Acme,100.00\nA2,Acme,0.10\nA3,Acme,0.20\nB1,Bolt,40.00\nB2,Bolt,2.50\n"
PAYMENTS = "payment,customer,amount\nP1,Acme,100.00\nP2,Acme,0.30\nP3,Bolt,42.50\nP4,Cole,1.00\n"


def run(*args: str | Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(RECONCILE), *map(str, args)], capture_output=True, text=True, timeout=300
    )


def refused(proc: subprocess.CompletedProcess[str], message: str) -> None:
    """One line on standard error holding `message`, nothing on standard
    output, a non-zero exit status."""
    assert proc.returncode != 0
    assert proc.stdout == ""
    assert proc.stderr.count("\n") == 1 and proc.stderr.startswith("reconcile: "), proc.stderr
    assert message in proc.stderr, proc.stderr


@pytest.fixture(scope="module")
def expected(tmp_path_factory: pytest.TempPathFactory) -> str:
    """The report on the plain files, which every readable variant must give."""
    directory = tmp_path_factory.mktemp("plain")
    (directory / "items.csv").write_text(ITEMS)
    (directory / "payments.csv").write_text(PAYMENTS)
    proc = run("--items", directory / "items.csv", "--payments", directory / "payments.csv")
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    assert "Matched payments (3, 0 ambiguous)" in proc.stdout
    return proc.stdout


def semicolons(text: str) -> str:
    return text.replace(",", ";")


# (name, items file bytes, extra options, None for the plain file's report or the error's text)
INPUTS = [
    ("utf-8 with BOM", b"\xef\xbb\xbf" + ITEMS.encode(), [], None),
    ("semicolons", semicolons(ITEMS).encode(), [], None),
    ("tabs", ITEMS.replace(",", "\t").encode(), [], None),
    ("crlf and blank lines", ("\r\n" + ITEMS.replace("\n", "\r\n") + ",,\r\n\r\n").encode(), [], None),
    ("header case and spaces", ITEMS.replace("reference,customer,amount", " Reference ,CUSTOMER, Amount").encode(), [], None),
    ("extra column", "".join(f"{line},x\n" for line in ITEMS.splitlines()).encode(), [], None),
    ("keys with spaces", ITEMS.replace("A1,Acme,", " A1 ,Acme ,").replace("B1,Bolt", "B1,  Bolt").encode(), [], None),
    ("utf-16 with BOM", ITEMS.encode("utf-16"), [], None),
    ("latin-1 named", ITEMS.replace("Acme", "Acmé").encode("latin-1"), ["--encoding", "latin-1"], "same"),
    ("latin-1 unnamed", ITEMS.replace("Acme", "Acmé").encode("latin-1"), [], "line 2: not valid UTF-8 (bytes E9); name the file's encoding with --encoding"),
    ("utf-16 without BOM", ITEMS.encode("utf-16-le"), [], "line 1: contains NUL characters; is it UTF-16? name its encoding with --encoding, e.g. --encoding utf-16-le"),
    ("wrong encoding named", "reference,customer,amount\nA1,Acmé,1\n".encode(), ["--encoding", "ascii"], "line 2: not valid ascii"),
    ("empty", b"", [], "items.csv: the file is empty (expected a header line reference,customer,amount)"),
    ("blank", b"\n\r\n", [], "the file is empty"),
    ("semicolons, column missing", b"reference;client;amount\nA1;Acme;1.00\n", [], "missing column(s): customer (header 'reference;client;amount'"),
    ("column missing", b"reference,amount\nA1,12.50\n", [], "missing column(s): customer"),
    ("column twice", b"reference,customer,amount,Amount\nA1,Acme,1,2\n", [], "column 'amount' appears 2 times"),
    ("short row", ITEMS.replace("A2,Acme,0.10", "A2,Acme").encode(), [], "line 3: 2 fields where the header has 3: field 'amount' is missing"),
    ("long row", ITEMS.replace("A2,Acme,0.10", "A2,Acme,0.10,9").encode(), [], "line 3: 4 fields where the header has 3: field 4 ('9') has no column"),
    ("empty key", ITEMS.replace("A2,Acme", " ,Acme").encode(), [], "line 3: field 'reference' is empty"),
    ("nan", ITEMS.replace("0.10", "nan").encode(), [], "line 3: amount 'nan' is not a finite number"),
    ("infinity", ITEMS.replace("0.10", "-Infinity").encode(), [], "line 3: amount '-Infinity' is not a finite number"),
    ("overflow", ITEMS.replace("0.10", "1e999").encode(), [], "line 3: amount '1e999' is not a finite number"),
    ("thousands separator", ITEMS.replace("100.00", '"1,234.56"').encode(), [], "line 2: amount '1,234.56' is not a number"),
    ("decimal comma", semicolons(ITEMS).replace("0.10", "0,10").encode(), [], "amount '0,10' is not a number (write the decimal separator as a point)"),
    ("bad quoting", ITEMS.replace("A2,Acme", 'A2,"Ac"me').encode(), [], "line 3: ',' expected after '\"'"),
]


@pytest.mark.parametrize(("name", "data", "options", "error"), INPUTS, ids=[row[0] for row in INPUTS])
def test_input_files(tmp_path: Path, expected: str, name: str, data: bytes, options: list[str], error: str | None) -> None:
    items, payments = tmp_path / "items.csv", tmp_path / "payments.csv"
    items.write_bytes(data)
    if error == "same":  # --encoding applies to both files
        payments.write_bytes(PAYMENTS.replace("Acme", "Acmé").encode("latin-1"))
    else:
        payments.write_text(semicolons(PAYMENTS) if name == "semicolons" else PAYMENTS)
    out = tmp_path / "out.csv"
    out.write_text("before\n")
    proc = run("--items", items, "--payments", payments, "--out", out, *options)
    if error is None or error == "same":
        assert proc.returncode == 0 and proc.stderr == "", proc.stderr
        want = expected.replace("Acme", "Acmé") if error == "same" else expected
        assert proc.stdout == want
    else:
        refused(proc, f"{items}, {error}" if error.startswith("line") else error)
        assert out.read_text() == "before\n", "a refused run touched --out"
        assert "Traceback" not in proc.stderr


@pytest.mark.parametrize(
    ("options", "message"),
    [
        # The tool names a path as the system writes it (backslashes on Windows).
        (["--payments", "/nonexistent/p.csv"], f"{Path('/nonexistent/p.csv')}: No such file or directory"),
        (["--out", "/nonexistent/out.csv"], f"cannot write {Path('/nonexistent/out.csv')}: No such file or directory"),
        (["--max-items", "0"], "argument --max-items: must be at least 1, not 0"),
        (["--jobs", "two"], "argument --jobs: 'two' is not a whole number"),
        (["--encoding", "klingon"], "argument --encoding: unknown encoding 'klingon'"),
        (["--jobs", "2", "--scheduler", "tcp://127.0.0.1:1"], "--jobs and --scheduler exclude each other"),
    ],
)
def test_refused_options(options: list[str], message: str) -> None:
    refused(run(*options), message)


def report_and_csv(tmp_path: Path, items: str, payments: str, *options: str) -> tuple[str, list[dict[str, str]]]:
    (tmp_path / "items.csv").write_text(items)
    (tmp_path / "payments.csv").write_text(payments)
    out = tmp_path / "out.csv"
    proc = run("--items", tmp_path / "items.csv", "--payments", tmp_path / "payments.csv", "--out", out, *options)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    return proc.stdout, list(csv.DictReader(io.StringIO(out.read_text())))


def unmatched_reasons(report: str) -> dict[str, str]:
    part = report.split("Unmatched payments")[1].split("Summary:")[0]
    return {line.split()[0]: line.split("   ")[-1].strip() for line in part.splitlines()[4:] if line.strip()}


def test_csv_agrees_with_the_report(tmp_path: Path) -> None:
    data = (EXAMPLES / "data" / "open_items.csv").read_text(), (EXAMPLES / "data" / "payments.csv").read_text()
    report, rows = report_and_csv(tmp_path, *data, "--tolerance-cents", "1500", "--max-items", "3")
    assert list(rows[0]) == ["payment", "customer", "amount", "status", "item", "item_amount", "ambiguous", "reason"]
    matched = [r for r in rows if r["status"] == "matched"]
    unmatched = {r["payment"]: r["reason"] for r in rows if r["status"] == "unmatched"}
    assert unmatched == unmatched_reasons(report)
    assert any("; over by" in reason or "; short by" in reason for reason in unmatched.values())
    assert any("; matches with 4 items: " in reason for reason in unmatched.values())
    # Each matched item's line in the report: payment (first line only), item, amount, note.
    listed = [line.split()[-3:] if line.endswith("ambiguous") else line.split()[-2:] + [""]
              for line in report.split("Matched payments")[1].split("Unmatched")[0].splitlines()[4:] if line.strip()]
    assert [[r["item"], f"{float(r['item_amount']):,.2f}"] for r in matched] == [entry[:2] for entry in listed]
    first = {r["payment"]: r for r in reversed(matched)}
    assert sum(r["ambiguous"] == "yes" for r in first.values()) == sum(entry[2] == "ambiguous" for entry in listed)
    assert all(r["customer"] and r["amount"] for r in rows)


def test_ambiguity_hints_and_budget(tmp_path: Path) -> None:
    items = (
        "reference,customer,amount\n"
        "A1,Acme,10\nA2,Acme,20\nA3,Acme,30\nA4,Acme,40\nA5,Acme,100\nA6,Acme,100\n"
        "B1,Bolt,1\nB2,Bolt,2\nB3,Bolt,4\nB4,Bolt,8\nB5,Bolt,16\n"
    )
    payments = (
        "payment,customer,amount\n"
        "P1,Acme,50\n"  # 10+40 first; 20+30 also: ambiguous
        "P2,Acme,100\n"  # A5; A6 also: ambiguous
        "P3,Acme,100\n"  # A6 alone now
        "P4,Bolt,3.01\n"  # 1+2 is 0.01 over: "over by 0.01" comes after "short by 0.01", which misses
        "P5,Bolt,15\n"  # four items
        "P6,Bolt,7\n"  # 1+2+4, found within a budget of 15 (sizes up to 2 fit: 5+10)
    )
    report, rows = report_and_csv(tmp_path, items, payments, "--max-items", "3", "--tolerance-cents", "2")
    by_payment = {r["payment"]: r for r in rows}
    assert [by_payment[p]["ambiguous"] for p in ("P1", "P2", "P3")] == ["yes", "yes", "no"]
    assert [r["item"] for r in rows if r["payment"] == "P1"] == ["A1", "A4"]
    reasons = unmatched_reasons(report)
    assert reasons["P4"] == "no combination of up to 3 open items; over by 0.01: B1 + B2"
    assert reasons["P5"] == "no combination of up to 3 open items; matches with 4 items: B1 + B2 + B3 + B4"

    report, rows = report_and_csv(tmp_path, items, payments, "--max-items", "3", "--max-combinations", "15")
    by_payment = {r["payment"]: r for r in rows}
    assert by_payment["P2"]["item"] == "A5"  # a single item needs only the first size
    assert unmatched_reasons(report)["P6"] == (
        "over budget: 25 combinations of up to 3 of 5 open items (--max-combinations 15), none of up to 2"
    )
    report, _ = report_and_csv(tmp_path, items, payments, "--max-items", "4", "--max-combinations", "4")
    assert unmatched_reasons(report)["P5"] == "over budget: 30 combinations of up to 4 of 5 open items (--max-combinations 4)"


def model_ambiguous(values: list[float], target: float, match: list[int]) -> bool:
    """Brute force: another combination of the same size matches."""
    for combo in itertools.combinations(range(len(values)), len(match)):
        total = 0.0
        for p in combo:
            total += values[p]
        if list(combo) != match and abs(total - target) < 1e-6:
            return True
    return False


@given(
    st.lists(st.integers(-5, 12).map(float), max_size=9),
    st.integers(-5, 30).map(float),
    st.integers(1, 4),
)
def test_ambiguity_is_exact(values: list[float], target: float, size: int) -> None:
    nums = [(v, p) for p, v in enumerate(values)]
    match = corvant.find_match(nums, target, size, False)[0]
    if match is not None:
        assert matching.another_of_same_size(nums, match, target) == model_ambiguous(values, target, match)


@pytest.mark.parametrize(("n", "k", "budget", "size"), [(5, 3, 15, 2), (5, 3, 25, 3), (2000, 4, 10**8, 2), (10, 4, 9, 0)])
def test_budget_size(n: int, k: int, budget: int, size: int) -> None:
    assert matching.largest_size_within(n, k, budget) == size
    assert matching.combination_count(n, size) <= budget < matching.combination_count(n, size + 1) or size == k


@pytest.mark.skipif(under_wine(), reason="worker processes can hang under wine (a wine limit, pure Python too)")
def test_jobs_give_the_same_bytes(tmp_path: Path) -> None:
    generated = write_ledger(tmp_path / "ledger", payments=20_000, customers=2_000, seed=7)
    for items, payments in [(EXAMPLES / "data" / "open_items.csv", EXAMPLES / "data" / "payments.csv"), generated]:
        outputs = []
        for jobs in ("1", "2"):
            out = tmp_path / f"out{jobs}.csv"
            proc = run("--items", items, "--payments", payments, "--jobs", jobs, "--out", out, "--tolerance-cents", "3")
            assert proc.returncode == 0 and proc.stderr == "", proc.stderr
            outputs.append((proc.stdout, out.read_bytes()))
        assert outputs[0] == outputs[1]
    assert "Reconciling 20000 payments" in outputs[0][0]


def test_dask_cluster_gives_the_same_output(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    distributed = pytest.importorskip("dask.distributed")
    items, payments = write_ledger(tmp_path, payments=3_000, customers=300, seed=3)
    options = ["--items", str(items), "--payments", str(payments), "--tolerance-cents", "3"]
    cli.main([*options, "--out", str(tmp_path / "serial.csv")])
    serial = capsys.readouterr()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None) as cluster:
        cli.main([*options, "--out", str(tmp_path / "dask.csv"), "--scheduler", cluster.scheduler_address])
    on_dask = capsys.readouterr()
    assert on_dask.out == serial.out and "Reconciling 3000 payments" in serial.out
    assert (tmp_path / "dask.csv").read_bytes() == (tmp_path / "serial.csv").read_bytes()


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


@pytest.mark.parametrize("stream", [Terminal(), io.StringIO()], ids=["terminal", "pipe"])
def test_progress_only_on_a_terminal(stream: io.StringIO) -> None:
    progress = Progress(stream)
    progress.note("reading payments.csv")
    progress.start(2_000)
    for done in (1_000, 2_000):
        progress(done)
    progress.close()
    if stream.isatty():
        assert stream.getvalue().startswith("\r\033[Kreconcile: reading payments.csv ...")
        assert "[###############---------------]  50% of 2,000 payments" in stream.getvalue()
        assert "100% of 2,000 payments" in stream.getvalue() and stream.getvalue().endswith("\r\033[K")
    else:
        assert stream.getvalue() == ""
