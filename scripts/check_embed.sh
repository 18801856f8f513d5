#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix, then builds
# and runs examples/embed against the installed package only. Each installed
# header must compile on its own, with nothing but the standard library and
# the other installed headers.
#   scripts/check_embed.sh BUILD_DIR [COMPILER_AND_LINKER_FLAGS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
flags="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for header in "$work"/prefix/include/kelvane/*.h; do
  echo "#include <kelvane/$(basename "$header")>" |
    "${CXX:-c++}" -std=c++17 -fsyntax-only -Wall -Wextra -I "$work/prefix/include" -x c++ - ||
    { echo "installed header $(basename "$header") does not compile alone" >&2; exit 1; }
done
cmake -S "$here/examples/embed" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/embed"
