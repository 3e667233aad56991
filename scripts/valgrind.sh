#!/usr/bin/env bash
# Memcheck over scripts/valgrind_calls.py (every kind of call path, repeated):
# fails on any memory error or definite leak whose stack passes through the
# module's own code. The interpreter's own reports (it is not built for
# valgrind) are counted and shown as a figure, never as a failure.
#
#   bash scripts/valgrind.sh        # about a minute, build included
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
BUILD=${CORVANT_VALGRIND_BUILD:-build/reliability}
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
cmake --build "$BUILD" --parallel 2 --target corvant >/dev/null

# valgrind must run the interpreter itself, not a launcher script in front of it.
interpreter=$("$PYTHON" -c "import sys; print(sys.executable)")
log=$(mktemp /tmp/corvant-valgrind.XXXXXX)
trap 'rm -f "$log"' EXIT

# Plain malloc for every object, so that memcheck sees each one.
PYTHONMALLOC=malloc PYTHONPATH="$PWD/$BUILD" valgrind --tool=memcheck \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --num-callers=50 --suppressions=scripts/valgrind-python.supp \
  --log-file="$log" "$interpreter" scripts/valgrind_calls.py

"$PYTHON" - "$log" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
# One report per block of "==pid== " lines between blank ones.
blocks = re.split(r"^==\d+== ?\n", text, flags=re.M)
reports = [b for b in blocks if re.search(r"^==\d+== +(at|by) 0x", b, re.M)]
ours = [b for b in reports if "corvant" in b]
lost = re.search(r"definitely lost: ([\d,]+) bytes in ([\d,]+) blocks", text)
print(f"valgrind: {len(reports)} reports in all, {len(ours)} through corvant's code; "
      f"definitely lost overall: {lost.group(1) if lost else 0} bytes")
for block in ours:
    print(block)
sys.exit(1 if ours else 0)
PY
