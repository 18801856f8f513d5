// Point files (CSV and binary), the sphere cover file and resize_array.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "Utils.h"

using testsupport::capture;
using testsupport::Output;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

// Counts newline characters, which is the number of printed lines when each message ends in a
// newline. The tests use it to check that a reader printed exactly one line, not one per bad field
// or short line.
size_t line_count(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Copies the double's bytes into an integer so that tests compare exact bit patterns. A plain ==
// would call -0.0 and 0.0 equal, and the underflow and strtod cases must tell them apart.
uint64_t bits(double value)
{
    uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Raw bytes of the words in host byte order, eight per word; for example {7, 5} gives 16 bytes.
// The tests use it to build the headers of binary point files and the words of sphere files.
std::string u64_bytes(std::vector<uint64_t> words)
{
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t));
}

// Raw bytes of the doubles in host byte order, eight per value, with no separator. This matches
// the body that write_data_to_binary is expected to produce.
std::string double_bytes(std::vector<double> values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// What a reader handed back (nothing but the output when it failed) and what it printed.
struct Points
{
    // True exactly when the reader returned a value.
    bool ok = false;
    size_t size = 0;
    size_t dimensions = 0;
    // Row-major, size * dimensions values. It stays empty on failure, so failing cases can compare
    // it to {}.
    std::vector<double> values;
    // Everything the call printed on stdout and stderr, and whether the error flag was set.
    Output output;
};

// Runs a reader under capture and flattens what it returns into Points. Load must return something
// that can be assigned to std::optional<utils::Points>.
template <typename Load>
Points load_with(Load load)
{
    Points points;
    std::optional<utils::Points> loaded;
    // The lambda assigns into loaded by reference, so the result outlives the captured call.
    points.output = capture([&] { loaded = load(); });
    points.ok = loaded.has_value();
    // On failure size and dimensions stay 0 and values stays empty; only ok and output carry
    // information.
    if (!loaded) return points;
    // Checked for every successful load: the flat buffer holds exactly one value per point and
    // dimension.
    EXPECT_EQ(loaded->values.size(), loaded->size * loaded->dimensions);
    points.size = loaded->size;
    points.dimensions = loaded->dimensions;
    points.values = std::move(loaded->values);
    return points;
}

Points load_csv_file(const std::string& file)
{
    return load_with([&] { return utils::load_csv(file); });
}

Points load_binary_file(const std::string& file)
{
    return load_with([&] { return utils::load_binary(file); });
}

// Writes the text to p.csv inside a fresh TempDir and loads it from there. Messages therefore name
// a path that ends in p.csv, which the blank-line test matches on.
Points load_csv_text(const std::string& content)
{
    TempDir dir;
    write_file(dir.file("p.csv"), content);
    return load_csv_file(dir.file("p.csv"));
}

// The binary counterpart of load_csv_text: writes the bytes to p.bin in a fresh TempDir and loads
// it.
Points load_binary_bytes(const std::string& content)
{
    TempDir dir;
    write_file(dir.file("p.bin"), content);
    return load_binary_file(dir.file("p.bin"));
}

}  // namespace

// ---------------------------------------------------------------- CSV reading

TEST(LoadCsv, ReadsLinesAsRowsWithTheFirstLineFixingTheDimension)
{
    // One CSV text, with the point count, dimension and values it must load to, and no output at
    // all.
    struct Case
    {
        const char* name;
        std::string content;
        size_t size;
        size_t dimensions;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"plain", "1,2,3\n4,5,6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"no final newline", "1,2,3\n4,5,6", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"trailing comma adds no field", "1,2,\n3,4,\n", 2, 2, {1, 2, 3, 4}},
        {"CRLF line ends", "1,2\r\n3,4\r\n", 2, 2, {1, 2, 3, 4}},
        {"extra fields are not converted", "1,2\n3,4,oops,\n", 2, 2, {1, 2, 3, 4}},
        {"white space around numbers", " 1, \t2.5 \t\n-.5,  +7\r\n", 2, 2, {1, 2.5, -0.5, 7}},
        {"comma before CR past the dimension", "1,2\n3,4,\r\n", 2, 2, {1, 2, 3, 4}},
        {"exponents", "1e-3,-2E+2,0.000001\n", 1, 3, {1e-3, -2e2, 1e-6}},
        {"underflow converts", "1e-400,-1e-400,4.9e-324\n", 1, 3, {0.0, -0.0, 4.9e-324}},
        {"hexadecimal", "0x10,-0X1p-1\n", 1, 2, {16, -0.5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Points points = load_csv_text(c.content);
        ASSERT_TRUE(points.ok);
        EXPECT_EQ(points.size, c.size);
        EXPECT_EQ(points.dimensions, c.dimensions);
        ASSERT_EQ(points.values.size(), c.values.size());
        // Compared bit for bit, so a -0.0 loaded as 0.0 fails even though the two compare equal.
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(bits(points.values[i]), bits(c.values[i])) << i;
        // Every valid case here is silent: no warning on stdout and no error flag.
        EXPECT_EQ(points.output.err, "");
        EXPECT_EQ(points.output.out, "");
        EXPECT_FALSE(points.output.error);
    }
}

// Each field is on its own line, so the file has dimension 1 and one point per field. Each loaded
// value must be the exact double that strtod gives for the same text.
TEST(LoadCsv, ConvertsEveryFieldExactlyAsStrtod)
{
    // The fields include a leading plus sign, leading zeros, hexadecimal, long mantissas, the
    // largest double and values near the subnormal boundary. There is also 9007199254740993, which
    // is 2^53 + 1 and cannot be held exactly by a double.
    const char* fields[] = {"0.1",
                            "3.141592653589793238462643383279",
                            "-2.2250738585072014e-308",
                            "2.2250738585072011e-308",
                            "1.7976931348623157e308",
                            "9007199254740993",
                            "0.50000000000000004441",
                            "123456789012345678901234567890e-20",
                            "7.0e-10",
                            "-0",
                            ".000000000000000000000000000000000000001",
                            "00012.5",
                            "+0x1.8p1",
                            " \t6"};
    std::string content;
    for (const char* field : fields) content += std::string(field) + "\n";
    Points points = load_csv_text(content);
    ASSERT_TRUE(points.ok);
    ASSERT_EQ(points.dimensions, 1u);
    // 14 fields give 14 points of one value each.
    ASSERT_EQ(points.size, std::size(fields));
    for (size_t i = 0; i < points.size; ++i)
        EXPECT_EQ(bits(points.values[i]), bits(std::strtod(fields[i], nullptr))) << fields[i];
}

// Random decimals around the limits of the reader's exact shortcut (19 digits,
// 2^53, powers of ten up to 22), with signs, exponents and trailing white space.
TEST(LoadCsv, RandomDecimalsConvertExactlyAsStrtod)
{
    // A fixed seed makes the same 200000 fields appear on every run.
    std::mt19937_64 random(2024);
    // Returns a uniform integer in the inclusive range [low, high].
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::string> fields;
    // The count is even, so the pairing loop below never reads past the end.
    for (int n = 0; n < 200000; ++n)
    {
        std::string field = pick(0, 1) ? "-" : "";
        const int digits = pick(1, 22);
        // The point comes before digit number point. For example, with digits 3, point 0 gives
        // ".ddd" and point 3 gives "ddd.".
        const int point = pick(-1, digits);  // -1: no decimal point
        for (int i = 0; i < digits; ++i)
        {
            if (i == point) field += '.';
            // Three times in four the leading digit is 1 to 9, so most fields carry no leading
            // zero; otherwise any digit is used.
            field += static_cast<char>('0' + (i == 0 && pick(0, 3) ? pick(1, 9) : pick(0, 9)));
        }
        if (point == digits) field += '.';
        // About one field in three gets an exponent of 0 to 40 with either letter case and an
        // optional minus sign.
        if (pick(0, 2) == 0)
            field += (pick(0, 1) ? "e" : "E") + std::string(pick(0, 1) ? "-" : "") + std::to_string(pick(0, 40));
        // About one field in 21 ends in a blank or tab, which the reader must accept as white
        // space after the number.
        if (pick(0, 20) == 0) field += pick(0, 1) ? " " : "\t";
        fields.push_back(field);
    }
    std::string content;
    // Two fields per line gives a file of dimension 2 with 100000 points.
    for (size_t i = 0; i < fields.size(); i += 2) content += fields[i] + "," + fields[i + 1] + "\n";
    Points points = load_csv_text(content);
    ASSERT_TRUE(points.ok) << points.output.err;
    ASSERT_EQ(points.values.size(), fields.size());
    // All mismatches are counted, but only the first five are reported, to keep a failure's output
    // short.
    size_t mismatches = 0;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        if (bits(points.values[i]) == bits(std::strtod(fields[i].c_str(), nullptr))) continue;
        if (++mismatches <= 5) ADD_FAILURE() << fields[i] << " read as " << points.values[i];
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(LoadCsv, ShortLinesKeepTheirRowWithZerosAndOneSummaryWarning)
{
    Points points = load_csv_text("1,2,3\n4\n\n5,6\n7,8,9\n");
    ASSERT_TRUE(points.ok);
    EXPECT_EQ(points.size, 5u);
    EXPECT_EQ(points.values, (std::vector<double>{1, 2, 3, 4, 0, 0, 0, 0, 0, 5, 6, 0, 7, 8, 9}));
    EXPECT_NE(points.output.out.find(" has 3 short line(s) (first at line 2); missing values set to 0.\n"),
              std::string::npos)
        << points.output.out;
    // The warning is on stdout and starts with "Warning: ".
    EXPECT_EQ(points.output.out.rfind("Warning: ", 0), 0u);
    // It is one summary line, not one line per short line.
    EXPECT_EQ(line_count(points.output.out), 1u);
    // A short line warns but sets no error flag.
    EXPECT_FALSE(points.output.error);
}

// Blank lines after the last point are no points; before a point they are
// read as every other line (an empty one a short line, white space a bad field).
TEST(LoadCsv, BlankLinesEndingTheFileAreNoPoints)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<double> values;
        std::string out;
        std::string err;
    };
    // The messages name the file by its full path, which ends in p.csv.
    const std::string short_lines = "p.csv has 1 short line(s) (first at line 2); missing values set to 0.\n";
    const std::string blank_field = "p.csv: line 2, field 1 is not a finite number\n";
    // "empty line before a point" loads rows {1,2}, {0,0} and {3,4}: the inner empty line is a
    // short row, and the final empty line is dropped. A line holding only a blank before a point
    // is a bad field, so nothing loads.
    const Case cases[] = {
        {"one empty line", "1,2\n3,4\n\n", {1, 2, 3, 4}, "", ""},
        {"several empty lines", "1,2\n3,4\n\n\n\n", {1, 2, 3, 4}, "", ""},
        {"blanks and tabs, no final newline", "1,2\n3,4\n  \n\t \t", {1, 2, 3, 4}, "", ""},
        {"CRLF empty lines", "1,2\r\n3,4\r\n\r\n\r\n", {1, 2, 3, 4}, "", ""},
        {"a short last point stays", "1,2\n3\n\n", {1, 2, 3, 0}, short_lines, ""},
        {"empty line before a point", "1,2\n\n3,4\n\n", {1, 2, 0, 0, 3, 4}, short_lines, ""},
        {"blank line before a point", "1,2\n \n3,4\n", {}, "", blank_field},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Points points = load_csv_text(c.content);
        // Loading succeeds exactly in the cases that expect no error.
        EXPECT_EQ(points.ok, c.err.empty());
        EXPECT_EQ(points.values, c.values);
        // Every case has dimension 2, so the point count is half the value count, and 0 when the
        // load fails.
        EXPECT_EQ(points.size, c.values.size() / 2);
        // Checks stdout and stderr the same way: an empty expectation means nothing printed,
        // otherwise the message must appear.
        for (const auto& [seen, expected] : {std::pair(points.output.out, c.out), std::pair(points.output.err, c.err)})
        {
            if (expected.empty())
                EXPECT_EQ(seen, "");
            else
                EXPECT_NE(seen.find(expected), std::string::npos) << seen;
        }
    }
}

TEST(LoadCsv, GrowsPastManyDoublingsAndKeepsEveryRow)
{
    std::string content;
    // Row i is i, -i, 0.5, so each row can be checked from its index alone.
    for (int i = 0; i < 250; ++i) content += std::to_string(i) + "," + std::to_string(-i) + ",0.5\n";
    Points points = load_csv_text(content);
    ASSERT_TRUE(points.ok);
    EXPECT_EQ(points.size, 250u);
    EXPECT_EQ(points.dimensions, 3u);
    for (size_t i = 0; i < 250; ++i)
    {
        EXPECT_EQ(points.values[3 * i], double(i));
        EXPECT_EQ(points.values[3 * i + 1], -double(i));
    }
}

TEST(LoadCsv, LinesLongerThanTheReadBufferAreWhole)
{
    std::string line;
    // One line of 500000 comma-separated fields (i % 97), well over a megabyte of text; the file
    // holds it twice.
    for (int i = 0; i < 500000; ++i) line += (i ? "," : "") + std::to_string(i % 97);
    Points points = load_csv_text(line + "\n" + line + "\n");
    ASSERT_TRUE(points.ok);
    EXPECT_EQ(points.size, 2u);
    EXPECT_EQ(points.dimensions, 500000u);
    // The last field of each row, 499999 % 97 = 61. The second row starts at index 500000.
    EXPECT_EQ(points.values[499999], double(499999 % 97));
    EXPECT_EQ(points.values[500000 + 499999], double(499999 % 97));
}

TEST(LoadCsv, EmptyFileLoadsNoPointsOfNoDimension)
{
    // An empty file is a success with no points, no dimension and no values.
    Points points = load_csv_text("");
    EXPECT_TRUE(points.ok);
    EXPECT_EQ(points.size, 0u);
    EXPECT_EQ(points.dimensions, 0u);
    EXPECT_TRUE(points.values.empty());
    EXPECT_FALSE(points.output.error);
}

TEST(LoadCsv, FieldsThatHoldNoFiniteNumberFailNamingLineAndField)
{
    struct Case
    {
        std::string content;
        std::string where;
    };
    // "1,2,\r\n" fails because the comma before CR makes a third field holding CR on the line that
    // fixes the dimension. Contrast the loading case where the same comma lies past the dimension.
    // Most where strings end in a blank, so "field 1" cannot match "field 12".
    const Case cases[] = {
        {"x,y\n1,2\n", "line 1, field 1 "},    // a header line
        {"1,2\n3,abc\n", "line 2, field 2 "},  // text
        {"1,,2\n", "line 1, field 2 "},        // empty field
        {"1,2,\r\n", "line 1, field 3 "},      // comma before CR adds a CR field
        {"1,2\n3,\r\n", "line 2, field 2 "},   // ... also on a later line
        {"nan,1\n", "line 1, field 1 "},        {"1\n2\n-inf\n", "line 3, field 1 "},
        {"1,2\n1e999,2\n", "line 2, field 1 "},  // overflow
        {"1\n\r\n2\n", "line 2, field 1 "},      // a CR-only line before a point holds one empty field
        {"\n1,2\n", "line 1, field 1"},          // an empty first line gives no dimension
        {"   \n", "line 1, field 1 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        TempDir dir;
        write_file(dir.file("bad.csv"), c.content);
        const Points points = load_csv_file(dir.file("bad.csv"));
        const Output& output = points.output;
        EXPECT_FALSE(points.ok);
        EXPECT_TRUE(output.error);
        EXPECT_EQ(output.out, "");
        // A failure prints exactly one line, on stderr, and nothing on stdout.
        EXPECT_EQ(line_count(output.err), 1u) << output.err;
        // The line must start with "ERROR: ", then the path as given, then the line and field
        // numbers, both counted from 1.
        EXPECT_EQ(output.err.rfind("ERROR: " + dir.file("bad.csv") + ": " + c.where, 0), 0u) << output.err;
    }
}

// A field is white space around one number and nothing else; what the first
// line separates otherwise than by commas is named in the error line.
TEST(LoadCsv, AFieldHoldsOneNumberAndWhiteSpaceOnly)
{
    // The plain message, and the same message with a hint about separators.
    const std::string not_finite = " is not a finite number";
    const std::string use_commas = not_finite + "; values must be separated by commas";
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<double> values;  // what loads, when error is empty
        std::string error;           // the error line after "ERROR: FILE: "
    };
    // In these cases the hint appears only when the first line separates numbers with tabs,
    // semicolons or blanks. Text after a number, header text and later lines get the plain
    // message. "text past the dimension unread" loads because "1.5abc" is the second field of a
    // dimension-1 file.
    const Case cases[] = {
        {"blanks and tabs around", " 2.5 ,\t-3\t\n", {2.5, -3}, ""},
        {"carriage return after", "3\r\n4\r\n", {3, 4}, ""},
        {"hexadecimal", " 0x1p4 ,0X.8\r\n", {16, 0.5}, ""},
        {"text past the dimension unread", "1\n2,1.5abc\n", {1, 2}, ""},
        {"tabs between numbers", "1\t2\n3\t4\n", {}, "line 1, field 1" + use_commas},
        {"semicolons between numbers", "1;2;3\n", {}, "line 1, field 1" + use_commas},
        {"blanks between numbers", "1,-2 .5\n", {}, "line 1, field 2" + use_commas},
        {"tabs before a number line", "1\t2\n3\n", {}, "line 1, field 1" + use_commas},
        {"text after a number", "1.5abc,2\n", {}, "line 1, field 1" + not_finite},
        {"text after an exponent", "1,2\n1e-1x,2\n", {}, "line 2, field 1" + not_finite},
        {"exponent without digits", "1\n1e\n", {}, "line 2, field 1" + not_finite},
        {"signed exponent without digits", "2.5e+\n", {}, "line 1, field 1" + not_finite},
        {"tabs on a later line only", "1,2\n3\t4,5\n", {}, "line 2, field 1" + not_finite},
        {"semicolons in a header and the data", "x;y\n1;2\n", {}, "line 1, field 1" + not_finite},
        {"nan", "nan\n", {}, "line 1, field 1" + not_finite},
        {"infinity", "1,2\n3,-INF\n", {}, "line 2, field 2" + not_finite},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("f.csv"), c.content);
        const Points points = load_csv_file(dir.file("f.csv"));
        EXPECT_EQ(points.ok, c.error.empty());
        // The whole stderr text is compared, newline included, so the message may carry nothing
        // else.
        EXPECT_EQ(points.output.err, c.error.empty() ? "" : "ERROR: " + dir.file("f.csv") + ": " + c.error + "\n");
        EXPECT_EQ(points.values, c.values);
    }
}

TEST(LoadCsv, MissingFileFailsWithTheOpenMessage)
{
    TempDir dir;
    // No file is written, so the open fails and the message names the path.
    const Points points = load_csv_file(dir.file("none.csv"));
    EXPECT_FALSE(points.ok);
    EXPECT_EQ(points.output.err, "ERROR: could not open input file " + dir.file("none.csv") + "\n");
    EXPECT_TRUE(points.output.error);
}

TEST(LoadCsv, DirectoryIsAReadErrorNotAnEmptyFile)
{
    TempDir dir;
    // The directory itself is passed as the file to load. It must fail with the read message
    // instead of loading as an empty file.
    const Points points = load_csv_file(dir.path());
    EXPECT_FALSE(points.ok);
    EXPECT_EQ(points.output.err, "ERROR: could not read input file " + dir.path() + "\n");
}

// ------------------------------------------------------- binary point files

TEST(BinaryPoints, RoundTripKeepsEveryBit)
{
    std::mt19937_64 random(42);
    // 7 points of dimension 5.
    std::vector<double> values(7 * 5);
    for (double& v : values)
    {
        // Random bit patterns are redrawn until finite, since the binary reader refuses NaN and
        // infinities.
        do
        {
            uint64_t b = random();
            std::memcpy(&v, &b, sizeof v);
        } while (!std::isfinite(v));
    }
    // Negative zero and the least subnormal are placed explicitly, so their exact bits are sure to
    // be covered.
    values[3] = -0.0;
    values[4] = std::numeric_limits<double>::denorm_min();
    TempDir dir;
    Output output = capture([&] { utils::write_data_to_binary(dir.file("p.bin"), 7, 5, values.data()); });
    EXPECT_FALSE(output.error);
    std::string bytes = read_file(dir.file("p.bin"));
    // The layout is two 64-bit words, point count then dimension, followed by the values row by
    // row, with nothing between.
    EXPECT_EQ(bytes, u64_bytes({7, 5}) + double_bytes(values));

    Points points = load_binary_bytes(bytes);
    ASSERT_TRUE(points.ok);
    EXPECT_EQ(points.size, 7u);
    EXPECT_EQ(points.dimensions, 5u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bits(points.values[i]), bits(values[i]));
}

TEST(BinaryPoints, ConversionFromCsvMatchesTheCsvReaderBitForBit)
{
    TempDir dir;
    std::string csv;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    for (int i = 0; i < 1000; ++i)
    {
        char line[128];
        // Three notations per line: 17 significant digits, 9 significant digits and hexadecimal
        // (%a), with CRLF endings. The binary file must hold what the CSV reader makes of this
        // text.
        std::snprintf(line, sizeof line, "%.17g,%.9g,%a\r\n", uniform(random), uniform(random), uniform(random));
        csv += line;
    }
    write_file(dir.file("p.csv"), csv);
    bool converted = false;
    Output output = capture([&] { converted = utils::write_binary_from_csv(dir.file("p.csv"), dir.file("p.bin")); });
    ASSERT_TRUE(converted);
    EXPECT_FALSE(output.error);
    // 16 header bytes plus 8 bytes for each of 1000 * 3 values, 24016 bytes in all.
    EXPECT_EQ(read_file(dir.file("p.bin")).size(), 16u + 8u * 1000 * 3);

    Points from_csv = load_csv_text(csv);
    Points from_bin = load_binary_bytes(read_file(dir.file("p.bin")));
    ASSERT_TRUE(from_bin.ok);
    EXPECT_EQ(from_bin.size, 1000u);
    EXPECT_EQ(from_bin.dimensions, 3u);
    ASSERT_EQ(from_bin.values.size(), from_csv.values.size());
    for (size_t i = 0; i < from_csv.values.size(); ++i) EXPECT_EQ(bits(from_bin.values[i]), bits(from_csv.values[i]));
}

TEST(BinaryPoints, ZeroPointsMakeAHeaderOnlyFile)
{
    TempDir dir;
    // With zero points no value is read, so a null pointer is passed.
    capture([&] { utils::write_data_to_binary(dir.file("z.bin"), 0, 4, nullptr); });
    EXPECT_EQ(read_file(dir.file("z.bin")), u64_bytes({0, 4}));
    Points points = load_binary_bytes(u64_bytes({0, 4}));
    EXPECT_TRUE(points.ok);
    EXPECT_EQ(points.size, 0u);
    EXPECT_EQ(points.dimensions, 4u);
    // A dimension equal to max_point_dimensions is accepted. One more is refused in the malformed
    // cases below.
    points = load_binary_bytes(u64_bytes({0, utils::max_point_dimensions}));
    EXPECT_TRUE(points.ok) << "the largest dimension a point may have";
}

TEST(BinaryPoints, MalformedFilesAreRefusedWithOneErrorLine)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // "one value short" declares 2 * 2 values but holds 3. For the overflow case, 2^33 * 2^31 =
    // 2^64, which wraps to 0 in 64-bit arithmetic. A load of such a product unchecked would expect
    // no body at all.
    const Case cases[] = {
        {"empty", ""},
        {"half a header", u64_bytes({2})},
        {"one value short", u64_bytes({2, 2}) + double_bytes({1, 2, 3})},
        {"one byte too many", u64_bytes({1, 2}) + double_bytes({1, 2}) + "x"},
        {"dimension 0 with points", u64_bytes({3, 0})},
        {"counts whose product overflows", u64_bytes({uint64_t(1) << 33, uint64_t(1) << 31}) + double_bytes({1, 2})},
        {"counts far beyond the file", u64_bytes({~uint64_t(0), ~uint64_t(0)})},
        {"no points, one dimension above the bound", u64_bytes({0, utils::max_point_dimensions + 1})},
        {"no points, a dimension of 1.2e11", u64_bytes({0, 0x1d00000002})},
        {"NaN value", u64_bytes({1, 2}) + double_bytes({1, nan})},
        {"infinite value", u64_bytes({2, 1}) + double_bytes({-inf, 1})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bad.bin"), c.bytes);
        const Points points = load_binary_file(dir.file("bad.bin"));
        const Output& output = points.output;
        // Every case fails with a single stderr line that starts with "ERROR: " and names the
        // file.
        EXPECT_FALSE(points.ok);
        EXPECT_TRUE(output.error);
        EXPECT_EQ(line_count(output.err), 1u) << output.err;
        EXPECT_EQ(output.err.rfind("ERROR: ", 0), 0u) << output.err;
        EXPECT_NE(output.err.find(dir.file("bad.bin")), std::string::npos) << output.err;
    }
}

TEST(BinaryPoints, MissingFileFailsWithTheOpenMessage)
{
    TempDir dir;
    const Points points = load_binary_file(dir.file("no.bin"));
    EXPECT_FALSE(points.ok);
    // The binary reader's message says "binary input file", unlike the CSV reader's.
    EXPECT_EQ(points.output.err, "ERROR: could not open binary input file " + dir.file("no.bin") + "\n");
}

// A share of a file's rows: from its offset, cut where the file ends, with the
// file's point count; a bad value is named by its place in the whole file.
TEST(BinaryPoints, RowsAreReadFromTheirOffsetAndCutWhereTheFileEnds)
{
    struct Case
    {
        size_t first, count;
        std::vector<double> values;
    };
    // The file holds rows {1,2}, {3,4} and {5,6}. The case first 2, count 5 is cut to the one row
    // that exists. The case first 4 is past the end: it loads no values but still succeeds.
    const Case cases[] = {{0, 2, {1, 2, 3, 4}}, {1, 1, {3, 4}}, {2, 5, {5, 6}}, {4, 1, {}}};
    TempDir dir;
    write_file(dir.file("p.bin"), u64_bytes({3, 2}) + double_bytes({1, 2, 3, 4, 5, 6}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.first);
        size_t file_size = 0;
        const Points rows =
            load_with([&] { return utils::load_binary_rows(dir.file("p.bin"), c.first, c.count, file_size); });
        EXPECT_TRUE(rows.ok);
        // The out-parameter is the file's whole point count, 3, whatever share was asked for.
        EXPECT_EQ(file_size, 3u);
        EXPECT_EQ(rows.dimensions, 2u);
        EXPECT_EQ(rows.values, c.values);
    }
    // Three points of dimension 1, with the third value infinite.
    write_file(dir.file("bad.bin"), u64_bytes({3, 1}) + double_bytes({1, 2, std::numeric_limits<double>::infinity()}));
    size_t file_size = 0;
    const Points rows = load_with([&] { return utils::load_binary_rows(dir.file("bad.bin"), 2, 1, file_size); });
    EXPECT_FALSE(rows.ok);
    // Only row index 2 is read, yet the error names "point 3": its position in the whole file,
    // counted from 1.
    EXPECT_EQ(rows.output.err,
              "ERROR: binary input file " + dir.file("bad.bin") + ": point 3, value 1 is not a finite number\n");
}

// ------------------------------------------------------------- CSV writing

TEST(WriteDataToCsv, UsesTheStreamsDefaultNotation)
{
    // Four rows of three. 1.0 / 3 and 999999.5 are cut to six significant digits by the stream
    // defaults; 999999.5 becomes "1e+06".
    std::vector<double> values = {0.5, 3, 1e-7, 123456789, -0.0, 1.0 / 3, 1e-4, 999999.5, 100000, 2e6, -1.5e-300, 0};
    TempDir dir;
    Output output = capture([&] { utils::write_data_to_csv(dir.file("o.csv"), 4, 3, values.data()); });
    EXPECT_FALSE(output.error);
    // The expected text is built by streaming each value with an ostringstream's default format.
    std::ostringstream expected;
    for (size_t i = 0; i < 4; ++i)
        expected << values[3 * i] << "," << values[3 * i + 1] << "," << values[3 * i + 2] << "\n";
    EXPECT_EQ(read_file(dir.file("o.csv")), expected.str());
    // The first row, with 1e-7 shown in the stream's exponent form.
    EXPECT_EQ(read_file(dir.file("o.csv")).substr(0, 12), "0.5,3,1e-07\n");
}

// ----------------------------------------------------------- failed writes

// Each label in decimal on its own line, after whatever the text held; the
// widest ints fill the room reserved for a line exactly.
TEST(LabelLines, EachLabelInDecimalOnItsLineAfterTheTextHeld)
{
    // Includes zero, negatives and both ends of the int range.
    const std::vector<int> labels = {0, -1, 7, 123456, std::numeric_limits<int>::max(),
                                     std::numeric_limits<int>::min(), std::numeric_limits<int>::min() + 1};
    std::string expected = "head\n";
    for (int label : labels) expected += std::to_string(label) + "\n";
    std::string text = "head\n";
    utils::append_label_lines(text, labels.data(), labels.size());
    EXPECT_EQ(text, expected);
    // Appending zero labels leaves the text unchanged.
    utils::append_label_lines(text, labels.data(), 0);
    EXPECT_EQ(text, expected);

    // INT_MIN prints as "-2147483648\n", 12 characters, so 1000 of them give exactly 12000 bytes.
    const std::vector<int> widest(1000, std::numeric_limits<int>::min());
    text.clear();
    utils::append_label_lines(text, widest.data(), widest.size());
    EXPECT_EQ(text.size(), 12u * widest.size());
    EXPECT_EQ(text.substr(text.size() - 12), "-2147483648\n");
}

// A labels file written in parts, in order, as labels or as their lines,
// holds what one write of all the labels holds, whatever the parts' sizes
// (the second crosses a write block).
TEST(LabelsFile, PartsAppendedInOrderWriteTheFileOfAllTheLabels)
{
    // 200003 labels from -1 to 15, repeating every 17.
    std::vector<int> labels(200003);
    for (size_t p = 0; p < labels.size(); ++p) labels[p] = static_cast<int>(p % 17) - 1;
    TempDir dir;
    // The reference file, written in a single call.
    ASSERT_TRUE(utils::write_labels(dir.file("whole.csv"), labels.data(), labels.size()));
    utils::LabelsFile file(dir.file("parts.csv"));
    ASSERT_TRUE(file.is_open());
    // The parts are [0,3) by append, [3,100000) by append_lines, the empty [100000,100000) by
    // append, and [100000,200003) by append_lines. Even k appends labels; odd k appends their
    // text.
    const size_t cuts[] = {0, 3, 100000, 100000, labels.size()};
    for (size_t k = 0; k + 1 < std::size(cuts); ++k)
    {
        if (k % 2 == 0)
        {
            file.append(labels.data() + cuts[k], cuts[k + 1] - cuts[k]);
            continue;
        }
        std::string lines;
        utils::append_label_lines(lines, labels.data() + cuts[k], cuts[k + 1] - cuts[k]);
        file.append_lines(lines.data(), lines.size());
    }
    // The file is compared only after commit() reports success.
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_file(dir.file("parts.csv")), read_file(dir.file("whole.csv")));
}

TEST(Writers, ReportFilesThatCannotBeOpenedOrWritten)
{
    TempDir dir;
    // The folders in this path do not exist, so each writer fails when opening.
    const std::string missing_folder = dir.file("no/such/folder/out");
    double values[2] = {1, 2};
    kelvane::SphereCover sphere;
    const size_t inside[] = {0};
    // One sphere with selection index 0, centre 0 and one point.
    sphere.add_sphere(0, 0, inside, 1);
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> write;
        std::string open_message;
        std::string write_message;
    };
    // Each writer paired with the prefixes of its open-failure and write-failure messages.
    const Case cases[] = {
        {"binary points", [&](const std::string& f) { utils::write_data_to_binary(f, 1, 2, values); },
         "ERROR: could not open binary output file ", "ERROR: could not write binary output file "},
        {"csv points", [&](const std::string& f) { utils::write_data_to_csv(f, 1, 2, values); },
         "ERROR: could not open csv output file ", "ERROR: could not write csv output file "},
        {"spheres", [&](const std::string& f) { utils::write_spheres_to_bin(sphere, f); },
         "ERROR: could not open output file ", "ERROR: could not write output file "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Output unopenable = capture([&] { c.write(missing_folder); });
        EXPECT_EQ(unopenable.err, c.open_message + missing_folder + "\n");
        EXPECT_TRUE(unopenable.error);
        // /dev/full opens but refuses every write with "No space left on device", which ends the
        // expected message.
        Output full = capture([&] { c.write("/dev/full"); });
        EXPECT_EQ(full.err, c.write_message + "/dev/full: No space left on device\n");
        EXPECT_TRUE(full.error);
    }
}

TEST(WriteBinaryFromCsv, ReportsAnUnreadableInputAndWritesNothing)
{
    TempDir dir;
    write_file(dir.file("bad.csv"), "1,2\nx,3\n");
    bool converted = true;
    Output output = capture([&] { converted = utils::write_binary_from_csv(dir.file("bad.csv"), dir.file("o.bin")); });
    EXPECT_FALSE(converted);
    // The converter's own message goes to stdout. The reader's single error line is on stderr.
    EXPECT_EQ(output.out, "ERROR: failed to load file " + dir.file("bad.csv") + " in order to write to binary.\n");
    EXPECT_EQ(line_count(output.err), 1u);
    // A failed load must not leave an output file behind.
    EXPECT_FALSE(testsupport::file_exists(dir.file("o.bin")));

    Output unwritable = capture(
        [&]
        {
            write_file(dir.file("ok.csv"), "1,2\n");
            // The input is valid, but every write to /dev/full fails, so the conversion reports
            // failure.
            converted = utils::write_binary_from_csv(dir.file("ok.csv"), "/dev/full");
        });
    EXPECT_FALSE(converted);
    EXPECT_TRUE(unwritable.error);
}

// --------------------------------------------------------- sphere cover file

namespace
{

// A SphereCover together with each sphere's indices as 64-bit words, so that what load_spheres
// reads back can be compared with what was added.
struct Cover
{
    kelvane::SphereCover spheres;
    std::vector<std::vector<uint64_t>> inside;

    // The first two arguments become the sphere's selection index and centre, as the layout test
    // shows.
    void add(size_t sphere_index, size_t data_index, const std::vector<size_t>& points)
    {
        spheres.add_sphere(sphere_index, data_index, points.data(), points.size());
        inside.emplace_back(points.begin(), points.end());
    }
};

}  // namespace

TEST(SphereFile, WritesTheDocumentedLayout)
{
    Cover cover;
    cover.add(0, 17, {17, 4});
    cover.add(1, 9, {9});
    TempDir dir;
    Output output = capture([&] { utils::write_spheres_to_bin(cover.spheres, dir.file("s.bin")); });
    EXPECT_FALSE(output.error);
    std::string bytes = read_file(dir.file("s.bin"));
    EXPECT_EQ(bytes.size(), 80u);
    // The layout is the sphere count, then for each sphere its selection index, centre, index
    // count and indices. That gives 10 words, 80 bytes.
    EXPECT_EQ(bytes, u64_bytes({2, 0, 17, 2, 17, 4, 1, 9, 1, 9}));
}

// Indices beyond 32 bits fit no data the engine takes, but a file may hold
// them: they read back and are written again as they were.
TEST(SphereFile, ReadsBackTheSameCoverAndReplacesOldContent)
{
    Cover cover;
    cover.add(3, 40, {40, 1, 2, 3});
    // An empty sphere and indices above 32 bits are both covered.
    cover.add(0, 5, {});
    cover.add(7, 6, {6, uint64_t(1) << 40, 0xffffffff, (uint64_t(1) << 32) + 9});
    TempDir dir;
    // The target already holds 1000 bytes. Reading it back exactly shows that the write replaced
    // the old content and left none of it behind.
    write_file(dir.file("s.bin"), std::string(1000, 'x'));
    capture([&] { utils::write_spheres_to_bin(cover.spheres, dir.file("s.bin")); });
    const std::string written = read_file(dir.file("s.bin"));

    kelvane::SphereCover loaded;
    Output output = capture([&] { loaded = utils::load_spheres(dir.file("s.bin")); });
    EXPECT_FALSE(output.error);
    ASSERT_EQ(loaded.size(), 3u);
    std::vector<uint64_t> inside;
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(loaded.selection_index(i), cover.spheres.selection_index(i));
        EXPECT_EQ(loaded.centre(i), cover.spheres.centre(i));
        EXPECT_EQ(loaded.count(i), cover.inside[i].size());
        // One vector is reused for every sphere. The comparison holds only if widen_interior
        // leaves exactly sphere i's indices in it.
        loaded.widen_interior(i, inside);
        EXPECT_EQ(inside, cover.inside[i]);
    }
    capture([&] { utils::write_spheres_to_bin(loaded, dir.file("again.bin")); });
    // Writing the loaded cover again reproduces the first file byte for byte.
    EXPECT_EQ(read_file(dir.file("again.bin")), written);
}

TEST(SphereFile, EmptyCoverIsEightBytesAndReadsBackEmpty)
{
    TempDir dir;
    capture([&] { utils::write_spheres_to_bin(kelvane::SphereCover(), dir.file("s.bin")); });
    EXPECT_EQ(read_file(dir.file("s.bin")), u64_bytes({0}));
    kelvane::SphereCover loaded;
    // The target is non-empty beforehand, so an empty result shows the load replaced it.
    loaded.add_centre(3);
    Output output = capture([&] { loaded = utils::load_spheres(dir.file("s.bin")); });
    EXPECT_FALSE(output.error);
    EXPECT_TRUE(loaded.empty());
}

TEST(SphereFile, MalformedFilesAreRefusedBeforeAllocatingAndGiveNoCover)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // "sphere count beyond the file" claims 2^60 spheres in 32 bytes. "index count beyond the
    // file" claims about 2^62 indices. Neither count can fit in such a file.
    const Case cases[] = {
        {"empty", ""},
        {"short count", "abc"},
        {"record header cut", u64_bytes({1, 0, 5})},
        {"indices cut", u64_bytes({1, 0, 5, 3, 5, 6})},
        {"second record missing", u64_bytes({2, 0, 5, 1, 5})},
        {"bytes after the last record", u64_bytes({1, 0, 5, 1, 5}) + "z"},
        {"sphere count beyond the file", u64_bytes({uint64_t(1) << 60, 0, 0, 0})},
        {"index count beyond the file", u64_bytes({1, 0, 5, ~uint64_t(0) / 4, 5})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bad.bin"), c.bytes);
        kelvane::SphereCover loaded;
        loaded.add_centre(3);
        Output output = capture([&] { loaded = utils::load_spheres(dir.file("bad.bin")); });
        // A failed load leaves an empty cover, not the cover held before the call.
        EXPECT_TRUE(loaded.empty());
        EXPECT_TRUE(output.error);
        EXPECT_EQ(line_count(output.err), 1u) << output.err;
        EXPECT_EQ(output.err.rfind("ERROR: ", 0), 0u) << output.err;
        EXPECT_NE(output.err.find(dir.file("bad.bin")), std::string::npos) << output.err;
    }
}

TEST(SphereFile, MissingFileGivesNoCover)
{
    TempDir dir;
    kelvane::SphereCover loaded;
    loaded.add_centre(3);
    Output output = capture([&] { loaded = utils::load_spheres(dir.file("no.bin")); });
    // A missing file gives the open message and an empty cover.
    EXPECT_EQ(output.err, "ERROR: could not open spheres file " + dir.file("no.bin") + "\n");
    EXPECT_TRUE(loaded.empty());
}

// ------------------------------------------------------------- resize_array

TEST(ResizeArray, KeepsTheFirstRowsAndReturnsTheNewCapacity)
{
    // Going by the expected return of 4 and the write at index 11, the arguments read as 3 values
    // per row, 2 rows in use and room for 4 rows. The test then reads and frees values, so it
    // relies on the call having replaced the pointer with that larger array.
    double* values = new double[6]{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(utils::resize_array(values, 3, 2, 4), 4u);
    EXPECT_EQ(std::vector<double>(values, values + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    values[11] = 12;  // room for 4 rows of 3
    delete[] values;
}

// ------------------------------------------------------------- file kinds

TEST(FileKind, TheLastFourCharactersDecideCaseSensitively)
{
    // Only the last four characters count, and case matters. "csv" is shorter than four
    // characters, so it is other.
    const struct
    {
        const char* name;
        utils::FileKind expected;
    } cases[] = {
        {"data.csv", utils::FileKind::csv},        {"data.CSV", utils::FileKind::other},
        {".csv", utils::FileKind::csv},            {"csv", utils::FileKind::other},
        {"data.csv.bin", utils::FileKind::binary}, {"data.bin.csv", utils::FileKind::csv},
        {"data.txt", utils::FileKind::other},      {"", utils::FileKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(utils::file_kind(c.name), c.expected) << c.name;
}

TEST(LoadPoints, ReadsEitherKindAndRefusesOthersSilently)
{
    TempDir dir;
    const std::string csv = dir.path() + "/p.csv";
    const std::string bin = dir.path() + "/p.bin";
    {
        std::ofstream out(csv);
        out << "1,2\n3,4\n5,6\n";
    }
    // The same three points, converted to binary, so both kinds are loaded from one source.
    ASSERT_TRUE(utils::write_binary_from_csv(csv, bin));
    for (const std::string& file : {csv, bin})
    {
        const std::optional<utils::Points> points = utils::load_points(file);
        ASSERT_TRUE(points) << file;
        EXPECT_EQ(points->size, 3u);
        EXPECT_EQ(points->values, (std::vector<double>{1, 2, 3, 4, 5, 6})) << file;
    }
    // p.txt was never created, yet nothing may be printed. A name of another kind is refused
    // without reporting any open failure.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(utils::load_points(dir.path() + "/p.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
}

// ------------------------------------------------------------- shortest_round_trip

// 15 significant digits where they read back to the same double, else 16, else 17.
TEST(ShortestRoundTrip, TakesTheFewestDigitsThatReadBackToTheSameDouble)
{
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {0.2, "0.2"},
        {0.1 + 0.2, "0.30000000000000004"},  // 17 digits
        {1.0 / 3.0, "0.3333333333333333"},   // 16 digits
        {100.0, "100"},
        {1e300, "1e+300"},
        {-0.0, "-0"},
        {5e-324, "4.94065645841247e-324"},  // the least subnormal: 15 digits read back to it
    };
    for (const auto& c : cases) EXPECT_EQ(utils::shortest_round_trip(c.value), c.text);
    // Ten thousand random bit patterns with a fixed seed, skipping NaN and infinities. Each
    // printed text must read back through strtod to the same value.
    std::mt19937_64 random(3);
    for (int i = 0; i < 10000; ++i)
    {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = utils::shortest_round_trip(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}
