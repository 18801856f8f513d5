#include "LabellingAgreement.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace kelvane
{

namespace
{

// Sum of squared group sizes: ordered pairs of points sharing a group, each
// point counted with itself. Integer sums, so their order does not matter.
double sum_of_squares(const std::vector<uint64_t>& counts)
{
    uint64_t sum = 0;
    for (const uint64_t count : counts) sum += count * count;
    return static_cast<double>(sum);
}

void require_same_length(const std::vector<int>& first, const std::vector<int>& second)
{
    if (first.size() != second.size())
        throw std::invalid_argument("labellings of different lengths: " + std::to_string(first.size()) + " and " +
                                    std::to_string(second.size()));
}

struct ValueRange
{
    int64_t low = 0;
    size_t span = 0;
};

ValueRange range_of(const std::vector<int>& labels)
{
    if (labels.empty()) return {};
    int low = labels.front();
    int high = labels.front();
    for (const int label : labels)  // two plain reductions, which vectorise
    {
        low = std::min(low, label);
        high = std::max(high, label);
    }
    return {low, static_cast<size_t>(static_cast<int64_t>(high) - low) + 1};
}

// One labelling's values as dense ids 0 .. values.size() - 1, in order of
// first appearance: a lookup table over the value range when that range is
// not much larger than the labelling (cluster ids are), a hash map otherwise.
struct DenseLabels
{
    std::vector<uint32_t> ids;  // per point
    std::vector<int> values;    // per id
};

DenseLabels densify(const std::vector<int>& labels)
{
    DenseLabels dense;
    dense.ids.resize(labels.size());
    if (labels.empty()) return dense;
    const ValueRange range = range_of(labels);
    const int64_t low = range.low;
    const uint64_t span = range.span;
    auto id_of = [&dense](int value, uint32_t& slot)
    {
        if (slot == UINT32_MAX)
        {
            slot = static_cast<uint32_t>(dense.values.size());
            dense.values.push_back(value);
        }
        return slot;
    };
    if (span <= 4 * static_cast<uint64_t>(labels.size()) + 64)
    {
        std::vector<uint32_t> slots(span, UINT32_MAX);
        for (size_t p = 0; p < labels.size(); ++p)
            dense.ids[p] = id_of(labels[p], slots[static_cast<size_t>(labels[p] - low)]);
    }
    else
    {
        std::unordered_map<int, uint32_t> slots;
        for (size_t p = 0; p < labels.size(); ++p)
            dense.ids[p] = id_of(labels[p], slots.emplace(labels[p], UINT32_MAX).first->second);
    }
    return dense;
}

// How many points each pair of groups, and each group of either side, holds.
// With groups_only, negative labels (noise) belong to no group.
struct Contingency
{
    struct Cell
    {
        uint32_t first;
        uint32_t second;
        uint64_t count;
    };
    std::vector<int> first_values;  // per dense id
    std::vector<int> second_values;
    std::vector<uint64_t> first;    // points per dense id (0 for an id outside the groups)
    std::vector<uint64_t> second;
    std::vector<Cell> pairs;        // the cells that hold points
};

// The cells that hold points, from each point's pair of ids: the pairs
// grouped by first id (a counting sort), then each group's second ids tallied
// in a scratch row that only the ids met are reset in. Linear in the points
// and the ids, however many cells the full table would have.
std::vector<Contingency::Cell> count_cells(const std::vector<std::pair<uint32_t, uint32_t>>& id_pairs,
                                           size_t num_first, size_t num_second)
{
    std::vector<size_t> start(num_first + 1, 0);
    for (const auto& ids : id_pairs) ++start[ids.first + 1];
    for (size_t a = 0; a < num_first; ++a) start[a + 1] += start[a];
    std::vector<uint32_t> seconds(id_pairs.size());
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const auto& ids : id_pairs) seconds[next[ids.first]++] = ids.second;

    std::vector<Contingency::Cell> cells;
    std::vector<uint64_t> tally(num_second, 0);
    std::vector<uint32_t> met;
    for (size_t a = 0; a < num_first; ++a)
    {
        for (size_t k = start[a]; k < start[a + 1]; ++k)
            if (tally[seconds[k]]++ == 0) met.push_back(seconds[k]);
        for (const uint32_t b : met)
        {
            cells.push_back(Contingency::Cell{static_cast<uint32_t>(a), b, tally[b]});
            tally[b] = 0;
        }
        met.clear();
    }
    return cells;
}

// When both labellings take few values (cluster ids mostly do), the full
// table over their value ranges is counted directly; an id is then a value's
// offset in its range, and ids of absent values hold no points. The table
// stays well below the labellings' own size, so reading it back costs little.
bool fits_full_table(const ValueRange& a, const ValueRange& b, size_t n)
{
    const uint64_t limit = static_cast<uint64_t>(n) / 4 + 1024;
    return a.span <= limit && b.span <= limit && static_cast<uint64_t>(a.span) * b.span <= limit;
}

Contingency full_table(const std::vector<int>& first, const std::vector<int>& second, bool groups_only,
                       const ValueRange& a, const ValueRange& b)
{
    Contingency table;
    table.first.assign(a.span, 0);
    table.second.assign(b.span, 0);
    std::vector<uint64_t> cells(a.span * b.span, 0);
    for (size_t p = 0; p < first.size(); ++p)
    {
        const size_t i = static_cast<size_t>(first[p] - a.low);
        const size_t j = static_cast<size_t>(second[p] - b.low);
        const bool in_first = !groups_only || first[p] >= 0;
        const bool in_second = !groups_only || second[p] >= 0;
        table.first[i] += in_first;
        table.second[j] += in_second;
        cells[i * b.span + j] += in_first && in_second;
    }
    for (size_t i = 0; i < a.span; ++i)
        for (size_t j = 0; j < b.span; ++j)
            if (cells[i * b.span + j] != 0)
                table.pairs.push_back(Contingency::Cell{static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                                        cells[i * b.span + j]});
    for (size_t i = 0; i < a.span; ++i) table.first_values.push_back(static_cast<int>(a.low + static_cast<int64_t>(i)));
    for (size_t j = 0; j < b.span; ++j) table.second_values.push_back(static_cast<int>(b.low + static_cast<int64_t>(j)));
    return table;
}

Contingency contingency(const std::vector<int>& first, const std::vector<int>& second, bool groups_only)
{
    require_same_length(first, second);
    const ValueRange range_a = range_of(first);
    const ValueRange range_b = range_of(second);
    if (fits_full_table(range_a, range_b, first.size()))
        return full_table(first, second, groups_only, range_a, range_b);
    const DenseLabels a = densify(first);
    const DenseLabels b = densify(second);
    Contingency table;
    table.first.assign(a.values.size(), 0);
    table.second.assign(b.values.size(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> id_pairs;
    id_pairs.reserve(first.size());
    for (size_t p = 0; p < first.size(); ++p)
    {
        const bool in_first = !groups_only || first[p] >= 0;
        const bool in_second = !groups_only || second[p] >= 0;
        if (in_first) ++table.first[a.ids[p]];
        if (in_second) ++table.second[b.ids[p]];
        if (in_first && in_second) id_pairs.emplace_back(a.ids[p], b.ids[p]);
    }
    table.pairs = count_cells(id_pairs, a.values.size(), b.values.size());
    table.first_values = a.values;
    table.second_values = b.values;
    return table;
}

// Each cluster of `reference` with at least min_size points, and its best
// Jaccard index with a cluster of `other`.
std::unordered_map<int, double> best_jaccard(const std::vector<int>& reference, const std::vector<int>& other,
                                             size_t min_size)
{
    const Contingency table = contingency(reference, other, true);
    std::vector<double> best(table.first.size(), 0);
    for (const Contingency::Cell& cell : table.pairs)
    {
        const double shared = static_cast<double>(cell.count);
        const double either =
            static_cast<double>(table.first[cell.first]) + static_cast<double>(table.second[cell.second]) - shared;
        best[cell.first] = std::max(best[cell.first], shared / either);
    }
    std::unordered_map<int, double> large;
    for (size_t id = 0; id < table.first.size(); ++id)
        if (table.first_values[id] >= 0 && table.first[id] > 0 && table.first[id] >= min_size)
            large[table.first_values[id]] = best[id];
    return large;
}

}  // namespace

double LabellingAgreement::weakest_recurrence(const std::vector<int>& reference,
                                              const std::vector<std::vector<int>>& others, size_t min_size)
{
    std::unordered_map<int, double> mean;
    for (const std::vector<int>& other : others)
        for (const auto& entry : best_jaccard(reference, other, min_size)) mean[entry.first] += entry.second;
    if (others.empty()) return best_jaccard(reference, reference, min_size).empty() ? 0.0 : 1.0;
    if (mean.empty()) return 0.0;
    double weakest = 1.0;
    for (const auto& entry : mean) weakest = std::min(weakest, entry.second / static_cast<double>(others.size()));
    return weakest;
}

// The pair-counting form: of all ordered pairs of distinct points, `together`
// share a group in both labellings, `first_only` / `second_only` in one of
// them, `apart` in neither.
double LabellingAgreement::adjusted_rand_index(const std::vector<int>& first, const std::vector<int>& second)
{
    const Contingency table = contingency(first, second, false);
    const double n = static_cast<double>(first.size());
    std::vector<uint64_t> cells(table.pairs.size());
    for (size_t k = 0; k < cells.size(); ++k) cells[k] = table.pairs[k].count;
    const double both = sum_of_squares(cells);
    const double together = both - n;
    const double first_only = sum_of_squares(table.first) - both;
    const double second_only = sum_of_squares(table.second) - both;
    const double apart = n * n - first_only - second_only - both;
    if (first_only == 0 && second_only == 0) return 1.0;
    return 2 * (together * apart - first_only * second_only) /
           ((together + first_only) * (first_only + apart) + (together + second_only) * (second_only + apart));
}

}  // namespace kelvane
