"""Helpers shared by the Python tests: numbers that convert only through
__float__ / __index__, sequences that are neither list nor tuple, objects
whose str() fails, and child interpreters that load the same corvant build.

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
