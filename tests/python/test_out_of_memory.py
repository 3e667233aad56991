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
import os
import subprocess
import sys
import textwrap

import pytest

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("_testcapi.set_nomemory is missing", allow_module_level=True)

API_FAILED = "Python API call failed"
DIAGNOSTIC = "internal failure: " + API_FAILED

_CALL_CHILD = textwrap.dedent("""
    import json, os, sys
    import _testcapi
    import corvant

    scenario, first, report_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    report = os.open(report_path, os.O_WRONLY | os.O_APPEND)

    def emit(**record):
        os.write(report, (json.dumps(record) + "\\n").encode())

    # Ids and values that are not cached objects, so building the result allocates.
    nums = [(1.25, 2**64 - 1), (2.5, 2**63 + 5), (3.75, 10**18), (0.125, 2**40)]
    if scenario == "match":
        args = (nums, 6.25, 3, False)
    elif scenario == "trace":
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)  # the trace lines go nowhere
        args = (nums, 6.25, 3, True)
    elif scenario == "no match with trace, iterated":
        # Iterating a sequence that is not a list or tuple runs Python code.
        class Sequence:
            def __len__(self):
                return len(nums)
            def __getitem__(self, i):
                return nums[i]
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        args = (Sequence(), -100.0, 6, True)
    elif scenario == "refused item":
        args = (nums + [[1.0, 2]], 1.0, 1, False)
    elif scenario == "refused id":
        args = (nums + [(1.0, -5)], 1.0, 1, False)
    elif scenario == "refused debug":
        args = (nums, 1.0, 1, None)
    else:
        raise SystemExit("unknown scenario")

    def outcome_of(call):
        try:
            return ["result", call()]
        except BaseException as error:
            try:
                text = str(error)
            except BaseException:
                text = "<str failed>"
            return [type(error).__name__, text]

    expected = outcome_of(lambda: corvant.find_match(*args))
    watched = [args[0]] + nums + [item[1] for item in nums]
    refs = [sys.getrefcount(obj) for obj in watched]
    err = sys.stderr

    for i in range(first, first + 100000):
        emit(start=i)
        err.flush()
        position = os.lseek(2, 0, os.SEEK_END)
        result = error = None
        # Empty the free lists of floats, small tuples and lists, so that the
        # call's objects come from the allocator and can fail there too.
        drained = ([k + 0.5 for k in range(200)], [(k, k) for k in range(2100)],
                   [(k,) for k in range(2100)], [[] for _ in range(100)])
        _testcapi.set_nomemory(i, i + 1)
        try:
            result = corvant.find_match(*args)
        except BaseException as raised:
            error = raised
        # Still armed? Then the call never reached allocation i.
        try:
            probes = [object() for _ in range(64)]
            consumed = True
        except MemoryError:
            consumed = False
        finally:
            _testcapi.remove_mem_hooks()
        drained = None
        outcome = ["result", result] if error is None else [type(error).__name__, str(error)]
        error = None
        for name in ("last_type", "last_value", "last_traceback"):
            sys.__dict__.pop(name, None)
        err.flush()
        os.lseek(2, position, os.SEEK_SET)
        stderr = os.read(2, 1 << 20).decode(errors="replace")
        now = [sys.getrefcount(obj) for obj in watched]
        emit(index=i, outcome=outcome, expected=expected, stderr=stderr,
             refs_changed=now != refs, done=not consumed)
        if not consumed:
            break
        if outcome_of(lambda: corvant.find_match(*args)) != expected:
            emit(poisoned=i)
            break
""")

_IMPORT_CHILD = textwrap.dedent("""
    import _imp, importlib.util, json, os, sys
    import _testcapi

    first, report_path = int(sys.argv[1]), sys.argv[2]
    report = os.open(report_path, os.O_WRONLY | os.O_APPEND)

    def emit(**record):
        os.write(report, (json.dumps(record) + "\\n").encode())

    # Find the extension first: only loading it (the first import's own
    # work, PyInit_corvant included) runs under the failing allocator.
    spec = importlib.util.find_spec("corvant")
    err = sys.stderr
    for i in range(first, first + 100000):
        emit(start=i)
        err.flush()
        position = os.lseek(2, 0, os.SEEK_END)
        module = error = None
        _testcapi.set_nomemory(i, i + 1)
        try:
            module = _imp.create_dynamic(spec)
        except BaseException as raised:
            error = raised
        try:
            probes = [object() for _ in range(64)]
            consumed = True
        except MemoryError:
            consumed = False
        finally:
            _testcapi.remove_mem_hooks()
        if error is None:
            outcome = ["module", module.find_match([(1.5, 7)], 1.5, 1, False)]
        else:
            outcome = [type(error).__name__, str(error)]
        err.flush()
        os.lseek(2, position, os.SEEK_SET)
        stderr = os.read(2, 1 << 20).decode(errors="replace")
        if i != first and outcome[0] == "ImportError":
            # An earlier MemoryError came after the module was made, which
            # refuses every later initialization: retry in a fresh process.
            emit(retry=i)
            break
        emit(index=i, outcome=outcome, stderr=stderr, done=not consumed)
        if outcome[0] != "MemoryError" or not consumed:
            break  # the module was made: the next import needs a fresh process
""")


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
            done = subprocess.run([sys.executable, "-c", code, *make_args(first, str(report))],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                  timeout=600)
        lines = [json.loads(line) for line in report.read_text().splitlines()]
        indexed = [line for line in lines if "index" in line]
        started = [line["start"] for line in lines if "start" in line]
        retry = [line["retry"] for line in lines if "retry" in line]
        finished = [line["index"] for line in indexed] + retry
        crashed = started and (not finished or finished[-1] != started[-1])
        assert done.returncode == 0 and not crashed, (
            f"child ended with {done.returncode} at allocation index {started[-1] if started else None}:\n"
            + stderr.read_bytes().decode(errors="replace")[-3000:])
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
    records = sweep(tmp_path, _CALL_CHILD, lambda first, report: [scenario, str(first), report])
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
    records = sweep(tmp_path, _IMPORT_CHILD, lambda first, report: [str(first), report])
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
