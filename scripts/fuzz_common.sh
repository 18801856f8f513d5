# Sourced by ci_fuzz.sh and fuzz_explore.sh (from the repository root): builds
# the libFuzzer targets with clang and runs one shell function per target, two
# targets at a time, each with its log in build-fuzz/logs/TARGET.log.

folder=build-fuzz
# rss_limit_mb: the readers must refuse counts they cannot hold instead of allocating them.
fuzz_flags=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1)

# The targets named on the command line, else every fuzz/*_fuzz.cpp.
set_targets() {
  targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" _fuzz.cpp)"); done
  fi
}

build_fuzz_targets() {
  local cxx
  cxx=$(command -v clang++ || command -v clang++-14)
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DKELVANE_FUZZ=ON -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF
  cmake --build "$folder" -j2 --target fuzz_targets
  mkdir -p "$folder/artifacts" "$folder/logs"
}

# Every input that once made the target fail must pass.
replay_regressions() {
  local target=$1
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    "$folder/fuzz/${target}_fuzz" -close_fd_mask=3 fuzz/regressions/"$target"/* || return 1
  fi
}

# run_in_pairs FUNCTION: calls FUNCTION TARGET for every target, two at a time;
# prints each one's final statistics or, when it fails, the end of its log.
# Sets failed to the targets that failed.
run_in_pairs() {
  local run=$1 i j target pids pair
  failed=()
  for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pair=("${targets[@]:i:2}")
    pids=()
    for target in "${pair[@]}"; do
      echo "== $target (log: $folder/logs/$target.log)"
      "$run" "$target" >"$folder/logs/$target.log" 2>&1 &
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
}
