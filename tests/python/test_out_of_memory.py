"""Allocation failures at every point of a call or of the first import.

For each allocation index i, only the i-th allocation of the interpreter's
allocators fails (_testcapi.set_nomemory(i, i + 1)). Indices are swept from 0
until a run completes without the failure having been consumed. Each outcome
must be the right result, MemoryError, or InternalError "Python API call
failed" after the pending error was printed to stderr; never a crash, and the
inputs' reference counts stay as they were.

The sweeps run in child interpreters, many indices per child. A child that
finds its state poisoned (a plain call no longer gives the right answer) stops
and the sweep goes on in a fresh one.
"""

import json
import subprocess
import sys

import pytest

from helpers import OOM_CALL_CHILD, OOM_IMPORT_CHILD

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("_testcapi.set_nomemory is missing", allow_module_level=True)

API_FAILED = "Python API call failed"
DIAGNOSTIC = "internal failure: " + API_FAILED


def sweep(tmp_path, code, make_args):
    """Runs children until one reports that the failure was never consumed.
    Returns every index's record."""
    records, first, children = [], 0, 0
    while True:
        children += 1
        assert children < 400, "too many restarts"
        report = tmp_path / f"report-{children}.jsonl"
        report.write_text("")
        stderr = tmp_path / f"stderr-{children}.txt"
        with open(stderr, "w+b") as err:
            done = subprocess.run(
                [sys.executable, "-c", code, *make_args(first, str(report))],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=err,
                timeout=600,
            )
        lines = [json.loads(line) for line in report.read_text().splitlines()]
        indexed = [line for line in lines if "index" in line]
        started = [line["start"] for line in lines if "start" in line]
        retry = [line["retry"] for line in lines if "retry" in line]
        finished = [line["index"] for line in indexed] + retry
        crashed = started and (not finished or finished[-1] != started[-1])
        assert done.returncode == 0 and not crashed, (
            f"child ended with {done.returncode} at allocation index {started[-1] if started else None}:\n"
            + stderr.read_bytes().decode(errors="replace")[-3000:]
        )
        records.extend(indexed)
        if indexed and indexed[-1]["done"]:
            return records
        if retry:
            assert retry[-1] != first, "a fresh process refused its first initialization"
            first = retry[-1]
        else:
            first = indexed[-1]["index"] + 1


def check_api_failure(record):
    """InternalError("Python API call failed"): the pending error was printed
    (a traceback ending in MemoryError) before the module's diagnostic."""
    stderr = record["stderr"]
    assert "MemoryError" in stderr and DIAGNOSTIC in stderr, record
    assert stderr.index("MemoryError") < stderr.index(DIAGNOSTIC), record


CALL_SCENARIOS = ["match", "trace", "no match with trace, iterated", "refused item", "refused id", "refused debug"]


@pytest.mark.parametrize("scenario", CALL_SCENARIOS)
def test_every_allocation_failure_in_a_call(tmp_path, scenario):
    records = sweep(tmp_path, OOM_CALL_CHILD, lambda first, report: [scenario, str(first), report])
    expected = records[0]["expected"]
    failures = [r for r in records if not r["done"]]
    assert failures, "the sweep never reached the call"
    accepted = [expected]
    if expected[0] != "result":
        # Looking up a type's name may fail for want of memory: the message
        # then says so in its place, as for any failed lookup.
        for name in ("'list'", "'NoneType'"):
            if name in expected[1]:
                degraded = expected[1].replace(name, "'<failed to extract type name>'")
                accepted.append([expected[0], degraded])
        # corvant makes no OverflowError of its own: its text is the
        # interpreter's, which some patch releases (3.11.2) leave empty when
        # the text itself cannot be made for want of memory.
        if expected[0] == "OverflowError":
            accepted.append([expected[0], ""])
    kinds = {}
    for record in records:
        outcome = record["outcome"]
        assert not record["refs_changed"], record
        kinds[outcome[0]] = kinds.get(outcome[0], 0) + 1
        if outcome[0] == "MemoryError":
            continue
        if outcome == ["InternalError", API_FAILED]:
            check_api_failure(record)
            continue
        assert outcome in accepted, record
    # The last index (no failure injected) gives the plain answer.
    assert records[-1]["outcome"] == expected
    if expected[0] == "result" and expected[1][0] is not None:
        # Building the result allocates: some failure must have hit it.
        assert kinds.get("InternalError", 0) > 0, kinds


def test_every_allocation_failure_in_the_first_import(tmp_path):
    records = sweep(tmp_path, OOM_IMPORT_CHILD, lambda first, report: [str(first), report])
    assert records[-1]["done"]
    assert records[-1]["outcome"] == ["module", [[7], [1.5]]]
    for record in records:
        outcome = record["outcome"]
        if outcome[0] in ("MemoryError", "module"):
            continue
        assert outcome[0] == "InternalError", record
        if outcome[1].startswith("could not append __name__ to __all__: "):
            # The append's own error is described in the message.
            assert "MemoryError" in outcome[1], record
            assert "internal failure: could not append __name__ to __all__" in record["stderr"], record
            continue
        assert outcome[1] == API_FAILED, record
        check_api_failure(record)
