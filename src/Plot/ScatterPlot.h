#ifndef KELVANE_SCATTER_PLOT_H
#define KELVANE_SCATTER_PLOT_H

// Draws a clustering as a scatter picture: points given on a plane (or
// projected on one by PlaneProjection), one scale on both axes, noise in light
// grey below the clusters, one palette colour per cluster, and a legend line
// with the cluster count and noise share under an optional title, wrapped to
// the picture's width.
//
// The region drawn is the points' bounding box, or a window the caller gives
// (points outside it are left out). With a fixed height the region is centred
// in the picture; with height 0 the picture's height follows the region's
// aspect ratio, so that the data fills it.
//
// Points are not painted as opaque dots one over another, which would turn a
// million points into one blot: each layer (noise, clusters) counts the points
// that fall on every pixel, and the count sets the pixel's opacity on a log
// scale, the most crowded pixel fully opaque. A cluster pixel takes the colour
// of the cluster that holds most of its points (the one streaming majority
// vote leaves, which is that cluster whenever one holds more than half).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "PngImage.h"

class ScatterPlot
{
public:
    static constexpr Rgb kBackground{255, 255, 255};
    static constexpr Rgb kNoiseColour{185, 185, 185};
    static constexpr Rgb kTextColour{40, 40, 40};
    static constexpr int kMaxSide = 20000;  // pixels; a free height stops there
    // The opacities a cluster pixel is drawn with lie in [kFaintestCluster, 1], over the background.
    static constexpr double kFaintestCluster = 0.5;
    // Every palette colour keeps at least this CIELAB chroma at every opacity it
    // is drawn with; the noise colour is a grey (chroma 0) at every opacity, so
    // each cluster pixel is at least this far (CIE76 Delta E) from any noise pixel.
    static constexpr double kMinimumChroma = 20.0;

    // The plane region a picture shows.
    struct Window
    {
        double x_min, x_max, y_min, y_max;
    };

    // A label below 0 is noise (-1) or unlabelled (-2), both drawn as noise.
    static Rgb cluster_colour(int label);
    static int palette_size();
    // "7 clusters, noise 4.8%": the number of distinct labels >= 0 and the share of the others.
    static std::string legend(const std::vector<int>& labels);

    // A square picture of pixels x pixels.
    ScatterPlot(int pixels, std::string title);
    // height 0: the height follows the drawn region's aspect ratio (between a
    // tenth and ten times the plot's width, within the size limits).
    ScatterPlot(int width, int height, std::string title, std::optional<Window> window = std::nullopt);

    // data holds labels.size() points of dimensions values each, drawn on PlaneProjection's plane.
    PngImage draw(const double* data, size_t dimensions, const std::vector<int>& labels) const;
    // plane holds x, y of each of labels.size() points.
    PngImage draw_plane(const std::vector<double>& plane, const std::vector<int>& labels) const;

    // The title cut into lines of at most max_characters, at spaces where it can.
    static std::vector<std::string> wrap(const std::string& title, size_t max_characters);

private:
    // The rectangle points are drawn in, and the legend lines above it.
    struct Layout
    {
        int picture_width, picture_height;
        int left, top, width, height;
        int margin;  // around the picture's edge
        int text_scale, line_height;
        std::vector<std::string> legend_lines;  // empty when the picture is too small for text
    };
    Layout layout(const Window& region, const std::string& summary) const;
    void draw_legend(PngImage& image, const Layout& area) const;

    int _width;
    int _height;  // 0: from the region's aspect ratio
    std::string _title;
    std::optional<Window> _window;
};

#endif
