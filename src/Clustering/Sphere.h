#ifndef KELVANE_SPHERE_H
#define KELVANE_SPHERE_H

#include <cstddef>
#include <vector>

// One sphere of the cover. Between selection and counting only data_index and
// sphere_index are set; afterwards indices holds at least count entries, the
// first count of which are the data points strictly inside the sphere.
struct Sphere
{
    size_t data_index;    // the data point at the centre
    size_t sphere_index;  // position in selection order; sorting by count keeps it
    size_t count;         // points strictly inside, the centre included when radius > 0
    std::vector<size_t> indices;  // at least count entries; empty when there is none
};

#endif
