#include "LargePages.h"

#include <sys/mman.h>
#include <cstdint>
#include <cstdlib>

void* LargePages::allocate(std::size_t bytes) noexcept
{
    if (bytes < huge_page_bytes) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - huge_page_bytes) return nullptr;  // rounding up would wrap
    const std::size_t rounded = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    void* block = std::aligned_alloc(huge_page_bytes, rounded);
    // Advice only: where the kernel has no huge page the block still works.
    if (block) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void LargePages::release(void* block) noexcept
{
    std::free(block);
}
