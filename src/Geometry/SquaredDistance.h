#ifndef KELVANE_SQUARED_DISTANCE_H
#define KELVANE_SQUARED_DISTANCE_H

// The one squared distance that every search and every decision compares:
// the squared differences summed over the dimensions in increasing order,
// accumulated in double from 0. Covers, graphs and labels agree bit for bit
// between methods and thread counts only because every distance that decides
// something is this same ordered sum (the block kernel's lanes form it too).

#include <cstddef>

inline double squared_distance(const double* a, const double* b, size_t dims)
{
    double sum = 0;
    for (size_t d = 0; d < dims; ++d)
    {
        const double difference = a[d] - b[d];
        sum = sum + difference * difference;
    }
    return sum;
}

#endif
