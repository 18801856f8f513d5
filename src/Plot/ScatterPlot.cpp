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

// Well-separated colours, ordered so that neighbouring entries contrast. None
// may pass for noise: each keeps a CIELAB chroma of at least
// ScatterPlot::kMinimumChroma down to its faintest opacity over white, where
// the noise grey has none (ScatterPlotTest checks every entry). 19 entries: a
// prime, so clusters whose ids follow a regular step still spread over the table.
constexpr Rgb kPalette[] = {{0, 103, 165}, {243, 132, 0},   {0, 136, 86},  {190, 0, 50},   {120, 50, 160},
                            {243, 195, 0}, {0, 170, 190},   {150, 40, 10}, {220, 60, 150}, {141, 182, 0},
                            {96, 78, 151}, {226, 88, 34},   {130, 0, 90},  {246, 166, 0},  {179, 68, 108},
                            {20, 110, 20}, {249, 147, 121}, {220, 211, 0}, {160, 90, 10}};
constexpr int kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

// Opacity of the least crowded pixel of a layer; the most crowded one is opaque.
constexpr double kFaintestNoise = 0.6;
constexpr double kFaintestCluster = ScatterPlot::kFaintestCluster;

double opacity(uint32_t count, uint32_t most, double faintest)
{
    return faintest + (1.0 - faintest) * std::log1p(count) / std::log1p(most);
}

// Places plane coordinates on the pixels of a width x height rectangle (its
// own columns and rows from 0) with one scale for both axes, the region
// centred in it and y pointing up.
class PixelMapping
{
public:
    PixelMapping(const ScatterPlot::Window& region, int width, int height) : _width(width), _height(height)
    {
        const double x_range = region.x_max - region.x_min, y_range = region.y_max - region.y_min;
        double scale = HUGE_VAL;
        if (x_range > 0.0) scale = std::min(scale, (width - 1) / x_range);
        if (y_range > 0.0) scale = std::min(scale, (height - 1) / y_range);
        _scale = scale == HUGE_VAL ? 0.0 : scale;  // a region of one spot: the centre
        _x_min = region.x_min;
        _y_min = region.y_min;
        _x_pad = ((width - 1) - x_range * _scale) / 2.0;
        _y_pad = ((height - 1) - y_range * _scale) / 2.0;
    }

    // False for a point that falls outside the rectangle.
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
    double _x_pad = 0.0, _y_pad = 0.0;  // pixels between the rectangle's edge and the region
};

// The smallest region holding every point; one spot at the origin when there is none.
ScatterPlot::Window bounding_box(const std::vector<double>& plane)
{
    if (plane.size() < 2) return {0.0, 0.0, 0.0, 0.0};
    ScatterPlot::Window box{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i + 1 < plane.size(); i += 2)
    {
        box.x_min = std::min(box.x_min, plane[i]);
        box.x_max = std::max(box.x_max, plane[i]);
        box.y_min = std::min(box.y_min, plane[i + 1]);
        box.y_max = std::max(box.y_max, plane[i + 1]);
    }
    return box;
}

bool inside(const ScatterPlot::Window& window, double x, double y)
{
    return x >= window.x_min && x <= window.x_max && y >= window.y_min && y <= window.y_max;
}

// The plot's height in pixels for a plot width, so that the region fills
// both: its aspect ratio, kept between a tenth and ten (a flat or empty
// region would otherwise give a line or a tower of pixels).
int height_for_aspect(const ScatterPlot::Window& region, int width)
{
    constexpr double kFlattest = 0.1, kTallest = 10.0;
    const double x_range = region.x_max - region.x_min, y_range = region.y_max - region.y_min;
    double ratio = 1.0;
    if (x_range > 0.0)
        ratio = y_range / x_range;
    else if (y_range > 0.0)
        ratio = kTallest;
    ratio = std::clamp(ratio, kFlattest, kTallest);
    return static_cast<int>(std::lround((width - 1) * ratio)) + 1;
}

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

int ScatterPlot::palette_size()
{
    return kPaletteSize;
}

ScatterPlot::ScatterPlot(int pixels, std::string title) : ScatterPlot(pixels, pixels, std::move(title))
{
}

ScatterPlot::ScatterPlot(int width, int height, std::string title, std::optional<Window> window)
    : _width(width), _height(height), _title(std::move(title)), _window(window)
{
}

std::vector<std::string> ScatterPlot::wrap(const std::string& title, size_t max_characters)
{
    max_characters = std::max<size_t>(max_characters, 1);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < title.size())
    {
        while (start < title.size() && title[start] == ' ') ++start;  // no line starts with a space
        if (start == title.size()) break;
        size_t end = std::min(title.size(), start + max_characters);
        if (end < title.size() && title[end] != ' ')
        {
            const size_t space = title.rfind(' ', end);
            if (space != std::string::npos && space > start) end = space;  // else a word longer than a line is cut
        }
        size_t last = end;
        while (last > start && title[last - 1] == ' ') --last;
        lines.push_back(title.substr(start, last - start));
        start = end;
    }
    return lines;
}

ScatterPlot::Layout ScatterPlot::layout(const Window& region, const std::string& summary) const
{
    Layout layout;
    // Text and margins follow the picture's smaller side (its width when the height is free).
    const int reference = _height > 0 ? std::min(_width, _height) : _width;
    layout.text_scale = std::max(1, reference / 300);
    layout.margin = std::max(2, reference / 30);
    layout.line_height = (BitmapFont::kGlyphHeight + 3) * layout.text_scale;
    layout.left = layout.margin;
    layout.width = std::max(1, _width - 2 * layout.margin);
    const int cell = BitmapFont::kCellWidth * layout.text_scale;
    layout.legend_lines = wrap(_title, static_cast<size_t>((layout.width + layout.text_scale) / cell));
    layout.legend_lines.push_back(summary);
    const int legend_height = static_cast<int>(layout.legend_lines.size()) * layout.line_height;
    // A picture too small for readable text is all plot.
    if (layout.margin + legend_height > reference / 4) layout.legend_lines.clear();
    layout.top = layout.margin + (layout.legend_lines.empty() ? 0 : legend_height);
    layout.picture_width = _width;
    if (_height > 0)
        layout.picture_height = _height;
    else
        layout.picture_height =
            std::min(kMaxSide, layout.top + height_for_aspect(region, layout.width) + layout.margin);
    layout.height = std::max(1, layout.picture_height - layout.top - layout.margin);
    return layout;
}

PngImage ScatterPlot::draw(const double* data, size_t dimensions, const std::vector<int>& labels) const
{
    return draw_plane(PlaneProjection::project(data, labels.size(), dimensions), labels);
}

PngImage ScatterPlot::draw_plane(const std::vector<double>& plane, const std::vector<int>& labels) const
{
    const Window region = _window ? *_window : bounding_box(plane);
    const Layout area = layout(region, legend(labels));
    PngImage image(area.picture_width, area.picture_height, kBackground);
    const PixelMapping mapping(region, area.width, area.height);
    DensityLayers layers(area.width, area.height);
    // Dots grow with the picture so that sparse data stays visible in a large one.
    const int dot = std::max(1, (std::min(area.picture_width, area.picture_height) + 200) / 400);
    for (size_t p = 0; p < labels.size(); ++p)
    {
        const double x = plane[2 * p], y = plane[2 * p + 1];
        int column, row;
        if ((_window && !inside(*_window, x, y)) || !mapping.to_pixel(x, y, column, row)) continue;
        for (int dy = 0; dy < dot; ++dy)
            for (int dx = 0; dx < dot; ++dx)
            {
                const int px = column - (dot - 1) / 2 + dx, py = row - (dot - 1) / 2 + dy;
                if (px >= 0 && py >= 0 && px < area.width && py < area.height) layers.add(px, py, labels[p]);
            }
    }
    layers.paint(image, area.left, area.top);
    draw_legend(image, area);
    return image;
}

void ScatterPlot::draw_legend(PngImage& image, const Layout& area) const
{
    int top = area.margin;
    for (const std::string& line : area.legend_lines)
    {
        BitmapFont::draw(image, area.left, top, line, kTextColour, area.text_scale);
        top += area.line_height;
    }
}
