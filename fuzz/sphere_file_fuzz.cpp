// The sphere cover reader on arbitrary bytes, checked against a plain
// reference parse of the format; then the engine's own cover check on a small
// engine over 16 points against a reference of what a cover of them is, and
// the rest of the pipeline on any cover it accepts.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SphereCover.h"
#include "Utils.h"
#include "VoronoiClustering.h"

namespace
{

constexpr size_t kPoints = 16;

struct Record
{
    uint64_t sphere_index, data_index, count;
    std::vector<uint64_t> indices;
};

// The records of a well-formed file; false for one that ends early or has bytes after its last record.
bool reference_parse(const uint8_t* data, size_t size, std::vector<Record>& records)
{
    size_t at = 0;
    auto next = [&](uint64_t& word)
    {
        if (size - at < 8) return false;
        std::memcpy(&word, data + at, 8);
        at += 8;
        return true;
    };
    uint64_t count = 0;
    if (!next(count)) return false;
    for (uint64_t i = 0; i < count; ++i)
    {
        Record record;
        if (!next(record.sphere_index) || !next(record.data_index) || !next(record.count)) return false;
        if (record.count > (size - at) / 8) return false;
        record.indices.resize(record.count);
        for (uint64_t& index : record.indices) next(index);
        records.push_back(record);
    }
    return at == size;
}

bool fits_the_points(const std::vector<Record>& records)
{
    for (const Record& record : records)
    {
        if (record.data_index >= kPoints || record.count > kPoints) return false;
        for (uint64_t index : record.indices)
            if (index >= kPoints) return false;
    }
    return !records.empty();
}

double grid_distance2(uint64_t a, uint64_t b)
{
    const double dx = static_cast<double>(a % 4) - static_cast<double>(b % 4);
    const double dy = static_cast<double>(a / 4) - static_cast<double>(b / 4);
    return dx * dx + dy * dy;
}

// Whether the records can be a cover of the 4 x 4 grid at radius 1.5: every
// selection index once, counts not rising, every centre once and inside no
// sphere selected before it, and each sphere listing exactly the points
// inside it (squared distance below 2.25), its centre among them, each once.
bool covers_the_grid(const std::vector<Record>& records)
{
    std::vector<int> selected(records.size(), 0);
    std::vector<int64_t> centred(kPoints, -1);  // the selection index of the sphere on each point
    for (size_t k = 0; k < records.size(); ++k)
    {
        const Record& record = records[k];
        if (record.sphere_index >= records.size() || selected[record.sphere_index]++ != 0) return false;
        if (k > 0 && record.count > records[k - 1].count) return false;
        if (centred[record.data_index] >= 0) return false;
        centred[record.data_index] = static_cast<int64_t>(record.sphere_index);
    }
    for (const Record& record : records)
    {
        std::vector<int> listed(kPoints, 0);
        for (const uint64_t p : record.indices)
        {
            if (listed[p]++ != 0 || !(grid_distance2(p, record.data_index) < 2.25)) return false;
            if (centred[p] > static_cast<int64_t>(record.sphere_index)) return false;
        }
        for (uint64_t p = 0; p < kPoints; ++p)
            if ((grid_distance2(p, record.data_index) < 2.25) != (listed[p] != 0)) return false;
    }
    return true;
}

void check_reader(const std::string& name, bool well_formed, const std::vector<Record>& records)
{
    const kelvane::SphereCover cover = utils::load_spheres(name);
    if (!well_formed)
    {
        fuzzsupport::require(cover.empty(), "a refused file gives no cover");
        return;
    }
    fuzzsupport::require(cover.size() == records.size(), "the file's sphere count");
    std::vector<uint64_t> indices;
    for (size_t i = 0; i < cover.size(); ++i)
    {
        const Record& record = records[i];
        fuzzsupport::require(cover.selection_index(i) == record.sphere_index && cover.centre(i) == record.data_index &&
                                 cover.count(i) == record.count,
                             "the record's fields");
        cover.widen_interior(i, indices);
        fuzzsupport::require(indices == record.indices, "the record's indices");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzzsupport::input_file(data, size, "_spheres.bin");
    std::vector<Record> records;
    const bool well_formed = reference_parse(data, size, records);
    check_reader(name, well_formed, records);

    // A 4 x 4 grid of unit spacing; spheres of radius 1.5 reach their diagonal neighbours.
    static double points[2 * kPoints];
    for (size_t i = 0; i < kPoints; ++i)
    {
        points[2 * i] = static_cast<double>(i % 4);
        points[2 * i + 1] = static_cast<double>(i / 4);
    }
    int labels[kPoints] = {};
    VoronoiClustering engine(messages::standard(), points, kPoints, 2, 1.5, 0.85, 0.15, labels, 1, "");
    engine.load_spheres(name);
    const bool accepted = well_formed && fits_the_points(records) && covers_the_grid(records);
    fuzzsupport::require(engine.get_num_spheres() == (accepted ? records.size() : 0),
                         "the engine holds exactly the covers that fit its points");
    if (!accepted) return 0;

    engine.execute(1);
    engine.label_noise(0.2);
    engine.label_by_max_clusters(1);
    for (int label : labels) fuzzsupport::require(label >= -2, "labels are cluster ids, -1 or -2");
    return 0;
}
