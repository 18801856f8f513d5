#ifndef KELVANE_PIPELINE_MESSAGES_H
#define KELVANE_PIPELINE_MESSAGES_H

// The lines a clustering run says about its pipeline, in one place: the
// one-process engine and the distributed run, which stands for it, report
// the same phases and failures with the same words, each to the report given.

#include <cstddef>
#include <string>

#include "Outcome.h"
#include "RunReport.h"

namespace pipeline_messages
{

void data_loaded(kelvane::RunReport& report, double seconds);
// The data tree is ready: "k-d tree loaded from file" or "k-d tree
// constructed", then an empty line.
void tree_ready(kelvane::RunReport& report, bool loaded, double seconds);
// A distributed run's partition and dealing out of the points: it stands
// where one process builds its data tree and prints that line, so that both
// runs print the same lines.
void points_partitioned(kelvane::RunReport& report, double seconds);
// Whether a run of this many points can go on (the seeded pool holds ints):
// the failure of one that cannot.
kelvane::Outcome<void> runnable_size(size_t data_size);
// A data file whose name ends neither in ".csv" nor in ".bin".
void unknown_file_kind(kelvane::RunReport& report, const std::string& file);
void pool_drawn(kelvane::RunReport& report, double seconds);
void spheres_selected(kelvane::RunReport& report, size_t num_spheres, double seconds);
void interiors_counted(kelvane::RunReport& report, bool with_tree, double seconds);
void interiors_sorted(kelvane::RunReport& report, double seconds);
void graph_generated(kelvane::RunReport& report, double seconds);
void clusters_grown(kelvane::RunReport& report, double seconds);
void data_labelled(kelvane::RunReport& report, double seconds);
void total_time(kelvane::RunReport& report, double seconds);

}  // namespace pipeline_messages

#endif
