#ifndef KELVANE_THREAD_COUNT_H
#define KELVANE_THREAD_COUNT_H

// The one rule for a configured number of threads: below 1 means every
// processor the process may use (omp_get_num_procs).

#include <omp.h>

// More threads than any machine has processors (Linux takes at most 8192):
// a larger configured count is a mistake, refused rather than attempted.
constexpr int max_threads = 65536;

inline int thread_count(int configured)
{
    return configured < 1 ? omp_get_num_procs() : configured;
}

#endif
