/*
 * Reads a command line and a configuration file of KEY=VALUE lines into the parser's fields,
 * prints them back and checks them. The argc/argv constructor runs every step in order:
 * parse_arguments picks the file, read_lines splits each line and hands it to assign, print_echo
 * writes the values, and validate reports what is wrong. Every printed line and failure goes
 * through the RunReport held in _report. A bad value does not stop reading: assign records it,
 * validate reports it later, and the outcome is left in _exit_status as 0, 1 or unset.
 * read_quietly instead fills a fresh parser from a file and returns the notes without printing or
 * validating.
 */
#include "ClusteringOptionParser.h"

#include <omp.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Messages.h"
#include "ThreadCount.h"
#include "Utils.h"

namespace
{

// Items of a configuration line: split at every '=', then every piece at every
// space, keeping the non-empty words. Tabs and carriage returns are ordinary
// characters here, so they stay inside the items.
std::vector<std::string> split_items(const std::string& line)
{
    // Example: "RADIUS = .1" gives {"RADIUS", ".1"}, and "A==B" gives {"A", "B"}. A value with a
    // space, as in "DATA_FILE = my file.csv", gives three items and is refused as a whole line.
    std::vector<std::string> items;
    std::string word;
    for (char c : line)
    {
        if (c == '=' || c == ' ')
        {
            if (!word.empty()) items.push_back(word);
            word.clear();
        }
        else
        {
            word += c;
        }
    }
    if (!word.empty()) items.push_back(word);
    return items;
}

// strtod semantics; an overflow (ERANGE with an infinite result) fails, an
// underflow converts.
bool convert_real(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double converted = std::strtod(begin, &end);
    // Only a text with no number at its start fails as "no conversion". Trailing text is not
    // checked, so "0.5abc" reads as 0.5, while "1e999" overflows and fails. "nan" converts, and
    // validate rejects it later.
    if (end == begin || (errno == ERANGE && std::isinf(converted))) return false;
    value = converted;
    return true;
}

// strtol semantics in base 10, limited to the range of a 32-bit int.
bool convert_int(const std::string& text, int& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long converted = std::strtol(begin, &end, 10);
    // long can be 64 bits wide, so strtol's ERANGE alone is not enough. "3000000000" fits a 64-bit
    // long but is above INT_MAX, and it is refused here.
    if (end == begin || errno == ERANGE || converted < INT_MIN || converted > INT_MAX) return false;
    value = static_cast<int>(converted);
    return true;
}


template <typename T>
std::string to_text(const T& value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

// The defaults a file can override. max_clusters starts at the largest size_t, and neither
// post-processing flag is set, so a file naming neither leaves post-processing off.
ClusteringOptionParser::ClusteringOptionParser()
    : radius(1.0),
      max_clusters(static_cast<size_t>(-1)),
      noise_threshold(0.0),
      use_noise_threshold(false),
      use_max_clusters(false),
      detail_ceiling(1.0),
      descent_limit(0.0),
      fixed_seed(-1),
      num_threads(1)
{
}

ClusteringOptionParser::ClusteringOptionParser(int argc, char** argv)
    : ClusteringOptionParser(argc, argv, messages::standard())
{
}

ClusteringOptionParser::ClusteringOptionParser(int argc, char** argv, kelvane::RunReport& report)
    : ClusteringOptionParser()
{
    // Set before parse_arguments, because every printed line and failure goes through _report.
    _report = &report;
    appname = argc > 0 ? argv[0] : "";
    // Keeps only the arguments after the program name. With argc of 0 or 1 the vector is empty,
    // which leads to usage.
    argvec.assign(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    parse_arguments();
}

void ClusteringOptionParser::print_line(const std::string& text) const
{
    messages::line(*_report, MessageStream::output, text);
}

std::unique_ptr<ClusteringOptionParser> ClusteringOptionParser::read_quietly(const std::string& config_filename,
                                                                             std::vector<std::string>& notes)
{
    std::ifstream config(config_filename);
    // Returns null, without printing anything, for a file that cannot be opened or is a folder.
    if (!config.is_open() || std::filesystem::is_directory(config_filename)) return nullptr;
    std::unique_ptr<ClusteringOptionParser> values(new ClusteringOptionParser());
    values->config_filename = config_filename;
    // Nothing is printed or validated here. Values that fail to convert stay in
    // _conversion_failures, and only unknown keys and malformed lines come back as notes.
    notes = values->read_lines(config);
    return values;
}

bool ClusteringOptionParser::option_exists(const std::string& option)
{
    // Exact match against every argument, so "-h" anywhere, even after the configuration file,
    // shows usage.
    for (const std::string& argument : argvec)
        if (argument == option) return true;
    return false;
}

void ClusteringOptionParser::usage() const
{
    static const char* const lines[] = {
        "\t\tKELVANE 1.0",
        "",
        "",
        "Kelvane accepts one argument: a configuration file.",
        "\texample: kelvane.exe path/to/config.in",
        "\tA minimal config file example is: ",
        "\t\tDATA_FILE=path/to/input_file.csv",
        "\t\tOUTPUT_FOLDER = path/to/output/folder/",
        "\t\tRADIUS = .1",
        "\t\tNOISE_THRESHOLD = .01",
        "\t\tDETAIL_CEILING = .85",
        "\t\tDESCENT_LIMIT = .15",
        "",
        "",
        "Valid config parameters are...",
        "\tDATA_FILE= The path to a .csv data file, where each row is a single n-dimensional point. Assumes no "
        "header row. For reduced storage and faster load times, it is also possible to use a .bin file. See "
        "WRITE_DATA_BIN_FILE.",
        "\tOUTPUT_FOLDER= Location where all output files will be written.",
        "\tRADIUS= The radius of spheres used to cover the domain.",
        "\tNOISE_THRESHOLD= Determines the fraction of data points which will be labeled as noise in a "
        "postprocessing step.",
        "\tMAX_CLUSTERS= Smallest clusters will be disabled in postprocessing if the total number exceeds this "
        "value",
        "\t\t--->NOISE_THRESHOLD and MAX_CLUSTERS are mutually exclusive. The last one defined in the config file "
        "will be used, and the other ignored. If you don't want any postprocessing, both can be left out.",
        "",
        "\tDETAIL_CEILING= Value between 0 and 1. Controls clustering propagation.",
        "\tDESCENT_LIMIT= Value between 0 and 1. Controls clustering propagation.",
        "\t\t--->DETAIL_CEILING should be greater than DESCENT_LIMIT",
        "",
        "\tFIXED_SEED=Set a fixed seed. Defaults to -1 (random operation)",
        "\tNUM_THREADS= Number of OpenMP threads to use. Defaults to 1. If less than 1 and OpenMP is available, "
        "will be set to the number of cores available (omp_get_num_procs)",
        "\tREAD_DATA_TREE_FILE= To save time, we can load the data's Kd-Tree from a .bin file, rather than "
        "recomputing it.",
        "\tWRITE_DATA_TREE_FILE= Write the Kd-Tree to a .bin file for future use.",
        "\tREAD_SPHERE_FILE= To save time, we can load the sphere cover from a .bin file, rather than recomputing "
        "it.",
        "\tWRITE_SPHERE_FILE= Write the sphere cover to a .bin file for future use.",
        "\t\t--->The above is useful because computing the sphere cover is both expensive and also the only step "
        "that depends on the radius. Therefore, after saving the spheres it is possible to rapidly search for "
        "optimal DETAIL_CEILING/DESCENT_LIMIT parameters for the chosen radius.",
        "",
        "\tWRITE_DATA_BIN_FILE= Given a .csv DATA_FILE, writes the data to a .bin for reduced storage and faster "
        "loading. If this parameter is present, will skip clustering and ONLY write the file.",
    };
    for (const char* line : lines) print_line(line);
}

void ClusteringOptionParser::parse_arguments()
{
    // Help is not a failure: usage is printed, status 0 is set, and no file is read.
    if (argvec.empty() || option_exists("-h"))
    {
        usage();
        _exit_status = 0;
        return;
    }
    // Only the first argument is read as a configuration file; any later ones are ignored apart
    // from -h.
    config_filename = argvec[0];
    // validate runs only when the file was read. A failed open has already set status 1.
    if (parse_config_file()) validate();
}

bool ClusteringOptionParser::parse_config_file()
{
    std::ifstream config(config_filename);
    // A folder opens as a stream that reads nothing; it is no configuration either.
    if (!config.is_open() || std::filesystem::is_directory(config_filename))
    {
        print_line("Could not open configuration file: " + config_filename);
        usage();
        // Status 1: the run did not happen, so it must not look like success.
        _exit_status = 1;
        return false;
    }
    // Printed in this order: the heading, then the notes about refused lines, then the echo of the
    // values finally held.
    print_line("Kelvane input parameters:");
    for (const std::string& note : read_lines(config)) print_line(note);
    print_echo();
    return true;
}

std::vector<std::string> ClusteringOptionParser::read_lines(std::istream& config)
{
    std::vector<std::string> notes;
    std::string line;
    for (bool first = true; std::getline(config, line); first = false)
    {
        // Some editors start a UTF-8 file with a byte-order mark: it is no part of the first key.
        static const std::string byte_order_mark = "\xEF\xBB\xBF";
        // Only the first line is checked, and the mark is dropped only when it starts that line.
        if (first && line.compare(0, byte_order_mark.size(), byte_order_mark) == 0)
            line.erase(0, byte_order_mark.size());
        std::vector<std::string> items = split_items(line);
        // Exactly two items are needed. A blank line has none, so it also produces an "Invalid
        // config line" note but is otherwise ignored.
        if (items.size() != 2)
            notes.push_back("Invalid config line: " + line);
        else if (!assign(items[0], items[1]))
            notes.push_back("Invalid config parameter: " + items[0]);
    }
    return notes;
}

bool ClusteringOptionParser::assign(const std::string& key, const std::string& value)
{
    bool converted = true;
    // Returns false only for an unknown key. A key given twice keeps its last value, because each
    // line simply overwrites the field.
    if (key == "DATA_FILE")
        data_file = value;
    else if (key == "OUTPUT_FOLDER")
        output_folder = value;
    else if (key == "RADIUS")
        converted = convert_real(value, radius);
    else if (key == "MAX_CLUSTERS")
    {
        int limit = 0;
        // A value that fails to convert leaves max_clusters and both flags as they were.
        converted = convert_int(value, limit);
        if (converted)
        {
            // Sign extension: -1 becomes the largest size_t, a limit that keeps every cluster.
            max_clusters = static_cast<size_t>(static_cast<long long>(limit));
            // NOISE_THRESHOLD and MAX_CLUSTERS each clear the other's flag, so whichever comes
            // last in the file is the one used.
            use_noise_threshold = false;
            use_max_clusters = true;
        }
    }
    else if (key == "NOISE_THRESHOLD")
    {
        converted = convert_real(value, noise_threshold);
        if (converted)
        {
            use_noise_threshold = true;
            use_max_clusters = false;
        }
    }
    else if (key == "DETAIL_CEILING")
        converted = convert_real(value, detail_ceiling);
    else if (key == "DESCENT_LIMIT")
        converted = convert_real(value, descent_limit);
    else if (key == "FIXED_SEED")
        converted = convert_int(value, fixed_seed);
    else if (key == "NUM_THREADS")
        converted = convert_int(value, num_threads);
    else if (key == "READ_DATA_TREE_FILE")
        read_data_tree_file = value;
    else if (key == "WRITE_DATA_TREE_FILE")
        write_data_tree_file = value;
    else if (key == "READ_SPHERE_FILE")
        read_sphere_file = value;
    else if (key == "WRITE_SPHERE_FILE")
        write_sphere_file = value;
    else if (key == "WRITE_DATA_BIN_FILE")
        write_data_binary_file = value;
    else
        return false;
    // Stored as "KEY value", which validate reports as "Invalid KEY value". The field keeps its
    // earlier value.
    if (!converted) _conversion_failures.push_back(key + " " + value);
    return true;
}

void ClusteringOptionParser::print_echo() const
{
    print_line("\t* DATA_FILE           = " + data_file);
    print_line("\t* OUTPUT_FOLDER       = " + output_folder);
    print_line("\t* RADIUS              = " + to_text(radius));
    // Only the post-processing in effect is echoed; with neither flag set, neither line appears.
    if (use_max_clusters) print_line("\t* MAX_CLUSTERS        = " + to_text(max_clusters));
    if (use_noise_threshold) print_line("\t* NOISE_THRESHOLD     = " + to_text(noise_threshold));
    print_line("\t* DETAIL_CEILING      = " + to_text(detail_ceiling));
    print_line("\t* DESCENT_LIMIT       = " + to_text(descent_limit));
    print_line("\t* FIXED_SEED          = " + to_text(fixed_seed));
    print_line("\t* READ_DATA_TREE_FILE = " + read_data_tree_file);
    print_line("\t* WRITE_DATA_TREE_FILE= " + write_data_tree_file);
    print_line("\t* READ_SPHERE_FILE    = " + read_sphere_file);
    print_line("\t* WRITE_SPHERE_FILE   = " + write_sphere_file);
    print_line("\t* WRITE_DATA_BIN_FILE = " + write_data_binary_file);
    print_line("\t* NUM_THREADS         = " + to_text(num_threads));
    // Shown next to NUM_THREADS because a thread count below 1 stands for the number of cores.
    print_line("\t\t---> omp_get_num_procs() = " + to_text(omp_get_num_procs()));
}

void ClusteringOptionParser::validate()
{
    // Every conversion failure is reported, and every check below still runs, so one pass lists
    // all problems before usage.
    bool valid = _conversion_failures.empty();
    for (const std::string& failure : _conversion_failures)
        messages::fail(*_report, kelvane::FailureCode::invalid_configuration, MessageStream::output, "Invalid " + failure);

    auto check = [this, &valid](bool passes, const std::string& message)
    {
        if (passes) return;
        messages::fail(*_report, kelvane::FailureCode::invalid_configuration, MessageStream::output, message);
        valid = false;
    };
    // Written as "not below zero" in the positive form so that NaN fails too.
    check(radius >= 0, "Invalid RADIUS " + to_text(radius));
    check(noise_threshold >= 0, "Invalid NOISE_THRESHOLD " + to_text(noise_threshold));
    check(detail_ceiling >= 0, "Invalid DETAIL_CEILING " + to_text(detail_ceiling));
    check(descent_limit >= 0, "Invalid DESCENT_LIMIT " + to_text(descent_limit));
    check(num_threads <= max_threads, too_many_threads(num_threads));

    // An empty name means the option was not given, so it passes.
    auto empty_or_bin = [](const std::string& name) {
        return name.empty() || utils::file_kind(name) == utils::FileKind::binary;
    };
    check(empty_or_bin(read_data_tree_file), "Invalid data tree file. Must be .bin.");
    check(empty_or_bin(write_data_tree_file), "Invalid data tree file. Must be .bin.");
    check(empty_or_bin(read_sphere_file), "Invalid sphere file for reading. Must be .bin.");
    check(empty_or_bin(write_sphere_file), "Invalid sphere file for writing. Must be .bin.");
    check(empty_or_bin(write_data_binary_file), "Invalid data bin file. Must be .bin.");
    // The data file's kind is checked only when WRITE_DATA_BIN_FILE is set. A .bin DATA_FILE is
    // then refused, since that write converts .csv files only.
    check(write_data_binary_file.empty() || utils::file_kind(data_file) == utils::FileKind::csv,
          "When writing data to .bin, expects the provided data file to be .csv. Either remove "
          "WRITE_DATA_BIN_FILE parameter, or provide .csv data file.");

    // Any failed check prints usage and sets status 1. A valid configuration leaves _exit_status
    // as it was.
    if (valid) return;
    usage();
    _exit_status = 1;
}
