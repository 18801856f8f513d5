#ifndef KELVANE_SCATTER_PLOT_H
#define KELVANE_SCATTER_PLOT_H

// Draws a clustering as a square scatter picture: the points projected on a
// plane (PlaneProjection), one scale on both axes, noise in light grey below
// the clusters, one palette colour per cluster, and a legend line with the
// cluster count and noise share under an optional title.
//
// Points are not painted as opaque dots one over another, which would turn a
// million points into one blot: each layer (noise, clusters) counts the points
// that fall on every pixel, and the count sets the pixel's opacity on a log
// scale, the most crowded pixel fully opaque. A cluster pixel takes the colour
// of the cluster that holds most of its points (the one streaming majority
// vote leaves, which is that cluster whenever one holds more than half).

#include <cstddef>
#include <string>
#include <vector>

#include "PngImage.h"

class ScatterPlot
{
public:
    static constexpr Rgb kBackground{255, 255, 255};
    static constexpr Rgb kNoiseColour{185, 185, 185};
    static constexpr Rgb kTextColour{40, 40, 40};

    // A label below 0 is noise (-1) or unlabelled (-2), both drawn as noise.
    static Rgb cluster_colour(int label);
    // "7 clusters, noise 4.8%": the number of distinct labels >= 0 and the share of the others.
    static std::string legend(const std::vector<int>& labels);

    ScatterPlot(int pixels, std::string title);

    // data holds labels.size() points of dimensions values each.
    PngImage draw(const double* data, size_t dimensions, const std::vector<int>& labels) const;

private:
    // The rectangle points are drawn in, and the legend lines above it.
    struct Layout
    {
        int left, top, width, height;
        int margin;  // around the picture's edge
        int text_scale, line_height;
        bool has_legend;
    };
    Layout layout() const;
    void draw_legend(PngImage& image, const Layout& area, const std::string& summary) const;

    int _pixels;
    std::string _title;
};

#endif
