#ifndef KELVANE_DEGENERATE_COVER_H
#define KELVANE_DEGENERATE_COVER_H

// Watches a cover while it is selected and says, once and as it happens,
// when nearly every point becomes a sphere centre: such a radius is below
// the distance between neighbouring points, the clustering it leads to is
// about one point per cluster, and the selection and the linking after it
// take time without end on large data. The run goes on (a warning line, not
// a refusal): the memory guard stops a cover that will not fit, and any
// other can finish.

#include <cstddef>
#include <string>

#include "ClusteringTimer.h"
#include "RunReport.h"

class DegenerateCover
{
public:
    // Judged once this many pool entries are settled, not before: fewer say
    // little, and a small run ends soon whatever its cover.
    static constexpr size_t entries_judged = 10000;
    // The share of settled entries that became centres from which the cover is degenerate.
    static constexpr double degenerate_share = 0.9;

    // cost_exponent: how the selection's time grows with the entries settled
    // (1 when each new centre costs about the same, 2 when each entry is
    // compared with every centre before it). The warning goes to `report`.
    DegenerateCover(size_t pool_size, double radius, double cost_exponent, kelvane::RunReport& report);

    // After `entries` pool entries are settled, `centres` of them centres:
    // the first time they reach entries_judged, warns when the cover is degenerate.
    void settled(size_t entries, size_t centres);

    // The warning's text, for the figures given.
    static std::string warning(double radius, size_t entries, size_t centres, size_t pool_size,
                               double projected_seconds);

private:
    size_t _pool_size;
    double _radius;
    double _cost_exponent;
    kelvane::RunReport& _report;
    bool _judged = false;
    ClusteringTimer _timer;  // from the start of the selection
};

#endif
