#ifndef KELVANE_THREAD_COUNT_H
#define KELVANE_THREAD_COUNT_H

// The one rule for a configured number of threads: below 1 means every
// processor the process may use (omp_get_num_procs).

#include <omp.h>

#include <string>

// More threads than any machine has processors (Linux takes at most 8192):
// a larger configured count is a mistake, refused rather than attempted.
constexpr int max_threads = 65536;

// The one line that refuses a larger count (the configuration's and the tuner's).
inline std::string too_many_threads(int configured)
{
    return "Invalid NUM_THREADS " + std::to_string(configured) + ": more than the " + std::to_string(max_threads) +
           " threads a run may use";
}

inline int thread_count(int configured)
{
    return configured < 1 ? omp_get_num_procs() : configured;
}

#endif
