#!/usr/bin/env bash
# Installs the Python package the way the README says (offline, Debian's
# numpy / pybind11 / setuptools) into a temporary virtual environment, from a
# copy of the source tree, checks its console script kelvane-geo and its
# version, and runs the Python tests against that install.
#   scripts/check_python_install.sh BUILD_DIR [PYTHON]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
python="${2:-/usr/bin/python3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git -C "$here" ls-files -z | (cd "$here" && xargs -0 cp --parents -t "$work" 2>/dev/null) || cp -r "$here/python" "$here/src" "$work/"
cd "$work"
"$python" -m venv --system-site-packages .venv
PIP_NO_INDEX=1 .venv/bin/pip install --quiet --no-build-isolation ./python
# The console script of the package, and its version: the project's.
geo_help="$(.venv/bin/kelvane-geo --help)"
[[ "$geo_help" == "usage: kelvane-geo"* ]] || { echo "check_python_install: no kelvane-geo console script" >&2; exit 1; }
version="$(sed -n 's/^project(kelvane VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
installed="$(.venv/bin/pip show kelvane)"
[[ "$installed" == *"Version: $version"* ]] ||
  { echo "check_python_install: the package's version is not the project's $version" >&2; exit 1; }
# From outside the source tree, so the installed package is the one imported.
cd "$work/.venv"
KELVANE_BINARY="$build/kelvane" KELVANE_SOURCE_DIR="$here" bin/python -m pytest -q -p no:cacheprovider "$work/python/tests"
