// kelvane-plot: draws a point file coloured by a kelvane labels file as a PNG picture.
//
//   kelvane-plot DATA LABELS OUT.png [--size PIXELS] [--title TEXT]
//
// Usage errors print one line on stderr and exit with status 2; errors while
// running print one "ERROR: ..." line and exit with status 1.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Messages.h"
#include "ScatterPlot.h"
#include "Utils.h"

namespace
{

// The picture's width and height in pixels when --size is not given.
constexpr int kDefaultSize = 1200;
// Both bounds are inclusive in parse_arguments, so 16 and 20000 pass while 15 is a usage error.
constexpr int kMinSize = 16;
constexpr int kMaxSize = 20000;
constexpr long kShownLineLength = 40;  // of a bad labels line in its error message

// Printed after help and at the end of each usage error line.
const char* const kUsage = "usage: kelvane-plot DATA LABELS OUT.png [--size PIXELS] [--title TEXT]";

const char* const kHelp =
    "Draws the points of DATA (a .csv or .bin point file) coloured by their clusters in LABELS\n"
    "(a kelvane labels file: one integer per line, -1 for noise, -2 for unlabelled) and writes a\n"
    "square PNG picture to OUT.png. Data of more than two dimensions is projected on its first two\n"
    "principal components.\n"
    "  --size PIXELS  width and height of the picture, 16 to 20000 (default 1200)\n"
    "  --title TEXT   a title line above the legend\n";

// parse_arguments sets the three file names only when it returns Parsed::run. size and title keep
// their defaults unless given.
struct Arguments
{
    std::string data, labels, output;
    int size = kDefaultSize;
    std::string title;
};

// main turns help into status 0 and usage_error into status 2, and for run returns plot's status.
enum class Parsed
{
    run,
    help,
    usage_error
};

// True only when all of text is an int that fits. "12x", "", " 12" and values beyond int all
// return false.
bool parse_int(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Fills arguments, or sets problem to what is wrong with the command line.
Parsed parse_arguments(int argc, char** argv, Arguments& arguments, std::string& problem)
{
    // Non-option arguments, in the order given. Their order decides which is DATA, LABELS and
    // OUT.png.
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Help is returned at once, whatever follows, unless an earlier argument already caused a
        // usage error.
        if (argument == "-h" || argument == "--help") return Parsed::help;
        if (argument == "--size" || argument == "--title")
        {
            // An option given last has no value to take.
            if (i + 1 == argc)
            {
                problem = argument + " needs a value";
                return Parsed::usage_error;
            }
            // The ++i consumes the value, so it is never taken as a file name, even when it starts
            // with '-'.
            const std::string value = argv[++i];
            if (argument == "--title")
                arguments.title = value;
            else if (!parse_int(value, arguments.size) || arguments.size < kMinSize || arguments.size > kMaxSize)
            {
                // A value that is not an integer or is out of range ends the parse. When --size is
                // repeated, the last valid value is kept.
                problem = "--size must be an integer from " + std::to_string(kMinSize) + " to " +
                          std::to_string(kMaxSize) + ", not '" + value + "'";
                return Parsed::usage_error;
            }
        }
        else if (argument.size() > 1 && argument[0] == '-')
        {
            // A lone "-" fails the size check above and counts as a file name.
            problem = "unknown option " + argument;
            return Parsed::usage_error;
        }
        else
            positional.push_back(argument);
    }
    // Exactly three names are needed. For example, two give "got 2 file name(s)".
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

// The point file through kelvane's own readers, which print their own error lines.
bool load_points(const std::string& filename, size_t& size, size_t& dimensions, std::unique_ptr<double[]>& points)
{
    double* data = nullptr;
    // Set to zero first, so an unsupported extension or a failed read leaves zero points.
    size = dimensions = 0;
    bool loaded = false;
    if (utils::ends_with(filename, ".csv"))
        loaded = utils::load_csv(filename, size, dimensions, data);
    else if (utils::ends_with(filename, ".bin"))
        loaded = utils::load_binary(filename, &size, &dimensions, data);
    else
        messages::fail(kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "data file " + filename + " must be .csv or .bin");
    // points takes the pointer whether or not loading succeeded.
    points.reset(data);
    return loaded;
}

bool read_whole_file(const std::string& filename, std::string& content)
{
    // fclose runs on every return path once the file is open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename.c_str(), "rb"), std::fclose);
    if (!file)
    {
        messages::fail(kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not open labels file " + filename + ": " + std::strerror(errno));
        return false;
    }
    char buffer[1 << 16];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) content.append(buffer, count);
    // A short read alone does not tell end of file from an error, and ferror does.
    if (std::ferror(file.get()))
    {
        messages::fail(kelvane::FailureCode::unreadable_file, MessageStream::error,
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
        // A last line without a newline ends at the end of the text.
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!line_end) line_end = end;
        int label = 0;
        const auto result = std::from_chars(p, line_end, label);
        // from_chars accepts no spaces or '\r', so " 3", "3\r" and an empty line are rejected, and
        // so is "-3" by the bound.
        if (result.ec != std::errc() || result.ptr != line_end || label < -2)
        {
            // At most 40 characters are shown, so a 100-character line shows its first 40 followed
            // by "...'".
            const std::string line(p, std::min(line_end, p + kShownLineLength));
            messages::fail(kelvane::FailureCode::unreadable_file, MessageStream::error,
                           "labels file " + filename + ": line " + std::to_string(labels.size() + 1) + " holds '" +
                               line + (line_end - p > kShownLineLength ? "...'" : "'") +
                               ", not a label (an integer from -2 up)");
            return false;
        }
        labels.push_back(label);
        // Moves past the newline. A final newline therefore adds no empty line, and an
        // unterminated last line ends the loop.
        p = line_end + 1;
    }
    return true;
}

int plot(const Arguments& arguments)
{
    size_t size = 0, dimensions = 0;
    std::unique_ptr<double[]> points;
    std::vector<int> labels;
    // Labels are not read when the points fail to load.
    if (!load_points(arguments.data, size, dimensions, points) || !load_labels(arguments.labels, labels)) return 1;
    // Every point needs exactly one label. For example, 1000 points with 999 labels fail here.
    if (labels.size() != size)
    {
        messages::fail(kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "labels file " + arguments.labels + " holds " + std::to_string(labels.size()) +
                           " labels for the " + std::to_string(size) + " points of " + arguments.data);
        return 1;
    }
    const PngImage image = ScatterPlot(arguments.size, arguments.title).draw(points.get(), dimensions, labels);
    // Status 0 only when the PNG file was written.
    return image.write(arguments.output) ? 0 : 1;
}

}  // namespace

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
            std::cerr << "kelvane-plot: " << problem << "; " << kUsage << std::endl;
            return 2;
        case Parsed::run:
            break;
    }
    return plot(arguments);
}
