"""The reconciliation tool as a user runs it: installed with the package as
the `corvant-reconcile` command (and `python -m corvant_reconcile`, and
examples/reconcile.py from a clone), in a child process, on the bundled
sample ledger and on a small ledger of their own."""

from __future__ import annotations

import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = Path(sysconfig.get_path("scripts"))
COMMANDS = {
    "console script": [str(SCRIPTS / ("corvant-reconcile.exe" if sys.platform == "win32" else "corvant-reconcile"))],
    "python -m": [sys.executable, "-m", "corvant_reconcile"],
    "examples/reconcile.py": [sys.executable, str(ROOT / "examples" / "reconcile.py")],
}


def run(*args: str, how: str = "python -m") -> subprocess.CompletedProcess[str]:
    command = [*COMMANDS[how], *args]
    return subprocess.run(command, check=False, capture_output=True, text=True, encoding="utf-8", timeout=120)


def sections(stdout: str) -> dict[str, dict[str, list[str] | str]]:
    """Each section of the report: payment -> open item references (matched,
    suggested) or reason (unmatched)."""
    found: dict[str, dict[str, list[str] | str]] = {"Matched": {}, "Suggestions": {}, "Unmatched": {}}
    part, current = "", ""
    for line in stdout.splitlines():
        if line.startswith(("Matched payments", "Suggestions to check", "Unmatched payments", "Summary:")):
            part = line.split()[0]
        elif not line.strip() or line.startswith(("Payment ", "----")) or part not in found:
            continue
        elif part == "Unmatched":
            found[part][line.split()[0]] = line.split("   ")[-1].strip()
        else:
            if not line.startswith(" "):
                current = line.split()[0]
                found[part][current] = []
            refs = found[part][current]
            assert isinstance(refs, list)
            refs.append(line[51:].split()[0])
    return found


@pytest.mark.parametrize("how", list(COMMANDS))
def test_bundled_ledger(how: str) -> None:
    if how == "console script" and not Path(COMMANDS[how][0]).exists():
        pytest.skip("the package is not installed in this interpreter's environment")
    proc = run(how=how)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == "Reconciling 58 payments against 335 open items, up to 4 items per payment."
    assert lines[-1] == (
        "Summary: 30 of 58 payments matched (45,185.89), 23 suggested (25,458.97), 5 unmatched (8,515.46); "
        "277 open items remain."
    )
    found = sections(proc.stdout)
    matched, suggested, unmatched = found["Matched"], found["Suggestions"], found["Unmatched"]
    assert len(matched) == 30 and len(suggested) == 23
    assert matched["PAY-2047"] == ["CN-507", "INV-10098"]  # a credit note nets off an invoice
    assert suggested["PAY-2001"] == suggested["PAY-2012"] == ["INV-10139"]  # the oldest of equal amounts, not closed
    assert unmatched == {
        "PAY-2005": "no combination of up to 4 open items",
        "PAY-2006": "no combination of up to 4 open items",
        "PAY-2015": "no combination of up to 4 open items",
        "PAY-2018": "no open items for this customer",
        "PAY-2039": "no combination of up to 4 open items",  # settles five invoices
    }
    closed = [ref for refs in matched.values() for ref in refs]
    assert len(closed) == len(set(closed)), "an open item settled two payments"


def test_a_users_own_files(tmp_path: Path) -> None:
    items, payments, out = tmp_path / "items.csv", tmp_path / "payments.csv", tmp_path / "out.csv"
    items.write_text("reference,customer,amount\nA1,Acme,100.00\nA2,Acme,250.00\nB1,Bolt,10\n", encoding="utf-8")
    payments.write_text("payment,customer,amount\nP1,Acme,350.00\nP2,Bolt,10\nP3,Cole,5\n", encoding="utf-8")
    proc = run("--items", str(items), "--payments", str(payments), "--out", str(out), how="python -m")
    assert proc.returncode == 0, proc.stderr
    found = sections(proc.stdout)
    assert found["Matched"] == {"P1": ["A1", "A2"], "P2": ["B1"]}
    assert found["Unmatched"] == {"P3": "no open items for this customer"}
    assert out.read_text(encoding="utf-8").count("\n") == 5
