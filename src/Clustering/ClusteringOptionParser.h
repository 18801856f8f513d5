#ifndef KELVANE_CLUSTERING_OPTION_PARSER_H
#define KELVANE_CLUSTERING_OPTION_PARSER_H

// The program's front end: reads the one command-line argument (a file of
// KEY=VALUE lines), echoes the parameters it ended up with and validates them.
// After the constructor either every public field is final, or exit_status()
// holds the status the program ends with (0 for help, 1 for an unreadable
// file or bad values) and the reason is printed.
// read_quietly() gives other tools the same reading of the same file without
// the echo, the checks or the exit.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Messages.h"

class ClusteringOptionParser
{
public:
    ClusteringOptionParser(int argc, char** argv);
    // The same, its lines and failures in `report` (the first form: the
    // process's printing report).
    ClusteringOptionParser(int argc, char** argv, kelvane::RunReport& report);
    ~ClusteringOptionParser() = default;

    // The fields as the file sets them, or null when it cannot be opened (or
    // is a folder). Lines kelvane reports as invalid go to `notes`, in its words.
    static std::unique_ptr<ClusteringOptionParser> read_quietly(const std::string& config_filename,
                                                                std::vector<std::string>& notes);
    // Values that did not convert, as "KEY value", in file order.
    const std::vector<std::string>& conversion_failures() const { return _conversion_failures; }

    // Set when the run must not go on: help was asked for, or the file is unusable.
    std::optional<int> exit_status() const { return _exit_status; }

    bool option_exists(const std::string& option);
    void usage() const;
    void parse_arguments();
    bool parse_config_file();  // false (after its message) when the file cannot be read
    void validate();

    std::string appname;
    std::vector<std::string> argvec;
    std::string config_filename;
    std::string data_file;
    std::string output_folder;
    double radius;
    size_t max_clusters;
    double noise_threshold;
    bool use_noise_threshold;  // at most one of the two post-processing flags is set:
    bool use_max_clusters;     // the key given last in the file wins
    double detail_ceiling;
    double descent_limit;
    int fixed_seed;
    int num_threads;  // kept as configured; values below 1 are resolved by the engine
    std::string read_data_tree_file;
    std::string write_data_tree_file;
    std::string read_sphere_file;
    std::string write_sphere_file;
    std::string write_data_binary_file;

private:
    ClusteringOptionParser();  // the defaults, nothing read
    // Reads the KEY VALUE lines of an open file; returns the invalid-line notes.
    std::vector<std::string> read_lines(std::istream& config);
    // Assigns one value to the member of key; false when key is not a parameter.
    bool assign(const std::string& key, const std::string& value);
    void print_echo() const;
    void print_line(const std::string& text) const;
    kelvane::RunReport* _report = &messages::standard();
    // Values that did not convert, as "KEY value", in file order; reported by validate().
    std::vector<std::string> _conversion_failures;
    std::optional<int> _exit_status;
};

#endif
