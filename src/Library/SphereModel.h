#ifndef KELVANE_SPHERE_MODEL_H
#define KELVANE_SPHERE_MODEL_H

// What a finished clustering needs to label a point at any position: the
// sphere centres, the label each sphere hands to the points inside it, and
// which centres the nearest-centre rule may choose. Plain arrays, so that a
// caller can store the model and rebuild it.
//
// The rule is the labelling's own: a point inside a sphere that hands out a
// label takes it (spheres that share a point and both hand out labels are
// linked, so they agree, except at a rounding corner where the last in count
// order decides); a point inside spheres that hand out none takes the
// label of the nearest candidate centre, ties settled as the labelling's
// centre tree settles them; a point inside no sphere is noise (-1). Applied to
// the clustered points themselves it gives back their labels.

#include <cstddef>
#include <vector>

namespace kelvane
{

class SphereModel
{
public:
    static constexpr int no_label = -3;  // the sphere hands out no label (border or dropped cluster)

    SphereModel() = default;
    SphereModel(size_t dimensions, double radius, std::vector<double> centres, std::vector<int> sphere_labels,
                std::vector<unsigned char> candidates);

    size_t dimensions() const { return _dimensions; }
    double radius() const { return _radius; }
    size_t num_spheres() const { return _sphere_labels.size(); }
    const std::vector<double>& centres() const { return _centres; }
    const std::vector<int>& sphere_labels() const { return _sphere_labels; }
    const std::vector<unsigned char>& candidates() const { return _candidates; }

    // One label per row of `points` (n rows of dimensions() values).
    std::vector<int> predict(const double* points, size_t n, int num_threads) const;

private:
    size_t _dimensions = 0;
    double _radius = 0;
    std::vector<double> _centres;            // row-major, in sphere order
    std::vector<int> _sphere_labels;         // per sphere: its label, or no_label
    std::vector<unsigned char> _candidates;  // per sphere: 1 when the nearest-centre rule may pick it
};

}  // namespace kelvane

#endif
