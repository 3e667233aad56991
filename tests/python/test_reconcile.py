"""The reconciliation tool (corvant-reconcile, the package corvant_reconcile):
the files people have, the options, what it closes and suggests, the files
it writes, and the same output however it runs.

Where exit status and standard error matter the tool runs as a user runs it,
in a child interpreter; the Dask test runs it in this process, beside a local
cluster it starts."""

from __future__ import annotations

import csv
import importlib
import io
import itertools
import json
import os
import random
import subprocess
import sys
import time
from pathlib import Path

import corvant
import pytest
from hypothesis import given
from hypothesis import strategies as st

from corvant_reconcile import cli, matching
from corvant_reconcile.amounts import NotFinite, readings
from corvant_reconcile.progress import Progress

from helpers import under_wine

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))

write_ledger = importlib.import_module("make_ledger").write_ledger

# The plain files; the messy variants below must read as these do.
AMOUNTS = ["1234.56", "310.10", "120.20", "-50.00", "40.00", "2.50"]
ROWS = [("A1", "Acme"), ("A2", "Acme"), ("A3", "Acme"), ("CN1", "Acme"), ("B1", "Bolt"), ("B2", "Bolt")]
PAYMENTS = "payment,customer,amount\nP1,Acme,1184.56\nP2,Acme,430.30\nP3,Bolt,42.50\nP4,Cole,1.00\n"


def items_text(amounts: list[str] = AMOUNTS, sep: str = ",", header: str = "reference,customer,amount") -> str:
    rows = [sep.join([ref, customer, amount]) for (ref, customer), amount in zip(ROWS, amounts)]
    return header.replace(",", sep) + "\n" + "\n".join(rows) + "\n"


def tool(*args: str | Path, timeout: float = 300) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "corvant_reconcile", *map(str, args)],
        check=False,
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=timeout,
    )


def refused(proc: subprocess.CompletedProcess[str], message: str, status: int = 1) -> None:
    """One line on standard error holding `message`, nothing on standard
    output, the exit status."""
    assert proc.returncode == status, proc.stderr
    assert proc.stdout == ""
    assert proc.stderr.count("\n") == 1 and proc.stderr.startswith("corvant-reconcile: "), proc.stderr
    assert message in proc.stderr, proc.stderr


@pytest.fixture(scope="module")
def expected(tmp_path_factory: pytest.TempPathFactory) -> str:
    """The report on the plain files, which every readable variant must give."""
    directory = tmp_path_factory.mktemp("plain")
    (directory / "items.csv").write_text(items_text(), encoding="utf-8")
    (directory / "payments.csv").write_text(PAYMENTS, encoding="utf-8")
    proc = tool("--items", directory / "items.csv", "--payments", directory / "payments.csv")
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    assert "Matched payments (3, 0 by reference)" in proc.stdout
    return proc.stdout


GERMAN = ["1.234,56", "310,10", "120,20", "-50,00", "40,00", "2,50"]
LATIN = items_text(GERMAN, ";").replace("Acme", "Acmé €").encode("cp1252")

# (name, items file bytes, options; None: the plain file's report, else the refusal's text)
READABLE: list[tuple[str, bytes, list[str]]] = [
    ("utf-8 with BOM", b"\xef\xbb\xbf" + items_text().encode(), []),
    ("semicolons", items_text(sep=";").encode(), []),
    ("tabs", items_text(sep="\t").encode(), []),
    ("bars", items_text(sep="|").encode(), []),
    ("crlf and blank lines", ("\r\n" + items_text().replace("\n", "\r\n") + ",,\r\n\r\n").encode(), []),
    ("header case and spaces", items_text(header=" Reference ,CUSTOMER, Amount").encode(), []),
    (
        "extra column with a quoted line break",
        items_text().replace("\n", ',"a\nnote"\n').replace('amount,"a\nnote"', "amount,note").encode(),
        [],
    ),
    ("keys with spaces", items_text().replace("A1,Acme,", " A1 ,Acme ,").encode(), []),
    ("utf-16 with BOM", items_text().encode("utf-16"), []),
    ("decimal comma, point thousands", items_text(GERMAN, ";").encode(), []),
    ("decimal comma, space thousands", items_text([a.replace(".", " ") for a in GERMAN], ";").encode(), []),
    ("no-break space thousands", items_text([a.replace(".", "\u00a0") for a in GERMAN], ";").encode(), []),
    ("narrow no-break space thousands", items_text([a.replace(".", "\u202f") for a in GERMAN], ";").encode(), []),
    ("apostrophe thousands", items_text(["1'234.56", *AMOUNTS[1:]]).encode(), []),
    ("comma thousands, quoted", items_text(['"1,234.56"', *AMOUNTS[1:]]).encode(), []),
    (
        "currency sign before",
        items_text(['"$1,234.56"', "$310.10", "$120.20", "-$50.00", "$40.00", "$2.50"]).encode(),
        [],
    ),
    ("currency sign after", items_text([a + " €" for a in GERMAN], ";").encode(), []),
    (
        "currency code",
        items_text(["EUR 1234.56", "310.10 EUR", "EUR120.20", "EUR -50.00", "40.00EUR", "CHF 2.50"]).encode(),
        [],
    ),
    ("trailing minus", items_text([*AMOUNTS[:3], "50.00-", *AMOUNTS[4:]]).encode(), []),
    ("brackets", items_text([*AMOUNTS[:3], "(50.00)", *AMOUNTS[4:]]).encode(), []),
    (
        "decimal comma named",
        items_text(["1234,56", "310,1", "120,20", "-50", "40", "2,5"], ";").encode(),
        ["--items-decimal", "comma"],
    ),
    ("title lines above the header", ("Open items\nper 31.12.2025;;\n\n" + items_text(GERMAN, ";")).encode(), []),
    (
        "columns mapped",
        items_text(GERMAN, ";", "Beleg,Kunde,Betrag").encode(),
        ["--items-columns", "reference=Beleg,customer=Kunde,amount=Betrag"],
    ),
    ("delimiter named", items_text(sep=";").encode(), ["--items-delimiter", ";"]),
    ("cp1252 items, utf-8 payments", LATIN, ["--items-encoding", "cp1252"]),
    (
        "dates",
        (
            items_text()
            .replace("amount\n", "amount,date\n")
            .replace("\n", ",2025-01-01\n")
            .replace("amount,date,2025-01-01", "amount,date")
        ).encode(),
        [],
    ),
]

REFUSED: list[tuple[str, bytes, list[str], str]] = [
    (
        "latin-1 unnamed",
        LATIN,
        [],
        (
            "line 2: not valid UTF-8 (bytes E9); name the file's encoding with --items-encoding, "
            "e.g. --items-encoding cp1252 (byte 80 is the euro sign there)"
        ),
    ),
    (
        "utf-8 named cp1252",
        items_text().replace("Acme", "Acmé").encode(),
        ["--encoding", "cp1252"],
        (
            "line 2: the file is UTF-8, not cp1252 ('A1,Acmé,1234.56' would read 'A1,AcmÃ©,1234.56'); "
            "name it with --items-encoding utf-8"
        ),
    ),
    (
        "utf-16 without BOM",
        items_text().encode("utf-16-le"),
        [],
        "line 1: contains NUL characters; is it UTF-16? name its encoding with --items-encoding, e.g.",
    ),
    ("empty", b"", [], "items.csv: the file is empty (expected a header line reference,customer,amount)"),
    (
        "no header",
        b"ref;kunde;betrag\nA1;Acme;1\n",
        [],
        "no header line with the column(s) reference, customer, amount in its first 50 lines",
    ),
    ("column twice", b"reference,customer,amount,Amount\nA1,Acme,1,2\n", [], "column 'amount' appears 2 times"),
    (
        "short row",
        items_text().replace("A2,Acme,310.10", "A2,Acme").encode(),
        [],
        "line 3: 2 fields where the header has 3: field 'amount' is missing",
    ),
    (
        "long row",
        items_text().replace("A2,Acme,310.10", "A2,Acme,310.10,9").encode(),
        [],
        "line 3: 4 fields where the header has 3: field 4 ('9') has no column",
    ),
    ("empty key", items_text().replace("A2,Acme", " ,Acme").encode(), [], "line 3, field 'reference': empty"),
    ("nan", items_text().replace("310.10", "nan").encode(), [], "line 3, field 'amount': 'nan' is not a finite number"),
    (
        "overflow",
        items_text().replace("310.10", "1e999").encode(),
        [],
        "line 3, field 'amount': '1e999' is not a finite",
    ),
    (
        "not an amount",
        items_text().replace("310.10", "310.1O").encode(),
        [],
        "line 3, field 'amount': '310.1O' is not an",
    ),
    (
        "two currencies",
        items_text().replace("310.10", "$310.10 EUR").encode(),
        [],
        "line 3, field 'amount': '$310.10 EUR'",
    ),
    (
        "both marks",
        items_text([*AMOUNTS[:2], "120,20", *AMOUNTS[3:]], ";").encode(),
        [],
        (
            "line 4, field 'amount': '120,20' has a decimal comma but line 2 '1234.56' a decimal point; "
            "name the file's mark with --items-decimal point or comma"
        ),
    ),
    (
        "reads two ways",
        items_text(["1.234", "1", "2", "-50", "40", "3"]).encode(),
        [],
        "line 2, field 'amount': '1.234' reads two ways, 1.234 with a decimal point or 1234.0 with a decimal comma",
    ),
    (
        "mark named, other found",
        items_text().encode(),
        ["--items-decimal", "comma"],
        "line 2, field 'amount': '1234.56' is not an amount with a decimal comma (--items-decimal comma)",
    ),
    (
        "bad amount after a quoted line break",
        b'reference,customer,amount\nA1,"Ac\nme",1\nA2,Acme,x\n',
        [],
        "line 4, field 'amount': 'x' is not an amount",
    ),
    (
        "bad amount inside a row with a line break",
        b'reference,customer,amount\nA1,"Ac\nme",x\n',
        [],
        "line 3, field 'amount': 'x' is not an amount",
    ),
    ("bad quoting", items_text().replace("A2,Acme", 'A2,"Ac"me').encode(), [], "line 3: ',' expected after '\"'"),
    (
        "dates both orders",
        (b"reference,customer,amount,date\nA1,Acme,1,13/01/2025\nA2,Acme,2,01/13/2025\n"),
        [],
        "line 3, field 'date': '01/13/2025' has the month first but line 2 '13/01/2025' the day",
    ),
    (
        "dates two ways",
        (b"reference,customer,amount,date\nA1,Acme,1,01/02/2025\n"),
        [],
        "'01/02/2025' reads two ways, day first or month first; name the order with --items-date-order dmy",
    ),
]


@pytest.mark.parametrize(("name", "data", "options"), READABLE, ids=[row[0] for row in READABLE])
def test_messy_files_read_as_the_plain_one(
    tmp_path: Path, expected: str, name: str, data: bytes, options: list[str]
) -> None:
    items, payments = tmp_path / "items.csv", tmp_path / "payments.csv"
    items.write_bytes(data)
    latin = name.startswith("cp1252")
    payments.write_text(PAYMENTS.replace("Acme", "Acmé €") if latin else PAYMENTS, encoding="utf-8")
    proc = tool("--items", items, "--payments", payments, *options)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    want = expected.replace("Acme                    ", "Acmé €                  ") if latin else expected
    assert proc.stdout == want


@pytest.mark.parametrize(("name", "data", "options", "error"), REFUSED, ids=[row[0] for row in REFUSED])
def test_messy_files_refused(tmp_path: Path, name: str, data: bytes, options: list[str], error: str) -> None:
    items, payments = tmp_path / "items.csv", tmp_path / "payments.csv"
    items.write_bytes(data)
    payments.write_text(PAYMENTS, encoding="utf-8")
    out = tmp_path / "out.csv"
    out.write_text("before\n")
    proc = tool("--items", items, "--payments", payments, "--out", out, *options)
    refused(proc, f"{items}, {error}" if error.startswith("line") else error)
    assert out.read_text() == "before\n", "a refused run touched --out"


def test_summary_rows_are_skipped_with_a_notice(tmp_path: Path, expected: str) -> None:
    items, payments = tmp_path / "items.csv", tmp_path / "payments.csv"
    items.write_text(items_text(GERMAN, ";") + "Total;6 items;1.657,36\n;;Summe: 1.657,36\n", encoding="utf-8")
    # A payment named Summit, or SUM-17, is no summary.
    payments.write_text(PAYMENTS + "Summit Ltd,Acme,0.00\nSUM-17,Acme,0.00\n", encoding="utf-8")
    proc = tool("--items", items, "--payments", payments)
    assert proc.returncode == 0
    assert proc.stderr.splitlines() == [
        f"corvant-reconcile: notice: {items}, line 8: skipped a summary row ('Total', '6 items', '1.657,36'), "
        "not an entry",
        f"corvant-reconcile: notice: {items}, line 9: skipped a summary row ('Summe: 1.657,36'), not an entry",
    ]
    assert "Reconciling 6 payments against 6 open items" in proc.stdout


@pytest.mark.parametrize(
    ("text", "point", "comma"),
    [
        ("1,234.56", 1234.56, None),
        ("1.234,56", None, 1234.56),
        ("1.234", 1.234, 1234.0),
        ("1,234", 1234.0, 1.234),
        ("1 234", 1234.0, 1234.0),
        ("12,5", None, 12.5),
        ("150.00-", -150.0, None),
        ("(1.234,56 €)", None, -1234.56),
        ("US$ 3", 3.0, 3.0),
        ("$-1.5", -1.5, None),
        ("-$1.5", -1.5, None),
        ("1,2345.6", None, None),
        ("--5", None, None),
        ("(5)-", None, None),
        ("12-50", None, None),
        ("1e3", 1000.0, None),
        ("", None, None),
    ],
)
def test_amount_readings(text: str, point: float | None, comma: float | None) -> None:
    assert readings(text) == (point, comma)


@pytest.mark.parametrize("text", ["nan", "-Infinity", "inf", "1e999"])
def test_amounts_not_finite(text: str) -> None:
    with pytest.raises(NotFinite):
        readings(text)


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (["--payments", "p.csv"], "--payments without --items: name both files"),
        (["--items", "i.csv"], "--items without --payments"),
        (["--max-items", "0"], "argument --max-items: must be at least 1, not 0"),
        (["--jobs", "two"], "argument --jobs: 'two' is not a whole number"),
        (["--encoding", "klingon"], "argument --encoding: unknown encoding 'klingon'"),
        (["--max-seconds", "-1"], "argument --max-seconds: must be a finite number of at least 0, not -1"),
        (["--max-combinations", "5"], "argument --max-combinations: is gone: the search skips what cannot match"),
        (["--items-columns", "invoice=Beleg"], "'invoice' is not one of reference, customer, amount, date"),
        (["--payments-columns", "payment"], "'payment' is not NAME=HEADER"),
        (["--out-delimiter", ":"], "':' is not one of , ; tab |"),
        (["--jobs", "2", "--scheduler", "tcp://127.0.0.1:1"], "--jobs and --scheduler exclude each other"),
    ],
)
def test_refused_options(options: list[str], message: str) -> None:
    refused(tool(*options), message, 2)


def test_outputs_never_replace_an_input(tmp_path: Path) -> None:
    items, payments = tmp_path / "items.csv", tmp_path / "payments.csv"
    items.write_text(items_text())
    payments.write_text(PAYMENTS)
    for option, target, named in [("--out", payments, "--payments"), ("--remaining", items, "--items")]:
        refused(tool("--items", items, "--payments", payments, option, target), f"is the {named} file", 2)
    assert items.read_text() == items_text() and payments.read_text() == PAYMENTS
    refused(
        tool("--items", items, "--payments", payments, "--out", tmp_path / "nowhere" / "o.csv"),
        f"cannot write {tmp_path / 'nowhere' / 'o.csv'}: No such file or directory",
    )


def run_with_out(tmp_path: Path, items: str, payments: str, *options: str) -> tuple[str, list[dict[str, str]]]:
    (tmp_path / "items.csv").write_text(items, encoding="utf-8")
    (tmp_path / "payments.csv").write_text(payments, encoding="utf-8")
    out = tmp_path / "out.csv"
    proc = tool("--items", tmp_path / "items.csv", "--payments", tmp_path / "payments.csv", "--out", out, *options)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    return proc.stdout, list(csv.DictReader(io.StringIO(out.read_text(encoding="utf-8"))))


MATCHING_ITEMS = (
    "reference,customer,amount,date\n"
    "A1,Acme,600.00,2025-03-01\nA2,Acme,800.00,2025-03-02\nCN1,Acme,-200.00,2025-03-03\n"  # 600 = 800 - 200
    "B1,Bolt,450.00,2025-02-01\nB2,Bolt,450.00,2025-01-01\nB3,Bolt,450.00,2025-03-01\n"  # recurring, B2 oldest
    "C1,Cole,10.00,2025-01-01\nC2,Cole,20.00,2025-01-01\nC3,Cole,31.17,2025-01-01\nC4,Cole,44.44,2025-01-01\n"
    "D1,Dune,125.50,2025-01-01\nD2,Dune,74.50,2025-01-01\nD3,Dune,200.00,2025-01-01\n"
)
MATCHING_PAYMENTS = (
    "payment,customer,amount,remittance\n"
    "P1,Acme,600.00,\n"  # a single item, and a pair with the credit note: ambiguous, not closed
    "P2,Bolt,450.00,\n"  # three equal items: which one cannot be told
    "P3,Cole,54.44,\n"  # 10 + 44.44 only: closed
    "P4,Dune,200.00,Invoices D1 and d-2\n"  # named: D1 + D2 by reference, though D3 alone also adds up
    "P5,Cole,31.17,\n"  # C3
    "P6,Cole,20.00,\n"  # C2
    "P7,Cole,20.00,\n"  # Cole's items are all settled
    "P8,Dune,199.00,\n"  # D3 is 1.00 more: a hint
)


def test_what_is_closed_and_what_is_suggested(tmp_path: Path) -> None:
    report, rows = run_with_out(tmp_path, MATCHING_ITEMS, MATCHING_PAYMENTS, "--tolerance-cents", "100")
    first = {}
    for row in rows:
        first.setdefault(row["payment"], row)
    assert [(p, r["status"], r["basis"]) for p, r in first.items()] == [
        ("P1", "suggestion", "amount"),
        ("P2", "suggestion", "amount"),
        ("P3", "matched", "amount"),
        ("P4", "matched", "reference"),
        ("P5", "matched", "amount"),
        ("P6", "matched", "amount"),
        ("P7", "unmatched", ""),
        ("P8", "unmatched", ""),
    ]
    assert (
        first["P1"]["note"] == "another combination of 2 open items adds up too" and first["P1"]["alternatives"] == "1"
    )
    assert first["P2"]["item"] == "B2" and first["P2"]["alternatives"] == "1"  # oldest first
    assert [r["item"] for r in rows if r["payment"] == "P4"] == ["D1", "D2"]
    assert [(r["item"], r["item_line"], r["difference"]) for r in rows if r["payment"] == "P3"] == [
        ("C1", "8", "0.00"),
        ("C4", "11", "0.00"),
    ]
    assert first["P7"]["note"] == "no open items left for this customer (all settled by earlier payments)"
    hint = [r for r in rows if r["payment"] == "P8"]
    assert [(r["basis"], r["item"], r["difference"]) for r in hint] == [("", "", "199.00"), ("hint", "D3", "-1.00")]
    assert hint[1]["note"].startswith("hint: short by 1.00: D3 (chance ")
    assert "Suggestions to check, not closed (2)" in report and "Matched payments (4, 1 by reference)" in report
    _, rows = run_with_out(tmp_path, MATCHING_ITEMS, MATCHING_PAYMENTS, "--close", "all")
    assert {r["payment"] for r in rows if r["status"] == "suggestion"} == set()


def test_a_chance_hit_is_a_suggestion(tmp_path: Path) -> None:
    # 400 open items of the customer: some combination of four hits almost any amount.
    rng = random.Random(1)
    items = "reference,customer,amount\n" + "".join(
        f"I{n},Big,{rng.randrange(500, 100000) / 100:.2f}\n" for n in range(400)
    )
    _, rows = run_with_out(tmp_path, items, "payment,customer,amount\nP1,Big,1234.57\n")
    assert rows[0]["status"] == "suggestion" and rows[0]["note"].startswith("a hit by chance is likely (chance ")
    assert float(rows[0]["chance"]) > 1


def brute_force_alternatives(values: list[float], target: float, most: int, match: list[int]) -> bool:
    for size in range(1, most + 1):
        for combo in itertools.combinations(range(len(values)), size):
            if list(combo) != match and sum(values[p] for p in combo) == target:
                return True
    return False


@given(st.lists(st.integers(-5, 12).map(float), max_size=9), st.integers(-5, 30).map(float), st.integers(1, 4))
def test_alternatives_are_found_whenever_they_exist(values: list[float], target: float, most: int) -> None:
    pool = matching.Pool(values)
    match, found = corvant.find_match(pool.nums, target, most, False)
    if match is not None and found is not None:
        others = matching.alternatives(pool, match, found, target, most)
        assert bool(others) == brute_force_alternatives(values, target, most, match)


def test_chance_grows_with_the_items_and_falls_in_the_tails() -> None:
    small = matching.Pool([float(100 + 37 * n % 900) for n in range(20)])
    large = matching.Pool([float(100 + 37 * n % 900) for n in range(2000)])
    assert small.chance(1, 500.0) < small.chance(2, 500.0) < small.chance(4, 500.0)
    assert small.chance(4, 500.0) < large.chance(4, 500.0)
    assert large.chance(1, 50_000.0) < 1e-6 < large.chance(1, 500.0)


def test_output_formats_and_the_remaining_items(tmp_path: Path) -> None:
    items, payments = tmp_path / "items.csv", tmp_path / "payments.csv"
    items.write_text(items_text(), encoding="utf-8")
    payments.write_text(PAYMENTS, encoding="utf-8")
    out, remaining = tmp_path / "out.csv", tmp_path / "open.csv"
    proc = tool(
        "--items",
        items,
        "--payments",
        payments,
        "--out",
        out,
        "--remaining",
        remaining,
        "--out-delimiter",
        ";",
        "--out-decimal",
        "comma",
        "--out-bom",
    )
    assert proc.returncode == 0, proc.stderr
    data = out.read_bytes()
    assert data.startswith(b"\xef\xbb\xbfpayment;payment_line;customer;amount;status;basis;item;item_line;item_amount;")
    assert b"\nP2;3;Acme;430,30;matched;amount;A2;3;310,10;0,00;0;" in data
    assert b"\nP4;5;Cole;1,00;unmatched;;;;;1,00;;;no open items for this customer\n" in data
    assert remaining.read_text(encoding="utf-8-sig") == "reference;customer;amount\n"  # every item was settled
    # The open items left are the next run's input as they are: with dates,
    # and only those no match closed.
    dated = items.read_text().replace("amount\n", "amount,date\n").replace("\n", ",31.12.2025\n")
    items.write_text(dated.replace("amount,date,31.12.2025", "amount,date"))
    (tmp_path / "more.csv").write_text("payment,customer,amount\nP9,Bolt,40.00\n")
    left, again = tmp_path / "left.csv", tmp_path / "again.csv"
    assert tool("--items", items, "--payments", tmp_path / "more.csv", "--remaining", left).returncode == 0
    assert left.read_text().splitlines() == [
        "reference,customer,amount,date",
        "A1,Acme,1234.56,2025-12-31",
        "A2,Acme,310.10,2025-12-31",
        "A3,Acme,120.20,2025-12-31",
        "CN1,Acme,-50.00,2025-12-31",
        "B2,Bolt,2.50,2025-12-31",
    ]
    assert tool("--items", left, "--payments", tmp_path / "more.csv", "--remaining", again).returncode == 0
    assert again.read_text() == left.read_text()


@pytest.mark.skipif(under_wine(), reason="worker processes can hang under wine (a wine limit, pure Python too)")
def test_over_budget_is_stopped_and_the_rest_goes_on(tmp_path: Path) -> None:
    # Even amounts never add up to an odd one, and 12 of 50 take the search
    # many seconds to rule out.
    slow = "".join(f"S{n},Slow,{2 * (1 + 37 * n % 997)}.00\n" for n in range(50))
    items = "reference,customer,amount\nA1,Acme,5.00\n" + slow + "A2,Acme,7.00\n"
    payments = "payment,customer,amount\nP1,Acme,5.00\nP2,Slow,12001.00\nP3,Acme,7.00\n"
    start = time.monotonic()
    _, rows = run_with_out(tmp_path, items, payments, "--max-items", "12", "--max-seconds", "0.5")
    assert time.monotonic() - start < 30
    by_payment = {r["payment"]: r for r in rows}
    assert by_payment["P1"]["status"] == by_payment["P3"]["status"] == "matched"
    assert by_payment["P2"]["status"] == "unmatched" and by_payment["P2"]["note"].startswith(
        "over budget: stopped after "
    )
    seconds = float(by_payment["P2"]["note"].split("after ")[1].split(" s")[0])
    assert 0.5 <= seconds < 5


@pytest.mark.skipif(under_wine(), reason="worker processes can hang under wine (a wine limit, pure Python too)")
def test_jobs_give_the_same_bytes(tmp_path: Path) -> None:
    generated = write_ledger(tmp_path / "ledger", payments=20_000, customers=2_000, seed=7)
    sample = cli.DATA / "open_items.csv", cli.DATA / "payments.csv"
    for items, payments in [sample, generated]:
        outputs = []
        for options in (["--max-seconds", "0"], ["--jobs", "1"], ["--jobs", "2"]):
            out, left = tmp_path / "out.csv", tmp_path / "left.csv"
            proc = tool(
                "--items",
                items,
                "--payments",
                payments,
                "--out",
                out,
                "--remaining",
                left,
                "--tolerance-cents",
                "3",
                *options,
            )
            assert proc.returncode == 0 and proc.stderr == "", proc.stderr
            outputs.append((proc.stdout, out.read_bytes(), left.read_bytes()))
        assert outputs[0] == outputs[1] == outputs[2]
    assert "Reconciling 20000 payments" in outputs[0][0]


def test_dask_cluster_gives_the_same_output(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    distributed = pytest.importorskip("dask.distributed")
    items, payments = write_ledger(tmp_path, payments=3_000, customers=300, seed=3)
    options = ["--items", str(items), "--payments", str(payments), "--tolerance-cents", "3"]
    cli.main([*options, "--out", str(tmp_path / "serial.csv"), "--max-seconds", "0"])
    serial = capsys.readouterr()
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None
    ) as cluster:
        cli.main([*options, "--out", str(tmp_path / "dask.csv"), "--scheduler", cluster.scheduler_address])
    on_dask = capsys.readouterr()
    assert on_dask.out == serial.out and "Reconciling 3000 payments" in serial.out
    assert (tmp_path / "dask.csv").read_bytes() == (tmp_path / "serial.csv").read_bytes()


def test_dask_scheduler_needs_only_dask(tmp_path: Path) -> None:
    """A scheduler that cannot import the tool, and a worker started with
    nothing set: the tasks reach the scheduler as bytes only a worker unpacks."""
    pytest.importorskip("dask.distributed")
    blocked = tmp_path / "blocked" / "corvant_reconcile"
    blocked.mkdir(parents=True)
    (blocked / "__init__.py").write_text("raise ImportError('the scheduler has no corvant_reconcile')\n")
    address_file = tmp_path / "scheduler.json"
    scheduler_env = {**os.environ, "PYTHONPATH": str(blocked.parent)}
    scheduler_command = ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard"]
    processes = [
        subprocess.Popen(
            [sys.executable, "-m", *scheduler_command, "--scheduler-file", str(address_file)],
            env=scheduler_env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            cwd=tmp_path,
        )
    ]
    try:
        deadline = time.monotonic() + 60
        while not address_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        worker = ["distributed.cli.dask_worker", address, "--nthreads", "1", "--no-dashboard"]
        processes.append(
            subprocess.Popen(
                [sys.executable, "-m", *worker], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp_path
            )
        )
        sample = ["--items", cli.DATA / "open_items.csv", "--payments", cli.DATA / "payments.csv"]
        on_dask = tool(*sample, "--scheduler", address, "--max-seconds", "5", timeout=120)
        assert on_dask.returncode == 0, on_dask.stderr
        assert on_dask.stdout == tool(*sample).stdout
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(timeout=30)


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
        assert stream.getvalue().startswith("\r\033[Kcorvant-reconcile: reading payments.csv ...")
        assert "[###############---------------]  50% of 2,000 payments" in stream.getvalue()
        assert "100% of 2,000 payments" in stream.getvalue() and stream.getvalue().endswith("\r\033[K")
    else:
        assert stream.getvalue() == ""
