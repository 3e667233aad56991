"""Trace lines on file descriptor 1, observed from child interpreters."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from helpers import broken_pipe_error, child_env


def lines(*sizes):
    return b"".join(b"Attempting with %d combos\n" % k for k in sizes)


@pytest.mark.parametrize(
    "call, expected",
    [
        ("find_match([], 0.0, 3, True)", lines(1, 2, 3)),
        ("find_match([(1.0, 1)], 5.0, 3, True)", lines(1, 2, 3)),
        ("find_match([(1.0, 10), (2.0, 20), (3.0, 30)], 4.0, 5, True)", lines(1, 2)),
        ("find_match([(1.0, 1)], 1.0, 0, True)", b""),
        ("find_match([(1.0, 1)], 1.0, 9, False)", b""),
        ("find_match([], 0.0, 12, True)", lines(*range(1, 13))),
    ],
)
def test_exact_bytes_on_descriptor_1(child, call, expected):
    done = child(
        f"""
        import sys
        from corvant import find_match
        result = {call}
        sys.stderr.write(repr(result))
        """
    )
    assert done.stdout == expected


def test_replacing_sys_stdout_does_not_capture_lines(child):
    done = child(
        """
        import contextlib, io, sys
        from corvant import find_match
        captured = io.StringIO()
        with contextlib.redirect_stdout(captured):
            result = find_match([(1.0, 1)], 9.0, 2, True)
        sys.stderr.write(repr((captured.getvalue(), result)))
        """
    )
    assert done.stdout == lines(1, 2)
    assert done.stderr == b"('', (None, None))"


def test_closed_stdout_drops_lines_and_returns_normally(child):
    done = child(
        """
        import os, sys
        from corvant import find_match
        nums = [(1.0, 10), (2.0, 20), (3.0, 30)]
        os.close(1)
        results = [find_match(nums, t, 4, d) for t in (6.0, 99.0) for d in (True, False)]
        sys.stderr.write(repr(results))
        """
    )
    assert done.stderr == repr([([10, 20, 30], [1.0, 2.0, 3.0])] * 2 + [(None, None)] * 2).encode()


def test_broken_pipe_raises_and_the_rest_of_the_line_comes_first(child):
    done = child(
        """
        import os, sys
        from corvant import find_match
        report = []
        saved = os.dup(1)
        r, w = os.pipe()
        os.close(r)
        os.dup2(w, 1)  # a pipe whose reader is gone: EPIPE (SIGPIPE is ignored)
        try:
            find_match([], 0.0, 3, True)
        except BaseException as e:
            report.append((type(e).__name__, e.args))
        report.append(find_match([(1.0, 1)], 1.0, 3, False))  # no trace line, no failure
        try:
            find_match([(1.0, 1)], 2.0, 2, True)  # fails again on the old rest
        except BaseException as e:
            report.append((type(e).__name__, e.args))
        os.dup2(saved, 1)
        report.append(find_match([(1.0, 1)], 1.0, 3, True))
        sys.stderr.write("REPORT " + repr(report))
        """
    )
    err = done.stderr.decode()
    message = "failed printing to stdout: " + broken_pipe_error()
    diagnostics, _, report = err.partition("REPORT ")
    assert eval(report) == [
        ("InternalError", (message,)),
        ([1], [1.0]),
        ("InternalError", (message,)),
        ([1], [1.0]),
    ]
    # One diagnostic per failure, naming the message.
    assert diagnostics.count(message) == 2
    # The first call's unwritten line is written before the new line.
    assert done.stdout == lines(1, 1)


@pytest.mark.skipif(
    sys.platform == "win32",
    reason="Ctrl+C reaches a Windows process only through a console, and "
    "the suite's child interpreters have none (send_signal offers no SIGINT there)",
)
def test_ctrl_c_stops_a_huge_trace_only_search():
    code = """
        import os, signal, sys
        from corvant import find_match
        # Started from a background job, the child inherits SIGINT ignored
        # and Python then installs no handler for it: install the usual one.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            find_match([(1.0, 1)], 5.0, 2**64 - 1, True)
        except KeyboardInterrupt:
            sys.stderr.write("interrupted")
            find_match([], 0.0, 1, False)  # usable afterwards
        """
    with subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=child_env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    ) as child:
        try:
            # The call is running once its first lines arrive.
            head = child.stdout.read(len(lines(1, 2)))
            assert head == lines(1, 2)
            drained = threading.Thread(target=child.stdout.read, daemon=True)
            drained.start()
            time.sleep(0.2)
            child.send_signal(signal.SIGINT)
            assert child.wait(timeout=30) == 0
            drained.join(timeout=30)
            err = child.stderr.read()
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    assert err == b"interrupted"
