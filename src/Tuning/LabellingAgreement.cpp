#include "LabellingAgreement.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace kelvane
{

namespace
{

uint64_t pair_key(int a, int b)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// Sum of squared group sizes: ordered pairs of points sharing a group, each
// point counted with itself.
template <typename Map>
double sum_of_squares(const Map& counts)
{
    uint64_t sum = 0;
    for (const auto& entry : counts) sum += static_cast<uint64_t>(entry.second) * entry.second;
    return static_cast<double>(sum);
}

void require_same_length(const std::vector<int>& first, const std::vector<int>& second)
{
    if (first.size() != second.size())
        throw std::invalid_argument("labellings of different lengths: " + std::to_string(first.size()) + " and " +
                                    std::to_string(second.size()));
}

// How many points each label pair, and each label of either side, holds.
// With groups_only, negative labels (noise) belong to no group.
struct Contingency
{
    std::unordered_map<uint64_t, uint64_t> pairs;
    std::unordered_map<int, uint64_t> first;
    std::unordered_map<int, uint64_t> second;
};

Contingency contingency(const std::vector<int>& first, const std::vector<int>& second, bool groups_only)
{
    require_same_length(first, second);
    Contingency table;
    for (size_t p = 0; p < first.size(); ++p)
    {
        const bool in_first = !groups_only || first[p] >= 0;
        const bool in_second = !groups_only || second[p] >= 0;
        if (in_first) ++table.first[first[p]];
        if (in_second) ++table.second[second[p]];
        if (in_first && in_second) ++table.pairs[pair_key(first[p], second[p])];
    }
    return table;
}

// Each cluster of `reference` with at least min_size points, and its best
// Jaccard index with a cluster of `other`.
std::unordered_map<int, double> best_jaccard(const std::vector<int>& reference, const std::vector<int>& other,
                                             size_t min_size)
{
    const Contingency table = contingency(reference, other, true);
    std::unordered_map<int, double> best;
    for (const auto& entry : table.first)
        if (entry.second >= min_size) best[entry.first] = 0;
    for (const auto& entry : table.pairs)
    {
        const int first = static_cast<int>(static_cast<uint32_t>(entry.first >> 32));
        const auto found = best.find(first);
        if (found == best.end()) continue;
        const int second = static_cast<int>(static_cast<uint32_t>(entry.first));
        const double shared = static_cast<double>(entry.second);
        const double either =
            static_cast<double>(table.first.at(first)) + static_cast<double>(table.second.at(second)) - shared;
        found->second = std::max(found->second, shared / either);
    }
    return best;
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
    const double both = sum_of_squares(table.pairs);
    const double together = both - n;
    const double first_only = sum_of_squares(table.first) - both;
    const double second_only = sum_of_squares(table.second) - both;
    const double apart = n * n - first_only - second_only - both;
    if (first_only == 0 && second_only == 0) return 1.0;
    return 2 * (together * apart - first_only * second_only) /
           ((together + first_only) * (first_only + apart) + (together + second_only) * (second_only + apart));
}

}  // namespace kelvane
