#ifndef KELVANE_GRID_SELECTION_H
#define KELVANE_GRID_SELECTION_H

// The cover's centres selected through a PointGrid of the points: a pool
// entry becomes a centre when no earlier centre holds it (squared distance
// below radius2), and each new centre takes the points it holds out of the
// grid. With several threads the grid's columns are dealt into slabs of about
// equal point counts, one per thread, and each thread runs that same rule over
// its own slab's entries in pool order. Only the columns next to another slab
// can hold points within reach of both: there nothing is taken out (rows are
// only marked covered), and an entry there that no centre holds yet waits
// until the other slab has settled its points within reach that come earlier
// in the pool. A decision therefore sees exactly the centres that came before
// it in the pool, and the centres, merged in pool order, are the serial
// rule's for any number of threads. In a random pool order the earlier
// neighbours are almost always settled already: threads rarely wait.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PointGrid.h"
#include "RunReport.h"

class GridSelection
{
public:
    // Progress goes to `report`.
    GridSelection(PointGrid& grid, const double* rows, size_t dims, double radius2, kelvane::RunReport& report)
        : _grid(grid), _rows(rows), _dims(dims), _radius2(radius2), _report(report)
    {
    }

    // Data indices of the centres, in pool order; pool holds pool_size point
    // indices. num_slabs threads run at once (fewer where the grid has too
    // few columns); they wait for each other, so more than there are
    // processors only spin.
    std::vector<size_t> select(const int* pool, size_t pool_size, size_t num_slabs);

private:
    friend struct GridSelectionProbe;  // lets the tests read which columns the slabs share
    struct Slabs;
    std::vector<size_t> select_serially(const int* pool, size_t pool_size);
    std::vector<size_t> select_in_slabs(const int* pool, size_t pool_size, const Slabs& slabs);
    Slabs deal_columns(size_t num_threads) const;
    std::vector<char> shared_columns(size_t num_slabs) const;
    void rank_positions(const int* pool, size_t pool_size, size_t num_threads, std::vector<uint32_t>& position_at,
                        std::vector<uint32_t>& rank) const;

    PointGrid& _grid;
    const double* _rows;
    size_t _dims;
    double _radius2;
    kelvane::RunReport& _report;
};

#endif
