#include "RowShares.h"

#include <cstring>
#include <optional>
#include <utility>

#include "Messages.h"
#include "PipelineMessages.h"
#include "RunReport.h"
#include "SeededPool.h"
#include "Utils.h"

size_t RowShares::first_row_of(size_t rank) const
{
    return static_cast<size_t>(static_cast<unsigned __int128>(_data_size) * rank / static_cast<size_t>(_ex->size()));
}

size_t RowShares::reader_of(size_t index) const
{
    const size_t processes = static_cast<size_t>(_ex->size());
    size_t rank = static_cast<size_t>(static_cast<unsigned __int128>(index) * processes / _data_size);
    while (rank + 1 < processes && first_row_of(rank + 1) <= index) ++rank;
    while (rank > 0 && first_row_of(rank) > index) --rank;
    return rank;
}

// The readers' messages are held back: a failure is printed once, by the
// root, naming the process; the root's warnings (short lines) as kelvane prints them.
RowShares::RowShares(MpiExchange& exchange, const std::string& file, kelvane::RunReport& report) : _ex(&exchange)
{
    bool loaded = false;
    kelvane::RunReport collector(kelvane::RunReport::Mode::quiet);
    _ex->step("reading the points",
              [&]
              { loaded = read(file, collector); });
    if (!loaded) _ex->fail(MpiExchange::Failure::first_of(collector).reason);
    for (const std::string& warning : collector.warnings()) messages::warning(report, warning);
    _data_size = _ex->broadcast_value(_data_size);
    _dims = _ex->broadcast_value(_dims);
    if (utils::file_kind(file) == utils::FileKind::csv) scatter_root_rows();
}

// A CSV file is read whole by the root (its rows' places are known only once
// it is parsed) and dealt out; a binary file is read by offsets.
bool RowShares::read(const std::string& file, kelvane::RunReport& report)
{
    if (utils::file_kind(file) == utils::FileKind::binary)
    {
        const std::optional<utils::Points> header = utils::load_binary_rows(file, 0, 0, _data_size, report);
        if (!header) return false;
        _dims = header->dimensions;
        const size_t rank = static_cast<size_t>(_ex->rank());
        std::optional<utils::Points> rows =
            utils::load_binary_rows(file, first_row_of(rank), first_row_of(rank + 1) - first_row_of(rank), _data_size,
                                    report);
        if (!rows) return false;
        _rows = std::move(rows->values);
        return true;
    }
    if (utils::file_kind(file) != utils::FileKind::csv)
    {
        pipeline_messages::unknown_file_kind(report, file);
        return false;
    }
    if (!_ex->is_root()) return true;  // the root deals the rows out below
    std::optional<utils::Points> points = utils::load_csv(file, report);
    if (!points) return false;
    _data_size = points->size;
    _dims = points->dimensions;
    _rows = std::move(points->values);
    return true;
}

// The root holds every row of a CSV file: each process receives its share.
void RowShares::scatter_root_rows()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex->size()));
    if (_ex->is_root())
    {
        for (size_t rank = 0; rank < outgoing.size(); ++rank)
        {
            const double* from = _rows.data() + first_row_of(rank) * _dims;
            const size_t bytes = (first_row_of(rank + 1) - first_row_of(rank)) * _dims * sizeof(double);
            outgoing[rank].assign(reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(from) + bytes);
        }
        std::vector<double>().swap(_rows);
    }
    std::vector<std::vector<char>> incoming = _ex->exchange(outgoing);
    const std::vector<char>& mine = incoming[0];
    _rows.resize(mine.size() / sizeof(double));
    std::memcpy(_rows.data(), mine.data(), mine.size());
}

std::vector<uint32_t> RowShares::pool_positions(uint64_t seed, int threads) const
{
    const std::vector<int> pool = seeded_pool(_data_size, seed, threads);
    const size_t rank = static_cast<size_t>(_ex->rank());
    const size_t first = first_row_of(rank);
    const size_t count = first_row_of(rank + 1) - first;
    std::vector<uint32_t> positions(count, 0);
    for (size_t k = 0; k < pool.size(); ++k)
    {
        const size_t i = static_cast<size_t>(pool[k]);
        if (i >= first && i < first + count) positions[i - first] = static_cast<uint32_t>(k);
    }
    return positions;
}
