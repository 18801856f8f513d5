#include "CentreBlocks.h"

namespace
{
const size_t exit_test_dimensions = 8;  // dimensions summed between two exit tests
}  // namespace

CentreBlocks::CentreBlocks(size_t dims) : _dims(dims), _head_dims(std::min(dims, exit_test_dimensions))
{
}

// The lanes of the last block past the centres held repeat its first centre,
// so the odd lane of a pair never delays an exit.
void CentreBlocks::append(const double* centre)
{
    const size_t b = _count / lanes;
    if (_count % lanes == 0)
    {
        if (b == _tails.size())
        {
            _heads.resize((b + 1) * _head_dims * pairs);
            _tails.emplace_back((_dims - _head_dims) * pairs);
        }
        for (size_t lane = 0; lane < lanes; ++lane) set_lane(b, lane, centre);
    }
    set_lane(b, _count % lanes, centre);
    ++_count;
}

void CentreBlocks::set_lane(size_t b, size_t lane, const double* centre)
{
    LanePair* head = _heads.data() + b * _head_dims * pairs;
    for (size_t d = 0; d < _head_dims; ++d) head[d * pairs + lane / 2][lane % 2] = centre[d];
    std::vector<LanePair>& tail = _tails[b];
    for (size_t d = _head_dims; d < _dims; ++d) tail[(d - _head_dims) * pairs + lane / 2][lane % 2] = centre[d];
}

// Adds dimensions [d, stop) to the sums of the pairs listed in `active`;
// rows holds the rows from dimension d on. A fixed number of pairs keeps their
// sums in registers.
template <size_t num_active>
void CentreBlocks::add_dimensions(const double* p, const LanePair* rows, size_t d, size_t stop, const size_t* active,
                                  LanePair* partial) const
{
    LanePair sums[num_active];
    for (size_t a = 0; a < num_active; ++a) sums[a] = partial[active[a]];
    for (const LanePair* row = rows; d < stop; ++d, row += pairs)
    {
        const LanePair x = {p[d], p[d]};
        for (size_t a = 0; a < num_active; ++a)
        {
            const LanePair difference = x - row[active[a]];
            sums[a] = sums[a] + difference * difference;
        }
    }
    for (size_t a = 0; a < num_active; ++a) partial[active[a]] = sums[a];
}

// Every few dimensions only the pairs with a lane still below limit go on,
// which for a point near few of the centres is most of the work saved.
void CentreBlocks::distances_to_block(const double* p, size_t b, double limit, double* sums) const
{
    LanePair partial[pairs];
    size_t active[pairs];
    for (size_t k = 0; k < pairs; ++k)
    {
        partial[k] = LanePair{0, 0};
        active[k] = k;
    }
    size_t num_active = (lanes_held(b) + 1) / 2;  // a pair past the centres held is not summed
    for (size_t d = 0; d < _dims && num_active > 0; d += exit_test_dimensions)
    {
        const size_t stop = std::min(_dims, d + exit_test_dimensions);
        const LanePair* rows =
            d == 0 ? _heads.data() + b * _head_dims * pairs : _tails[b].data() + (d - _head_dims) * pairs;
        switch (num_active)
        {
            case 1:
                add_dimensions<1>(p, rows, d, stop, active, partial);
                break;
            case 2:
                add_dimensions<2>(p, rows, d, stop, active, partial);
                break;
            case 3:
                add_dimensions<3>(p, rows, d, stop, active, partial);
                break;
            case 4:
                add_dimensions<4>(p, rows, d, stop, active, partial);
                break;
            case 5:
                add_dimensions<5>(p, rows, d, stop, active, partial);
                break;
            case 6:
                add_dimensions<6>(p, rows, d, stop, active, partial);
                break;
            case 7:
                add_dimensions<7>(p, rows, d, stop, active, partial);
                break;
            default:
                add_dimensions<pairs>(p, rows, d, stop, active, partial);
                break;
        }
        size_t still_active = 0;
        for (size_t a = 0; a < num_active; ++a)
            if (!(partial[active[a]][0] >= limit && partial[active[a]][1] >= limit)) active[still_active++] = active[a];
        num_active = still_active;
    }
    for (size_t k = 0; k < pairs; ++k)
    {
        sums[2 * k] = partial[k][0];
        sums[2 * k + 1] = partial[k][1];
    }
}
