#!/usr/bin/env bash
# Builds the test suite twice more and runs it under the sanitizers:
#   - AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite, the
#     end-to-end tests included (they run the instrumented kelvane binary);
#   - ThreadSanitizer: the thread-pool and parallel-cover tests.
# Any sanitizer report fails the run: reports go to log files, which must stay
# absent, and a reporting process exits with a status no test expects.
# Usage: scripts/ci_sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)

# Only the test target (with the programs it runs) and the man pages the
# embed test's install needs; -O1 keeps the instrumented suite reasonably
# fast while leaving stack traces readable.
# Without MPI: its agreement test needs mpirun's own processes, which these
# builds skip, and the install the embed test runs would expect kelvane-mpi.
configure_and_build() {
  local folder=$1 flags=$2
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Debug -DKELVANE_BUILD_BENCH=OFF -DKELVANE_MPI=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags"
  cmake --build "$folder" -j2 --target kelvane_tests kelvane_man_pages
}

# Fails when the sanitizer wrote any report into the log folder.
check_logs() {
  local logs=$1 name=$2
  if compgen -G "$logs/*" >/dev/null; then
    echo "$name reported problems:"
    cat "$logs"/*
    return 1
  fi
  echo "$name: no reports"
}

run_asan() {
  local folder=build-asan logs
  configure_and_build "$folder" "-fsanitize=address,undefined -fno-sanitize-recover=all"
  logs=$(mktemp -d)
  ASAN_OPTIONS="log_path=$logs/asan:exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="log_path=$logs/ubsan:exitcode=86:print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$folder" --output-on-failure -j2
  check_logs "$logs" "AddressSanitizer/UndefinedBehaviorSanitizer"
  rm -rf "$logs"
}

run_tsan() {
  local folder=build-tsan logs
  configure_and_build "$folder" "-fsanitize=thread"
  logs=$(mktemp -d)
  # The system's OpenMP runtime is not instrumented, so its own
  # synchronisation would be reported as races: OpenMP loops run on one
  # thread here, while the thread pool and the grid cover's slabs keep all
  # their threads.
  OMP_THREAD_LIMIT=1 \
  TSAN_OPTIONS="log_path=$logs/tsan:exitcode=86:halt_on_error=1:second_deadlock_stack=1" \
    "$folder/tests/kelvane_tests" \
    --gtest_filter='ThreadPool*:*Parallel*:*ThreadCount*:GridSelection*'
  check_logs "$logs" "ThreadSanitizer"
  rm -rf "$logs"
}

for stage in "${stages[@]}"; do
  case $stage in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "unknown stage: $stage (expected asan or tsan)"; exit 2 ;;
  esac
done
