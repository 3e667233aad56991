"""Helpers shared by the Python tests: numbers that convert only through
__float__ / __index__, sequences that are neither list nor tuple (hostile
ones among them), objects whose str() fails, child interpreters that load
the same corvant build, and the scripts the out-of-memory sweeps run in them.

Nothing here imports pytest: scripts/valgrind_calls.py and child interpreters
import this module too.
"""

import errno
import os
import subprocess
import sys
import textwrap

import corvant

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


class Float:
    """Converts to `value` through __float__, raising it when it is an
    exception; runs `hook` first when one is given."""

    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __float__(self):
        if self.hook:
            self.hook()
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Index:
    """Converts to `value` through __index__; runs `hook` first when one is given."""

    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __index__(self):
        if self.hook:
            self.hook()
        return self.value


def _throw(error):
    # A fresh traceback each time, so that raising one instance again and
    # again holds on to nothing new.
    raise error.with_traceback(None)


class Seq:
    """A sequence that is neither a list nor a tuple: converted by iteration.

    `length` is what __len__ reports (default: the number of items), or an
    exception instance that __len__ raises. `fail_at` is (index, exception):
    __getitem__ raises the exception at that index."""

    def __init__(self, items, length=None, fail_at=None):
        self.items = list(items)
        self.length = len(self.items) if length is None else length
        self.fail_at = fail_at

    def __len__(self):
        if isinstance(self.length, BaseException):
            _throw(self.length)
        return self.length

    def __getitem__(self, i):
        if self.fail_at is not None and i == self.fail_at[0]:
            _throw(self.fail_at[1])
        return self.items[i]


class RaisesAtSecondItem:
    """A sequence of two pairs whose iteration raises `error` at the second."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i == 0:
            return (1.0, 1)
        raise self.error


class Huge:
    """A sequence too long for native storage: the call ends in an internal
    failure ("capacity overflow") before any item is read."""

    def __len__(self):
        return 2**60

    def __getitem__(self, i):
        raise AssertionError("no item may be read")


class Unprintable:
    """An object whose str() fails."""

    def __str__(self):
        raise RuntimeError("no text")


_internal_error_type = []


def internal_error_type():
    """The module's InternalError type, reachable only through a raised
    instance: provoked once (its diagnostic goes to descriptor 2)."""
    if not _internal_error_type:
        try:
            corvant.find_match(Huge(), 1.0, 1, False)
        except BaseException as error:  # InternalError derives from BaseException
            _internal_error_type.append(type(error))
    return _internal_error_type[0]


def under_wine():
    """Whether this is the Windows interpreter running under wine on another
    system (wine's ntdll names its version)."""
    if sys.platform != "win32":
        return False
    import ctypes

    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


def broken_pipe_error():
    """The {error} text of a failed write to a pipe whose reader is gone: EPIPE
    on POSIX systems (the interpreter ignores SIGPIPE); on Windows
    ERROR_NO_DATA (232), with the system's own message for it."""
    if sys.platform == "win32":
        import ctypes

        return f"{ctypes.FormatError(232)} (os error 232)"
    return f"{os.strerror(errno.EPIPE)} (os error {errno.EPIPE})"


# Put first in a child's code: on Windows the child's sys.stdout and
# sys.stderr would write "\r\n" for "\n" (text mode), and the bytes a test
# reads must be what the program wrote, so that any "\r\n" comes from the
# module. Kept on one line: the code's own first line is usually empty.
_CHILD_PROLOGUE = (
    "import sys as _sys; [_s.reconfigure(newline='\\n') for _s in (_sys.stdout, _sys.stderr) if _s is not None]; "
    "del _sys"
)


def child_env():
    """The parent's environment, with the directory that corvant was imported
    from first on PYTHONPATH (so that a child loads the very same build), then
    the tests' own directory (so that a child can import these helpers)."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(corvant.__file__))
    paths = [here, TESTS_DIR] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def run_child(code, *args, timeout=60, check=True, **kwargs):
    """Runs `code` (dedented) in a fresh interpreter, with `args` as its
    sys.argv[1:], and returns the completed process with bytes stdout and
    stderr. With `check`, a non-zero exit status fails the caller."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    code = textwrap.dedent(code)
    done = subprocess.run(
        [sys.executable, "-c", _CHILD_PROLOGUE + ("" if code.startswith("\n") else "\n") + code, *args],
        env=child_env(),
        timeout=timeout,
        **kwargs,
    )
    if check and done.returncode != 0:
        raise AssertionError(
            f"child exited with {done.returncode}\n"
            f"stdout: {done.stdout!r}\nstderr: {(done.stderr or b'').decode(errors='replace')}"
        )
    return done


# ---- The scripts of the out-of-memory sweeps (test_out_of_memory.py) ----------
# Each runs in a child interpreter with its arguments in sys.argv and writes
# one JSON record a line to its report file.

OOM_CALL_CHILD = textwrap.dedent("""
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

OOM_IMPORT_CHILD = textwrap.dedent("""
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
