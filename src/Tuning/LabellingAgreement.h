#ifndef KELVANE_LABELLING_AGREEMENT_H
#define KELVANE_LABELLING_AGREEMENT_H

// How far two labellings of the same points agree: the adjusted Rand index,
// 1 for the same partition (whatever the ids), about 0 for agreement no
// better than chance, negative below it. It is computed in one pass over the
// points into a contingency table (the labels as dense ids; a full table when
// it is small, else the pairs of ids grouped by the first). Every label
// value is a group of its own, noise (-1) included: all noise points form one
// group, so two labellings that call the same points noise agree on them.
//
// How well one labelling's clusters recur in others: for a cluster, its best
// Jaccard index (shared points over points in either) with any cluster of
// another labelling, noise matching nothing. A merge or a split the other
// labelling does not share lowers it; an id that differs does not.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane
{

// A labelling's values as dense ids 0 .. values().size() - 1, in order of
// first appearance. A search compares each labelling with several others, so
// it makes this once per labelling.
class DenseLabelling
{
public:
    DenseLabelling() = default;
    explicit DenseLabelling(const std::vector<int>& labels);
    size_t size() const { return _ids.size(); }
    const std::vector<uint32_t>& ids() const { return _ids; }  // per point
    const std::vector<int>& values() const { return _values; }  // per id

private:
    std::vector<uint32_t> _ids;
    std::vector<int> _values;
};

class LabellingAgreement
{
public:
    // The labellings must have the same length. Two labellings that both put
    // every point in one group, or every point alone, agree fully (1), as
    // sklearn.metrics.adjusted_rand_score has it.
    static double adjusted_rand_index(const std::vector<int>& first, const std::vector<int>& second);

    // The smallest, over the clusters of `reference` holding at least
    // `min_size` points and over `others`, of the cluster's best Jaccard
    // index there; 0 without such a cluster, 1 without others.
    static double weakest_recurrence(const std::vector<int>& reference, const std::vector<std::vector<int>>& others,
                                     size_t min_size);

    // The same, for labellings made dense beforehand.
    static double adjusted_rand_index(const DenseLabelling& first, const DenseLabelling& second);
    static double weakest_recurrence(const DenseLabelling& reference, const std::vector<DenseLabelling>& others,
                                     size_t min_size);
    // The clusters (labels 0 and above) holding at least min_size points.
    static size_t count_large(const DenseLabelling& labelling, size_t min_size);
};

}  // namespace kelvane

#endif
