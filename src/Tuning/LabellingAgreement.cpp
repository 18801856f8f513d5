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

void require_same_length(size_t first, size_t second)
{
    if (first != second)
        throw std::invalid_argument("labellings of different lengths: " + std::to_string(first) + " and " +
                                    std::to_string(second));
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
    std::vector<uint64_t> first;  // points per dense id (0 for an id outside the groups)
    std::vector<uint64_t> second;
    std::vector<Cell> pairs;      // the cells that hold points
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

// A full table over the ids when it holds no more cells than the labellings
// have points, so that reading it back costs no more than counting it.
bool fits_full_table(size_t num_first, size_t num_second, size_t n)
{
    const uint64_t limit = static_cast<uint64_t>(n) + 1024;
    return num_first <= limit && num_second <= limit && static_cast<uint64_t>(num_first) * num_second <= limit;
}

std::vector<Contingency::Cell> count_full_table(const std::vector<uint32_t>& first_ids,
                                                const std::vector<uint32_t>& second_ids, const std::vector<char>& in_first,
                                                const std::vector<char>& in_second)
{
    const size_t num_second = in_second.size();
    std::vector<uint32_t> table(in_first.size() * num_second, 0);  // fewer than 2^32 points
    for (size_t p = 0; p < first_ids.size(); ++p)
    {
        const uint32_t a = first_ids[p];
        const uint32_t b = second_ids[p];
        table[a * num_second + b] += in_first[a] && in_second[b];
    }
    std::vector<Contingency::Cell> cells;
    for (size_t a = 0; a < in_first.size(); ++a)
        for (size_t b = 0; b < num_second; ++b)
            if (table[a * num_second + b] != 0)
                cells.push_back(
                    Contingency::Cell{static_cast<uint32_t>(a), static_cast<uint32_t>(b), table[a * num_second + b]});
    return cells;
}

// Per id, whether its points belong to a group.
std::vector<char> ids_in_groups(const DenseLabelling& labelling, bool groups_only)
{
    std::vector<char> in(labelling.values().size(), 1);
    if (groups_only)
        for (size_t id = 0; id < in.size(); ++id) in[id] = labelling.values()[id] >= 0;
    return in;
}

Contingency contingency(const DenseLabelling& a, const DenseLabelling& b, bool groups_only)
{
    require_same_length(a.size(), b.size());
    const std::vector<char> in_first = ids_in_groups(a, groups_only);
    const std::vector<char> in_second = ids_in_groups(b, groups_only);
    Contingency table;
    table.first.assign(in_first.size(), 0);
    table.second.assign(in_second.size(), 0);
    for (const uint32_t id : a.ids()) table.first[id] += in_first[id];
    for (const uint32_t id : b.ids()) table.second[id] += in_second[id];
    if (fits_full_table(in_first.size(), in_second.size(), a.size()))
    {
        table.pairs = count_full_table(a.ids(), b.ids(), in_first, in_second);
        return table;
    }
    std::vector<std::pair<uint32_t, uint32_t>> id_pairs;
    id_pairs.reserve(a.size());
    for (size_t p = 0; p < a.size(); ++p)
        if (in_first[a.ids()[p]] && in_second[b.ids()[p]]) id_pairs.emplace_back(a.ids()[p], b.ids()[p]);
    table.pairs = count_cells(id_pairs, in_first.size(), in_second.size());
    return table;
}

// Each cluster of `reference` with at least min_size points, and its best
// Jaccard index with a cluster of `other`.
std::unordered_map<int, double> best_jaccard(const DenseLabelling& reference, const DenseLabelling& other,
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
        if (reference.values()[id] >= 0 && table.first[id] >= min_size) large[reference.values()[id]] = best[id];
    return large;
}

std::vector<DenseLabelling> made_dense(const std::vector<std::vector<int>>& labellings)
{
    std::vector<DenseLabelling> dense;
    dense.reserve(labellings.size());
    for (const std::vector<int>& labels : labellings) dense.emplace_back(labels);
    return dense;
}

}  // namespace

// A lookup table over the value range when that range is not much larger
// than the labelling (cluster ids are), a hash map otherwise.
DenseLabelling::DenseLabelling(const std::vector<int>& labels) : _ids(labels.size())
{
    if (labels.empty()) return;
    int low = labels.front();
    int high = labels.front();
    for (const int label : labels)  // two plain reductions, which vectorise
    {
        low = std::min(low, label);
        high = std::max(high, label);
    }
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    auto id_of = [this](int value, uint32_t& slot)
    {
        if (slot == UINT32_MAX)
        {
            slot = static_cast<uint32_t>(_values.size());
            _values.push_back(value);
        }
        return slot;
    };
    if (span <= 4 * static_cast<uint64_t>(labels.size()) + 64)
    {
        std::vector<uint32_t> slots(span, UINT32_MAX);
        for (size_t p = 0; p < labels.size(); ++p)
            _ids[p] = id_of(labels[p], slots[static_cast<size_t>(static_cast<int64_t>(labels[p]) - low)]);
    }
    else
    {
        std::unordered_map<int, uint32_t> slots;
        for (size_t p = 0; p < labels.size(); ++p) _ids[p] = id_of(labels[p], slots.emplace(labels[p], UINT32_MAX).first->second);
    }
}

double LabellingAgreement::weakest_recurrence(const std::vector<int>& reference,
                                              const std::vector<std::vector<int>>& others, size_t min_size)
{
    return weakest_recurrence(DenseLabelling(reference), made_dense(others), min_size);
}

double LabellingAgreement::weakest_recurrence(const DenseLabelling& reference, const std::vector<DenseLabelling>& others,
                                              size_t min_size)
{
    if (others.empty()) return best_jaccard(reference, reference, min_size).empty() ? 0.0 : 1.0;
    double weakest = 1.0;
    for (const DenseLabelling& other : others)
    {
        const std::unordered_map<int, double> best = best_jaccard(reference, other, min_size);
        if (best.empty()) return 0.0;
        for (const auto& entry : best) weakest = std::min(weakest, entry.second);
    }
    return weakest;
}

size_t LabellingAgreement::count_large(const DenseLabelling& labelling, size_t min_size)
{
    std::vector<size_t> sizes(labelling.values().size(), 0);
    for (const uint32_t id : labelling.ids()) ++sizes[id];
    size_t count = 0;
    for (size_t id = 0; id < sizes.size(); ++id) count += labelling.values()[id] >= 0 && sizes[id] >= min_size;
    return count;
}

double LabellingAgreement::adjusted_rand_index(const std::vector<int>& first, const std::vector<int>& second)
{
    require_same_length(first.size(), second.size());
    return adjusted_rand_index(DenseLabelling(first), DenseLabelling(second));
}

// The pair-counting form: of all ordered pairs of distinct points, `together`
// share a group in both labellings, `first_only` / `second_only` in one of
// them, `apart` in neither.
double LabellingAgreement::adjusted_rand_index(const DenseLabelling& first, const DenseLabelling& second)
{
    // Dense ids follow first appearance, so the same partition has the same
    // ids; the table would then give 1 exactly. Neighbouring rows often agree.
    if (first.ids() == second.ids()) return 1.0;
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
