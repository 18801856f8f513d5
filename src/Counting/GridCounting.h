#ifndef KELVANE_GRID_COUNTING_H
#define KELVANE_GRID_COUNTING_H

// Interior lists found through the point grid that selected the cover, for a
// run that never shows the order of an interior: the same points as the data
// tree's search (each row in the cells next to a centre's cell is tested with
// the one squared distance), listed in the grid's cell order instead of the
// tree's walk order. It skips the tree's descent, so it is the cheaper search
// in three dimensions or fewer.

#include <cstddef>
#include <vector>

#include "PointGrid.h"
#include "RunReport.h"
#include "SphereCover.h"

class GridCounting
{
public:
    // Fills every interior of `cover` (whose centres are rows of `data`),
    // searching the spheres in the order given, on num_threads threads. The
    // grid must reach at least sqrt(radius2). Progress goes to `report`.
    static void count(const PointGrid& grid, const double* data, size_t dims, double radius2,
                      const std::vector<size_t>& order, int num_threads, kelvane::SphereCover& cover,
                      kelvane::RunReport& report);
};

#endif
