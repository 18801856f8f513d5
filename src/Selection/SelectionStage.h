#ifndef KELVANE_SELECTION_STAGE_H
#define KELVANE_SELECTION_STAGE_H

// Selecting the cover: a point of the seeded pool becomes a centre exactly
// when no centre chosen before it lies within the radius. Every strategy of
// the plan selects the same centres in the same order, bit for bit:
//   literal        each candidate against every earlier centre, serially,
//                  then in parallel batches
//   point_grid     through a grid of the points (GridSelection)
//   tree_search    one data tree search per new centre, which also lists its
//                  interior
//   centre_blocks  against blocks of 16 centres (BlockSelection), which also
//                  finds what counting and linking need without the tree
//   every_point    radius2 0: every entry in pool order, interiors empty

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "NearbyCentres.h"
#include "Outcome.h"
#include "PipelinePlan.h"
#include "PointGrid.h"
#include "SphereCover.h"
#include "StageInput.h"

// The cover and what its selection hands on to the counting and linking.
struct SelectedCover
{
    kelvane::SphereCover cover;       // centres in selection order; in count order once counted
    std::vector<double> centre_rows;  // centre copies in selection order, only without the data tree
    // Without the data tree, from selection to the graph: the centre that held
    // each point at selection (its own for a centre), and the nearby centres.
    std::vector<uint32_t> covering_centre;
    std::unique_ptr<NearbyCentres> nearby_centres;
    std::unique_ptr<PointGrid> point_grid;  // from a grid selection to counting through it

    void add_centre(const StageInput& input, size_t data_index)
    {
        if (!input.cfg.use_data_tree)
            centre_rows.insert(centre_rows.end(), input.points.row(data_index),
                               input.points.row(data_index) + input.points.dims);
        cover.add_centre(data_index);
    }
    void clear() { *this = SelectedCover(); }
};

// Selects into an empty `selected` by the plan's strategy; the failure when
// the cover would not fit in memory. Progress and warnings go to `report`.
kelvane::Outcome<void> select_cover(const PipelinePlan& plan, const StageInput& input, const int* active_pool,
                                    SelectedCover& selected, kelvane::RunReport& report);

// The literal strategy's two parts: the serial rule over the first `count`
// pool entries, and the parallel batches from `start_index` to the end.
void select_serially(const StageInput& input, const int* active_pool, size_t count, SelectedCover& selected);
void select_in_parallel_batches(const StageInput& input, const int* active_pool, size_t start_index,
                                SelectedCover& selected);

#endif
