#ifndef KELVANE_PNG_IMAGE_H
#define KELVANE_PNG_IMAGE_H

// An opaque 8-bit RGB raster that is written as a PNG file through libpng.
// The bytes go through ClusteringOutputFile, so a failed write leaves no
// truncated picture and a previous file intact. Pixel (0, 0) is the top left.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "RunReport.h"

struct Rgb
{
    uint8_t r, g, b;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};

class PngImage
{
public:
    PngImage(int width, int height, Rgb background);

    int width() const { return _width; }
    int height() const { return _height; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < _width && y < _height; }

    Rgb pixel(int x, int y) const;
    // Both ignore pixels outside the image, so callers may draw across its edges.
    void set_pixel(int x, int y, Rgb colour);
    // Paints colour over the pixel with the given opacity in [0, 1].
    void blend_pixel(int x, int y, Rgb colour, double opacity);

    // Writes the PNG file; false, with one "ERROR: ..." line on errors, when it failed.
    bool write(const std::string& filename, kelvane::RunReport& report) const;

private:
    uint8_t* at(int x, int y) { return &_pixels[3 * (static_cast<size_t>(y) * _width + x)]; }
    const uint8_t* at(int x, int y) const { return &_pixels[3 * (static_cast<size_t>(y) * _width + x)]; }

    int _width;
    int _height;
    std::vector<uint8_t> _pixels;  // rows top to bottom, three bytes per pixel
};

#endif
