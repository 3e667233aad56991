#!/usr/bin/env bash
# Builds the native tests and the extension with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the native tests, then the whole Python
# suite against that build. Any sanitizer report fails the run.
#
#   bash scripts/sanitize.sh [extra pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
CXX=${CXX:-g++}
BUILD=${CORVANT_ASAN_BUILD:-build/asan}

echo "== sanitizer build ($BUILD)"
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANT_SANITIZE=ON -DCORVANT_BUILD_TESTS=ON -DCORVANT_BUILD_MODULE=ON \
  -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
cmake --build "$BUILD" --parallel 2

# halt_on_error turns every report into a failed test; UBSan prints its stack.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_init_order=1

echo "== native tests under sanitizers"
ctest --test-dir "$BUILD" --output-on-failure --parallel 2

# The interpreter itself is not built with the sanitizers, so their runtimes
# must be loaded before it (ASan first). The interpreter never frees much of
# what it allocates at exit, so leak detection is off here: reference and
# memory leaks of the module are the business of tests/python/test_leaks.py
# and scripts/valgrind.sh. Objects go through plain malloc so that ASan sees
# every Python object the module touches as its own heap block.
asan_runtime=$("$CXX" -print-file-name=libasan.so)
ubsan_runtime=$("$CXX" -print-file-name=libubsan.so)
for runtime in "$asan_runtime" "$ubsan_runtime"; do
  [ -f "$runtime" ] || { echo "sanitizer runtime not found: $runtime" >&2; exit 1; }
done
# Reports also go to files, so that one from a child interpreter whose exit
# status a test does not look at is still counted below.
reports=$(mktemp -d /tmp/corvant-sanitizer-reports.XXXXXX)
trap 'rm -rf "$reports"' EXIT
export LD_PRELOAD="$asan_runtime $ubsan_runtime"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:log_path=$reports/asan
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan
export PYTHONMALLOC=malloc
# Child interpreters started by the tests inherit all of the above.
export PYTHONPATH="$PWD/$BUILD${PYTHONPATH:+:$PYTHONPATH}"
export CORVANT_UNDER_SANITIZER=1

echo "== Python tests under sanitizers"
# The module must come from the sanitizer build, not an installed copy.
"$PYTHON" -c "import corvant, sys; p = corvant.__file__; print(p); sys.exit(0 if p.startswith('$PWD/$BUILD/') else 1)"
status=0
"$PYTHON" -m pytest -q -p no:cacheprovider tests/python "$@" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do echo "--- $report"; cat "$report"; done
  echo "== sanitizers: $(ls "$reports" | wc -l) report(s)" >&2
  exit 1
fi
[ "$status" = 0 ] || exit "$status"
echo "== sanitizers: no reports"
