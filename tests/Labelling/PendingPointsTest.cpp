// The pending set of a labelling pass: exactly the unlabelled points, each
// claimed once, the rest handed out at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "PendingPoints.h"

namespace
{

const int unlabelled = -2;

// Every third point unlabelled, and the last one, so that partial and full
// words both hold pending points.
std::vector<int> labels_with_gaps(size_t size)
{
    std::vector<int> labels(size, 5);
    for (size_t p = 0; p < size; p += 3) labels[p] = unlabelled;
    if (size > 0) labels[size - 1] = unlabelled;
    return labels;
}

}  // namespace

TEST(PendingPoints, ClaimsEachUnlabelledPointOnceAndHandsOutTheRest)
{
    for (size_t size : {0, 1, 63, 64, 65, 200})
    {
        SCOPED_TRACE(size);
        const std::vector<int> labels = labels_with_gaps(size);
        PendingPoints pending(labels.data(), size, unlabelled, 2);
        std::vector<char> claimed(size, 0);
        for (size_t p = 0; p < size; p += 2)
        {
            claimed[p] = pending.claim(p);
            EXPECT_EQ(claimed[p] != 0, labels[p] == unlabelled) << p;
            EXPECT_FALSE(pending.claim(p)) << p;
        }
        std::vector<std::atomic<int>> handed(size);
        pending.for_each_unclaimed(2, [&](size_t p) { ++handed[p]; });
        for (size_t p = 0; p < size; ++p) EXPECT_EQ(handed[p], labels[p] == unlabelled && !claimed[p] ? 1 : 0) << p;
    }
}
