#include "LargePages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace
{
// Large blocks given back and kept for reuse, with their usable sizes.
struct Kept
{
    void* block;
    std::size_t bytes;
};
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t max_kept = 0;  // the sanitizer must see every block freed, to catch a late use
#else
constexpr std::size_t max_kept = 8;
#endif
Kept kept[max_kept + 1];  // one slot more, so that the array exists when nothing is kept
std::size_t num_kept = 0;
std::mutex kept_mutex;

// The smallest kept block of bytes to bytes + 1/8 (taken out), or nullptr.
void* take_kept(std::size_t bytes)
{
    std::size_t best = max_kept;
    for (std::size_t k = 0; k < num_kept; ++k)
        if (kept[k].bytes >= bytes && kept[k].bytes - bytes <= bytes / 8 &&
            (best == max_kept || kept[k].bytes < kept[best].bytes))
            best = k;
    if (best == max_kept) return nullptr;
    void* block = kept[best].block;
    kept[best] = kept[--num_kept];
    return block;
}

void free_kept()
{
    for (std::size_t k = 0; k < num_kept; ++k) std::free(kept[k].block);
    num_kept = 0;
}
}  // namespace

void* LargePages::allocate(std::size_t bytes) noexcept
{
    if (bytes < huge_page_bytes) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - huge_page_bytes) return nullptr;  // rounding up would wrap
    const std::size_t rounded = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    {
        const std::lock_guard<std::mutex> lock(kept_mutex);
        if (void* block = take_kept(rounded)) return block;
        // Nothing kept fits: it all goes back before anything new is touched,
        // so the run never holds more than it did when those were in use.
        free_kept();
    }
    void* block = std::aligned_alloc(huge_page_bytes, rounded);
    // Advice only: where the kernel has no huge page the block still works.
    if (block) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void LargePages::release(void* block) noexcept
{
    if (!block) return;
    const std::size_t bytes = malloc_usable_size(block);
    // Large blocks start on a huge page: a small one that happens to have
    // as much room is kept too, and serves as well.
    const bool large = bytes >= huge_page_bytes && reinterpret_cast<std::uintptr_t>(block) % huge_page_bytes == 0;
    if (large && max_kept > 0)
    {
        const std::lock_guard<std::mutex> lock(kept_mutex);
        if (num_kept == max_kept)
        {
            std::free(kept[0].block);
            kept[0] = kept[--num_kept];
        }
        kept[num_kept++] = {block, bytes};
        return;
    }
    std::free(block);
}
