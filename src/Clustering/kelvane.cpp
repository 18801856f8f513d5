// Entry point: reads the configuration, then either converts a CSV point file
// to the binary point format or runs the clustering. The exit status is 1
// whenever an "ERROR: " line was printed, so a failure never looks like success.

#include <iostream>

#include "ClusteringOptionParser.h"
#include "Utils.h"

int main(int argc, char** argv)
{
    ClusteringOptionParser parser(argc, argv);

    if (!parser.write_data_binary_file.empty())
    {
        if (utils::write_binary_from_csv(parser.data_file, parser.write_data_binary_file))
            std::cout << "Finished writing " << parser.data_file << " to " << parser.write_data_binary_file
                      << std::endl;
    }
    else
    {
        // The clustering run goes here once the engine exists.
    }

    return utils::error_reported() ? 1 : 0;
}
