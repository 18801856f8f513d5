#!/usr/bin/env bash
# Builds the Debian package of a build folder and checks it as a user meets it:
# named kelvane_VERSION_ARCH.deb, libgomp and libpng among its dependencies,
# every program with its man page, the CMake package; unpacked into a
# temporary root (dpkg-deb -x), its programs run on the shipped example must
# write the same labels, tuned configuration and pictures as the build's own.
#   scripts/check_deb.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

rm -f "$build"/kelvane_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.txt") || { cat "$work/cpack.txt"; fail "cpack -G DEB failed"; }
debs=("$build"/kelvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one kelvane_*.deb in $build"
deb="${debs[0]}"
expected="kelvane_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb"
[ "$(basename "$deb")" = "$expected" ] || fail "package named $(basename "$deb"), not $expected"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libgomp1 libpng16-16; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "$library missing from Depends: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
programs=(kelvane kelvane-tune kelvane-plot)
[ -x "$build/kelvane-mpi" ] && programs+=(kelvane-mpi)
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing"
  gzip -t "$root/usr/share/man/man1/$program.1.gz" || fail "man page of $program missing or damaged"
done
[ -f "$root/usr/lib/cmake/Kelvane/KelvaneConfig.cmake" ] || fail "CMake package missing"

# The shipped example in two folders: one run by the build's programs, one by the package's.
run_example() {
  local bin="$1" dir="$2"
  mkdir -p "$dir/examples" "$dir/out"
  cp "$here/examples/example.cfg" "$here/examples/example.csv" "$dir/examples/"
  cd "$dir"
  "$bin/kelvane" examples/example.cfg >/dev/null
  "$bin/kelvane-tune" examples/example.cfg --plot >/dev/null
  "$bin/kelvane-plot" examples/example.csv out/data_labels_0.300000_0.850000_0.150000.csv out/example.png \
    --size 600 --title "examples/example.csv, RADIUS 0.3"
  cd - >/dev/null
}
run_example "$build" "$work/build_run"
run_example "$root/usr/bin" "$work/deb_run"
files=$(cd "$work/build_run/out" && ls)
[ "$(echo "$files" | wc -l)" -ge 4 ] || fail "the example wrote only: $files"
# The tuned configuration names its own folder; everything else must match byte for byte.
for file in $files; do
  if [ "$file" = kelvane_tuned.cfg ]; then
    diff <(sed "s|$work/build_run/|RUN/|" "$work/build_run/out/$file") \
         <(sed "s|$work/deb_run/|RUN/|" "$work/deb_run/out/$file") || fail "$file differs between the build and the package"
  else
    cmp "$work/build_run/out/$file" "$work/deb_run/out/$file" || fail "$file differs between the build and the package"
  fi
done
echo "check_deb: $(basename "$deb") ($(stat -c %s "$deb") bytes; Depends: $depends): ${programs[*]} unpacked and run; $(echo $files | wc -w) files identical to the build's"
