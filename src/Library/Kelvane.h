#ifndef KELVANE_KELVANE_H
#define KELVANE_KELVANE_H

// The library's entry point for programs that hold their points in memory.
// cluster() runs the same pipeline as the `kelvane` command and returns the
// labels that the command writes for the same points, parameters, seed and
// post-processing, without printing (unless a report is given) and without
// files. Each failure a call reports is thrown as the one exception type of
// its kind (Params.h). This header brings Cover and the types both use.

#include <cstddef>

#include "Cover.h"
#include "LabelCounts.h"
#include "Params.h"
#include "RunReport.h"
#include "SphereModel.h"

namespace kelvane
{

// Clusters n points of d values each (row-major). The engine's phases,
// warnings, failures and lines also go to `report` when one is given (which
// prints them or not as its mode says). Throws InvalidArgument (see
// validate), OutOfMemory when the run does not fit in the memory the
// process may use (std::bad_alloc when an allocation fails anyway), and
// RunFailure when the engine reports a failure.
Result cluster(const double* points, size_t n, size_t d, const Params& params, RunReport* report = nullptr);

}  // namespace kelvane

#endif
