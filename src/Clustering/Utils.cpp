#include "Utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include "ClusteringOutputFile.h"
#include "Messages.h"

namespace utils
{

std::string labels_file_name(const std::string& output_folder, double radius, double detail_ceiling,
                             double descent_limit)
{
    auto six_decimals = [](double value)
    {
        const int length = std::snprintf(nullptr, 0, "%f", value);
        std::string text(static_cast<size_t>(length), '\0');
        std::snprintf(&text[0], text.size() + 1, "%f", value);
        return text;
    };
    return output_folder + "data_labels_" + six_decimals(radius) + "_" + six_decimals(detail_ceiling) + "_" +
           six_decimals(descent_limit) + ".csv";
}

namespace
{
const char* const kLabelsFileKind = "output file";  // the labels file's name in its error lines
}

bool labels_file_writable(const std::string& filename, kelvane::RunReport& report)
{
    return ClusteringOutputFile::can_write(filename, kLabelsFileKind, MessageStream::output, report);
}

bool write_labels(const std::string& filename, const int* labels, size_t count, kelvane::RunReport& report)
{
    LabelsFile file(filename, report);
    if (!file.is_open()) return false;
    file.append(labels, count);
    return file.commit();
}

LabelsFile::LabelsFile(const std::string& filename, kelvane::RunReport& report)
    : _out(std::make_unique<ClusteringOutputFile>(filename, kLabelsFileKind, MessageStream::output, report))
{
}

LabelsFile::~LabelsFile() = default;

bool LabelsFile::is_open() const
{
    return _out->is_open();
}

// Written in large blocks: the same bytes as one line at a time.
void LabelsFile::append(const int* labels, size_t count)
{
    const size_t labels_per_block = ClusteringOutputFile::buffer_bytes / 12;
    std::string text;
    for (size_t start = 0; start < count; start += labels_per_block)
    {
        text.clear();
        append_label_lines(text, labels + start, std::min(labels_per_block, count - start));
        _out->write(text);
    }
}

void LabelsFile::append_lines(const char* lines, size_t size)
{
    _out->write(lines, size);
}

bool LabelsFile::commit()
{
    return _out->commit();
}

// The digits go straight into room made for the longest lines (an int and its
// newline take at most 12 bytes), which then shrinks to what was written:
// twice as fast as appending line by line.
void append_label_lines(std::string& text, const int* labels, size_t count)
{
    constexpr size_t longest_line = 12;
    const size_t start = text.size();
    text.resize(start + count * longest_line);
    char* out = &text[start];
    char* const end = &text[0] + text.size();
    for (size_t p = 0; p < count; ++p)
    {
        out = std::to_chars(out, end, labels[p]).ptr;
        *out++ = '\n';
    }
    text.resize(static_cast<size_t>(out - text.data()));
}

FileKind file_kind(const std::string& name)
{
    auto ends_with = [&](const char* suffix) { return name.size() >= 4 && name.compare(name.size() - 4, 4, suffix) == 0; };
    if (ends_with(".csv")) return FileKind::csv;
    if (ends_with(".bin")) return FileKind::binary;
    return FileKind::other;
}

std::optional<Points> load_points(const std::string& filename, kelvane::RunReport& report)
{
    switch (file_kind(filename))
    {
    case FileKind::csv:
        return load_csv(filename, report);
    case FileKind::binary:
        return load_binary(filename, report);
    case FileKind::other:
        break;
    }
    return std::nullopt;
}

std::string shortest_round_trip(double value)
{
    char text[32];
    for (int digits = 15; digits <= 17; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;  // 17 digits always do, NaN never
    }
    return text;
}

namespace
{

constexpr size_t kFirstCapacity = 100;  // rows of a CSV point array before its first doubling

// A file opened for reading in binary mode, closed on scope exit.
class InputFile
{
public:
    explicit InputFile(const std::string& name) : _file(std::fopen(name.c_str(), "rb")) {}
    ~InputFile()
    {
        if (_file) std::fclose(_file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const { return _file != nullptr; }
    std::FILE* get() const { return _file; }

    // Length in bytes; false for anything but a regular file, whose length is unknown.
    bool regular_size(uint64_t& length) const
    {
        struct stat info;
        if (fstat(fileno(_file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        length = static_cast<uint64_t>(info.st_size);
        return true;
    }

    bool read_exact(void* target, size_t bytes) { return bytes == 0 || std::fread(target, 1, bytes, _file) == bytes; }

private:
    std::FILE* _file;
};

// White space as strtod skips it.
inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline const char* find_comma(const char* from, const char* end)
{
    if (from < end && *from == ',') return from;  // the usual case: right after the number
    const void* comma = std::memchr(from, ',', static_cast<size_t>(end - from));
    return comma ? static_cast<const char*>(comma) : end;
}

// True when the number at p is a plain decimal, optionally negative, which the
// fast paths read exactly as strtod would. A '+' sign, hexadecimal, inf and nan
// go to strtod.
inline bool plain_decimal(const char* p, const char* end)
{
    if (p < end && *p == '-') ++p;
    if (p == end) return false;
    if (*p == '0') return !(p + 1 < end && (p[1] == 'x' || p[1] == 'X'));
    return *p == '.' || (*p >= '1' && *p <= '9');
}

inline unsigned digit_at(const char* p)
{
    return static_cast<unsigned>(*p - '0');
}  // above 9 for a non-digit

// Exact fast path for the common short decimal: when the digits form an integer
// w <= 2^53 and the power of ten e lies within [-22, 22], both w and 10^|e| are
// exact doubles, so w * 10^e (or w / 10^-e) is one correctly rounded operation:
// the value strtod gives. Scans without bounds checks: the text must be followed
// by a character that cannot continue a number (the line's newline). Returns
// where the number ends, or null when it is not of that form.
inline const char* convert_short_decimal(const char* p, double& value)
{
    static const double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* start = p;
    uint64_t w = 0;
    for (unsigned d; (d = digit_at(p)) <= 9; ++p) w = 10 * w + d;
    const bool has_point = *p == '.';
    int exponent = 0;
    if (has_point)
    {
        const char* fraction = ++p;
        for (unsigned d; (d = digit_at(p)) <= 9; ++p) w = 10 * w + d;
        exponent = -static_cast<int>(p - fraction);
    }
    const long digits = (p - start) - (has_point ? 1 : 0);
    if (digits == 0 || digits > 19) return nullptr;  // 19 digits cannot overflow w
    if (*p == 'e' || *p == 'E')
    {
        // An exponent counts only with at least one digit; otherwise the number ends before the 'e'.
        const char* q = p + 1;
        const bool negative_exponent = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        if (digit_at(q) <= 9)
        {
            int written = 0;
            for (unsigned d; (d = digit_at(q)) <= 9; ++q)
                if (written < 100000) written = 10 * written + static_cast<int>(d);
            exponent += negative_exponent ? -written : written;
            p = q;
        }
    }
    if (w > (uint64_t(1) << 53) || exponent < -22 || exponent > 22) return nullptr;
    double magnitude = exponent < 0 ? static_cast<double>(w) / powers_of_ten[-exponent]
                                    : static_cast<double>(w) * powers_of_ten[exponent];
    value = negative ? -magnitude : magnitude;
    return p;
}

// Any other number of the field [field, end of field): from_chars for the
// remaining plain decimals (correctly rounded, so equal to strtod), strtod
// itself for the rest. Returns where the number ends, or null when there is none.
const char* convert_general(const char* field, const char* number, const char* end, double& value)
{
    if (plain_decimal(number, end))
    {
        auto result = std::from_chars(number, end, value);
        if (result.ec == std::errc()) return result.ptr;
    }
    std::string text(field, find_comma(field, end));
    char* stop = nullptr;
    value = std::strtod(text.c_str(), &stop);
    return stop == text.c_str() ? nullptr : field + (stop - text.c_str());
}

// Where the next field starts after a number that ends at stop: only white
// space may follow it in its field. Null when anything else does.
inline const char* after_number(const char* stop, const char* end)
{
    while (stop < end && is_space(*stop)) ++stop;
    if (stop == end) return end;
    return *stop == ',' ? stop + 1 : nullptr;
}

// Converts the field that starts at p (it ends at the next comma or at end) with
// strtod's rules, but whole: white space may surround the number, nothing else.
// Returns where the next field starts, or null when the field holds no finite number.
const char* convert_field_in_general(const char* p, const char* end, double& value)
{
    const char* number = p;
    while (number < end && is_space(*number)) ++number;
    double converted = 0.0;
    const char* stop = plain_decimal(number, end) ? convert_short_decimal(number, converted) : nullptr;
    if (!stop) stop = convert_general(p, number, end, converted);
    if (!stop || !std::isfinite(converted)) return nullptr;
    const char* next = after_number(stop, end);
    if (next) value = converted;
    return next;
}

// The same, with the common case kept inline: a short decimal that fills the
// field exactly (a hexadecimal, white space or other text stops it before the
// comma and goes the general way). *end must be readable and not continue a number.
inline const char* convert_field(const char* p, const char* end, double& value)
{
    const char* stop = convert_short_decimal(p, value);
    if (stop && *stop == ',') return stop + 1;
    if (stop == end) return end;
    return convert_field_in_general(p, end, value);
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether a number could start at p: a sign, a point, then a digit.
inline bool starts_number(const char* p, const char* end)
{
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p < end && *p == '.') ++p;
    return p < end && is_digit(*p);
}

// Whether the line puts tabs, semicolons or blanks between numbers, where the
// format wants commas: a digit or point, a run of those, then a number.
bool separated_otherwise(const char* begin, const char* end)
{
    for (const char* p = begin; p + 1 < end; ++p)
    {
        if (!is_digit(*p) && *p != '.') continue;
        const char* q = p + 1;
        while (q < end && (*q == '\t' || *q == ';' || *q == ' ')) ++q;
        if (q > p + 1 && starts_number(q, end)) return true;
    }
    return false;
}

// Builds a point array from CSV lines given one at a time. The first line fixes
// the dimension; later lines keep their first data_dimensions fields, and a
// shorter line has its missing values set to 0. Blank lines after the last
// point are not points.
class CsvPoints
{
public:
    CsvPoints(const std::string& filename, kelvane::RunReport& report) : _filename(filename), _report(report) {}

    bool add_line(const char* begin, const char* end)
    {
        ++_line_number;
        if (_bad_first_field != 0) return report_bad_first_line(holds_only_numbers(begin, end));
        if (_size == 0) return add_first_line(begin, end);
        // Editors and exports end files with blank lines: they are points only
        // when a point follows them, so they wait for the next line.
        if (is_blank(begin, end))
        {
            hold_blank_line(begin == end);
            return true;
        }
        return add_held_lines() && add_row(begin, end);
    }

    // False when the file ended right after a refused first line.
    bool finish() { return _bad_first_field == 0 || report_bad_first_line(false); }

    void report_short_lines() const
    {
        if (_short_lines == 0) return;
        messages::warning(_report, "Warning: " + _filename + " has " + std::to_string(_short_lines) +
                          " short line(s) (first at line " + std::to_string(_first_short_line) +
                          "); missing values set to 0.");
    }

    // The points read; the reader is spent afterwards.
    Points take_points()
    {
        _data.resize(_size * _dimensions);  // keeps the storage: no copy of the rows
        return {_size, _dimensions, std::move(_data)};
    }

private:
    bool add_first_line(const char* begin, const char* end)
    {
        std::vector<double> values;
        for (const char* p = begin; p < end;)
        {
            values.push_back(0.0);
            p = convert_field(p, end, values.back());
            if (!p)
            {
                // Reported once line 2 shows whether line 1 is a header.
                _bad_first_field = values.size();
                _first_line_separated_otherwise = separated_otherwise(begin, end);
                return true;
            }
        }
        if (values.empty())
        {
            messages::fail(_report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                           "" + _filename + ": line 1, field 1: the first line holds no value");
            return false;
        }
        _dimensions = values.size();
        _capacity = kFirstCapacity;
        _data.resize(_dimensions * _capacity);
        std::copy(values.begin(), values.end(), _data.begin());
        _size = 1;
        return true;
    }

    bool add_row(const char* begin, const char* end)
    {
        if (_size == _capacity)
        {
            _capacity *= 2;
            _data.resize(_dimensions * _capacity);
        }
        double* row = _data.data() + _size * _dimensions;
        size_t k = 0;
        for (const char* p = begin; p < end && k < _dimensions; ++k)
        {
            p = convert_field(p, end, row[k]);
            if (!p) return report_bad_field(k + 1);
        }
        if (k < _dimensions) note_short_line(row, k);
        ++_size;
        return true;
    }

    void note_short_line(double* row, size_t fields)
    {
        std::fill(row + fields, row + _dimensions, 0.0);
        if (_short_lines++ == 0) _first_short_line = _line_number;
    }

    // Nothing but blanks, tabs and a carriage return.
    static bool is_blank(const char* begin, const char* end)
    {
        return std::all_of(begin, end, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    }

    void hold_blank_line(bool empty)
    {
        if (!empty && _first_held_text_line == 0) _first_held_text_line = _line_number;
        ++_held_lines;
    }

    // The blank lines held before the current line, read now as any other line
    // is: an empty one is a point of zeros, one with white space a bad field.
    bool add_held_lines()
    {
        const size_t current = _line_number;
        const size_t held = _held_lines;
        _held_lines = 0;
        if (_first_held_text_line != 0)
        {
            _line_number = _first_held_text_line;
            return report_bad_field(1);
        }
        for (size_t k = 0; k < held; ++k)
        {
            _line_number = current - held + k;
            add_row(nullptr, nullptr);
        }
        _line_number = current;
        return true;
    }

    static bool holds_only_numbers(const char* begin, const char* end)
    {
        double value = 0;
        for (const char* p = begin; p < end;)
            if (!(p = convert_field(p, end, value))) return false;
        return begin < end;
    }

    bool report_bad_first_line(bool header_like)
    {
        const char* hint = _first_line_separated_otherwise ? "; values must be separated by commas"
                           : header_like ? "; line 1 looks like a header: the file must hold numbers only"
                                         : "";
        messages::fail(_report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "" + _filename + ": line 1, field " + std::to_string(_bad_first_field) +
                           " is not a finite number" + hint);
        return false;
    }

    bool report_bad_field(size_t field)
    {
        messages::fail(_report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       _filename + ": line " + std::to_string(_line_number) + ", field " + std::to_string(field) +
                           " is not a finite number");
        return false;
    }

    std::string _filename;
    kelvane::RunReport& _report;
    std::vector<double> _data;  // _capacity rows, the first _size of them read
    size_t _size = 0;
    size_t _dimensions = 0;
    size_t _capacity = 0;
    size_t _line_number = 0;
    size_t _short_lines = 0;
    size_t _first_short_line = 0;
    size_t _held_lines = 0;                        // blank lines since the last point, not points unless one follows
    size_t _first_held_text_line = 0;              // the first of them holding white space, 0 while none
    size_t _bad_first_field = 0;                   // the first field of line 1 that is not a number, 0 while none
    bool _first_line_separated_otherwise = false;  // line 1 puts tabs, semicolons or blanks between numbers
};

// Hands every line of the file (without its newline) to add_line, in order;
// a last line without a newline counts. Each line handed over is followed by a
// newline in memory. Stops at the first line add_line refuses.
template <typename AddLine>
bool for_each_line(InputFile& file, const std::string& filename, kelvane::RunReport& report, AddLine add_line)
{
    // A small file needs no more than its length, and a byte for a last newline.
    uint64_t length = 0;
    const bool small = file.regular_size(length) && length < ClusteringOutputFile::buffer_bytes;
    std::vector<char> buffer(small ? std::max<size_t>(length + 1, 64) : ClusteringOutputFile::buffer_bytes);
    size_t filled = 0;
    for (bool at_end = false; !at_end;)
    {
        if (filled == buffer.size()) buffer.resize(2 * buffer.size());  // one line fills the buffer
        size_t got = std::fread(buffer.data() + filled, 1, buffer.size() - filled, file.get());
        if (got == 0 && std::ferror(file.get()))
        {
            messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                           "could not read input file " + filename);
            return false;
        }
        at_end = got == 0;
        filled += got;
        const char* line = buffer.data();
        const char* end = line + filled;
        for (const void* newline; (newline = std::memchr(line, '\n', static_cast<size_t>(end - line)));)
        {
            if (!add_line(line, static_cast<const char*>(newline))) return false;
            line = static_cast<const char*>(newline) + 1;
        }
        if (at_end && line < end)
        {
            // A last line without a newline gets one in memory: the number scanners rely on it.
            const size_t offset = static_cast<size_t>(line - buffer.data());
            if (filled == buffer.size()) buffer.push_back('\n');
            buffer[filled] = '\n';
            line = buffer.data() + offset;
            end = buffer.data() + filled;
            if (!add_line(line, end)) return false;
            line = end;
        }
        filled = static_cast<size_t>(end - line);
        std::memmove(buffer.data(), line, filled);
    }
    return true;
}

bool write_points_binary(const std::string& output_file, size_t data_size, size_t data_dimensions, const double* data,
                         kelvane::RunReport& report)
{
    ClusteringOutputFile out(output_file, "binary output file", MessageStream::error, report);
    if (!out.is_open()) return false;
    const uint64_t header[2] = {data_size, data_dimensions};
    out.write(header, sizeof header);
    out.write(data, sizeof(double) * data_size * data_dimensions);
    return out.commit();
}

// Position of the first NaN or infinity, or count when there is none. The first
// scan has no branches and vectorises: adding one to an exponent field of all
// ones (NaN, infinity) carries into bit 63.
size_t first_non_finite(const double* values, size_t count)
{
    constexpr uint64_t kExponent = 0x7ff0000000000000ull;
    constexpr uint64_t kExponentOne = uint64_t(1) << 52;
    uint64_t carries = 0;
    for (size_t i = 0; i < count; ++i)
    {
        uint64_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        carries |= (bits & kExponent) + kExponentOne;
    }
    if ((carries >> 63) == 0) return count;
    return static_cast<size_t>(std::find_if(values, values + count, [](double v) { return !std::isfinite(v); }) -
                               values);
}

// Whether a payload of the given length holds exactly n points of d values.
// Written with divisions so that no product of the header's counts can overflow.
bool payload_matches(uint64_t payload, uint64_t n, uint64_t d)
{
    if (payload % sizeof(double) != 0) return false;
    uint64_t values = payload / sizeof(double);
    if (d == 0) return n == 0 && values == 0;
    return values % d == 0 && values / d == n;
}

}  // namespace

std::optional<Points> load_csv(const std::string& filename, kelvane::RunReport& report)
{
    InputFile file(filename);
    if (!file.is_open())
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not open input file " + filename);
        return std::nullopt;
    }
    CsvPoints points(filename, report);
    if (!for_each_line(file, filename, report,
                       [&points](const char* begin, const char* end) { return points.add_line(begin, end); }) ||
        !points.finish())
        return std::nullopt;
    points.report_short_lines();
    return points.take_points();
}

namespace
{

// Opens a binary point file and reads its header: false, with the error line
// printed, when the file cannot be read or its length does not fit the header.
bool open_binary_points(InputFile& file, const std::string& filename, uint64_t& n, uint64_t& d,
                        kelvane::RunReport& report)
{
    if (!file.is_open())
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not open binary input file " + filename);
        return false;
    }
    uint64_t length = 0;
    if (!file.regular_size(length))
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not read binary input file " + filename + ": not a regular file");
        return false;
    }
    if (length < 16 || !file.read_exact(&n, 8) || !file.read_exact(&d, 8))
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "binary input file " + filename + " is too short for its 16-byte header");
        return false;
    }
    if (!payload_matches(length - 16, n, d))
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "binary input file " + filename + " is " + std::to_string(length) +
                           " bytes long, which does not fit its header of " + std::to_string(n) +
                           " points of dimension " + std::to_string(d));
        return false;
    }
    if (d > max_point_dimensions)
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "binary input file " + filename + " has dimension " + std::to_string(d) + ", more than the " +
                           std::to_string(max_point_dimensions) + " a point may have");
        return false;
    }
    return true;
}

// Reads `count` values from the file's position, the first of them value
// `first_value` of the file's points; every value must be finite.
bool read_point_values(InputFile& file, const std::string& filename, double* values, size_t count, uint64_t d,
                       uint64_t first_value, kelvane::RunReport& report)
{
    constexpr size_t kBlock =
        ClusteringOutputFile::buffer_bytes / sizeof(double);  // each block is checked while still in cache
    for (size_t start = 0; start < count; start += kBlock)
    {
        const size_t size = std::min(kBlock, count - start);
        if (!file.read_exact(values + start, sizeof(double) * size))
        {
            messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                           "could not read binary input file " + filename);
            return false;
        }
        const size_t bad = first_value + start + first_non_finite(values + start, size);
        if (bad == first_value + start + size) continue;
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "binary input file " + filename + ": point " + std::to_string(bad / d + 1) + ", value " +
                           std::to_string(bad % d + 1) + " is not a finite number");
        return false;
    }
    return true;
}

}  // namespace

std::optional<Points> load_binary(const std::string& filename, kelvane::RunReport& report)
{
    size_t file_size = 0;
    return load_binary_rows(filename, 0, SIZE_MAX, file_size, report);
}

std::optional<Points> load_binary_rows(const std::string& filename, size_t first_row, size_t num_rows,
                                       size_t& file_size, kelvane::RunReport& report)
{
    InputFile file(filename);
    uint64_t n = 0, d = 0;
    if (!open_binary_points(file, filename, n, d, report)) return std::nullopt;
    file_size = n;
    if (first_row > n) first_row = n;
    num_rows = std::min<size_t>(num_rows, n - first_row);
    Points rows{num_rows, d, std::vector<double>(num_rows * d)};
    const uint64_t first_value = static_cast<uint64_t>(first_row) * d;
    if (first_value != 0 && std::fseek(file.get(), static_cast<long>(16 + first_value * sizeof(double)), SEEK_SET) != 0)
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not read binary input file " + filename);
        return std::nullopt;
    }
    if (!read_point_values(file, filename, rows.values.data(), rows.values.size(), d, first_value, report))
        return std::nullopt;
    return rows;
}

void write_data_to_binary(std::string output_file, size_t data_size, size_t data_dimensions, double* data,
                          kelvane::RunReport& report)
{
    write_points_binary(output_file, data_size, data_dimensions, data, report);
}

void write_data_to_csv(std::string output_file, size_t data_size, size_t data_dimensions, double* data,
                       kelvane::RunReport& report)
{
    ClusteringOutputFile out(output_file, "csv output file", MessageStream::error, report);
    if (!out.is_open()) return;
    // The stream's default notation: %g with 6 significant digits.
    char text[32];
    for (size_t i = 0; i < data_size; ++i)
    {
        for (size_t j = 0; j < data_dimensions; ++j)
        {
            if (j > 0) out.write(",", 1);
            auto result =
                std::to_chars(text, text + sizeof text, data[i * data_dimensions + j], std::chars_format::general, 6);
            out.write(text, static_cast<size_t>(result.ptr - text));
        }
        out.write("\n", 1);
    }
    out.commit();
}

bool write_binary_from_csv(std::string input_filename, std::string output_filename, kelvane::RunReport& report)
{
    const std::optional<Points> points = load_csv(input_filename, report);
    if (!points)
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::output,
                       "failed to load file " + input_filename + " in order to write to binary.");
        return false;
    }
    return write_points_binary(output_filename, points->size, points->dimensions, points->values.data(), report);
}

void write_spheres_to_bin(const kelvane::SphereCover& cover, std::string output_file, kelvane::RunReport& report)
{
    ClusteringOutputFile out(output_file, "output file", MessageStream::error, report);
    if (!out.is_open()) return;
    // Record layout: sphere_index before data_index, then count and the indices.
    const uint64_t count = cover.size();
    out.write(&count, sizeof count);
    std::vector<uint64_t> interior;
    for (size_t i = 0; i < cover.size(); ++i)
    {
        const uint64_t header[3] = {cover.selection_index(i), cover.centre(i), cover.count(i)};
        out.write(header, sizeof header);
        cover.widen_interior(i, interior);
        if (!interior.empty()) out.write(interior.data(), sizeof(uint64_t) * interior.size());
    }
    out.commit();
}

namespace
{

// Reads one record onto the end of cover, refusing counts the rest of the file
// cannot hold before allocating for them; remaining is the number of unread bytes.
bool read_sphere_record(InputFile& file, uint64_t& remaining, kelvane::SphereCover& cover,
                        std::vector<size_t>& interior, std::string& problem)
{
    uint64_t header[3];
    if (remaining < sizeof header || !file.read_exact(header, sizeof header))
    {
        problem = "it ends inside the record header";
        return false;
    }
    remaining -= sizeof header;
    if (header[2] > remaining / sizeof(size_t))
    {
        problem = "its count " + std::to_string(header[2]) + " is more than the file holds";
        return false;
    }
    interior.resize(header[2]);
    remaining -= sizeof(size_t) * header[2];
    if (!file.read_exact(interior.data(), sizeof(size_t) * header[2]))
    {
        problem = "its indices could not be read";
        return false;
    }
    cover.add_sphere(header[0], header[1], interior.data(), interior.size());
    return true;
}

}  // namespace

kelvane::SphereCover load_spheres(std::string input_file, kelvane::RunReport& report)
{
    InputFile file(input_file);
    if (!file.is_open())
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not open spheres file " + input_file);
        return {};
    }
    auto refuse = [&input_file, &report](const std::string& problem)
    {
        messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "invalid spheres file " + input_file + ": " + problem);
        return kelvane::SphereCover();
    };
    uint64_t remaining = 0, count = 0;
    if (!file.regular_size(remaining)) return refuse("not a regular file");
    if (remaining < 8 || !file.read_exact(&count, 8)) return refuse("it ends inside the sphere count");
    remaining -= 8;
    if (count > remaining / 24)
        return refuse("its sphere count " + std::to_string(count) + " is more than the file holds");

    kelvane::SphereCover cover;
    cover.reserve(count, (remaining - 24 * count) / sizeof(size_t));  // what a sound file holds
    std::vector<size_t> interior;
    std::string problem;
    for (size_t read = 0; read < count; ++read)
        if (!read_sphere_record(file, remaining, cover, interior, problem))
            return refuse("sphere record " + std::to_string(read + 1) + ": " + problem);
    if (remaining != 0) return refuse(std::to_string(remaining) + " bytes follow the last sphere record");
    return cover;
}

}  // namespace utils
