#include "LabellingAgreement.h"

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

}  // namespace

// The pair-counting form: of all ordered pairs of distinct points, `together`
// share a group in both labellings, `first_only` / `second_only` in one of
// them, `apart` in neither.
double LabellingAgreement::adjusted_rand_index(const std::vector<int>& first, const std::vector<int>& second)
{
    if (first.size() != second.size())
        throw std::invalid_argument("labellings of different lengths: " + std::to_string(first.size()) + " and " +
                                    std::to_string(second.size()));
    std::unordered_map<uint64_t, uint64_t> table;
    std::unordered_map<int, uint64_t> first_groups;
    std::unordered_map<int, uint64_t> second_groups;
    for (size_t p = 0; p < first.size(); ++p)
    {
        ++table[pair_key(first[p], second[p])];
        ++first_groups[first[p]];
        ++second_groups[second[p]];
    }
    const double n = static_cast<double>(first.size());
    const double both = sum_of_squares(table);
    const double together = both - n;
    const double first_only = sum_of_squares(first_groups) - both;
    const double second_only = sum_of_squares(second_groups) - both;
    const double apart = n * n - first_only - second_only - both;
    if (first_only == 0 && second_only == 0) return 1.0;
    return 2 * (together * apart - first_only * second_only) /
           ((together + first_only) * (first_only + apart) + (together + second_only) * (second_only + apart));
}

}  // namespace kelvane
