#!/usr/bin/env bash
# Checks that kelvane-mpi, run by mpirun on 1 to 4 processes, writes what
# kelvane writes on the same configuration: the same labels and sphere files
# (cmp), the same standard output with timing figures masked and the same exit
# status. Its standard error is not compared: it ends with the run's
# statistics. When the point file cannot be read, every process must stop with
# status 1, one "ERROR: " line naming the rank, and no output file.
#
#   scripts/check_mpi.sh BUILD_DIR
#
# BUILD_DIR holds kelvane and kelvane-mpi. The data are generated into a new
# temporary folder, which is removed when every case agrees and kept for
# inspection otherwise. Exit status 0 when every case agrees, 1 otherwise, 77
# (skipped) when BUILD_DIR has no kelvane-mpi.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(realpath "$here/..")"
python=/usr/bin/python3
# Root needs leave to run; more processes than cores need leave to share them;
# unbound processes see every core, as kelvane does (its configuration echo
# shows the processor count).
mpirun_flags=(--oversubscribe --allow-run-as-root --bind-to none)
# A process waiting for a peer that stopped must not stall the check.
time_limit=120

if [ $# -ne 1 ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
build="$(realpath "$1")"
serial="$build/kelvane"
parallel="$build/kelvane-mpi"
if [ ! -x "$parallel" ]; then
  echo "no kelvane-mpi in $build (built only where CMake finds MPI): nothing to check"
  exit 77
fi
[ -x "$serial" ] || { echo "not an executable: $serial"; exit 1; }
command -v mpirun >/dev/null || { echo "mpirun not found on PATH"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvane_mpi_check_XXXXXX")"
data="$work/data"
mkdir -p "$data"
cases=0
failures=0

# ---------------------------------------------------------------- data

gen() { "$python" "$repo/bench/gen_blobs.py" "$@" >/dev/null || { echo "data generation failed"; exit 1; }; }
gen "$data/d2.bin" --points 3000 --dims 2 --blobs 5 --box 40 --seed 11
gen "$data/d3.bin" --points 20000 --dims 3 --blobs 6 --box 30 --seed 21
gen "$data/d5.bin" --points 3000 --dims 5 --blobs 4 --box 30 --seed 12
gen "$data/d101.bin" --points 800 --dims 101 --blobs 3 --box 30 --seed 13
gen "$data/c3.csv" --points 3000 --dims 3 --blobs 4 --box 20 --seed 22
# Integer lattice points, many repeated: equal distances everywhere, so ties
# decide centres, neighbours and nearest centres.
"$python" - "$data/lattice.bin" <<'EOF' || { echo "data generation failed"; exit 1; }
import array, random, struct, sys
rng = random.Random(14)
values = array.array("d", (v for _ in range(1500) for v in (rng.randrange(12), rng.randrange(12), rng.randrange(4))))
if sys.byteorder != "little":
    values.byteswap()
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<QQ", 1500, 3))
    values.tofile(out)
EOF
# Three points, the last computed inside the spheres of the other two, whose
# centres are computed exactly 2r apart: the later sphere in count order must
# label it at every thread count.
cp "$repo/tests/data/rounding_overlap_101d.bin" "$data/rounding-101d.bin"
printf '0,0\n1.231082423652022,-1.576209397946562\n0.6155412118260108,-0.7881046989732811\n' >"$data/rounding-2d.csv"
# Unreadable point files: the last point cut short (only the last process's
# share is missing), and a CSV file under a name of no known type.
# A stored tree and cover of d3, for the runs that read them (DATA/ in a row).
printf 'DATA_FILE=%s\nOUTPUT_FOLDER=%s/\nRADIUS=0.6\nFIXED_SEED=3\nWRITE_DATA_TREE_FILE=%s\nWRITE_SPHERE_FILE=%s\n' \
  "$data/d3.bin" "$data" "$data/d3-tree.bin" "$data/d3-spheres.bin" >"$data/store.cfg"
"$serial" "$data/store.cfg" >/dev/null || { echo "storing a tree and a cover failed"; exit 1; }
head -c $(($(stat -c %s "$data/d2.bin") - 8)) "$data/d2.bin" >"$data/truncated.bin"
cp "$data/c3.csv" "$data/c3.txt"
# A NaN as the last value: only the last process's share holds it, so the
# ERROR line must name the last rank.
cp "$data/d2.bin" "$data/nan.bin"
printf '\x00\x00\x00\x00\x00\x00\xf8\x7f' | dd of="$data/nan.bin" bs=1 seek=$(($(stat -c %s "$data/d2.bin") - 8)) conv=notrunc status=none

declare -A file=([d2]=d2.bin [d3]=d3.bin [d5]=d5.bin [d101]=d101.bin [lattice]=lattice.bin [c3]=c3.csv
  [r101]=rounding-101d.bin [r2]=rounding-2d.csv)
declare -A radius=([d2]=1.2 [d3]=0.6 [d5]=2.5 [d101]=9 [lattice]=1.5 [c3]=1 [r101]=1 [r2]=1)

# ---------------------------------------------------------------- running

mask() { sed -E 's/[0-9.e+-]+ seconds/X seconds/'; }

# config SET THREADS [KEY=VALUE ...]: the set's configuration, each KEY=VALUE
# replacing the line of its key or added at the end.
config() {
  local set="$1" threads="$2"
  shift 2
  { printf 'DATA_FILE=%s\nOUTPUT_FOLDER=out/\nRADIUS=%s\nFIXED_SEED=7\nNUM_THREADS=%s\n' \
      "$data/${file[$set]}" "${radius[$set]}" "$threads"
    [ $# -gt 0 ] && printf '%s\n' "$@"
  } | awk -F= '!($1 in line) { order[++n] = $1 } { line[$1] = $0 } END { for (i = 1; i <= n; ++i) print line[order[i]] }'
}

# run_side DIR SIDE COMMAND...: runs COMMAND on DIR/run.cfg inside DIR with a
# fresh out/ folder, then keeps its outputs as DIR/SIDE.* and DIR/SIDE/.
run_side() {
  local dir="$1" side="$2"
  shift 2
  rm -rf "${dir:?}/out" "${dir:?}/$side"
  mkdir -p "$dir/out"
  (cd "$dir" && timeout "$time_limit" "$@" run.cfg >"$side.stdout" 2>"$side.stderr" </dev/null)
  echo $? >"$dir/$side.status"
  mask <"$dir/$side.stdout" >"$dir/$side.stdout.masked"
  mv "$dir/out" "$dir/$side"
}

run_mpi() { # DIR PROCESSES
  run_side "$1" "p$2" mpirun "${mpirun_flags[@]}" -np "$2" "$parallel"
}

# report NAME PROBLEM...: counts the case, and prints it when it has problems.
report() {
  local name="$1"
  shift
  cases=$((cases + 1))
  if [ $# -eq 0 ]; then
    echo "same      $name"
    return
  fi
  failures=$((failures + 1))
  echo "DIFFERENT $name"
  printf '    %s\n' "$@"
}

# agreement NAME DIR SIDE: SIDE's status, masked standard output and output
# files against those of kelvane (side "ref").
agreement() {
  local name="$1" dir="$2" side="$3" problems=() line
  local ref_status side_status
  ref_status="$(cat "$dir/ref.status")"
  side_status="$(cat "$dir/$side.status")"
  if [ "$ref_status" != "$side_status" ]; then
    problems+=("exit status $ref_status (kelvane) vs $side_status; last lines of its standard error:")
    while IFS= read -r line; do problems+=("  $line"); done < <(tail -n 3 "$dir/$side.stderr")
  fi
  if ! cmp -s "$dir/ref.stdout.masked" "$dir/$side.stdout.masked"; then
    problems+=("standard output differs (kelvane <, kelvane-mpi >):")
    while IFS= read -r line; do problems+=("  $line"); done \
      < <(diff "$dir/ref.stdout.masked" "$dir/$side.stdout.masked" | grep '^[<>]' | head -n 6)
  fi
  local ref_files side_files file
  ref_files="$(cd "$dir/ref" && find . -type f -printf '%P\n' | sort)"
  side_files="$(cd "$dir/$side" && find . -type f -printf '%P\n' | sort)"
  if [ "$ref_files" != "$side_files" ]; then
    problems+=("output files differ: kelvane [${ref_files//$'\n'/ }] vs [${side_files//$'\n'/ }]")
  fi
  while IFS= read -r file; do
    [ -f "$dir/$side/$file" ] || continue
    cmp -s "$dir/ref/$file" "$dir/$side/$file" && continue
    problems+=("$(cd "$dir" && cmp "ref/$file" "$side/$file" 2>&1 | head -n 1)")
    if [[ "$file" == *.csv ]]; then
      problems+=("  $(diff "$dir/ref/$file" "$dir/$side/$file" | grep -c '^<') labels differ, the first ones (kelvane <, kelvane-mpi >):")
      while IFS= read -r line; do problems+=("  $line"); done \
        < <(diff "$dir/ref/$file" "$dir/$side/$file" | grep '^[<>]' | head -n 4)
    fi
  done <<<"$ref_files"
  report "$name" "${problems[@]}"
}

# refusal NAME DIR SIDE: kelvane failed; SIDE must fail with status 1, exactly
# one "ERROR: " line that names the rank, and no output file.
refusal() {
  local name="$1" dir="$2" side="$3" problems=() errors
  [ "$(cat "$dir/ref.status")" = 1 ] || problems+=("kelvane itself exits with $(cat "$dir/ref.status"), not 1")
  [ "$(cat "$dir/$side.status")" = 1 ] || problems+=("exit status $(cat "$dir/$side.status"), not 1")
  errors="$(cat "$dir/$side.stdout" "$dir/$side.stderr" | grep '^ERROR: ')"
  if [ "$(grep -c . <<<"$errors")" != 1 ]; then
    problems+=("$(grep -c . <<<"$errors") ERROR lines, not one:")
    while IFS= read -r line; do problems+=("  $line"); done < <(head -n 4 <<<"$errors")
  elif ! grep -q rank <<<"$errors"; then
    problems+=("the ERROR line names no rank: $errors")
  fi
  [ -z "$(ls -A "$dir/$side")" ] || problems+=("output written: $(ls "$dir/$side")")
  report "$name" "${problems[@]}"
}

# ---------------------------------------------------------------- cases

# One row per configuration: kelvane runs it once, kelvane-mpi once per
# process count. Every configuration runs at 2 and 3 processes, the plain one
# of each set at 1 to 4.
#  set     threads  processes  settings
table=$(cat <<'EOF'
d2        2  1,2,3,4  -
d3        1  1,2,3,4  -
d3        2  1,2,3,4  -
d5        2  1,2,3,4  -
d101      2  1,2,3,4  -
lattice   2  1,2,3,4  -
c3        2  1,2,3,4  -
r101      2  1,2,3,4  -
r101      1  2,3      -
r101      5  2,3      -
r2        5  2,3      -
lattice   5  2,3      -
d2        2  2,3      NOISE_THRESHOLD=0.05
d3        2  2,3      NOISE_THRESHOLD=0.05
lattice   1  2,3      NOISE_THRESHOLD=0.05
d5        2  2,3      MAX_CLUSTERS=2
d3        1  2,3      MAX_CLUSTERS=3
lattice   2  2,3      MAX_CLUSTERS=2
c3        2  2,3      MAX_CLUSTERS=2
d2        1  2,3      DETAIL_CEILING=0.85 DESCENT_LIMIT=0.15
d3        2  2,3,4    DETAIL_CEILING=0.85 DESCENT_LIMIT=0.15 NOISE_THRESHOLD=0.05
d101      2  2,3      DETAIL_CEILING=0.6 DESCENT_LIMIT=0.3
lattice   2  2,3      DETAIL_CEILING=0.6 DESCENT_LIMIT=0.3
c3        1  2,3      DETAIL_CEILING=0.6 DESCENT_LIMIT=0.3 MAX_CLUSTERS=3
d2        2  2,3      WRITE_SPHERE_FILE=out/spheres.bin
d3        2  2,3,4    WRITE_SPHERE_FILE=out/spheres.bin
d101      1  2,3      WRITE_SPHERE_FILE=out/spheres.bin
lattice   2  2,3      WRITE_SPHERE_FILE=out/spheres.bin
c3        2  2,3      WRITE_SPHERE_FILE=out/spheres.bin
d2        2  2,3      RADIUS=0.000001 WRITE_SPHERE_FILE=out/spheres.bin
d5        2  2,3      RADIUS=0.000001 NOISE_THRESHOLD=0.05
lattice   2  2,3      RADIUS=0.000001 WRITE_SPHERE_FILE=out/spheres.bin
d2        2  2,3      RADIUS=1000 WRITE_SPHERE_FILE=out/spheres.bin
d101      2  2,3      RADIUS=1000
c3        2  2,3      RADIUS=1000 MAX_CLUSTERS=2
d3        2  2,3      WRITE_DATA_TREE_FILE=out/tree.bin MAX_CLUSTERS=3
d3        1  2,3      READ_DATA_TREE_FILE=DATA/d3-tree.bin WRITE_SPHERE_FILE=out/spheres.bin
d2        2  2        READ_DATA_TREE_FILE=DATA/d3-tree.bin
d3        2  2,3      READ_SPHERE_FILE=DATA/d3-spheres.bin DETAIL_CEILING=0.8 NOISE_THRESHOLD=0.05
d2        2  2,3      OUTPUT_FOLDER=nowhere/
EOF
)

row=0
while read -r set threads processes settings; do
  row=$((row + 1))
  [ "$settings" = - ] && settings=""
  settings="${settings//DATA\//$data/}"
  name="$set-t$threads${settings:+ $settings}"
  dir="$work/case$row"
  mkdir -p "$dir"
  # shellcheck disable=SC2086 # settings are words by design
  config "$set" "$threads" $settings >"$dir/run.cfg"
  run_side "$dir" ref "$serial"
  for procs in ${processes//,/ }; do
    run_mpi "$dir" "$procs"
    agreement "P=$procs $name" "$dir" "p$procs"
  done
done <<<"$table"

dir="$work/example"
mkdir -p "$dir"
sed -e "s#^DATA_FILE=.*#DATA_FILE=$repo/examples/example.csv#" -e 's#^OUTPUT_FOLDER=.*#OUTPUT_FOLDER=out/#' \
  "$repo/examples/example.cfg" >"$dir/run.cfg"
run_side "$dir" ref "$serial"
for procs in 2 3; do
  run_mpi "$dir" "$procs"
  agreement "P=$procs examples/example.cfg" "$dir" "p$procs"
done

for failure in "missing none.bin" "truncated truncated.bin" "txt-name c3.txt" "nan-last nan.bin"; do
  read -r name point_file <<<"$failure"
  dir="$work/$name"
  mkdir -p "$dir"
  file[$name]="$point_file"
  radius[$name]=1
  config "$name" 2 >"$dir/run.cfg"
  run_side "$dir" ref "$serial"
  for procs in 2 3; do
    run_mpi "$dir" "$procs"
    refusal "P=$procs $name point file" "$dir" "p$procs"
    if [ "$name" = nan-last ] && ! grep -q "^ERROR: rank $((procs - 1)): .*not a finite number" "$dir/p$procs.stdout"; then
      report "P=$procs nan-last names the last rank" "its line: $(grep '^ERROR' "$dir/p$procs.stdout")"
    fi
  done
done

# A process that runs out of memory: rank 1 under a limit that leaves room for
# MPI but not for its share of a million points.
gen "$data/d3-1m.bin" --points 1000000 --dims 3 --blobs 6 --box 30 --seed 23
file[large]=d3-1m.bin
radius[large]=0.6
dir="$work/out-of-memory"
mkdir -p "$dir"
config large 1 >"$dir/run.cfg"
printf '#!/bin/sh\nif [ "$OMPI_COMM_WORLD_RANK" = 1 ]; then ulimit -v 250000; fi\nexec "%s" "$@"\n' "$parallel" \
  >"$work/rank1-limited.sh"
chmod +x "$work/rank1-limited.sh"
run_side "$dir" p2 mpirun "${mpirun_flags[@]}" -np 2 "$work/rank1-limited.sh"
problems=()
[ "$(cat "$dir/p2.status")" = 1 ] || problems+=("exit status $(cat "$dir/p2.status"), not 1")
errors="$(cat "$dir/p2.stdout" "$dir/p2.stderr" | grep '^ERROR: ')"
[ "$(grep -c . <<<"$errors")" = 1 ] && grep -q '^ERROR: rank 1: out of memory' <<<"$errors" ||
  problems+=("not one line naming rank 1 out of memory: ${errors:-none}")
[ -z "$(ls -A "$dir/p2")" ] || problems+=("output written: $(ls "$dir/p2")")
report "P=2 rank 1 out of memory" "${problems[@]}"

echo "$cases cases, $failures different"
if [ "$failures" -eq 0 ]; then
  rm -rf "$work"
  exit 0
fi
echo "files kept in $work"
exit 1
