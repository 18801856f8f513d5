// kelvane-plot: draws a point file coloured by a kelvane labels file as a PNG picture.
//
//   kelvane-plot DATA LABELS OUT.png [--size W|WxH] [--title TEXT] [--axes I,J] [--xy FILE]
//                [--window XMIN,XMAX,YMIN,YMAX]
//
// Usage errors, bad option values included, print one line naming the problem
// on stderr and exit with status 2 before anything is written; errors while
// running print one "ERROR: ..." line and exit with status 1.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Messages.h"
#include "PlaneProjection.h"
#include "PlotPositions.h"
#include "ScatterPlot.h"
#include "Utils.h"

namespace
{

// With no --size, pictures are 1200 pixels wide and the height follows the data's aspect ratio,
// because Arguments::height stays 0.
constexpr int kDefaultWidth = 1200;
constexpr int kMinSize = 16;
// The upper bound is the plot's own side limit, so any size that parse_size accepts is one
// ScatterPlot can draw.
constexpr int kMaxSize = ScatterPlot::kMaxSide;
// A rejected labels line is shown cut to 40 characters, with "..." added when it was longer.
constexpr long kShownLineLength = 40;  // of a bad labels line in its error message

// Printed after every usage problem on stderr, and before kHelp on stdout for -h or --help.
const char* const kUsage =
    "usage: kelvane-plot DATA LABELS OUT.png [--size W|WxH] [--title TEXT] [--axes I,J] [--xy FILE] "
    "[--window XMIN,XMAX,YMIN,YMAX]";

const char* const kHelp =
    "Draws the points of DATA (a .csv or .bin point file) coloured by their clusters in LABELS\n"
    "(a kelvane labels file: one integer per line, -1 for noise, -2 for unlabelled) and writes a\n"
    "PNG picture to OUT.png. Data of more than two dimensions is projected on its first two\n"
    "principal components. One scale serves both axes.\n"
    "  --size W|WxH   picture width, and height (16 to 20000); with W alone the height follows\n"
    "                 the data's aspect ratio (default width 1200)\n"
    "  --title TEXT   a title above the legend, wrapped to the picture's width\n"
    "  --axes I,J     draw coordinates I and J (counted from 0) instead of the principal components\n"
    "  --xy FILE      draw each point at the position of the same row of FILE (a .csv or .bin point\n"
    "                 file with as many rows as DATA), e.g. longitude and latitude; --axes applies to it\n"
    "  --window XMIN,XMAX,YMIN,YMAX  draw only this region of the plane\n";

// Starts with the defaults; each option overwrites its fields, so a repeated option keeps its last
// value.
struct Arguments
{
    std::string data, labels, output;
    int width = kDefaultWidth;
    int height = 0;  // 0: from the aspect ratio
    std::string title;
    // When absent, plot projects the positions with PlaneProjection::project instead of picking
    // two columns.
    std::optional<std::pair<size_t, size_t>> axes;
    // Empty means no --xy; take_option refuses an empty --xy value, so empty never means an empty
    // file name.
    std::string xy;
    std::optional<ScatterPlot::Window> window;
};

enum class Parsed
{
    run,
    help,
    usage_error
};

// Succeeds only if the range is not empty and from_chars consumes all of it: "12" passes, "12a",
// "" and " 12" fail.
template <typename Number>
bool parse_number(const char* begin, const char* end, Number& value)
{
    const auto result = std::from_chars(begin, end, value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// Splits text at commas into exactly count numbers.
template <typename Number>
bool parse_list(const std::string& text, size_t count, std::vector<Number>& values)
{
    // Sizes values to count up front so callers can index it right after a true result.
    values.assign(count, Number());
    const char* p = text.data();
    const char* const end = p + text.size();
    for (size_t i = 0; i < count; ++i)
    {
        // Every field but the last must end at a comma, and the last must end at the text's end.
        // With count 2, "1,2" passes, "1" fails at the first field and "1,2,3" fails at the
        // second; an empty field such as "1,,2" fails in parse_number.
        const char* comma = std::find(p, end, ',');
        const bool last = i + 1 == count;
        if ((comma == end) != last || !parse_number(p, comma, values[i])) return false;
        p = comma + 1;
    }
    return true;
}

// "800x600" gives width 800 and height 600; "800" keeps height 0, so the height follows the aspect
// ratio. Only the first lowercase 'x' splits the text: "8x6x4" and "800X600" fail.
bool parse_size(const std::string& text, Arguments& arguments)
{
    const size_t cross = text.find('x');
    int width = 0, height = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto in_range = [](int value) { return value >= kMinSize && value <= kMaxSize; };
    if (cross == std::string::npos)
    {
        if (!parse_number(begin, end, width) || !in_range(width)) return false;
    }
    else if (!parse_number(begin, begin + cross, width) || !parse_number(begin + cross + 1, end, height) ||
             !in_range(width) || !in_range(height))
        return false;
    // Both fields are written together, so "--size 800x600 --size 900" ends with width 900 and an
    // automatic height.
    arguments.width = width;
    arguments.height = height;
    return true;
}

bool parse_axes(const std::string& text, Arguments& arguments)
{
    std::vector<size_t> axes;
    // Parsing into size_t refuses a minus sign. Whether the axes exist in the data is checked in
    // plot, once the file's dimensions are known.
    if (!parse_list(text, 2, axes) || axes[0] == axes[1]) return false;
    arguments.axes = std::make_pair(axes[0], axes[1]);
    return true;
}

bool parse_window(const std::string& text, Arguments& arguments)
{
    std::vector<double> v;
    if (!parse_list(text, 4, v)) return false;
    // from_chars accepts "inf" and "nan" for doubles, so each value is checked here.
    for (double value : v)
        if (!std::isfinite(value)) return false;
    // Strict comparisons refuse an empty region, such as 1,1,0,5.
    if (!(v[0] < v[1] && v[2] < v[3])) return false;
    arguments.window = ScatterPlot::Window{v[0], v[1], v[2], v[3]};
    return true;
}

// Reads one option's value into arguments, or says what is wrong with it.
bool take_option(const std::string& option, const std::string& value, Arguments& arguments, std::string& problem)
{
    // At most one branch runs. A known option whose value parses sets nothing in problem, so the
    // result depends on problem being empty on entry.
    if (option == "--title")
        arguments.title = value;
    else if (option == "--xy" && value.empty())
        problem = "--xy needs a file name";
    else if (option == "--xy")
        arguments.xy = value;
    else if (option == "--size" && !parse_size(value, arguments))
        problem = "--size must be W or WxH, integers from " + std::to_string(kMinSize) + " to " +
                  std::to_string(kMaxSize) + ", not '" + value + "'";
    else if (option == "--axes" && !parse_axes(value, arguments))
        problem = "--axes must be I,J, two different coordinates counted from 0, not '" + value + "'";
    else if (option == "--window" && !parse_window(value, arguments))
        problem = "--window must be XMIN,XMAX,YMIN,YMAX, finite numbers with XMIN < XMAX and YMIN < YMAX, not '" +
                  value + "'";
    return problem.empty();
}

// Fills arguments, or sets problem to what is wrong with the command line.
Parsed parse_arguments(int argc, char** argv, Arguments& arguments, std::string& problem)
{
    // Each of these takes the next argument as its value even when it starts with '-', so
    // "--window -1,1,-1,1" and "--title -x" work.
    static const std::vector<std::string> kOptions = {"--size", "--title", "--axes", "--xy", "--window"};
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Help wins over any later argument, but a problem met earlier on the command line is
        // returned first.
        if (argument == "-h" || argument == "--help") return Parsed::help;
        if (std::find(kOptions.begin(), kOptions.end(), argument) != kOptions.end())
        {
            if (i + 1 == argc)
            {
                problem = argument + " needs a value";
                return Parsed::usage_error;
            }
            if (!take_option(argument, argv[++i], arguments, problem)) return Parsed::usage_error;
        }
        else if (argument.size() > 1 && argument[0] == '-')
        {
            problem = "unknown option " + argument;
            return Parsed::usage_error;
        }
        else
            positional.push_back(argument);
    }
    // All three file names are required and any extra is refused, e.g. "got 4 file name(s)".
    if (positional.size() != 3)
    {
        problem = "expected DATA, LABELS and OUT.png, got " + std::to_string(positional.size()) + " file name(s)";
        return Parsed::usage_error;
    }
    arguments.data = positional[0];
    arguments.labels = positional[1];
    arguments.output = positional[2];
    return Parsed::run;
}

bool read_whole_file(const std::string& filename, std::string& content)
{
    // The fclose deleter closes the file on every return path, failures included.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename.c_str(), "rb"), std::fclose);
    if (!file)
    {
        messages::fail(messages::standard(), kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not open labels file " + filename + ": " + std::strerror(errno));
        return false;
    }
    // Reads 64 KiB chunks until fread returns 0; ferror then tells a read error apart from the end
    // of the file.
    char buffer[1 << 16];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) content.append(buffer, count);
    if (std::ferror(file.get()))
    {
        messages::fail(messages::standard(), kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not read labels file " + filename + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// One label per line, as kelvane writes them: a cluster id (>= 0), -1 for
// noise or -2 for unlabelled. The last line may lack its newline.
bool load_labels(const std::string& filename, std::vector<int>& labels)
{
    std::string text;
    if (!read_whole_file(filename, text)) return false;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end)
    {
        // A last line without a newline runs to the end of the text.
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!line_end) line_end = end;
        int label = 0;
        // The whole line must be one integer: a blank line, a trailing '\r' from CRLF endings, or
        // spaces make it fail. A file ending in one newline gives no empty last line, because the
        // loop stops at end.
        const auto result = std::from_chars(p, line_end, label);
        // Labels below -2, e.g. -3, are refused as well.
        if (result.ec != std::errc() || result.ptr != line_end || label < -2)
        {
            // The line number shown is 1-based: the count of labels already read, plus one.
            const std::string line(p, std::min(line_end, p + kShownLineLength));
            messages::fail(messages::standard(), kelvane::FailureCode::unreadable_file, MessageStream::error,
                           "labels file " + filename + ": line " + std::to_string(labels.size() + 1) + " holds '" +
                               line + (line_end - p > kShownLineLength ? "...'" : "'") +
                               ", not a label (an integer from -2 up)");
            return false;
        }
        labels.push_back(label);
        p = line_end + 1;
    }
    return true;
}

// A problem with the option values that only the files reveal: status 2, like the other usage errors.
int report_usage_error(const std::string& problem)
{
    std::cerr << "kelvane-plot: " << problem << "; " << kUsage << std::endl;
    return 2;
}

int plot(const Arguments& arguments)
{
    // An empty optional means the load failed; that failure exits with status 1.
    const std::optional<utils::Points> data = plot_positions::load(arguments.data, messages::standard());
    std::vector<int> labels;
    // Short-circuit order: the labels file is read only once the data loads.
    if (!data || !load_labels(arguments.labels, labels)) return 1;
    // Each point needs exactly one label. Position i takes label i, so a count mismatch is a run
    // error, not a usage error.
    if (labels.size() != data->size)
    {
        messages::fail(messages::standard(), kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "labels file " + arguments.labels + " holds " + std::to_string(labels.size()) +
                           " labels for the " + std::to_string(data->size) + " points of " + arguments.data);
        return 1;
    }
    std::optional<utils::Points> xy;
    if (!arguments.xy.empty())
    {
        xy = plot_positions::load(arguments.xy, messages::standard());
        if (!xy) return 1;
        const std::string problem =
            plot_positions::row_count_problem(arguments.xy, xy->size, arguments.data, data->size);
        if (!problem.empty()) return report_usage_error(problem);
    }
    // Labels still follow the rows of DATA; the row count checked above makes row i of the --xy
    // file the position of point i.
    const utils::Points& positions = xy ? *xy : *data;
    const std::string& positions_name = arguments.xy.empty() ? arguments.data : arguments.xy;
    std::vector<double> plane;
    if (arguments.axes)
    {
        const auto [x_axis, y_axis] = *arguments.axes;
        // Checking the larger index covers both axes: "--axes 0,2" on 2-D positions is refused
        // with "has 2 coordinate(s)".
        if (std::max(x_axis, y_axis) >= positions.dimensions)
            return report_usage_error("--axes " + std::to_string(x_axis) + "," + std::to_string(y_axis) + ": " +
                                      positions_name + " has " + std::to_string(positions.dimensions) +
                                      " coordinate(s), counted from 0");
        // Takes columns x_axis and y_axis as they stand, without projecting.
        plane =
            PlaneProjection::coordinates(positions.values.data(), positions.size, positions.dimensions, x_axis, y_axis);
    }
    else
        plane = PlaneProjection::project(positions.values.data(), positions.size, positions.dimensions);
    // The output file is written only here, after all inputs have loaded and been checked, so any
    // earlier error leaves OUT.png untouched.
    const ScatterPlot scatter(arguments.width, arguments.height, arguments.title, arguments.window);
    return scatter.draw_plane(plane, labels).write(arguments.output, messages::standard()) ? 0 : 1;
}

}  // namespace

// Exits with 0 on help, 2 on a command-line problem, otherwise with plot's status.
int main(int argc, char** argv)
{
    Arguments arguments;
    std::string problem;
    switch (parse_arguments(argc, argv, arguments, problem))
    {
        case Parsed::help:
            std::cout << kUsage << "\n" << kHelp;
            return 0;
        case Parsed::usage_error:
            return report_usage_error(problem);
        case Parsed::run:
            break;
    }
    return plot(arguments);
}
