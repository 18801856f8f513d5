// Entry point of the distributed run: `mpirun -np P kelvane-mpi CONFIG` reads
// the configuration of `kelvane` and writes the same labels file, sphere file
// and standard output, whatever P. Only the root process (rank 0) prints;
// when a process fails, one "ERROR: " line names it and every process ends
// with status 1. A last line on standard error gives the run's figures:
// cover rounds, bytes sent between processes, peak memory of each process.

#include <mpi.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClusteringOptionParser.h"
#include "ClusteringRun.h"
#include "DistributedClustering.h"
#include "Messages.h"
#include "MpiExchange.h"
#include "Utils.h"

namespace
{

// Every way out of the process finalizes MPI, an uncaught failure's too.
void finalize_mpi()
{
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized) MPI_Finalize();
}

long peak_memory_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void print_figures(MpiExchange& exchange, const DistributedClustering& run)
{
    std::vector<int> peaks(static_cast<size_t>(exchange.size()), 0);
    peaks[static_cast<size_t>(exchange.rank())] = static_cast<int>(peak_memory_kib() / 1024);
    const uint64_t bytes = exchange.sum(exchange.bytes_sent());
    exchange.max_in_place(peaks);
    if (!exchange.is_root()) return;
    std::string line = "kelvane-mpi: " + std::to_string(exchange.size()) + " processes, cover decided in " +
                       std::to_string(run.cover_rounds()) + " rounds, " + std::to_string(bytes) +
                       " bytes sent between processes, peak memory per process (MiB):";
    for (int peak : peaks) line += " " + std::to_string(peak);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The root prints to the standard report, the others to a quiet one.
int run(int argc, char** argv, MpiExchange& exchange, kelvane::RunReport& report)
{
    ClusteringOptionParser parser(argc, argv, report);
    if (parser.exit_status()) return *parser.exit_status();
    if (!parser.write_data_binary_file.empty())
    {
        // A conversion is one process's work: the root does it, as kelvane would.
        if (exchange.is_root() && utils::write_binary_from_csv(parser.data_file, parser.write_data_binary_file, report))
            messages::line(report, MessageStream::output,
                           "Finished writing " + parser.data_file + " to " + parser.write_data_binary_file);
        return exchange.max(report.failed() ? 1 : 0) > 0 ? 1 : 0;
    }
    // As in kelvane, a labels file that cannot be written fails before the points are read.
    const bool writable = !exchange.is_root() || kelvane::labels_file_writable(parser, report);
    if (exchange.max(writable ? 0 : 1) > 0) return 1;
    DistributedClustering clustering(exchange, parser, report);
    try
    {
        clustering.run();
    }
    catch (const MpiExchange::Stopped&)
    {
        return 1;
    }
    const int failed = report.failed() ? 1 : 0;
    const int status = exchange.max(failed) > 0 ? 1 : 0;
    print_figures(exchange, clustering);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    std::atexit(finalize_mpi);
    MpiExchange exchange(MPI_COMM_WORLD);
    kelvane::RunReport quiet(kelvane::RunReport::Mode::quiet);
    // Only the root prints; the others' lines would repeat its own.
    kelvane::RunReport& report = exchange.is_root() ? messages::standard() : quiet;
    exchange.report_to(report);
    const int status = run(argc, argv, exchange, report);
    finalize_mpi();
    return status;
}
