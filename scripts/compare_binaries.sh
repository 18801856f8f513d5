#!/usr/bin/env bash
# Runs two kelvane binaries on the same cases and checks that they write the
# same bytes: every output file (labels, sphere files, tree files, converted
# point files) compared with cmp, the file lists, standard output and standard
# error with timing figures masked, and the exit statuses.
#
#   scripts/compare_binaries.sh [-d BENCH_FOLDER] [-q] OLD NEW [WORKDIR]
#
# Cases: examples/example.cfg; small generated sets (2-D, 5-D, 101-D blobs,
# an integer lattice full of equal distances) at 1, 2 and 5 threads, with both
# post-processings, sphere and tree files written and read back, and a few
# failing configurations; and, when BENCH_FOLDER holds 3d-1m.bin and/or
# 128d-20k.bin, those sets as bench/run_bench.sh configures them. -q skips
# the benchmark sets even when present. WORKDIR (default: a new temporary
# folder) keeps every case's files; it is left in place for inspection.
# Exit status 0 when every case agrees, 1 otherwise.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$here/.."
python=/usr/bin/python3
bench=""
quick=0
while getopts "d:q" option; do
  case "$option" in
    d) bench="$OPTARG" ;;
    q) quick=1 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
work="${3:-$(mktemp -d "${TMPDIR:-/tmp}/kelvane_compare_XXXXXX")}"
mkdir -p "$work"
work="$(realpath "$work")"
for binary in "$old" "$new"; do
  [ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 2; }
done

failures=0
cases=0

mask() { sed -E 's/[0-9.e+-]+ seconds/X seconds/'; }

# run_case NAME CONFIG_TEXT [SETUP_COMMAND]: the config is written to
# WORKDIR/NAME/run.cfg; each binary runs there with a fresh out/ folder (and
# whatever SETUP_COMMAND puts in place), its results kept in old/ and new/.
run_case() {
  local name="$1" config="$2" setup="${3:-}"
  local dir="$work/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf '%s\n' "$config" >"$dir/run.cfg"
  local side binary
  for side in old new; do
    binary="$old"
    [ "$side" = new ] && binary="$new"
    rm -rf "$dir/out"
    mkdir -p "$dir/out"
    [ -n "$setup" ] && (cd "$dir" && eval "$setup")
    (cd "$dir" && "$binary" run.cfg >"$dir/$side.stdout" 2>"$dir/$side.stderr")
    echo $? >"$dir/$side.status"
    mask <"$dir/$side.stdout" >"$dir/$side.stdout.masked"
    mask <"$dir/$side.stderr" >"$dir/$side.stderr.masked"
    rm -rf "${dir:?}/$side"
    mv "$dir/out" "$dir/$side"
  done
  compare_case "$name" "$dir"
}

compare_case() {
  local name="$1" dir="$2" problems=()
  cmp -s "$dir/old.status" "$dir/new.status" ||
    problems+=("exit status $(cat "$dir/old.status") vs $(cat "$dir/new.status")")
  cmp -s "$dir/old.stdout.masked" "$dir/new.stdout.masked" || problems+=("stdout differs")
  cmp -s "$dir/old.stderr.masked" "$dir/new.stderr.masked" || problems+=("stderr differs")
  local old_files new_files
  old_files="$(cd "$dir/old" && find . -type f | sort)"
  new_files="$(cd "$dir/new" && find . -type f | sort)"
  [ "$old_files" = "$new_files" ] || problems+=("different output files")
  local file
  while IFS= read -r file; do
    [ -z "$file" ] && continue
    [ -f "$dir/new/$file" ] || continue
    cmp -s "$dir/old/$file" "$dir/new/$file" || problems+=("$file differs")
  done <<<"$old_files"
  cases=$((cases + 1))
  local files
  files="$(printf '%s\n' "$old_files" | grep -c . || true)"
  if [ ${#problems[@]} -eq 0 ]; then
    echo "same      $name (status $(cat "$dir/old.status"), $files files, $(wc -l <"$dir/old.stdout") stdout lines)"
  else
    failures=$((failures + 1))
    echo "DIFFERENT $name: ${problems[*]}"
  fi
}

# ---------------------------------------------------------------- small sets

data="$work/data"
mkdir -p "$data"
gen() { "$python" "$repo/bench/gen_blobs.py" "$@" >/dev/null || { echo "data generation failed" >&2; exit 2; }; }
gen "$data/d2.csv" --points 3000 --dims 2 --blobs 5 --box 40 --seed 11
gen "$data/d5.csv" --points 2000 --dims 5 --blobs 4 --box 30 --seed 12
gen "$data/d101.csv" --points 600 --dims 101 --blobs 3 --box 30 --seed 13
# Integer lattice points, each repeated: many points at exactly equal
# distances, so ties decide centres, neighbours and nearest centres.
awk 'BEGIN { srand(14); for (i = 0; i < 1500; ++i) printf "%d,%d,%d\n", int(rand() * 12), int(rand() * 12), int(rand() * 4) }' \
  >"$data/lattice3.csv"
# Files with a NaN and an infinite value, which the readers refuse.
for dims in 2 101; do
  awk -v dims="$dims" 'BEGIN { srand(15 + dims); for (i = 0; i < 800; ++i) { line = "";
      for (d = 0; d < dims; ++d) { v = (i % 3) * 6 + rand() * 3; if (i == 17 && d == 0) v = "nan";
        if (i == 400 && d == dims - 1) v = "inf"; line = line (d ? "," : "") v }
      print line } }' >"$data/nonfinite$dims.csv"
done

run_case example "$(sed 's#^OUTPUT_FOLDER=.*#OUTPUT_FOLDER=out/#' "$repo/examples/example.cfg")" \
  "mkdir -p examples && cp '$repo/examples/example.csv' examples/"

base() { # DATA RADIUS THREADS: the settings every small case shares
  printf 'DATA_FILE=%s\nOUTPUT_FOLDER=out/\nRADIUS=%s\nDETAIL_CEILING=0.85\nDESCENT_LIMIT=0.15\nFIXED_SEED=7\nNUM_THREADS=%s\n' \
    "$1" "$2" "$3"
}

for threads in 1 2 5; do
  for entry in "d2 1.2" "d5 2.5" "d101 9" "lattice3 1.5"; do
    read -r set radius <<<"$entry"
    csv="$data/$set.csv"
    tree_line="WRITE_DATA_TREE_FILE=out/tree.bin"
    [ "$set" = d101 ] && tree_line=""
    run_case "$set-t$threads" "$(base "$csv" "$radius" "$threads")
WRITE_SPHERE_FILE=out/spheres.bin
$tree_line"
    run_case "$set-t$threads-noise" "$(base "$csv" "$radius" "$threads")
NOISE_THRESHOLD=0.05"
    run_case "$set-t$threads-max" "$(base "$csv" "$radius" "$threads")
MAX_CLUSTERS=2"
    run_case "$set-t$threads-propagation" "$(base "$csv" "$radius" "$threads" |
      sed -e 's/^DETAIL_CEILING=.*/DETAIL_CEILING=0.6/' -e 's/^DESCENT_LIMIT=.*/DESCENT_LIMIT=0.3/')"
    # The sphere and tree files the first case wrote, read back in.
    stored="$work/$set-t$threads/old"
    read_tree=""
    [ "$set" != d101 ] && read_tree="READ_DATA_TREE_FILE=$stored/tree.bin"
    run_case "$set-t$threads-read" "$(base "$csv" "$radius" "$threads")
READ_SPHERE_FILE=$stored/spheres.bin
$read_tree
MAX_CLUSTERS=3"
  done
done

# A binary point file converted from CSV, then clustered.
run_case convert "DATA_FILE=$data/d5.csv
WRITE_DATA_BIN_FILE=out/d5.bin"
run_case from-binary "$(base "$work/convert/old/d5.bin" 2.5 2)"

# Failures: missing data, wrong file type, a tree and a cover of other data,
# a radius so large that one sphere covers everything, a radius of zero,
# files holding values that are not finite.
run_case missing-data "$(base "$data/none.csv" 1 2)"
run_case wrong-type "$(base "$repo/examples/example.cfg" 1 2)"
run_case foreign-tree "$(base "$data/d2.csv" 1.2 2)
READ_DATA_TREE_FILE=$work/lattice3-t1/old/tree.bin"
run_case foreign-cover "$(base "$data/lattice3.csv" 1.5 2)
READ_SPHERE_FILE=$work/d2-t1/old/spheres.bin"
run_case one-sphere "$(base "$data/d2.csv" 1000 2)
WRITE_SPHERE_FILE=out/spheres.bin"
run_case zero-radius "$(base "$data/lattice3.csv" 0 2)"
run_case nonfinite2 "$(base "$data/nonfinite2.csv" 1 2)
WRITE_SPHERE_FILE=out/spheres.bin"
run_case nonfinite101 "$(base "$data/nonfinite101.csv" 4 1)"

# A radius whose square is 0 on points that repeat (3 000 points at 3
# places): every point its own sphere, nothing inside, every label -2; the
# sphere file written and read back, a post-processing, above a hundred
# dimensions, and a radius above 0 whose square is 0.
awk 'BEGIN { for (i = 0; i < 3000; ++i) printf "%d,%d\n", i % 3, 2 * (i % 3) }' >"$data/repeated3.csv"
for threads in 1 2; do
  run_case "zero-radius-repeated-t$threads" "$(base "$data/repeated3.csv" 0 "$threads")
WRITE_SPHERE_FILE=out/spheres.bin
WRITE_DATA_TREE_FILE=out/tree.bin"
done
run_case zero-radius-repeated-read "$(base "$data/repeated3.csv" 0 2)
READ_SPHERE_FILE=$work/zero-radius-repeated-t1/old/spheres.bin
NOISE_THRESHOLD=0.05"
run_case zero-radius-repeated-max "$(base "$data/repeated3.csv" 0 2)
MAX_CLUSTERS=2"
run_case zero-square-repeated "$(base "$data/repeated3.csv" 1e-170 2)"
run_case zero-radius-d101 "$(base "$data/d101.csv" 0 2)"

# ---------------------------------------------------------------- benchmark sets

if [ -n "$bench" ] && [ "$quick" = 0 ]; then
  bench="$(realpath "$bench")"
  if [ -f "$bench/3d-1m.bin" ]; then
    big="$bench/3d-1m.bin"
    for threads in 1 2 5; do
      run_case "3d-1m-t$threads" "$(base "$big" 0.45 "$threads" | sed 's/^FIXED_SEED=.*/FIXED_SEED=1/')
WRITE_SPHERE_FILE=out/spheres.bin
WRITE_DATA_TREE_FILE=out/tree.bin"
    done
    run_case 3d-1m-noise "$(base "$big" 0.45 2 | sed 's/^FIXED_SEED=.*/FIXED_SEED=1/')
NOISE_THRESHOLD=0.05"
    run_case 3d-1m-max "$(base "$big" 0.45 2 | sed 's/^FIXED_SEED=.*/FIXED_SEED=1/')
MAX_CLUSTERS=5"
  fi
  if [ -f "$bench/128d-20k.bin" ]; then
    for threads in 1 2 5; do
      run_case "128d-20k-t$threads" "$(base "$bench/128d-20k.bin" 16 "$threads" | sed 's/^FIXED_SEED=.*/FIXED_SEED=1/')
WRITE_SPHERE_FILE=out/spheres.bin"
    done
  fi
fi

echo "$cases cases, $failures different (files in $work)"
[ "$failures" -eq 0 ]
