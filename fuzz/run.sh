#!/usr/bin/env bash
# Builds the differential fuzzer (clang, libFuzzer, ASan+UBSan) and runs it.
#
#   bash fuzz/run.sh smoke [seconds]   # the seed corpus, then a short run (default 20 s)
#   bash fuzz/run.sh long [seconds]    # a long run (default 600 s) that keeps its corpus
#   bash fuzz/run.sh build             # build only
#
# Any difference between the search and the reference enumeration aborts the
# run with the case printed and a crash-* file to replay:
#   build/reliability/fuzz/find_match_fuzzer crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-smoke}
BUILD=build/reliability/fuzz

# libstdc++'s std::source_location needs clang 15 or later.
find_clang() {
  for candidate in ${CLANGXX:-} clang++-16 clang++-15 clang++-17 clang++; do
    command -v "$candidate" >/dev/null || continue
    major=$("$candidate" -dumpversion | cut -d. -f1)
    if [ "$major" -ge 15 ]; then echo "$candidate"; return; fi
  done
  return 1
}
CLANGXX=$(find_clang) || {
  echo "no clang++ >= 15 with libFuzzer: apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 77  # the toolchain is missing (not a failure of the code)
}

cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CLANGXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$BUILD" --parallel 2 >"$BUILD/build.log" 2>&1; then
  tail -40 "$BUILD/build.log" >&2
  echo "fuzzer build failed" >&2
  exit 1
fi
fuzzer="$BUILD/find_match_fuzzer"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
common=(-timeout=20 -rss_limit_mb=2048 -print_final_stats=1)

case "$MODE" in
  build) ;;
  smoke)
    seconds=${2:-20}
    "$fuzzer" "${common[@]}" -runs=0 fuzz/corpus 2>&1 | tail -3   # every seed, once
    work=$(mktemp -d /tmp/corvant-fuzz.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    "$fuzzer" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$work/" "$work" fuzz/corpus 2>&1 | tail -6
    ;;
  long)
    seconds=${2:-600}
    mkdir -p "$BUILD/corpus"
    "$fuzzer" "${common[@]}" -max_total_time="$seconds" "$BUILD/corpus" fuzz/corpus 2>&1 | tail -8
    ;;
  *) echo "usage: $0 smoke|long|build [seconds]" >&2; exit 2 ;;
esac
