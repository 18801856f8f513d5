/*
 * Counts a labelling's distinct non-negative cluster ids, using seen-flags grown to the largest id
 * met, and its points labelled exactly -1 as noise.
 */
#include "LabelCounts.h"

#include <vector>

namespace kelvane
{

LabelCounts count_labels(const int* labels, size_t n)
{
    LabelCounts counts;
    std::vector<bool> seen;
    for (size_t i = 0; i < n; ++i)
    {
        if (labels[i] == -1) ++counts.noise;
        // Negative labels other than -1 count as neither.
        if (labels[i] < 0) continue;
        const size_t id = static_cast<size_t>(labels[i]);
        if (id >= seen.size()) seen.resize(id + 1, false);
        if (!seen[id]) ++counts.clusters;
        seen[id] = true;
    }
    return counts;
}

}  // namespace kelvane
