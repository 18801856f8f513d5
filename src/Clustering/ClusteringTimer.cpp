/*
 * Times in elapsed seconds on the OpenMP clock; reset_timer only re-runs start, which always
 * returns 0.
 */
#include "ClusteringTimer.h"

#include <omp.h>

ClusteringTimer::ClusteringTimer()
{
    start();
}

int ClusteringTimer::start()
{
    start_time = omp_get_wtime();
    return 0;
}

int ClusteringTimer::reset_timer()
{
    return start();
}

double ClusteringTimer::report_timing()
{
    return omp_get_wtime() - start_time;
}
