#ifndef KELVANE_TUNE_OPTIONS_H
#define KELVANE_TUNE_OPTIONS_H

// The command line of kelvane-tune: a configuration file and options that
// override the search grid. parse() throws TuneOptions::UsageError, whose
// message is the one line to show before the usage.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane
{

struct TuneOptions
{
    struct UsageError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    std::string config_file;
    std::optional<std::vector<double>> radii;
    std::optional<std::vector<double>> detail_ceilings;
    std::optional<std::vector<double>> descent_limits;
    std::optional<std::vector<std::optional<double>>> noise_thresholds;  // nullopt entries: "none"
    size_t k = 10;
    size_t max_sample = 100000;
    size_t seeds = 3;  // covers per radius, with FIXED_SEED and the seeds after it
    std::string csv_file;
    std::string all_labels_folder;  // every combination's labels go there when set
    bool plot = false;              // also draw the pick into OUTPUT_FOLDER/kelvane_tuned.png
    std::string plot_xy;            // the picture draws each point at this point file's row (--xy)
    bool help = false;

    static TuneOptions parse(int argc, const char* const* argv);
    static const char* usage();  // one line
    static const char* help_text();
};

}  // namespace kelvane

#endif
