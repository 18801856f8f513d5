#ifndef KELVANE_CLUSTERING_TIMER_H
#define KELVANE_CLUSTERING_TIMER_H

// Wall-clock stopwatch behind every timing line. It runs from construction;
// report_timing() reads the seconds since the last start or reset without
// stopping it. Readings are elapsed real time on the OpenMP clock, so a
// parallel phase counts once, not once per thread.
class ClusteringTimer
{
public:
    ClusteringTimer();
    ~ClusteringTimer() = default;  // owns nothing; stays trivially copyable

    int start();
    int reset_timer();
    double report_timing();

private:
    double start_time;  // clock value, in seconds, at the last start or reset
};

#endif
