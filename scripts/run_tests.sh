#!/usr/bin/env bash
# Builds everything and runs every test: the native search tests (GoogleTest
# through CTest), then the Python suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}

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

echo "== native tests"
cmake -S . -B build/native -DCORVANT_BUILD_TESTS=ON -DCORVANT_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native --parallel 2
ctest --test-dir build/native --output-on-failure --parallel 2
stages=$((stages + 1))

echo "== Python tests"
"$PYTHON" -m pip install --quiet ".[test]"
"$PYTHON" -m pytest -q
stages=$((stages + 1))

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
