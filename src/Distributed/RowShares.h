#ifndef KELVANE_ROW_SHARES_H
#define KELVANE_ROW_SHARES_H

// The rows of a distributed run's point file in contiguous shares, one per
// process in rank order: which process reads which row, and the reading. A
// CSV file is read whole by the root (its rows' places are known only once it
// is parsed) and dealt out; a binary file is read by offsets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MpiExchange.h"
#include "RunReport.h"

class RowShares
{
public:
    // Reads this process's share of `file`, its warnings said to `report`; a
    // process that cannot stops every process (MpiExchange::Stopped).
    RowShares(MpiExchange& exchange, const std::string& file, kelvane::RunReport& report);

    size_t data_size() const { return _data_size; }
    size_t dims() const { return _dims; }
    // The first row of process `rank`'s share; rank = the process count gives the end.
    size_t first_row_of(size_t rank) const;
    // The process that read row `index`.
    size_t reader_of(size_t index) const;
    // The positions of this process's rows in the seeded pool.
    std::vector<uint32_t> pool_positions(uint64_t seed, int threads) const;
    // This process's rows, handed over.
    std::vector<double> take_rows() { return std::move(_rows); }

private:
    bool read(const std::string& file, kelvane::RunReport& report);
    void scatter_root_rows();

    MpiExchange* _ex;
    size_t _data_size = 0;
    size_t _dims = 0;
    std::vector<double> _rows;
};

#endif
