/*
 * Runs a clustering by building a Cover, then labelling it.
 */
#include "Kelvane.h"

namespace kelvane
{

Result cluster(const double* points, size_t n, size_t d, const Params& params, RunReport* report)
{
    Cover cover(points, n, d, params, report);
    return cover.label(params);
}

}  // namespace kelvane
