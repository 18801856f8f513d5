#!/usr/bin/env bash
# Exploratory fuzzing, outside CI: runs each target for a time budget (default
# 60 s, or the first argument in seconds) from a new random seed, two targets at
# a time, growing the corpus it keeps in build-fuzz/corpus/TARGET across runs.
# Every failing input is copied to fuzz/regressions/TARGET/, where the CI gate
# (scripts/ci_fuzz.sh) replays it from then on: commit it with the fix.
# Usage: scripts/fuzz_explore.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

seconds=${1:-60}
shift || true
set_targets "$@"
build_fuzz_targets

explore_one() {
  local target=$1 found="$folder/corpus/$1"
  mkdir -p "$found"
  replay_regressions "$target" || return 1
  "$folder/fuzz/${target}_fuzz" -max_total_time="$seconds" "${fuzz_flags[@]}" \
    -artifact_prefix="$folder/artifacts/${target}-" "$found" "fuzz/corpus/$target"
}

run_in_pairs explore_one
for target in "${failed[@]}"; do
  for artifact in "$folder/artifacts/${target}-"*; do
    [ -e "$artifact" ] || continue
    mkdir -p "fuzz/regressions/$target"
    cp "$artifact" "fuzz/regressions/$target/${artifact##*/${target}-}"
    echo "new regression input: fuzz/regressions/$target/${artifact##*/${target}-}"
  done
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzzing failed: ${failed[*]}"; exit 1; }
echo "fuzzing: no failures"
