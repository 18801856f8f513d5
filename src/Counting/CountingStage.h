#ifndef KELVANE_COUNTING_STAGE_H
#define KELVANE_COUNTING_STAGE_H

// Counting the interior points: every sphere's interior, the points that lie
// strictly within the radius of its centre, filled at once into the cover in
// the order its sink keeps (InteriorLists.h). Strategies by the plan:
//   literal_tree / tree_in_z_order  one data tree search per sphere, in
//                                   selection order or Z-order of the centres
//   literal_brute_force             every point against every centre
//   centre_blocks                   each point against the centres near the
//                                   one that covered it (NearbyCentres.h)
//   done_by_selection               the tree search listed them already
//   point_grid                      through the grid that selected the cover,
//                                   in cell order (nothing shows the order)

#include "PipelinePlan.h"
#include "SelectionStage.h"
#include "StageInput.h"

// Fills the interiors of `selected.cover`; the centre-block strategy uses up
// `selected.covering_centre` and keeps the nearby centres for the linking.
// Progress goes to `report`.
void count_interiors(const PipelinePlan& plan, const StageInput& input, SelectedCover& selected,
                     kelvane::RunReport& report);

#endif
