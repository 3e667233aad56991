#!/usr/bin/env bash
# The native tests and the Python suite on Linux aarch64, run under qemu-user:
# everything is cross-built here with Debian's aarch64 GCC, against a sysroot
# of Debian's arm64 packages (CPython 3.11, its libraries, GoogleTest).
# qemu checks correctness only: its timings say nothing about arm64 speed.
#
#   bash scripts/cross/aarch64.sh
#
# Everything it fetches goes to $CORVANT_CROSS_CACHE (default build/cross):
# qemu-user-static and g++-aarch64-linux-gnu from Debian's packages (root and
# apt-get needed, else it is skipped with a notice), the arm64 packages
# through a private apt configuration (the system's own mirror), and the
# suite's pure-Python dependencies from PyPI.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cache=${CORVANT_CROSS_CACHE:-$root/build/cross}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
arm=$cache/aarch64
sysroot=$arm/sysroot
mkdir -p "$arm"
start=$SECONDS

skip() {
  echo "aarch64: skipped: $*"
  exit 0
}

need=()
command -v qemu-aarch64-static >/dev/null || need+=(qemu-user-static)
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing ${need[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    skip "needs ${need[*]} (apt-get install as root)"
  fi
fi

# CMake and Ninja, and the suite's dependencies (pure Python), from PyPI.
tools=$cache/tools
if [ ! -x "$tools/bin/python" ]; then
  python3 -m venv "$tools"
  "$tools/bin/python" -m pip install --quiet --upgrade pip
fi
"$tools/bin/python" -m pip install --quiet "cmake>=3.20" ninja
export PATH="$tools/bin:$PATH"

# The sysroot: Debian's arm64 packages of the system's own release, fetched
# through a private apt configuration and unpacked with dpkg -x.
packages=(python3.11 python3.11-minimal libpython3.11 libpython3.11-minimal libpython3.11-stdlib
  libpython3.11-dev libc6 libexpat1 zlib1g libffi8 libssl3 libbz2-1.0 liblzma5 libsqlite3-0 libuuid1
  libncursesw6 libtinfo6 libreadline8 libcrypt1 libdb5.3 libnsl2 libtirpc3 libtirpc-common
  libstdc++6 libgcc-s1 libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libkeyutils1 libcom-err2
  libgtest-dev)
if [ ! -f "$sysroot/.done" ]; then
  echo "== arm64 sysroot"
  if ! command -v apt-get >/dev/null; then
    skip "needs apt-get for Debian's arm64 packages"
  fi
  apt_dir=$arm/apt
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$arm/debs"
  uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$uri" ] || uri=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)
  [ -n "$uri" ] || skip "no Debian mirror in the system's apt sources"
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  printf 'deb %s %s main\n' "$uri" "$suite" > "$apt_dir/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
    -o APT::Architecture=arm64 -o APT::Architectures::=arm64)
  apt-get "${apt_opts[@]}" update -qq >/dev/null 2>&1 || skip "the arm64 package lists could not be fetched"
  (cd "$arm/debs" && apt-get "${apt_opts[@]}" download -qq "${packages[@]/%/:arm64}" >/dev/null 2>&1) ||
    skip "the arm64 packages could not be fetched"
  rm -rf "$sysroot" && mkdir -p "$sysroot"
  for deb in "$arm/debs"/*.deb; do dpkg -x "$deb" "$sysroot"; done
  touch "$sysroot/.done"
fi

# The interpreter runs under qemu; child interpreters of the suite are
# started through the same wrapper (sys.executable, set by sitecustomize).
cat > "$arm/python" <<EOF
#!/bin/sh
exec qemu-aarch64-static -L "$sysroot" "$sysroot/usr/bin/python3.11" "\$@"
EOF
chmod +x "$arm/python"
mkdir -p "$arm/site"
printf 'import sys\nsys.executable = %s\n' "'$arm/python'" > "$arm/site/sitecustomize.py"
if [ ! -f "$arm/site/.done" ]; then
  "$tools/bin/python" -m pip install --quiet --target "$arm/site" --platform manylinux2014_aarch64 \
    --python-version 3.11 --only-binary=:all: pytest hypothesis
  touch "$arm/site/.done"
fi

cat > "$arm/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH "$sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "$sysroot")
# Debian's pyconfig.h includes <aarch64-linux-gnu/python3.11/pyconfig.h>;
# searched after the cross compiler's own C library headers.
set(CMAKE_CXX_FLAGS_INIT "-idirafter $sysroot/usr/include")
EOF

# Native tests and the module, through the project's own CMake (warnings as
# errors). FindPython asks the arm64 interpreter itself, under qemu, and is
# pointed at its headers in the sysroot.
build=$root/build/aarch64
echo "== aarch64 build (native tests and module)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$arm/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCORVANT_BUILD_TESTS=ON -DCORVANT_WERROR=ON -DPython_EXECUTABLE="$arm/python" \
  -DPython_INCLUDE_DIR="$sysroot/usr/include/python3.11" >/dev/null
cmake --build "$build" --parallel 2 > "$arm/build.log" 2>&1 || { tail -n 40 "$arm/build.log" >&2; exit 1; }
if grep -q '^CORVANT_TARGET_X86_64:INTERNAL=1' "$build/CMakeCache.txt"; then
  echo "aarch64: the build took the target for x86-64" >&2
  exit 1
fi

echo "== aarch64 native tests under qemu"
native_start=$SECONDS
set +e
ctest --test-dir "$build" --parallel 2 --output-on-failure > "$arm/ctest.txt" 2>&1
native_code=$?
set -e
tail -n 3 "$arm/ctest.txt"
native=$(grep -E 'tests passed|tests failed' "$arm/ctest.txt" | tail -1 || true)
native_time=$((SECONDS - native_start))

echo "== aarch64 Python suite under qemu"
suite_start=$SECONDS
module=$(ls "$build"/corvant*.so | head -1)  # no SOABI suffix on a cross build: plain .so
run=$arm/run
rm -rf "$run" && mkdir -p "$run" && cp "$module" "$run/"
cp -r "$root/src/corvant_reconcile" "$run/"  # the pure-Python tool, as a wheel installs it
set +e
PYTHONPATH="$run:$arm/site" "$arm/python" -m pytest -q -p no:cacheprovider -rs tests/python 2>&1 | tee "$arm/pytest.txt" |
  tail -n 30
code=${PIPESTATUS[0]}
set -e
suite=$(grep -E '(passed|failed)' "$arm/pytest.txt" | tail -1 || true)
echo "== summary"
echo "aarch64 native: ${native:-no result} ($native_time s)"
echo "aarch64 python 3.11: ${suite:-no result} (exit $code, $((SECONDS - suite_start)) s; whole script $((SECONDS - start)) s)"
[ "$native_code" = 0 ] && [ "$code" = 0 ]
