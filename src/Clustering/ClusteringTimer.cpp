#include "ClusteringTimer.h"

#include <sstream>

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

std::string ClusteringTimer::seconds_text(double seconds)
{
    std::ostringstream text;
    text << seconds;
    return text.str();
}
