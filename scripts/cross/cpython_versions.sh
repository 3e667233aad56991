#!/usr/bin/env bash
# Builds the module (warnings as errors) and runs the Python suite on the
# other CPython versions it supports, each in its own virtual environment.
#
#   bash scripts/cross/cpython_versions.sh            # 3.12, 3.13 and 3.14
#   CORVANT_PYTHON_VERSIONS="3.13" bash scripts/cross/cpython_versions.sh
#
# The interpreter for X.Y is pyenv's newest X.Y release (under `pyenv root`,
# or $PYENV_ROOT or ~/.pyenv when pyenv is not on PATH), else pythonX.Y on
# PATH; free-threaded builds are left out. A version with no interpreter is
# skipped with a notice. Its environment is ${CORVANT_VENV_PREFIX}XY (default
# build/venv-py, e.g. build/venv-py312), made when missing and kept for the
# next run.
#
# Exit status: 0 when every version found passed, 77 when none was found,
# otherwise the failing step's.
set -euo pipefail
cd "$(dirname "$0")/../.."
read -r -a versions <<<"${CORVANT_PYTHON_VERSIONS-3.12 3.13 3.14}"
prefix=${CORVANT_VENV_PREFIX:-build/venv-py}

# True when $1 runs and is CPython $2 with the interpreter lock.
is_cpython() {
  "$1" -c 'import sys, sysconfig
want = tuple(int(part) for part in sys.argv[1].split("."))
ok = sys.implementation.name == "cpython" and sys.version_info[:2] == want
sys.exit(0 if ok and not sysconfig.get_config_var("Py_GIL_DISABLED") else 1)' "$2" 2>/dev/null
}

# pyenv's root, also when pyenv itself is not on PATH (a non-login shell).
pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-${HOME:-/root}/.pyenv}")

find_python() {
  local version=$1 candidate
  # Newest patch release first; 3.13.0t and the like are free-threaded.
  while read -r candidate; do
    [ -n "$candidate" ] || continue
    if is_cpython "$candidate/bin/python$version" "$version"; then
      echo "$candidate/bin/python$version"
      return 0
    fi
  done < <(ls -d "$pyenv_root/versions/$version".* 2>/dev/null | sort -V -r)
  candidate=$(command -v "python$version" 2>/dev/null) || return 1
  is_cpython "$candidate" "$version" && echo "$candidate"
}

ran=0
for version in "${versions[@]}"; do
  if ! python=$(find_python "$version"); then
    echo "-- CPython $version: no interpreter found (pyenv install $version, or python$version on PATH): skipped"
    continue
  fi
  venv="$prefix${version//./}"
  echo "-- CPython $version: $python, environment $venv"
  if ! is_cpython "$venv/bin/python" "$version"; then
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --upgrade pip
  fi
  "$venv/bin/python" -m pip install --quiet ".[test]" --config-settings=cmake.define.CORVANT_WERROR=ON
  "$venv/bin/python" -m pytest -q -p no:cacheprovider
  ran=$((ran + 1))
done

if [ "$ran" = 0 ]; then
  exit 77
fi
