#include "SeededPool.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "ClusteringRandomSampler.h"
#include "Messages.h"

uint64_t choose_seed(int fixed_seed)
{
    return fixed_seed > 0 ? static_cast<uint64_t>(fixed_seed) : static_cast<uint64_t>(std::time(nullptr));
}

void announce_seed(kelvane::RunReport& report, int fixed_seed, uint64_t seed)
{
    messages::line(report, MessageStream::output,
                   (fixed_seed > 0 ? "(fixed) random seed " : "random seed ") + std::to_string(seed));
}

// j is drawn over the whole pool, one draw per position: a fixed seed
// reproduces a cover only with exactly this sequence of draws and swaps.
std::vector<int> seeded_pool(size_t data_size, uint64_t seed, int num_threads)
{
    std::vector<int> active_pool(data_size);
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t i = 0; i < data_size; ++i) active_pool[i] = static_cast<int>(i);

    ClusteringRandomSampler rsampler(static_cast<int>(static_cast<uint32_t>(seed)));

    // The draws do not depend on the pool, so a block of them is taken ahead
    // and the entries they will swap are fetched into cache meanwhile; the
    // swaps themselves stay one per position, in order.
    const size_t ahead = 64;
    size_t targets[ahead];
    for (size_t start = 0; start < data_size; start += ahead)
    {
        const size_t stop = std::min(data_size, start + ahead);
        for (size_t i = start; i < stop; ++i)
        {
            double u = rsampler.generate_uniform_random_number();
            size_t j = static_cast<size_t>(static_cast<double>(data_size) * u);
            if (j > data_size - 1) j = data_size - 1;
            targets[i - start] = j;
            __builtin_prefetch(active_pool.data() + j, 1);
        }
        for (size_t i = start; i < stop; ++i) std::swap(active_pool[i], active_pool[targets[i - start]]);
    }
    return active_pool;
}
