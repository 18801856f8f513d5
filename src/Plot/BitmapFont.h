#ifndef KELVANE_BITMAP_FONT_H
#define KELVANE_BITMAP_FONT_H

// A built-in 5x7 pixel font for the printable ASCII characters, so pictures
// can carry text without a font library. Each glyph sits in a 6-pixel-wide
// cell (one blank column after it); scale repeats every font pixel as a
// scale x scale block. Any other byte is drawn as '?'.

#include <string>

#include "PngImage.h"

class BitmapFont
{
public:
    static constexpr int kGlyphWidth = 5;
    static constexpr int kGlyphHeight = 7;
    static constexpr int kCellWidth = kGlyphWidth + 1;

    static int text_width(const std::string& text, int scale);
    // Draws text with its top left corner at (left, top); pixels outside the image are skipped.
    static void draw(PngImage& image, int left, int top, const std::string& text, Rgb colour, int scale);
};

#endif
