/*
 * Encodes the raster as an 8-bit RGB PNG through libpng and sends the bytes to a
 * ClusteringOutputFile, which commits them only after encoding succeeds. libpng errors arrive
 * through a setjmp/longjmp pair, with the message kept in a string. Pixel writes skip coordinates
 * outside the image, so drawing may run past the edges.
 */
#include "PngImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <ostream>

#include "ClusteringOutputFile.h"
#include "Messages.h"
#include "Utils.h"

namespace
{

// The output file reaches this callback as the io pointer that encode() registers.
void write_to_output_file(png_structp png, png_bytep bytes, png_size_t count)
{
    // A failed write is remembered by the output file and reported by its commit().
    static_cast<ClusteringOutputFile*>(png_get_io_ptr(png))->write(bytes, count);
}

// Nothing is flushed here; the bytes reach the file through commit().
void flush_nothing(png_structp)
{
}

// libpng must not return from its error handler: the message is kept and
// control jumps back to the setjmp in encode().
void keep_message_and_jump(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // Control jumps back to the setjmp in encode() and never returns to libpng.
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp)
{
}

// Holds no object with a destructor, so the longjmp of a libpng error skips
// nothing that needs cleaning up.
bool encode(png_structp png, png_infop info, png_bytepp rows, int width, int height, ClusteringOutputFile& out)
{
    // A non-zero return means keep_message_and_jump fired, so the picture failed.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, write_to_output_file, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    // The identity transform fits because the buffer already holds 8-bit RGB rows.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

}  // namespace

PngImage::PngImage(int width, int height, Rgb background)
    : _width(width), _height(height), _pixels(3 * static_cast<size_t>(width) * height)
{
    for (size_t i = 0; i < _pixels.size(); i += 3)
    {
        _pixels[i] = background.r;
        _pixels[i + 1] = background.g;
        _pixels[i + 2] = background.b;
    }
}

Rgb PngImage::pixel(int x, int y) const
{
    // There is no contains() check here, so (x, y) must lie inside the image.
    const uint8_t* p = at(x, y);
    return {p[0], p[1], p[2]};
}

void PngImage::set_pixel(int x, int y, Rgb colour)
{
    if (!contains(x, y)) return;
    uint8_t* p = at(x, y);
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

void PngImage::blend_pixel(int x, int y, Rgb colour, double opacity)
{
    if (!contains(x, y)) return;
    uint8_t* p = at(x, y);
    const double a = std::clamp(opacity, 0.0, 1.0);
    auto mix = [a](uint8_t under, uint8_t over)
    { return static_cast<uint8_t>(std::lround(under + a * (static_cast<double>(over) - under))); };
    p[0] = mix(p[0], colour.r);
    p[1] = mix(p[1], colour.g);
    p[2] = mix(p[2], colour.b);
}

bool PngImage::write(const std::string& filename, kelvane::RunReport& report) const
{
    ClusteringOutputFile out(filename, "picture", MessageStream::error, report);
    if (!out.is_open()) return false;
    std::string message;
    // Both png and info are null-checked because either allocation can fail.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, keep_message_and_jump, ignore_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows(static_cast<size_t>(_height));
    // Each row points into _pixels, and the cast only matches libpng's non-const row type.
    for (int y = 0; y < _height; ++y) rows[y] = const_cast<png_bytep>(at(0, y));
    // When info is null, encoding is skipped and message stays empty, which gets reported as out
    // of memory.
    const bool encoded = info && encode(png, info, rows.data(), _width, _height, out);
    png_destroy_write_struct(&png, &info);
    if (!encoded)
    {
        messages::fail(
            report, kelvane::FailureCode::unwritable_file, MessageStream::error,
            "could not encode picture " + filename + ": " + (message.empty() ? std::string("out of memory") : message));
        return false;
    }
    // commit() reports any write failure that the callbacks recorded.
    return out.commit();
}
