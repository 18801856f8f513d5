#!/usr/bin/env bash
# Times whole clustering runs of the kelvane binary on 3-D Gaussian blobs over
# uniform background noise, at 100 000 and 1 000 000 points (fixed seeds),
# with NUM_THREADS 2 and a radius that gives a few thousand spheres. Prints
# every phase line of each run and its total wall time.
#
#   bench/run_bench.sh [path/to/kelvane] [work folder]
#
# The data files are generated once into the work folder and reused.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/kelvane}"
work="${2:-${TMPDIR:-/tmp}/kelvane_bench}"
radius=0.5

if [ ! -x "$binary" ]; then
  echo "kelvane binary not found at $binary (build it first, or pass its path)" >&2
  exit 1
fi
mkdir -p "$work/out"

for points in 100000 1000000; do
  data="$work/blobs_$points.csv"
  if [ ! -f "$data" ]; then
    python3 "$here/gen_blobs.py" "$data" --points "$points" --dims 3 --blobs 8 --noise 0.1 --spread 0.5 \
      --seed "$points"
  fi
  config="$work/blobs_$points.cfg"
  cat >"$config" <<EOF
DATA_FILE=$data
OUTPUT_FOLDER=$work/out/
RADIUS=$radius
DETAIL_CEILING=0.85
DESCENT_LIMIT=0.15
FIXED_SEED=1
NUM_THREADS=2
EOF
  echo "== $points points, radius $radius, 2 threads"
  start=$(date +%s.%N)
  "$binary" "$config" | grep -E 'seconds'
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "whole run (wall): %.3f seconds\n", e - s }'
done
