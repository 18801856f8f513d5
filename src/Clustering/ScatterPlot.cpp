#include "ScatterPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "BitmapFont.h"
#include "PlaneProjection.h"

namespace
{

// Well-separated colours, ordered so that neighbouring entries contrast; none
// is a grey that could pass for noise. 19 entries: a prime, so clusters whose
// ids follow a regular step still spread over the whole table.
constexpr Rgb kPalette[] = {{0, 103, 165}, {243, 132, 0},   {0, 136, 86},  {190, 0, 50},    {135, 86, 146},
                            {243, 195, 0}, {161, 202, 241}, {136, 45, 23}, {230, 143, 172}, {141, 182, 0},
                            {96, 78, 151}, {226, 88, 34},   {34, 34, 34},  {246, 166, 0},   {179, 68, 108},
                            {43, 61, 38},  {249, 147, 121}, {220, 211, 0}, {101, 69, 34}};
constexpr int kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

// Opacity of the least crowded pixel of a layer; the most crowded one is opaque.
constexpr double kFaintestNoise = 0.6;
constexpr double kFaintestCluster = 0.5;

double opacity(uint32_t count, uint32_t most, double faintest)
{
    return faintest + (1.0 - faintest) * std::log1p(count) / std::log1p(most);
}

// Places plane coordinates on the pixels of a width x height rectangle (its
// own columns and rows from 0) with one scale for both axes, the points'
// bounding box centred in it and y pointing up.
class PixelMapping
{
public:
    PixelMapping(const std::vector<double>& plane, int width, int height) : _width(width), _height(height)
    {
        double x_min = HUGE_VAL, x_max = -HUGE_VAL, y_min = HUGE_VAL, y_max = -HUGE_VAL;
        for (size_t i = 0; i + 1 < plane.size(); i += 2)
        {
            x_min = std::min(x_min, plane[i]);
            x_max = std::max(x_max, plane[i]);
            y_min = std::min(y_min, plane[i + 1]);
            y_max = std::max(y_max, plane[i + 1]);
        }
        if (plane.empty()) return;
        const double x_range = x_max - x_min, y_range = y_max - y_min;
        double scale = HUGE_VAL;
        if (x_range > 0.0) scale = std::min(scale, (width - 1) / x_range);
        if (y_range > 0.0) scale = std::min(scale, (height - 1) / y_range);
        _scale = scale == HUGE_VAL ? 0.0 : scale;  // all points on one spot: the centre
        _x_min = x_min;
        _y_min = y_min;
        _x_pad = ((width - 1) - x_range * _scale) / 2.0;
        _y_pad = ((height - 1) - y_range * _scale) / 2.0;
    }

    // False for a point that falls outside the rectangle (only a non-finite coordinate can).
    bool to_pixel(double x, double y, int& column, int& row) const
    {
        const double fx = _x_pad + (x - _x_min) * _scale;
        const double fy = _y_pad + (y - _y_min) * _scale;
        if (!(fx > -0.5 && fx < _width - 0.5 && fy > -0.5 && fy < _height - 0.5)) return false;
        column = static_cast<int>(std::lround(fx));
        row = (_height - 1) - static_cast<int>(std::lround(fy));
        return true;
    }

private:
    int _width, _height;
    double _scale = 0.0;
    double _x_min = 0.0, _y_min = 0.0;
    double _x_pad = 0.0, _y_pad = 0.0;  // pixels between the rectangle's edge and the bounding box
};

// Per-pixel point counts of a rectangle: noise, and clusters with the
// streaming majority vote that picks each pixel's cluster.
class DensityLayers
{
public:
    DensityLayers(int width, int height)
        : _width(width),
          _noise(pixel_count(width, height)),
          _points(_noise.size()),
          _leader(_noise.size()),
          _votes(_noise.size())
    {
    }

    void add(int x, int y, int label)
    {
        const size_t pixel = static_cast<size_t>(y) * _width + x;
        if (label < 0)
        {
            ++_noise[pixel];
            return;
        }
        ++_points[pixel];
        if (_votes[pixel] == 0)
        {
            _leader[pixel] = label;
            _votes[pixel] = 1;
        }
        else
            _votes[pixel] += _leader[pixel] == label ? 1 : -1;
    }

    // Paints both layers, noise first, onto the image with the rectangle's top left at (left, top).
    void paint(PngImage& image, int left, int top) const
    {
        const uint32_t most_noise = *std::max_element(_noise.begin(), _noise.end());
        const uint32_t most_points = *std::max_element(_points.begin(), _points.end());
        for (size_t pixel = 0; pixel < _noise.size(); ++pixel)
        {
            const int x = left + static_cast<int>(pixel % _width), y = top + static_cast<int>(pixel / _width);
            if (_noise[pixel] > 0)
                image.blend_pixel(x, y, ScatterPlot::kNoiseColour, opacity(_noise[pixel], most_noise, kFaintestNoise));
            if (_points[pixel] > 0)
                image.blend_pixel(x, y, ScatterPlot::cluster_colour(_leader[pixel]),
                                  opacity(_points[pixel], most_points, kFaintestCluster));
        }
    }

private:
    static size_t pixel_count(int width, int height) { return static_cast<size_t>(std::max(width * height, 1)); }

    int _width;
    std::vector<uint32_t> _noise;   // noise points on each pixel
    std::vector<uint32_t> _points;  // cluster points on each pixel
    std::vector<int> _leader;       // the cluster the vote favours; meaningful where _points > 0
    std::vector<uint32_t> _votes;
};

}  // namespace

Rgb ScatterPlot::cluster_colour(int label)
{
    if (label < 0) return kNoiseColour;
    return kPalette[label % kPaletteSize];
}

std::string ScatterPlot::legend(const std::vector<int>& labels)
{
    std::unordered_set<int> clusters;
    size_t noise = 0;
    for (int label : labels)
    {
        if (label < 0)
            ++noise;
        else
            clusters.insert(label);
    }
    std::string text = std::to_string(clusters.size()) + (clusters.size() == 1 ? " cluster, " : " clusters, ");
    if (labels.empty()) return text + "no points";
    char share[32];
    std::snprintf(share, sizeof(share), "noise %.1f%%", 100.0 * static_cast<double>(noise) / labels.size());
    return text + share;
}

ScatterPlot::ScatterPlot(int pixels, std::string title) : _pixels(pixels), _title(std::move(title))
{
}

ScatterPlot::Layout ScatterPlot::layout() const
{
    Layout layout;
    layout.text_scale = std::max(1, _pixels / 300);
    layout.margin = std::max(2, _pixels / 30);
    layout.line_height = (BitmapFont::kGlyphHeight + 3) * layout.text_scale;
    const int legend_height = (_title.empty() ? 1 : 2) * layout.line_height;
    // A picture too small for readable text is all plot.
    layout.has_legend = layout.margin + legend_height <= _pixels / 4;
    layout.left = layout.margin;
    layout.top = layout.margin + (layout.has_legend ? legend_height : 0);
    layout.width = _pixels - 2 * layout.margin;
    layout.height = _pixels - layout.top - layout.margin;
    return layout;
}

PngImage ScatterPlot::draw(const double* data, size_t dimensions, const std::vector<int>& labels) const
{
    PngImage image(_pixels, _pixels, kBackground);
    const Layout area = layout();
    const std::vector<double> plane = PlaneProjection::project(data, labels.size(), dimensions);
    const PixelMapping mapping(plane, area.width, area.height);
    DensityLayers layers(area.width, area.height);
    // Dots grow with the picture so that sparse data stays visible in a large one.
    const int dot = std::max(1, (_pixels + 200) / 400);
    for (size_t p = 0; p < labels.size(); ++p)
    {
        int column, row;
        if (!mapping.to_pixel(plane[2 * p], plane[2 * p + 1], column, row)) continue;
        for (int dy = 0; dy < dot; ++dy)
            for (int dx = 0; dx < dot; ++dx)
            {
                const int x = column - (dot - 1) / 2 + dx, y = row - (dot - 1) / 2 + dy;
                if (x >= 0 && y >= 0 && x < area.width && y < area.height) layers.add(x, y, labels[p]);
            }
    }
    layers.paint(image, area.left, area.top);
    if (area.has_legend) draw_legend(image, area, legend(labels));
    return image;
}

void ScatterPlot::draw_legend(PngImage& image, const Layout& area, const std::string& summary) const
{
    int top = area.margin;
    if (!_title.empty())
    {
        BitmapFont::draw(image, area.left, top, _title, kTextColour, area.text_scale);
        top += area.line_height;
    }
    BitmapFont::draw(image, area.left, top, summary, kTextColour, area.text_scale);
}
