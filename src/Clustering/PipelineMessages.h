#ifndef KELVANE_PIPELINE_MESSAGES_H
#define KELVANE_PIPELINE_MESSAGES_H

// The lines a clustering run says about its pipeline, in one place: the
// one-process engine and the distributed run, which stands for it, report
// the same phases and failures with the same words.

#include <cstddef>
#include <string>

namespace pipeline_messages
{

void data_loaded(double seconds);
// The data tree is ready: "k-d tree loaded from file" or "k-d tree
// constructed", then an empty line.
void tree_ready(bool loaded, double seconds);
// A distributed run's partition and dealing out of the points: it stands
// where one process builds its data tree and prints that line, so that both
// runs print the same lines.
void points_partitioned(double seconds);
// Whether a run of this many points can go on (the seeded pool holds ints),
// and the failure of one that cannot.
bool runnable_size(size_t data_size);
void size_refused(size_t data_size);
// A data file whose name ends neither in ".csv" nor in ".bin".
void unknown_file_kind(const std::string& file);
void pool_drawn(double seconds);
void spheres_selected(size_t num_spheres, double seconds);
void interiors_counted(bool with_tree, double seconds);
void interiors_sorted(double seconds);
void graph_generated(double seconds);
void clusters_grown(double seconds);
void data_labelled(double seconds);
void total_time(double seconds);

}  // namespace pipeline_messages

#endif
