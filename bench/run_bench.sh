#!/usr/bin/env bash
# Times whole clustering runs of the kelvane binary (load, cluster, write the
# labels) with NUM_THREADS 2 on generated data sets of fixed seed:
#
#   3d-1m          1 000 000 points, 3-D, radius 0.45
#   3d-10m        10 000 000 points, 3-D, radius 0.21
#   3d-10m-csv    the same points from a CSV file (six decimals per value)
#   3d-100m      100 000 000 points, 3-D, radius 0.0975 (2.4 GB file, ~13 GB of memory)
#   128d-20k         20 000 points, 128-D, radius 16 (no kd-tree above 100 dims)
#   128d-200k       200 000 points, 128-D, radius 22
#
# and the embedding sets (high dimension, where the cover's spheres are many):
#
#   128d-200k-r14   the 128d-200k points at radius 14
#   128d-200k-r16   the 128d-200k points at radius 16
#   64d-100k        100 000 points, 64-D, radius 10
#   16d-200k-r4     200 000 points, 16-D, radius 4 (also -r3 and -r2: radius 3, 2)
#   gmm-1m-128d   1 000 000 points, 128-D, radius 16: a mixture of 50 blobs of
#                 spread drawn in [0.5, 2] (a 1 GB file)
#
# Each set is 8 Gaussian blobs (std 1, centres uniform in a cube of side 40)
# plus 5 % uniform background noise unless said otherwise, read from a binary
# point file unless named -csv. The generator streams, so even the 100 M set takes constant
# memory (and a few minutes). Every set is run RUNS times; the script prints
# each phase line's median, the median wall time and processor time of the
# whole process, and the largest peak memory (resident set). On a busy
# machine wall times grow with the load; the processor time shows what the
# run itself needed.
#
#   bench/run_bench.sh [-r RUNS] [-b path/to/kelvane] [-w work/folder] [SET ...]
#
# Default sets: 3d-1m 128d-20k (the others take minutes to generate; name
# them, say "all" for the 3-D and 128-D sets above or "embeddings" for the
# embedding sets). Data files are generated once into the work folder and
# reused.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
binary="$here/../build/kelvane"
work="${TMPDIR:-/tmp}/kelvane_bench"
runs=5
while getopts "r:b:w:" option; do
  case "$option" in
    r) runs="$OPTARG" ;;
    b) binary="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) sed -n '2,35p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(3d-1m 128d-20k)
[ "${sets[0]}" = all ] && sets=(3d-1m 3d-10m 3d-10m-csv 3d-100m 128d-20k 128d-200k)
[ "${sets[0]}" = embeddings ] && sets=(128d-200k-r14 128d-200k-r16 64d-100k 16d-200k-r4 16d-200k-r3 16d-200k-r2 gmm-1m-128d)

if [ ! -x "$binary" ]; then
  echo "kelvane binary not found at $binary (build it first, or pass -b)" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed for wall time and peak memory (apt-get install time)" >&2
  exit 1
fi
mkdir -p "$work/out"

# name -> points dims radius seed file-type data-file-name [generator options]
# (sets that share a data file name share its points: they differ in radius only)
describe() {
  case "$1" in
    3d-1m) echo "1000000 3 0.45 1000000 bin 3d-1m" ;;
    3d-10m) echo "10000000 3 0.21 10000000 bin 3d-10m" ;;
    3d-10m-csv) echo "10000000 3 0.21 10000000 csv 3d-10m" ;;
    3d-100m) echo "100000000 3 0.0975 100000000 bin 3d-100m" ;;
    128d-20k) echo "20000 128 16 128 bin 128d-20k" ;;
    128d-200k) echo "200000 128 22 200128 bin 128d-200k" ;;
    128d-200k-r14) echo "200000 128 14 200128 bin 128d-200k" ;;
    128d-200k-r16) echo "200000 128 16 200128 bin 128d-200k" ;;
    64d-100k) echo "100000 64 10 64100 bin 64d-100k" ;;
    16d-200k-r4) echo "200000 16 4 16200 bin 16d-200k" ;;
    16d-200k-r3) echo "200000 16 3 16200 bin 16d-200k" ;;
    16d-200k-r2) echo "200000 16 2 16200 bin 16d-200k" ;;
    gmm-1m-128d) echo "1000000 128 16 1128 bin gmm-1m-128d --blobs 50 --spread 0.5 --max-spread 2" ;;
    *) echo "unknown data set: $1 (3d-1m, 3d-10m, 3d-10m-csv, 3d-100m, 128d-20k, 128d-200k," \
            "128d-200k-r14, 128d-200k-r16, 64d-100k, 16d-200k-r4, 16d-200k-r3, 16d-200k-r2, gmm-1m-128d)" >&2; exit 2 ;;
  esac
}

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
                                      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for set in "${sets[@]}"; do describe "$set" >/dev/null || exit 2; done

for set in "${sets[@]}"; do
  read -r points dims radius seed type name options <<<"$(describe "$set")"
  data="$work/$name.$type"
  if [ ! -f "$data" ]; then
    echo "generating $data ..."
    # shellcheck disable=SC2086 # the options are words
    python3 "$here/gen_blobs.py" "$data" --points "$points" --dims "$dims" --seed "$seed" $options
  fi
  config="$work/$set.cfg"
  cat >"$config" <<EOF
DATA_FILE=$data
OUTPUT_FOLDER=$work/out/
RADIUS=$radius
DETAIL_CEILING=0.85
DESCENT_LIMIT=0.15
FIXED_SEED=1
NUM_THREADS=2
EOF
  log="$work/$set.log"
  : >"$log"
  echo "== $set: $points points, $dims dims, radius $radius, NUM_THREADS 2, $runs runs"
  for run in $(seq "$runs"); do
    # A run that stops with an error (a cover refused as too large) is timed and its first error shown.
    if ! /usr/bin/time -f "wall %e seconds, cpu %U + %S seconds, peak %M KB" -o "$work/time.txt" "$binary" "$config" \
      >"$work/run.txt" 2>&1; then
      echo "   run $run failed: $(grep -m1 'ERROR' "$work/run.txt" || tail -1 "$work/run.txt")"
    fi
    grep -E ' seconds' "$work/run.txt" | sed "s/^/run $run: /" >>"$log"
    sed "s/^/run $run: /" "$work/time.txt" >>"$log"
  done
  spheres=$(grep -m1 -oE '[0-9]+ spheres selected' "$log" | cut -d' ' -f1 || true)
  echo "   spheres: $spheres"
  # Each phase line with its reading replaced by the median over the runs.
  grep '^run 1: ' "$log" | sed 's/^run 1: //' | grep -v -e '^wall' -e '^Command exited' | while IFS= read -r line; do
    phase=$(sed -E 's/[-+0-9.eE]+ seconds *$//; s/^[0-9]+ spheres/spheres/' <<<"$line")
    value=$(grep -F -- "$phase" "$log" | grep -oE '[-+0-9.eE]+ seconds' | cut -d' ' -f1 | median)
    printf '   %-45s %10.4f s\n' "$phase" "$value"
  done
  wall=$(grep -oE 'wall [0-9.]+' "$log" | cut -d' ' -f2 | median)
  cpu=$(grep -oE 'cpu [0-9.]+ \+ [0-9.]+' "$log" | awk '{ print $2 + $4 }' | median)
  peak=$(grep -oE 'peak [0-9]+' "$log" | cut -d' ' -f2 | sort -n | tail -1)
  printf '   %-45s %10.4f s\n' "whole run (wall, median)" "$wall"
  printf '   %-45s %10.4f s\n' "processor time, user + system (median)" "$cpu"
  printf '   %-45s %10.1f MB\n' "peak memory (largest)" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
