#include "CentreBlocks.h"

namespace
{
const size_t exit_test_dimensions = 8;  // dimensions summed between two exit tests
}  // namespace

// The lanes of the last block past the centres held repeat its first centre,
// so they never delay an exit.
void CentreBlocks::append(const double* centre)
{
    const size_t b = _count / lanes;
    if (_count % lanes == 0)
    {
        if (b == _blocks.size()) _blocks.emplace_back(_dims * pairs);
        for (size_t lane = 0; lane < lanes; ++lane) set_lane(_blocks[b], lane, centre);
    }
    set_lane(_blocks[b], _count % lanes, centre);
    ++_count;
}

void CentreBlocks::set_lane(Block& block, size_t lane, const double* centre) const
{
    for (size_t d = 0; d < _dims; ++d) block[d * pairs + lane / 2][lane % 2] = centre[d];
}

// Goes on summing the pairs listed in `active` from dimension d, until every
// lane of them has reached limit or the dimensions end. A fixed number of
// pairs keeps their sums in registers.
template <size_t num_active>
void CentreBlocks::continue_pairs(const double* p, const Block& block, size_t d, double limit, const size_t* active,
                                  LanePair* partial) const
{
    LanePair sums[num_active];
    for (size_t a = 0; a < num_active; ++a) sums[a] = partial[active[a]];
    while (d < _dims)
    {
        for (const size_t stop = std::min(_dims, d + exit_test_dimensions); d < stop; ++d)
        {
            const LanePair x = {p[d], p[d]};
            const LanePair* row = block.data() + d * pairs;
            for (size_t a = 0; a < num_active; ++a)
            {
                const LanePair difference = x - row[active[a]];
                sums[a] = sums[a] + difference * difference;
            }
        }
        bool all_reached = true;
        for (const LanePair& pair : sums) all_reached = all_reached && pair[0] >= limit && pair[1] >= limit;
        if (all_reached) break;
    }
    for (size_t a = 0; a < num_active; ++a) partial[active[a]] = sums[a];
}

// After the first dimensions only the pairs with a lane still below limit go
// on, which for a point near few of the centres is most of the work saved.
void CentreBlocks::distances_to_block(const double* p, size_t b, double limit, double* sums) const
{
    const Block& block = _blocks[b];
    LanePair partial[pairs];
    for (LanePair& pair : partial) pair = LanePair{0, 0};
    size_t d = 0;
    for (const LanePair* row = block.data(); d < std::min(_dims, exit_test_dimensions); ++d, row += pairs)
    {
        const LanePair x = {p[d], p[d]};
        for (size_t k = 0; k < pairs; ++k)
        {
            const LanePair difference = x - row[k];
            partial[k] = partial[k] + difference * difference;
        }
    }
    size_t active[pairs];
    size_t num_active = 0;
    for (size_t k = 0; k < pairs; ++k)
        if (!(partial[k][0] >= limit && partial[k][1] >= limit)) active[num_active++] = k;
    if (num_active == 1)
        continue_pairs<1>(p, block, d, limit, active, partial);
    else if (num_active == 2)
        continue_pairs<2>(p, block, d, limit, active, partial);
    else if (num_active == 3)
        continue_pairs<3>(p, block, d, limit, active, partial);
    else if (num_active > 3)
    {
        size_t every_pair[pairs];
        for (size_t k = 0; k < pairs; ++k) every_pair[k] = k;
        continue_pairs<pairs>(p, block, d, limit, every_pair, partial);
    }
    for (size_t k = 0; k < pairs; ++k)
    {
        sums[2 * k] = partial[k][0];
        sums[2 * k + 1] = partial[k][1];
    }
}
