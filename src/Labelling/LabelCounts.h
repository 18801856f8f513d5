#ifndef KELVANE_LABEL_COUNTS_H
#define KELVANE_LABEL_COUNTS_H

// What a labelling holds: its distinct clusters and its noise points. The
// command's closing line and the library's result count the same way.

#include <cstddef>

namespace kelvane
{

// The number of distinct cluster ids (labels >= 0) and of noise points (-1).
struct LabelCounts
{
    size_t clusters = 0;
    size_t noise = 0;
};
LabelCounts count_labels(const int* labels, size_t n);

}  // namespace kelvane

#endif
