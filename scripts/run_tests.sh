#!/usr/bin/env bash
# Builds everything and runs every test: the native search tests (GoogleTest
# through CTest), then the Python suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}

# A distribution's own Python refuses pip install (externally-managed-environment):
# say so before anything is built.
if ! "$PYTHON" -c 'import os, sys, sysconfig
managed = os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
sys.exit(1 if managed and sys.prefix == sys.base_prefix else 0)'; then
  echo "$PYTHON is managed by the system and refuses pip install: make a virtual environment first" >&2
  echo "  python3 -m venv .venv && . .venv/bin/activate && bash scripts/run_tests.sh" >&2
  exit 1
fi

# CMake 3.20 or newer and Ninja (the sanitizer and valgrind builds use it):
# the ones on PATH, or else the ones from PyPI, installed into $PYTHON's
# environment as `pip install .` does for its own build.
cmake_usable() {
  local major minor
  read -r major minor < <(cmake --version 2>/dev/null |
    sed -n '1s/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p') || return 1
  [ "$major" -gt 3 ] || { [ "$major" -eq 3 ] && [ "$minor" -ge 20 ]; }
}
missing=()
cmake_usable || missing+=("cmake>=3.20")
ninja --version >/dev/null 2>&1 || missing+=(ninja)
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]} from PyPI (not found on PATH)"
  "$PYTHON" -m pip install --quiet "${missing[@]}"
  tool_dirs=$("$PYTHON" -c 'import os, sysconfig
dirs = [sysconfig.get_path("scripts"), sysconfig.get_path("scripts", sysconfig.get_preferred_scheme("user"))]
for name, attr in (("cmake", "CMAKE_BIN_DIR"), ("ninja", "BIN_DIR")):
    try:
        dirs.insert(0, getattr(__import__(name), attr))
    except ImportError:
        pass
print(os.pathsep.join(d for d in dirs if d))')
  export PATH="$tool_dirs:$PATH"
  cmake_usable || { echo "cmake 3.20 or newer is still missing" >&2; exit 1; }
  ninja --version >/dev/null 2>&1 || { echo "ninja is still missing" >&2; exit 1; }
fi

# GoogleTest comes from the system's packages.
if [ ! -f /usr/include/gtest/gtest.h ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null
  else
    echo "GoogleTest is missing: install libgtest-dev (Debian/Ubuntu) and run again" >&2
    exit 1
  fi
fi

# Each stage exits on failure (set -e); the closing line counts those that ran.
stages=0
skipped=0

echo "== format (clang-format 16, .clang-format)"
# One formatter version: others lay out a few constructs differently.
if command -v clang-format-16 >/dev/null; then
  git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-16 --dry-run --Werror
  stages=$((stages + 1))
elif [ -n "${CI:-}" ]; then
  echo "clang-format-16 is missing (apt-get install clang-format-16)" >&2
  exit 1
else
  skipped=$((skipped + 1))
  echo "clang-format-16 is missing: skipped (apt-get install clang-format-16)"
fi

echo "== native tests"
# Warnings are errors here, so that a new one cannot slip in.
cmake -S . -B build/native -DCORVANT_BUILD_TESTS=ON -DCORVANT_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCORVANT_WERROR=ON >/dev/null
cmake --build build/native --parallel 2
ctest --test-dir build/native --output-on-failure --parallel 2
# clang warns where GCC does not (an unused helper in an anonymous
# namespace): the same build with clang, its tests run too, where it is
# installed (.ci/run installs it for the fuzzer).
if command -v clang++-16 >/dev/null; then
  echo "-- the same with clang++-16"
  cmake -S . -B build/native-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCORVANT_BUILD_TESTS=ON \
    -DCORVANT_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release -DCORVANT_WERROR=ON >/dev/null
  cmake --build build/native-clang --parallel 2
  ctest --test-dir build/native-clang --output-on-failure --parallel 2
elif [ -n "${CI:-}" ]; then
  echo "clang++-16 is missing (apt-get install clang-16)" >&2
  exit 1
else
  echo "clang++-16 is missing: the clang build is skipped (apt-get install clang-16)"
fi
stages=$((stages + 1))

echo "== Python tests"
"$PYTHON" -m pip install --quiet ".[test]" --config-settings=cmake.define.CORVANT_WERROR=ON
"$PYTHON" -m pytest -q
stages=$((stages + 1))

echo "== Python format and lint (ruff, configured in pyproject.toml)"
# ruff comes with the test extra, installed just above.
"$PYTHON" -m ruff format --check --quiet .
"$PYTHON" -m ruff check --quiet .
stages=$((stages + 1))

echo "== Python tests on the other CPython versions (3.12 and later, where installed)"
# Each version found gets its own environment, build and run of the suite;
# a version that is not installed is skipped with a notice, never a failure.
main_version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
others=()
for version in ${CORVANT_PYTHON_VERSIONS-3.12 3.13 3.14}; do
  [ "$version" = "$main_version" ] || others+=("$version")
done
versions_status=0
CORVANT_PYTHON_VERSIONS="${others[*]}" bash scripts/cross/cpython_versions.sh || versions_status=$?
if [ "$versions_status" = 77 ]; then
  skipped=$((skipped + 1))
  echo "no other CPython version found: skipped"
elif [ "$versions_status" != 0 ]; then
  exit "$versions_status"
else
  stages=$((stages + 1))
fi

echo "== sanitizers (ASan + UBSan: native tests and the Python suite)"
bash scripts/sanitize.sh
stages=$((stages + 1))

echo "== valgrind memcheck (module code: no memory error, no definite leak)"
if command -v valgrind >/dev/null; then
  bash scripts/valgrind.sh
  stages=$((stages + 1))
else
  skipped=$((skipped + 1))
  echo "valgrind is missing: skipped (apt-get install valgrind)"
fi

echo "== fuzz smoke run (the search and its variants against a plain enumeration)"
fuzz_status=0
bash fuzz/run.sh smoke 20 || fuzz_status=$?
if [ "$fuzz_status" = 77 ] && [ -z "${CI:-}" ]; then
  skipped=$((skipped + 1))
  echo "no clang >= 15: skipped (apt-get install clang-16 libclang-rt-16-dev)"
elif [ "$fuzz_status" != 0 ]; then
  exit "$fuzz_status"
else
  stages=$((stages + 1))
fi

echo "== all test stages passed"
echo "stages: $stages passed, 0 failed, $skipped skipped"
