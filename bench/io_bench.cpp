// Point file throughput on 1 000 000 points of 3 values: writing and reading
// the CSV and the binary form, beside a plain copy of the binary file into
// memory as the ceiling for binary reading. Rates are in bytes per second of file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Utils.h"

namespace
{

constexpr size_t kPoints = 1000000;
constexpr size_t kDimensions = 3;

// The data set and its two files, made once and removed at exit.
struct Files
{
    std::vector<double> points;
    std::string folder;
    std::string csv;
    std::string bin;

    Files()
    {
        std::mt19937_64 random(1);
        std::normal_distribution<double> normal(0.0, 10.0);
        points.resize(kPoints * kDimensions);
        for (double& value : points) value = normal(random);
        folder = (std::filesystem::temp_directory_path() / ("kelvane_io_bench_" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(folder);
        csv = folder + "/points.csv";
        bin = folder + "/points.bin";
        utils::write_data_to_csv(csv, kPoints, kDimensions, points.data());
        utils::write_data_to_binary(bin, kPoints, kDimensions, points.data());
    }
    ~Files()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Files& files()
{
    static Files instance;
    return instance;
}

int64_t file_bytes(const std::string& name)
{
    return static_cast<int64_t>(std::filesystem::file_size(name));
}

void BM_WriteCsv(benchmark::State& state)
{
    Files& f = files();
    const std::string out = f.folder + "/written.csv";
    for (auto _ : state) utils::write_data_to_csv(out, kPoints, kDimensions, f.points.data());
    state.SetBytesProcessed(state.iterations() * file_bytes(out));
}

void BM_ReadCsv(benchmark::State& state)
{
    Files& f = files();
    for (auto _ : state)
    {
        const std::optional<utils::Points> points = utils::load_csv(f.csv);
        if (!points || points->size != kPoints) state.SkipWithError("load_csv failed");
        benchmark::DoNotOptimize(points);
    }
    state.SetBytesProcessed(state.iterations() * file_bytes(f.csv));
}

void BM_WriteBinary(benchmark::State& state)
{
    Files& f = files();
    const std::string out = f.folder + "/written.bin";
    for (auto _ : state) utils::write_data_to_binary(out, kPoints, kDimensions, f.points.data());
    state.SetBytesProcessed(state.iterations() * file_bytes(out));
}

void BM_ReadBinary(benchmark::State& state)
{
    Files& f = files();
    for (auto _ : state)
    {
        const std::optional<utils::Points> points = utils::load_binary(f.bin);
        if (!points || points->size != kPoints) state.SkipWithError("load_binary failed");
        benchmark::DoNotOptimize(points);
    }
    state.SetBytesProcessed(state.iterations() * file_bytes(f.bin));
}

// The same bytes read into a fresh array with one fread: what binary reading can approach.
void BM_CopyBinaryFile(benchmark::State& state)
{
    Files& f = files();
    const size_t bytes = static_cast<size_t>(file_bytes(f.bin));
    for (auto _ : state)
    {
        char* copy = new char[bytes];
        std::FILE* in = std::fopen(f.bin.c_str(), "rb");
        size_t got = in ? std::fread(copy, 1, bytes, in) : 0;
        if (in) std::fclose(in);
        if (got != bytes) state.SkipWithError("copy failed");
        benchmark::DoNotOptimize(copy);
        delete[] copy;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBinaryFile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
