/*
 * Warns once, after entries_judged pool entries are settled, when at least nine in ten of them
 * became centres, projecting the time still to come from a timer started when the watch is built
 * and a power law of the entries.
 */
#include "DegenerateCover.h"

#include <cmath>
#include <cstdio>

#include "Messages.h"

DegenerateCover::DegenerateCover(size_t pool_size, double radius, double cost_exponent, kelvane::RunReport& report)
    : _pool_size(pool_size), _radius(radius), _cost_exponent(cost_exponent), _report(report)
{
}

void DegenerateCover::settled(size_t entries, size_t centres)
{
    // The first call at or past entries_judged decides, warning or not, and later calls return at
    // once; a call with the whole pool settled neither judges nor sets _judged.
    if (_judged || entries < entries_judged || entries >= _pool_size) return;
    _judged = true;
    if (static_cast<double>(centres) < degenerate_share * static_cast<double>(entries)) return;
    // The time so far, scaled to the whole pool by the cost's growth.
    const double whole = std::pow(static_cast<double>(_pool_size) / static_cast<double>(entries), _cost_exponent);
    messages::warning(_report, warning(_radius, entries, centres, _pool_size, _timer.report_timing() * (whole - 1)));
}

std::string DegenerateCover::warning(double radius, size_t entries, size_t centres, size_t pool_size,
                                     double projected_seconds)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "Warning: with RADIUS %g, %.0f %% of the first %zu points became sphere centres: the clustering "
                  "will be about one point per cluster, and selecting the spheres of all %zu points is projected "
                  "to take %.0f seconds more, and linking them as long or longer; try a larger radius (kelvane-tune "
                  "proposes some)",
                  radius, std::floor(100.0 * static_cast<double>(centres) / static_cast<double>(entries)), entries,
                  pool_size, projected_seconds);
    return text;
}
