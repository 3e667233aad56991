"""The installed type information: mypy --strict and basedpyright find it for
`import corvant`, infer the documented types, refuse misuse, and agree with the
module that actually loads."""

from __future__ import annotations

import ast
import importlib.util
import json
import re
import shutil
import site
import subprocess
import sys
import sysconfig
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SAMPLE = HERE / "typing_sample.py"
MISUSE = HERE / "typing_misuse.py"
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))
# The reconciliation tool's package, which examples/reconcile.py runs, checked with it.
EXAMPLE_PACKAGE = ROOT / "src" / "corvant_reconcile"
CHECKERS = ["mypy", "basedpyright"]


@dataclass(frozen=True)
class Diagnostic:
    file: str  # base name
    line: int  # 1-based
    severity: str  # error, warning, note
    message: str


def installed_stubs() -> Path | None:
    dirs = {sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"], *site.getsitepackages()}
    for d in sorted(dirs):
        stub = Path(d) / "corvant-stubs" / "__init__.pyi"
        if stub.is_file():
            return stub
    return None


def require(module: str) -> None:
    if importlib.util.find_spec(module) is None:
        pytest.skip(f"{module} is not installed (pip install '.[test]')")


def run_mypy(workdir: Path, files: list[str]) -> list[Diagnostic]:
    proc = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--no-error-summary",
            "--cache-dir",
            str(workdir / ".mypy_cache"),
            *files,
        ],
        cwd=workdir,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert proc.returncode in (0, 1), proc.stdout + proc.stderr
    found = []
    for line in proc.stdout.splitlines():
        m = re.match(r"^([^:]+):(\d+): (error|warning|note): (.*)$", line)
        if m:
            message = m[4].replace("builtins.", "")
            found.append(Diagnostic(m[1], int(m[2]), m[3], message))
    return found


def run_basedpyright(workdir: Path, files: list[str]) -> list[Diagnostic]:
    proc = subprocess.run(
        [sys.executable, "-m", "basedpyright", "--outputjson", "--pythonpath", sys.executable, *files],
        cwd=workdir,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert proc.returncode in (0, 1), proc.stdout + proc.stderr
    report = json.loads(proc.stdout)
    severity = {"error": "error", "warning": "warning", "information": "note"}
    return [
        Diagnostic(Path(d["file"]).name, d["range"]["start"]["line"] + 1, severity[d["severity"]], d["message"])
        for d in report["generalDiagnostics"]
    ]


@pytest.fixture(scope="module")
def diagnostics(tmp_path_factory: pytest.TempPathFactory) -> dict[str, list[Diagnostic]]:
    """Every checker's findings on the sample, the misuse file and the examples.

    They are checked in an empty directory, so the only `corvant` that a
    checker can find is the installed one."""
    if installed_stubs() is None:
        pytest.skip("the corvant-stubs package is not installed: pip install '.[test]' first")
    workdir = tmp_path_factory.mktemp("typing")
    for path in [SAMPLE, MISUSE, *EXAMPLES]:
        shutil.copy(path, workdir)
    shutil.copytree(EXAMPLE_PACKAGE, workdir / EXAMPLE_PACKAGE.name, ignore=shutil.ignore_patterns("__pycache__"))
    files = sorted(p.name for p in workdir.glob("*.py")) + [EXAMPLE_PACKAGE.name]
    result = {}
    for checker, run in [("mypy", run_mypy), ("basedpyright", run_basedpyright)]:
        if importlib.util.find_spec(checker) is not None:
            result[checker] = run(workdir, files)
    return result


def findings(diagnostics: dict[str, list[Diagnostic]], checker: str, file: str) -> list[Diagnostic]:
    if checker not in diagnostics:
        pytest.skip(f"{checker} is not installed (pip install '.[test]')")
    return [d for d in diagnostics[checker] if d.file == file]


def marked_lines(path: Path, marker: str) -> dict[int, str]:
    """Line number -> text after `# {marker}:` for the lines that carry it."""
    lines = path.read_text(encoding="utf-8").splitlines()
    return {n: line.split(f"# {marker}:", 1)[1].strip() for n, line in enumerate(lines, 1) if f"# {marker}:" in line}


def test_stubs_installed_are_this_trees_and_the_extension_loads() -> None:
    stub = installed_stubs()
    if stub is None:
        pytest.skip("the corvant-stubs package is not installed")
    assert stub.read_bytes() == (ROOT / "stubs" / "corvant-stubs" / "__init__.pyi").read_bytes(), (
        f"{stub} differs from this tree's stubs: reinstall the package"
    )
    # The stub package must not shadow the extension module at run time.
    spec = importlib.util.find_spec("corvant")
    assert spec is not None and spec.origin is not None
    assert spec.origin.endswith(sysconfig.get_config_var("EXT_SUFFIX"))


@pytest.mark.parametrize("checker", CHECKERS)
def test_sample_is_clean_and_types_are_as_documented(diagnostics: dict[str, list[Diagnostic]], checker: str) -> None:
    found = findings(diagnostics, checker, SAMPLE.name)
    assert [d for d in found if d.severity != "note"] == []
    revealed = {}
    for d in found:
        m = re.match(r'^(?:Revealed type is|Type of ".*" is) "(.*)"$', d.message)
        if m:
            revealed[d.line] = m[1]
    assert revealed == marked_lines(SAMPLE, "reveal")


@pytest.mark.parametrize("checker", CHECKERS)
def test_misuse_is_refused_line_by_line(diagnostics: dict[str, list[Diagnostic]], checker: str) -> None:
    errors = {d.line for d in findings(diagnostics, checker, MISUSE.name) if d.severity == "error"}
    assert errors == set(marked_lines(MISUSE, "misuse"))


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize("example", [p.name for p in EXAMPLES])
def test_examples_type_check(diagnostics: dict[str, list[Diagnostic]], checker: str, example: str) -> None:
    assert [d for d in findings(diagnostics, checker, example) if d.severity == "error"] == []


@pytest.mark.parametrize("checker", CHECKERS)
def test_example_package_type_checks(diagnostics: dict[str, list[Diagnostic]], checker: str) -> None:
    if checker not in diagnostics:
        pytest.skip(f"{checker} is not installed (pip install '.[test]')")
    modules = {p.name for p in EXAMPLE_PACKAGE.glob("*.py")}
    found = [d for d in diagnostics[checker] if d.severity == "error" and Path(d.file).name in modules]
    assert found == []


def test_stubs_match_the_runtime_signature() -> None:
    """stubtest imports the module and compares each name and parameter."""
    require("mypy")
    if installed_stubs() is None:
        pytest.skip("the corvant-stubs package is not installed")
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "corvant"],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_sample_runs() -> None:
    """What the checkers accept in the sample, the function accepts too."""
    proc = subprocess.run([sys.executable, str(SAMPLE)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "1130.75 [2, 1]",  # 480.25 (a Decimal) + 650.5 (a Fraction) with the id True
        "([9, 10], [1.5, 2.25])",  # a class with __getitem__ and __len__, a Decimal target
        "([10], [2.25])",  # a Fraction target, combos=True
    ]


def test_misuse_fails_at_run_time_too() -> None:
    """Each statement that the checkers refuse also raises when it runs, so the
    type information is no stricter than the function."""
    marked = marked_lines(MISUSE, "misuse")
    namespace: dict[str, object] = {}
    failed = []
    for statement in ast.parse(MISUSE.read_text(encoding="utf-8")).body:
        code = compile(ast.Module(body=[statement], type_ignores=[]), str(MISUSE), "exec")
        if statement.lineno not in marked:
            exec(code, namespace)
            continue
        try:
            exec(code, namespace)
        except (TypeError, ValueError, AttributeError):
            failed.append(statement.lineno)
    assert failed == sorted(marked)
