// The binary point reader on arbitrary bytes: it accepts exactly the files of
// 16 + 8·n·d bytes, d at most utils::max_point_dimensions, whose values are
// all finite, and hands out those values as they lie in the file.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzzsupport::input_file(data, size, ".bin");
    const std::optional<utils::Points> points = utils::load_binary(name);
    const bool ok = points.has_value();

    bool expected = size >= 16;
    uint64_t n = 0, d = 0, count = 0, bytes = 0;
    if (expected)
    {
        std::memcpy(&n, data, 8);
        std::memcpy(&d, data + 8, 8);
        expected = !__builtin_mul_overflow(n, d, &count) && !__builtin_mul_overflow(count, uint64_t{8}, &bytes) &&
                   bytes == size - 16 && (d != 0 || n == 0) && d <= utils::max_point_dimensions;
    }
    for (uint64_t i = 0; expected && i < count; ++i)
    {
        double value;
        std::memcpy(&value, data + 16 + 8 * i, 8);
        expected = std::isfinite(value);
    }

    fuzzsupport::require(ok == expected, "the reader accepts exactly the well-formed files");
    if (!ok) return 0;
    fuzzsupport::require(points->size == n && points->dimensions == d && points->values.size() == count,
                         "the header's counts");
    fuzzsupport::require(count == 0 || std::memcmp(points->values.data(), data + 16, bytes) == 0, "the file's values");
    return 0;
}
