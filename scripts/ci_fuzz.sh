#!/usr/bin/env bash
# The fuzzing gate of CI. Builds the libFuzzer targets with clang, replays
# every input that once made a target fail (fuzz/regressions/), then runs each
# target on its committed seed corpus for a fixed number of inputs from a fixed
# seed, two targets at a time. Nothing carries over from earlier runs, so a
# commit always runs the same inputs and always passes or always fails. Any
# crash, sanitizer report or violated property fails the run; the input is kept
# in build-fuzz/artifacts/ and the target's log in build-fuzz/logs/.
# Searching for new failures is scripts/fuzz_explore.sh's work.
# Usage: scripts/ci_fuzz.sh [target...]   (targets: config csv_points ...)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

seed=1
# Inputs per target: about 25 s each on a 2-core machine, two targets at a time.
declare -A runs=([binary_points]=100000 [config]=50000 [csv_points]=80000 [sphere_file]=60000 [tree_file]=30000)
default_runs=30000

set_targets "$@"
build_fuzz_targets

# Each target's inputs go to one fixed scratch file: its name reaches the
# readers and the fuzzer's comparison traces, so a name that changed (the
# default one holds the process id) would change the inputs tried. The lock
# keeps two gates on one machine from sharing the files.
scratch_root=/tmp/kelvane-fuzz-gate
mkdir -p "$scratch_root"
exec 9>"$scratch_root/lock"
flock 9
# The other things that made two runs of one seed differ: the fuzzer learning
# from compared values, pointers among them, which move with the address-space
# layout (fixed too where the system lets us), and its rereading of the
# corpus folder every second.
fixed=(-use_cmp=0 -reload=0)
layout=()
if setarch "$(uname -m)" -R true 2>/dev/null; then layout=(setarch "$(uname -m)" -R); fi

gate_one() {
  local target=$1 scratch="$folder/gate-corpus/$1"
  replay_regressions "$target" || return 1
  # The inputs found go to an emptied scratch folder: the next run starts from the committed seeds again.
  rm -rf "$scratch" && mkdir -p "$scratch"
  KELVANE_FUZZ_SCRATCH="$scratch_root/$target" "${layout[@]}" "$folder/fuzz/${target}_fuzz" -seed="$seed" \
    -runs="${runs[$target]:-$default_runs}" "${fixed[@]}" "${fuzz_flags[@]}" \
    -artifact_prefix="$folder/artifacts/${target}-" "$scratch" "fuzz/corpus/$target"
}

run_in_pairs gate_one
[ ${#failed[@]} -eq 0 ] || { echo "fuzzing failed: ${failed[*]}"; exit 1; }
echo "fuzzing: no failures"
