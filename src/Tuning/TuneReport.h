#ifndef KELVANE_TUNE_REPORT_H
#define KELVANE_TUNE_REPORT_H

// What a parameter search tells its user besides the table: the tuned
// configuration file of a row, the warnings about the pick, and the report
// page (kelvane-tune --report, kelvane.tune(report=...)) on which a person
// chooses a scale by looking. The page is one index.html that opens offline:
// the k-distance curve drawn inline as SVG, the table, and for the best row
// of each radius (the pick among them) a picture as kelvane-plot draws it,
// written as a PNG file beside the page, with the row's figures and the
// configuration file that runs it. No script, no outside resource.

#include <cstddef>
#include <string>
#include <vector>

#include "ParameterSearch.h"

namespace kelvane
{

// What a tuned configuration file holds besides the row's four values.
struct TunedRun
{
    std::string data_file;
    std::string output_folder;
    int seed = 1;
    int num_threads = 0;
};

// The text of a configuration file on which `kelvane` writes the row's
// labelling under the run's seed. Paths are made absolute when they stay one
// item (no space, no '='), so the file runs from any folder.
std::string tuned_configuration(const TunedRun& run, const GridRow& row);

// Text made safe inside HTML elements and quoted attribute values.
std::string html_escape(const std::string& text);

struct ReportInput
{
    std::string source;  // what was searched, e.g. the configuration file's name
    std::string note;    // a paragraph under the title; may be empty
    // The points, and the positions the pictures place them at (the points
    // themselves, or a file given with --xy); either is projected on a plane
    // as kelvane-plot projects it.
    const double* points = nullptr;
    size_t n = 0;
    size_t d = 0;
    const double* positions = nullptr;
    size_t position_dimensions = 0;
    std::vector<double> k_distances;  // of the sample, increasing
    size_t k = 0;
    TunedRun run;
};

class TuneReport
{
public:
    static constexpr int kPictureSide = 600;  // pixels of each square picture
    static constexpr const char* kPageName = "index.html";

    // The search must be run. pick_labels, when not null, is the pick's full
    // labelling already made; every other row shown is labelled through
    // search.label_row.
    TuneReport(ParameterSearch& search, const ReportInput& input, const std::vector<int>* pick_labels);

    // Writes the pictures, then the page, into the existing folder; false
    // after one "ERROR: " line when a file could not be written.
    bool write(const std::string& folder, RunReport& report);
    size_t num_pictures() const { return _shown.size(); }

private:
    std::string page() const;
    std::string scale_section(size_t shown) const;
    std::string k_distance_curve() const;
    std::string table_section() const;
    static std::string picture_name(size_t shown);

    ParameterSearch& _search;
    const ReportInput& _input;
    const std::vector<int>* _pick_labels;
    std::vector<size_t> _shown;  // rows with a picture: the best of each radius, ascending
    size_t _pick;                // row index of the pick, SIZE_MAX without one
};

}  // namespace kelvane

#endif
