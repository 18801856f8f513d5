// The configuration reader on arbitrary file contents. The parser is first
// made from an empty file (all defaults, valid), then reads the input with
// parse_config_file(); validate() is left out because it ends the process.

#include <cstdint>
#include <string>

#include "ClusteringOptionParser.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string defaults = fuzzsupport::input_file(nullptr, 0, "_defaults.cfg");
    const std::string input = fuzzsupport::input_file(data, size, ".cfg");

    std::string program = "kelvane";
    std::string argument = defaults;
    char* argv[] = {program.data(), argument.data(), nullptr};
    ClusteringOptionParser parser(2, argv);
    parser.config_filename = input;
    parser.parse_config_file();

    fuzzsupport::require(!(parser.use_noise_threshold && parser.use_max_clusters),
                         "at most one post-processing key is in force");
    return 0;
}
