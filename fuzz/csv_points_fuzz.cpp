// The point CSV reader on arbitrary text, checked against a plain reference
// reader built on strtod (a field is one number in white space; blank lines
// ending the file are no points): the same verdict, the same counts, the same
// values bit for bit, and no dimension when the file holds no point.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Utils.h"

namespace
{

struct Points
{
    bool ok = true;
    size_t size = 0;
    size_t dimensions = 0;
    std::vector<double> values;
};

// Fields of one line: split at every comma; a comma that ends the line adds none.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t start = 0; start < line.size();)
    {
        const size_t comma = line.find(',', start);
        if (comma == std::string::npos)
        {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

// strtod on the whole field: white space may follow the number, nothing else.
bool convert(const std::string& field, double& value)
{
    const char* begin = field.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(value)) return false;
    const size_t rest = static_cast<size_t>(end - begin);
    return field.find_first_not_of(" \t\n\v\f\r", rest) == std::string::npos;
}

Points refused()
{
    Points points;
    points.ok = false;
    return points;
}

Points reference_read(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();)
    {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) newline = text.size();
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    // Blank lines (blanks, tabs, a carriage return) after the last point are no points.
    while (lines.size() > 1 && lines.back().find_first_not_of(" \t\r") == std::string::npos) lines.pop_back();
    Points points;
    for (const std::string& line : lines)
    {
        const std::vector<std::string> fields = fields_of(line);
        if (points.size == 0) points.dimensions = fields.size();
        if (points.dimensions == 0) return refused();
        for (size_t k = 0; k < points.dimensions; ++k)
        {
            double value = 0.0;
            if (k < fields.size() && !convert(fields[k], value)) return refused();
            points.values.push_back(value);
        }
        ++points.size;
    }
    return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = fuzzsupport::input_file(data, size, ".csv");

    const std::optional<utils::Points> points = utils::load_csv(name);
    const Points expected = reference_read(text);

    fuzzsupport::require(points.has_value() == expected.ok,
                         "the reader accepts exactly the files the reference accepts");
    if (!points) return 0;
    if (expected.size == 0)
    {
        fuzzsupport::require(points->size == 0 && points->dimensions == 0 && points->values.empty(),
                             "an empty file holds no points and no dimension");
        return 0;
    }
    fuzzsupport::require(points->size == expected.size && points->dimensions == expected.dimensions &&
                             points->values.size() == expected.values.size(),
                         "same counts");
    fuzzsupport::require(
        std::memcmp(points->values.data(), expected.values.data(), sizeof(double) * expected.values.size()) == 0,
        "same values bit for bit");
    return 0;
}
