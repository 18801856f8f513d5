#ifndef KELVANE_NEARBY_CENTRES_H
#define KELVANE_NEARBY_CENTRES_H

// For every centre of a cover selected without the data tree (above a hundred
// dimensions), the centres less than about two radii from it, with their
// squared distances, as selection found them (BlockSelection.h). With them a point
// is compared only with the centre that covered it at selection and that
// centre's nearby ones, not with every centre; and the sphere graph takes its
// edges from them without a second pass over all pairs of centres.
//
// Why that finds every sphere holding a point. Selection leaves each point p
// inside a centre a (the first that held it, or p itself when it became a
// centre). If p is inside a centre c too, then |a - c| <= |a - p| + |p - c| < 2r.
// Rounding: with S the computed ordered sum (SquaredDistance.h) and D the
// exact distance over n dimensions, S = D^2 (1 + t) + e where |t| <= g, about
// (n + 2) 2^-53 (rounded differences, squares and sums of terms >= 0), and
// |e| <= n 2^-1074 (squares that underflow). "Inside" is S < R (R = radius2),
// so D(p, a)^2 and D(p, c)^2 are below (R + |e|) / (1 - g), and S(a, c) below
// 4 R (1 + g) / (1 - g) + 6 |e|. The reach, 4 R (1 + 1e-9 + 8 (n + 2) 2^-53)
// + (n + 1) DBL_MIN computed in double, lies above that bound by more than its
// own roundings, so every such c is listed: the exact test of S(p, c) < R then
// decides, on the same sum as before. It is used only while 8 R is finite, so
// none of these sums overflows; beyond that the engine compares every point
// with every centre.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CentreBlocks.h"
#include "RunReport.h"
#include "SphereCover.h"

class NearbyCentres
{
public:
    struct Neighbour
    {
        uint32_t centre;
        double sum;  // squared distance, below the reach
    };

    // Whether the argument above holds for this radius2.
    static bool applies(double radius2);
    // Two centres are listed as nearby when their squared distance is below this.
    static double reach2(double radius2, size_t dims);

    NearbyCentres(size_t dims, double radius2) : _dims(dims), _radius2(radius2) {}

    // The next centre in selection order, with its nearby centres among the
    // earlier ones, ascending.
    void add_centre(std::vector<Neighbour> earlier);
    // Centre k's nearby centres, earlier and later, ascending.
    const std::vector<Neighbour>& nearby_of(size_t k) const { return _nearby[k]; }

    // Fills the interior (ascending) of every sphere of the cover, held in
    // selection order, with the points whose squared distance to its centre is
    // below radius2. covering[p]: the centre that held point p at selection
    // (p's own when p became one); centres: their rows in selection order.
    void count_interior_points(const double* points, size_t num_points, const uint32_t* covering, const double* centres,
                               kelvane::SphereCover& cover, int num_threads, kelvane::RunReport& report) const;

    // For every sphere of the cover (any order of the selected spheres), the
    // later positions whose centres are closer than overlap_limit (squared,
    // at most the reach), ascending.
    std::vector<std::vector<size_t>> later_overlaps(const kelvane::SphereCover& cover, double overlap_limit) const;

private:
    static constexpr size_t rows_ahead = 2;  // points whose rows counting fetches ahead

    void gather_candidates(size_t group, const double* centres, std::vector<uint32_t>& candidates,
                           CentreBlocks& blocks) const;
    void prefetch_row(const double* row) const;
    std::vector<uint32_t> points_by_covering_centre(size_t num_points, const uint32_t* covering) const;

    size_t _dims;
    double _radius2;
    std::vector<std::vector<Neighbour>> _nearby;  // of every centre, ascending
};

#endif
