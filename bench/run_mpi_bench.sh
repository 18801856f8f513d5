#!/usr/bin/env bash
# Times kelvane-mpi on the 3-D benchmark sets of bench/run_bench.sh at 1, 2
# and 4 processes (NUM_THREADS 1 each, FIXED_SEED 1), and checks that every
# run writes the labels kelvane writes on the same configuration:
#
#   bench/run_mpi_bench.sh [-b BUILD_DIR] [-w DATA_FOLDER] SET...
#
# SET: 3d-10m or 3d-100m (3d-1m, small, to try the script). The point files,
# radii and settings are run_bench.sh's: it is called once per set, with
# -r 1, to generate a missing point file and to run kelvane (NUM_THREADS 2)
# for the reference labels. DATA_FOLDER defaults to run_bench.sh's work
# folder. For each run the table gives the wall time of the whole mpirun
# (/usr/bin/time), and from kelvane-mpi's closing "kelvane-mpi: " line the
# cover rounds, the bytes exchanged between processes and the largest peak
# memory of one process. Exit status 1 when a run fails or its labels differ.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
work="${TMPDIR:-/tmp}/kelvane_bench"
process_counts=(1 2 4)
# Root needs leave to run; more processes than cores need leave to share them.
mpirun_flags=(--oversubscribe --allow-run-as-root)
while getopts "b:w:" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
for set in "$@"; do
  case "$set" in
    3d-1m | 3d-10m | 3d-100m) ;;
    *) echo "unknown data set: $set (3d-10m, 3d-100m)" >&2; exit 2 ;;
  esac
done
build="$(realpath "$build")"
for binary in kelvane kelvane-mpi; do
  [ -x "$build/$binary" ] || { echo "$binary not found in $build (build it first, or pass -b)" >&2; exit 1; }
done
command -v mpirun >/dev/null || { echo "mpirun not found on PATH" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for wall times (apt-get install time)" >&2; exit 1; }
mkdir -p "$work/mpi"
work="$(realpath "$work")"
runs="$work/mpi"

# The figures of kelvane-mpi's closing line on standard error, e.g.
# "kelvane-mpi: 4 processes, cover decided in 3 rounds, 51200 bytes sent
# between processes, peak memory per process (MiB): 410 402 398 405",
# printed as "ROUNDS BYTES LARGEST_PEAK" ("-" for a figure not found).
figures() {
  local line
  line="$(grep '^kelvane-mpi: ' "$1" | tail -n 1)"
  awk -v line="$line" 'BEGIN {
      rounds = "-"; bytes = "-"; peak = "-"
      if (match(line, /[0-9]+ rounds?/)) rounds = substr(line, RSTART, RLENGTH) + 0
      if (match(line, /[0-9]+ bytes/)) bytes = substr(line, RSTART, RLENGTH) + 0
      if (match(line, /peak.*/)) {
        n = split(substr(line, RSTART), words, /[^0-9.]+/)
        for (i = 1; i <= n; ++i) if (words[i] != "" && (peak == "-" || words[i] + 0 > peak)) peak = words[i] + 0
      }
      print rounds, bytes, peak }'
}

row() { printf '%-8s %-12s %8s %7s %16s %14s  %s\n' "$@"; }

status=0
row set run "wall s" rounds "bytes exchanged" "max peak MiB" "labels identical"
for set in "$@"; do
  # kelvane once, as run_bench.sh runs it: the reference labels and its time.
  marker="$runs/$set.started"
  touch "$marker"
  if ! "$here/run_bench.sh" -r 1 -b "$build/kelvane" -w "$work" "$set" >"$runs/$set.kelvane.log" 2>&1; then
    echo "run_bench.sh failed on $set: see $runs/$set.kelvane.log" >&2
    exit 1
  fi
  reference="$(find "$work/out" -name 'data_labels_*.csv' -newer "$marker" | head -n 1)"
  [ -n "$reference" ] || { echo "kelvane wrote no labels for $set: see $runs/$set.kelvane.log" >&2; exit 1; }
  wall=$(grep -oE 'whole run \(wall, median\) +[0-9.]+' "$runs/$set.kelvane.log" | awk '{ print $NF }')
  peak=$(grep -oE 'peak memory \(largest\) +[0-9.]+' "$runs/$set.kelvane.log" | awk '{ print $NF }')
  row "$set" "kelvane t2" "$(printf %.2f "$wall")" - - "$peak" "(reference)"

  config="$runs/$set.cfg"
  sed -e 's/^NUM_THREADS=.*/NUM_THREADS=1/' -e "s#^OUTPUT_FOLDER=.*#OUTPUT_FOLDER=$runs/out/#" \
    "$work/$set.cfg" >"$config"
  for procs in "${process_counts[@]}"; do
    rm -rf "$runs/out"
    mkdir -p "$runs/out"
    log="$runs/$set-p$procs"
    run_status=0
    /usr/bin/time -f %e -o "$log.time" mpirun "${mpirun_flags[@]}" -np "$procs" "$build/kelvane-mpi" "$config" \
      >"$log.stdout" 2>"$log.stderr" </dev/null || run_status=$?
    identical=no
    if [ "$run_status" -ne 0 ]; then
      identical="run failed (status $run_status, see $log.stderr)"
      status=1
    elif cmp -s "$reference" "$runs/out/$(basename "$reference")"; then
      identical=yes
    else
      status=1
    fi
    read -r rounds bytes peak <<<"$(figures "$log.stderr")"
    row "$set" "P=$procs" "$(tail -n 1 "$log.time")" "$rounds" "$bytes" "$peak" "$identical"
  done
  rm -rf "$runs/out" "$marker"
done
exit "$status"
