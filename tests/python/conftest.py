"""Shared helpers: child interpreters that import the same corvant build, and
the hypothesis budget."""

import os
import subprocess
import sys
import textwrap

import corvant
import pytest
from hypothesis import HealthCheck, settings

# The normal suite stays fast and reproducible; a long randomized run raises
# the budget through the environment.
settings.register_profile(
    "corvant",
    max_examples=int(os.environ.get("CORVANT_HYPOTHESIS_EXAMPLES", "200")),
    derandomize=True,
    database=None,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.load_profile("corvant")


def child_env():
    """The parent's environment, with the directory that corvant was imported
    from first on PYTHONPATH, so that a child loads the very same build."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(corvant.__file__))
    paths = [here] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def run_child(code, *, timeout=60, check=True, **kwargs):
    """Runs `code` (dedented) in a fresh interpreter and returns the completed
    process with bytes stdout and stderr."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=child_env(),
        timeout=timeout,
        **kwargs,
    )
    if check and done.returncode != 0:
        pytest.fail(
            f"child exited with {done.returncode}\n"
            f"stdout: {done.stdout!r}\nstderr: {done.stderr.decode(errors='replace')}"
        )
    return done


@pytest.fixture
def child():
    return run_child


@pytest.fixture
def unraisable(monkeypatch):
    """Records what reaches sys.unraisablehook during the test."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen
