#ifndef KELVANE_CENTRE_BLOCKS_H
#define KELVANE_CENTRE_BLOCKS_H

// Sphere centres held sixteen at a time for the engine's brute-force passes
// (above a hundred dimensions, where it keeps no data tree): selecting the
// cover, counting interior points and linking the spheres compare one point
// with a block of centres at a time.
//
// A block holds its centres dimension by dimension in pairs of lanes: lane l
// of row d is coordinate d of centre l. Each lane forms exactly the ordered
// sum of squared_distance (SquaredDistance.h): sum = sum + difference *
// difference over the dimensions in increasing order, from 0, in double. The
// lanes are independent IEEE operations (no contraction), so a lane's sum is
// bit for bit the scalar one; only the early exit differs, and a lane that
// exits has reached the limit, so every comparison with it comes out the same.

#include <algorithm>
#include <cstddef>
#include <vector>

class CentreBlocks
{
public:
    static constexpr size_t lanes = 16;

    explicit CentreBlocks(size_t dims);

    // Centres are kept in the order appended: centre k is lane k % lanes of block k / lanes.
    void append(const double* centre);
    // Forgets the centres but keeps the storage for the next ones.
    void clear() { _count = 0; }
    size_t num_blocks() const { return (_count + lanes - 1) / lanes; }
    size_t lanes_held(size_t b) const { return std::min(lanes, _count - b * lanes); }

    // Squared distances from p to the centres of block b, one per lane held
    // (all lanes of sums are written; those past the centres held mean
    // nothing). A sum only grows, so a lane that has reached `limit` need not
    // go on: a lane below limit holds its exact sum, the others at least limit.
    void distances_to_block(const double* p, size_t b, double limit, double* sums) const;

private:
    static constexpr size_t pairs = lanes / 2;
    typedef double LanePair __attribute__((vector_size(2 * sizeof(double))));

    void set_lane(size_t b, size_t lane, const double* centre);
    template <size_t num_active>
    void add_dimensions(const double* p, const LanePair* rows, size_t d, size_t stop, const size_t* active,
                        LanePair* partial) const;

    size_t _dims;
    size_t _head_dims;  // the dimensions every distance sums before its first exit test
    size_t _count = 0;
    // The first _head_dims rows of every block side by side, so that a point
    // compared with many blocks reads one contiguous array; the other rows of
    // each block in its own tail. Only the first num_blocks() are in use.
    std::vector<LanePair> _heads;
    std::vector<std::vector<LanePair>> _tails;
};

#endif
