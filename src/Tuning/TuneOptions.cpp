/*
 * Turns kelvane-tune's arguments into TuneOptions. Each argument is either an option, written as
 * "--name value" or "--name=value", or the single configuration file. Values go through strict
 * helpers that throw UsageError naming the option, so the message alone says what to correct. The
 * rules that tie options together are checked only after every argument has been read.
 */
#include "TuneOptions.h"

#include <cerrno>
#include <cstdlib>

namespace kelvane
{

namespace
{

using UsageError = TuneOptions::UsageError;

// strtod has to consume the whole text, so "1.5x" stops at 'x' and is refused. errno is cleared
// first so that an ERANGE left by an earlier call is not read as this one's. An empty text is
// refused explicitly, since its end then points at the terminator just as a full parse would.
double number(const std::string& text, const std::string& option)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (text.empty() || *end != '\0' || errno == ERANGE) throw UsageError("bad number '" + text + "' for " + option);
    return value;
}

// The minus check is needed because strtoull accepts "-1" and wraps it to a huge value instead of
// failing. Refusing zero makes every count start at 1.
size_t count(const std::string& text, const std::string& option)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value == 0)
        throw UsageError("bad count '" + text + "' for " + option + " (a whole number from 1)");
    return static_cast<size_t>(value);
}

// Always returns at least one item and keeps empty ones: "1,,2" gives "1", "" and "2", and ""
// gives one empty item, so number() refuses stray commas. On the last item the comma is npos, and
// substr clips that length to the end of the text.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

std::vector<double> numbers(const std::string& text, const std::string& option)
{
    std::vector<double> values;
    for (const std::string& item : split_commas(text)) values.push_back(number(item, option));
    return values;
}

// Only a whole item spelling "none" means no post-processing: "none,0.05" gives nullopt, then
// 0.05.
std::vector<std::optional<double>> noise_values(const std::string& text, const std::string& option)
{
    std::vector<std::optional<double>> values;
    for (const std::string& item : split_commas(text))
        values.push_back(item == "none" ? std::nullopt : std::optional<double>(number(item, option)));
    return values;
}

}  // namespace

const char* TuneOptions::usage()
{
    return "usage: kelvane-tune CONFIG [--radii LIST] [--k K] [--ceilings LIST] [--descents LIST] [--noise LIST] "
           "[--sample N] [--seeds N] [--csv FILE] [--save-all-labels DIR] [--plot [--xy FILE]] (--help for details)";
}

const char* TuneOptions::help_text()
{
    return "kelvane-tune CONFIG [options]\n"
           "Searches RADIUS, DETAIL_CEILING, DESCENT_LIMIT and NOISE_THRESHOLD for the data of a kelvane\n"
           "configuration file: labels every combination under FIXED_SEED and the next seeds, prints the\n"
           "table best first, and writes OUTPUT_FOLDER/kelvane_tuned.cfg with the labels of the pick (the\n"
           "file `kelvane kelvane_tuned.cfg` writes). Eligible: at least 2 clusters of 1 % of the points\n"
           "(large). The pick: the most resolved clusters, then the highest agreement across seeds (seeds)\n"
           "times the share of clustered points in large clusters (1 - small). Resolved clusters: the\n"
           "effective number of large clusters (1 / sum of their squared shares) times seeds^2 times\n"
           "(1 - small), rounded; 0 unless every seed gives as many large clusters and each recurs under\n"
           "every other seed (recur: Jaccard index 0.5 or more). The\n"
           "configuration's own radius, ceiling, descent limit and post-processing are replaced by the grid.\n"
           "\n"
           "  --radii LIST     radii to try (comma list); default: the 0.5, 0.75, 0.9, 0.95 and 0.99\n"
           "                   quantiles of the distance of each point to its k-th nearest other point\n"
           "  --k K            that k (default 10)\n"
           "  --ceilings LIST  detail ceilings (default 1,0.85,0.6,0.35,0.2)\n"
           "  --descents LIST  descent limits, used below each ceiling only (default 0,0.05,0.1,0.2)\n"
           "  --noise LIST     noise thresholds, 'none' for no post-processing (default none,0.01,0.05,0.1)\n"
           "  --sample N       points measured for k-distances and scores (default 100000)\n"
           "  --seeds N        seeds labelled per combination (default 3; 1 skips the seed comparison and\n"
           "                   picks by the agreement with grid neighbours, the score column)\n"
           "  --csv FILE       also write the table as CSV\n"
           "  --save-all-labels DIR\n"
           "                   write every combination's labels into the folder DIR, as\n"
           "                   labels_RADIUS_CEILING_DESCENT_NOISE.csv (values with six decimals,\n"
           "                   NOISE 'none' without post-processing)\n"
           "  --plot           also draw the picked labelling into OUTPUT_FOLDER/kelvane_tuned.png\n"
           "                   (as kelvane-plot draws it)\n"
           "  --xy FILE        with --plot: draw each point at the position of the same row of FILE (a\n"
           "                   .csv or .bin point file with a row per point), e.g. longitude and latitude\n"
           "  --help           this text\n";
}

TuneOptions TuneOptions::parse(int argc, const char* const* argv)
{
    TuneOptions options;
    for (int a = 1; a < argc; ++a)
    {
        std::string option = argv[a];
        std::string value;
        // Only arguments that start with "--" are split at '=', so a configuration file named
        // "a=b.cfg" stays whole.
        const bool is_option = option.rfind("--", 0) == 0;
        const size_t equals = option.find('=');
        const bool inline_value = is_option && equals != std::string::npos;
        if (inline_value)
        {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        // The next argument is taken as the value even when it looks like an option: "--csv
        // --plot" writes the CSV to a file named "--plot".
        auto take_value = [&]()
        {
            if (inline_value) return value;
            if (a + 1 >= argc) throw UsageError("option " + option + " needs a value");
            return std::string(argv[++a]);
        };
        // A repeated option overwrites its earlier value. "--plot=x" matches none of the branches
        // and falls through to "unknown option". A lone "-" is not an option and becomes the
        // configuration file.
        if (option == "--help" || option == "-h")
            options.help = true;
        else if (option == "--radii")
            options.radii = numbers(take_value(), option);
        else if (option == "--ceilings")
            options.detail_ceilings = numbers(take_value(), option);
        else if (option == "--descents")
            options.descent_limits = numbers(take_value(), option);
        else if (option == "--noise")
            options.noise_thresholds = noise_values(take_value(), option);
        else if (option == "--k")
            options.k = count(take_value(), option);
        else if (option == "--sample")
            options.max_sample = count(take_value(), option);
        else if (option == "--seeds")
            options.seeds = count(take_value(), option);
        else if (option == "--csv")
            options.csv_file = take_value();
        else if (option == "--save-all-labels")
            options.all_labels_folder = take_value();
        else if (option == "--plot" && !inline_value)
            options.plot = true;
        else if (option == "--xy")
        {
            options.plot_xy = take_value();
            if (options.plot_xy.empty()) throw UsageError("--xy needs a file name");
        }
        else if (option.size() > 1 && option[0] == '-')
            throw UsageError("unknown option " + option);
        else if (!options.config_file.empty())
            throw UsageError("one configuration file only, not also " + option);
        else
            options.config_file = option;
    }
    // "--help" alone is enough; every other use needs the file.
    if (options.config_file.empty() && !options.help) throw UsageError("missing CONFIG (a kelvane configuration file)");
    // --xy only places the points of the picture, so it is refused without --plot.
    if (!options.plot_xy.empty() && !options.plot) throw UsageError("--xy places the points of --plot's picture: give --plot too");
    return options;
}

}  // namespace kelvane
