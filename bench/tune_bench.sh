#!/usr/bin/env bash
# Times one kelvane-tune search (5 radii x the default grid, NUM_THREADS 2) on Gaussian blobs over 5 % background noise in 3-D, and
# prints the wall time and the tool's own phase times (radii, covers,
# labelling, scoring, pick).
#
#   bench/tune_bench.sh [-p POINTS] [-r RADII] [-b path/to/kelvane-tune] [-w work/folder]
#
# RADII: a comma list (default 0.25,0.35,0.45,0.6,0.8, around the blobs' scale);
# "k" takes the tool's own k-distance radii instead.
# Default: 1 000 000 points, read from work/3d-1m.bin (work defaults to
# /work/benchdata), generated with bench/gen_blobs.py when missing; other
# sizes use work/3d-POINTS.bin. Every combination is labelled under 3 seeds (the tool's default).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
binary="$here/../build/kelvane-tune"
work="/work/benchdata"
points=1000000
radii=0.25,0.35,0.45,0.6,0.8
while getopts "p:r:b:w:" option; do
  case "$option" in
    p) points="$OPTARG" ;;
    r) radii="$OPTARG" ;;
    b) binary="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
if [ ! -x "$binary" ]; then
  echo "kelvane-tune binary not found at $binary (build it first, or pass -b)" >&2
  exit 1
fi
mkdir -p "$work/tune_out"
name="3d-$points"
[ "$points" = 1000000 ] && name="3d-1m"
data="$work/$name.bin"
if [ ! -f "$data" ]; then
  echo "generating $data ..."
  /usr/bin/python3 "$here/gen_blobs.py" "$data" --points "$points" --dims 3 --seed "$points"
fi
config="$work/tune_out/$name.cfg"
cat >"$config" <<CFG
DATA_FILE=$data
OUTPUT_FOLDER=$work/tune_out/
FIXED_SEED=1
NUM_THREADS=2
CFG
start=$(date +%s.%N)
radii_option=()
[ "$radii" = k ] || radii_option=(--radii "$radii")
"$binary" "$config" "${radii_option[@]}" >"$work/tune_out/$name.table"
end=$(date +%s.%N)
echo "== kelvane-tune on $name ($points points, 3-D): $(grep -c ' yes$\| no$' "$work/tune_out/$name.table") combinations"
grep -E '^(radii|picked|seconds):' "$work/tune_out/$name.table"
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall %.2f seconds\n", e - s }'
