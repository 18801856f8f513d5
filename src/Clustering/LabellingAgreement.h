#ifndef KELVANE_LABELLING_AGREEMENT_H
#define KELVANE_LABELLING_AGREEMENT_H

// How far two labellings of the same points agree: the adjusted Rand index,
// 1 for the same partition (whatever the ids), about 0 for agreement no
// better than chance, negative below it. It is computed in one pass over the
// points into a contingency table (a hash map of label pairs). Every label
// value is a group of its own, noise (-1) included: all noise points form one
// group, so two labellings that call the same points noise agree on them.

#include <cstddef>
#include <vector>

namespace kelvane
{

class LabellingAgreement
{
public:
    // The labellings must have the same length. Two labellings that both put
    // every point in one group, or every point alone, agree fully (1), as
    // sklearn.metrics.adjusted_rand_score has it.
    static double adjusted_rand_index(const std::vector<int>& first, const std::vector<int>& second);
};

}  // namespace kelvane

#endif
