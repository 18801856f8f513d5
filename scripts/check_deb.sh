#!/usr/bin/env bash
# Builds the Debian package of a build folder and checks it as a user meets it:
# named kelvane_VERSION_ARCH.deb with VERSION the project's (CMakeLists.txt,
# the man pages' and the changelog's too), libgomp, libpng and python3 among
# its dependencies, every program with its man page, kelvane-geo among them,
# the doc folder (copyright, README, changelog.gz), the CMake package;
# unpacked into a temporary root (dpkg-deb -x), its programs run on the
# shipped example must write the same labels, tuned configuration and
# pictures as the build's own, and kelvane-geo the same points as the source's.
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
for library in libgomp1 libpng16-16 python3; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "$library missing from Depends: $depends"
done
# One version from one place: project(kelvane VERSION ...).
version="$(sed -n 's/^project(kelvane VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
[ -n "$version" ] || fail "no project(kelvane VERSION ...) in CMakeLists.txt"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not the project's $version"

root="$work/root"
dpkg-deb -x "$deb" "$root"
programs=(kelvane kelvane-tune kelvane-plot kelvane-geo)
[ -x "$build/kelvane-mpi" ] && programs+=(kelvane-mpi)
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing"
  page="$root/usr/share/man/man1/$program.1.gz"
  gzip -t "$page" || fail "man page of $program missing or damaged"
  zcat "$page" | head -1 | grep -q "\"kelvane $version\"" || fail "man page of $program not of version $version"
done
[ -f "$root/usr/lib/cmake/Kelvane/KelvaneConfig.cmake" ] || fail "CMake package missing"
doc="$root/usr/share/doc/kelvane"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "usr/share/doc/kelvane/copyright missing or not in Debian's format"
cmp <(zcat "$doc/README.md.gz") "$here/README.md" || fail "usr/share/doc/kelvane/README.md.gz is not the README"
zcat "$doc/changelog.gz" | head -1 | grep -q "^kelvane ($version) " ||
  fail "usr/share/doc/kelvane/changelog.gz missing or not starting with version $version"
# kelvane-geo as installed, on the system's Python alone, writes what the source's script writes.
geo_run() {
  local dir="$work/geo_$1"
  mkdir -p "$dir"
  (cd "$dir" && /usr/bin/python3 -I "$2" "$here/examples/places.csv" points.csv --header --lonlat lonlat.csv --km 50 >out.txt) ||
    fail "kelvane-geo ($1) failed"
}
geo_run deb "$root/usr/bin/kelvane-geo"
geo_run source "$here/python/kelvane/_geo_command.py"
for file in points.csv lonlat.csv out.txt; do
  cmp "$work/geo_deb/$file" "$work/geo_source/$file" || fail "kelvane-geo's $file differs from the source script's"
done
[ "$(wc -l <"$work/geo_deb/points.csv")" -eq "$(($(wc -l <"$here/examples/places.csv") - 1))" ] ||
  fail "kelvane-geo wrote $(wc -l <"$work/geo_deb/points.csv") points for $here/examples/places.csv"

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
echo "check_deb: $(basename "$deb") ($(stat -c %s "$deb") bytes; Depends: $depends): ${programs[*]} unpacked and run; $(echo $files | wc -w) files identical to the build's; version $version everywhere; doc folder complete"
