#ifndef KELVANE_LINKING_STAGE_H
#define KELVANE_LINKING_STAGE_H

// Linking the spheres: one graph node per sphere in count order, an edge
// wherever two centres are closer than twice the radius (squared distance
// below 4 * radius2), the spheres overlapping. Strategies by the plan:
//   all_pairs      every pair compared
//   centre_grid    a grid of the centres in cells 2r wide, swept in cell order
//                  (when its cells are too many to number, the point grid's)
//   centre_tree    a kd-tree of the centres, the same way
//   centre_blocks  the nearby centres counting kept, else every pair in blocks
// Every strategy lists, per sphere i, the spheres j > i that overlap it,
// ascending, and the graph is built from those lists alone.

#include <cstddef>
#include <memory>
#include <vector>

#include "NearbyCentres.h"
#include "Outcome.h"
#include "PipelinePlan.h"
#include "SphereCover.h"
#include "SphereGraph.h"
#include "StageInput.h"

// The pairs the search strategies will link, projected from a sample before
// any is listed, fit in memory; otherwise the failure.
kelvane::Outcome<void> links_fit(const PipelinePlan& plan, const StageInput& input, const kelvane::SphereCover& cover);

// The graph of the cover (in count order); `nearby_centres` are those the
// centre-block counting kept, or null.
SphereGraph link_spheres(const PipelinePlan& plan, const StageInput& input, const kelvane::SphereCover& cover,
                         std::unique_ptr<NearbyCentres> nearby_centres);

// Links the lists both ways in their order, so that every neighbour list is
// ascending, which the propagation's visiting order depends on.
SphereGraph graph_from_later_neighbours(std::vector<std::vector<size_t>> later_neighbours);

// The smallest reach from `reach` up whose square is at least `limit`: a
// search that far finds every centre whose squared distance is below it.
double widened_reach(double reach, double limit);

#endif
