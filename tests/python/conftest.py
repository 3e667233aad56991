"""Fixtures and the hypothesis budget; the shared helpers are in helpers.py."""

import os
import sys

import pytest
from hypothesis import HealthCheck, settings

from helpers import run_child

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


@pytest.fixture
def child():
    return run_child


@pytest.fixture
def unraisable(monkeypatch):
    """Records what reaches sys.unraisablehook during the test."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen
