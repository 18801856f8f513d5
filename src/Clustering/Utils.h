#ifndef KELVANE_UTILS_H
#define KELVANE_UTILS_H

// The files of a run: point files (CSV and binary) and the one table of file
// kinds, the sphere cover file, the labels file, and the one growth routine
// for raw arrays. Readers report their failures and return nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Messages.h"
#include "SphereCover.h"

class ClusteringOutputFile;

namespace utils
{

// The most values a point may have (one point of 2^24 doubles is 128 MiB).
// The binary point and tree readers refuse a larger dimension even without
// points, where no file size bounds it, so no caller sizes an array by it.
constexpr size_t max_point_dimensions = size_t(1) << 24;

// Points read from a file: `size` rows of `dimensions` values, row after row
// in `values` (size * dimensions of them; an empty CSV file has dimension 0).
struct Points
{
    size_t size = 0;
    size_t dimensions = 0;
    std::vector<double> values;
};

// Every reader and writer here reports its warnings and failures to
// `report`, the process's printing report unless another is given.

// What a file holds is told by the last four characters of its name,
// case-sensitive: ".csv" text, ".bin" binary; every program asks here.
enum class FileKind
{
    csv,
    binary,
    other
};
FileKind file_kind(const std::string& name);

// The points of a CSV or binary point file, read by its kind; nothing when it
// cannot be read (its reader has reported why) or is of neither kind (nothing
// reported: each program words that refusal its own way).
std::optional<Points> load_points(const std::string& filename, kelvane::RunReport& report = messages::standard());
// The file's points; nothing, after the failure is reported, when it cannot be read.
std::optional<Points> load_csv(const std::string& filename, kelvane::RunReport& report = messages::standard());
std::optional<Points> load_binary(const std::string& filename, kelvane::RunReport& report = messages::standard());
// Rows first_row .. first_row + num_rows - 1 of a binary point file (fewer
// where the file ends), with the file's point count in file_size; the same
// checks and messages as load_binary, for the rows read.
std::optional<Points> load_binary_rows(const std::string& filename, size_t first_row, size_t num_rows,
                                       size_t& file_size, kelvane::RunReport& report = messages::standard());
void write_data_to_binary(std::string output_file, size_t data_size, size_t data_dimensions, double* data,
                          kelvane::RunReport& report = messages::standard());
void write_data_to_csv(std::string output_file, size_t data_size, size_t data_dimensions, double* data,
                       kelvane::RunReport& report = messages::standard());
bool write_binary_from_csv(std::string input_filename, std::string output_filename, kelvane::RunReport& report = messages::standard());

void write_spheres_to_bin(const kelvane::SphereCover& cover, std::string output_file, kelvane::RunReport& report = messages::standard());
// The cover of a sphere file; empty (after its failure) when it cannot be read.
kelvane::SphereCover load_spheres(std::string input_file, kelvane::RunReport& report = messages::standard());

// The labels file of a run: OUTPUT_FOLDER + "data_labels_R_C_D.csv", the
// radius, detail ceiling and descent limit with six decimals.
std::string labels_file_name(const std::string& output_folder, double radius, double detail_ceiling,
                             double descent_limit);
// One label per line; written beside the target and renamed over it when
// complete, so a failed or killed run never leaves a truncated labels file.
bool write_labels(const std::string& filename, const int* labels, size_t count, kelvane::RunReport& report = messages::standard());
// The same file written in parts, in point order: open, append each part,
// commit. Not open (after its error line) when the file cannot be created.
class LabelsFile
{
public:
    explicit LabelsFile(const std::string& filename, kelvane::RunReport& report = messages::standard());
    ~LabelsFile();
    bool is_open() const;
    void append(const int* labels, size_t count);
    // Lines append_label_lines made.
    void append_lines(const char* lines, size_t size);
    bool commit();

private:
    std::unique_ptr<ClusteringOutputFile> _out;
};
// Whether write_labels could write the file, checked before a run so that a
// missing folder fails at once, with write_labels' error line; writes nothing.
bool labels_file_writable(const std::string& filename, kelvane::RunReport& report = messages::standard());
// The labels file's lines for `count` labels: each label in decimal and '\n'.
void append_label_lines(std::string& text, const int* labels, size_t count);

// The shortest of value's texts with 15, 16 and 17 significant digits that
// reads back (strtod) to the same double: 0.2, not 0.20000000000000001. For
// values written into configuration files that a person reads.
std::string shortest_round_trip(double value);

// Replaces input_array by one of data_dimensions * new_capacity elements,
// keeping the first data_dimensions * capacity; every caller doubles.
template <typename T>
size_t resize_array(T*& input_array, size_t data_dimensions, size_t capacity, size_t new_capacity)
{
    T* grown = new T[data_dimensions * new_capacity];
    for (size_t i = 0; i < data_dimensions * capacity; ++i) grown[i] = input_array[i];
    delete[] input_array;
    input_array = grown;
    return new_capacity;
}

}  // namespace utils

#endif
