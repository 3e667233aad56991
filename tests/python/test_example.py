"""examples/reconcile.py, run as a user runs it: a child interpreter, reading CSVs."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
RECONCILE = ROOT / "examples" / "reconcile.py"


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(RECONCILE), *args], capture_output=True, text=True, timeout=120)


def sections(stdout: str) -> tuple[dict[str, list[str]], dict[str, str]]:
    """The matched table as payment -> open item references, and the
    unmatched table as payment -> reason."""
    matched: dict[str, list[str]] = {}
    unmatched: dict[str, str] = {}
    part, current = "", ""
    for line in stdout.splitlines():
        if line.startswith(("Matched payments", "Unmatched payments", "Summary:")):
            part = line.split()[0]
        elif not line.strip() or line.startswith(("Payment ", "----")):
            continue
        elif part == "Matched":
            if not line.startswith(" "):
                current = line.split()[0]
                matched[current] = []
            columns = line.removesuffix("   ambiguous").split()
            matched[current].append(columns[-2])
        elif part == "Unmatched":
            unmatched[line.split()[0]] = line.split("   ")[-1].strip()
    return matched, unmatched


def test_bundled_ledger() -> None:
    proc = run()
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == "Reconciling 58 payments against 335 open items, up to 4 items per payment."
    assert lines[-1] == "Summary: 53 of 58 payments matched (70,644.86), 5 unmatched (8,515.46); 240 open items remain."
    matched, unmatched = sections(proc.stdout)
    assert len(matched) == 53
    assert "Matched payments (53, 19 ambiguous)" in lines
    assert matched["PAY-2009"] == ["INV-10143", "INV-10144", "INV-10146", "INV-10150"]
    assert matched["PAY-2047"] == ["CN-507", "INV-10098"]  # a credit note nets off an invoice
    assert unmatched == {
        "PAY-2005": "no combination of up to 4 open items",
        "PAY-2006": "no combination of up to 4 open items",
        "PAY-2015": "no combination of up to 4 open items",
        "PAY-2018": "no open items for this customer",
        "PAY-2039": "no combination of up to 4 open items",  # settles five invoices
    }
    settled = [ref for refs in matched.values() for ref in refs]
    assert len(settled) == len(set(settled)), "an open item settled two payments"


@pytest.fixture
def ledger(tmp_path: Path) -> tuple[Path, Path]:
    items = tmp_path / "items.csv"
    items.write_text(
        "reference,customer,amount\n"
        "A1,Acme,100.00\n"
        "A2,Acme,100.00\n"
        "A3,Acme,0.10\n"
        "A4,Acme,0.20\n"
        "A5,Acme,50.00\n"
        "B1,Bolt,10\n"
        "B2,Bolt,20\n"
        "B3,Bolt,30\n"
        "B4,Bolt,40\n"
        "B5,Bolt,50\n"
    )
    payments = tmp_path / "payments.csv"
    payments.write_text(
        "payment,customer,amount\n"
        "P1,Acme,100.00\n"  # the first of two equal items...
        "P2,Acme,100.00\n"  # ...then the other one
        "P3,Acme,100.00\n"  # none left
        "P4,Acme,0.30\n"  # 0.1 + 0.2 is within the tolerance
        "P5,Bolt,150.00\n"  # needs all five items
        "P6,Cole,50.00\n"  # other customers' 50.00 items are not candidates
    )
    return items, payments


@pytest.mark.parametrize(
    ("max_items", "bolt"),
    [(4, None), (5, ["B1", "B2", "B3", "B4", "B5"])],
)
def test_each_item_settles_one_payment_of_its_own_customer(
    ledger: tuple[Path, Path], max_items: int, bolt: list[str] | None
) -> None:
    items, payments = ledger
    proc = run("--items", str(items), "--payments", str(payments), "--max-items", str(max_items))
    assert proc.returncode == 0, proc.stderr
    matched, unmatched = sections(proc.stdout)
    assert matched["P1"] == ["A1"] and matched["P2"] == ["A2"] and matched["P4"] == ["A3", "A4"]
    assert unmatched["P3"] == f"no combination of up to {max_items} open items"
    assert unmatched["P6"] == "no open items for this customer"
    assert matched.get("P5") == bolt
    assert ("P5" in unmatched) == (bolt is None)
