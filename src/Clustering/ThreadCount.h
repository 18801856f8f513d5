#ifndef KELVANE_THREAD_COUNT_H
#define KELVANE_THREAD_COUNT_H

// The one rule for a configured number of threads: below 1 means every
// processor the process may use (omp_get_num_procs).

#include <omp.h>

inline int thread_count(int configured)
{
    return configured < 1 ? omp_get_num_procs() : configured;
}

#endif
