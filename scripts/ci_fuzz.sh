#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# (default 60 s, or the first argument in seconds) on its seed corpus, two at a
# time, after replaying every input that once made a target fail. Any crash,
# sanitizer report or violated property fails the run; the input is kept in
# build-fuzz/artifacts/ and the target's log in build-fuzz/logs/.
# Usage: scripts/ci_fuzz.sh [seconds] [target...]   (targets: config csv_points ...)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" _fuzz.cpp)"); done
fi

cxx=$(command -v clang++ || command -v clang++-14)
folder=build-fuzz
cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DKELVANE_FUZZ=ON -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF
cmake --build "$folder" -j2 --target fuzz_targets
mkdir -p "$folder/artifacts" "$folder/logs"

# One target: the regression inputs first, then the bounded fuzzing. The
# inputs it finds go to the build folder; the committed seeds stay as they are.
fuzz_one() {
  local target=$1 binary="$folder/fuzz/${1}_fuzz" found="$folder/corpus/$1"
  mkdir -p "$found"
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    "$binary" -close_fd_mask=3 fuzz/regressions/"$target"/* || return 1
  fi
  # rss_limit_mb: the readers must refuse counts they cannot hold instead of allocating them.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$folder/artifacts/${target}-" "$found" "fuzz/corpus/$target"
}

failed=()
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pair=("${targets[@]:i:2}")
  pids=()
  for target in "${pair[@]}"; do
    echo "== $target: fuzzing for $seconds s (log: $folder/logs/$target.log)"
    fuzz_one "$target" >"$folder/logs/$target.log" 2>&1 &
    pids+=($!)
  done
  for j in "${!pids[@]}"; do
    target=${pair[$j]}
    if wait "${pids[$j]}"; then
      grep -E "^(#[0-9]+\s+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)" \
        "$folder/logs/$target.log" | sed "s/^/   $target: /"
    else
      echo "== $target FAILED:"
      tail -n 60 "$folder/logs/$target.log"
      failed+=("$target")
    fi
  done
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzzing failed: ${failed[*]}"; exit 1; }
echo "fuzzing: no failures"
