#ifndef KELVANE_LARGE_PAGES_H
#define KELVANE_LARGE_PAGES_H

// Memory for the programs' large arrays. A clustering run fills arrays of
// hundreds of megabytes; backed by 4 KiB pages every 4 KiB first touched is a
// page fault and every access risks a TLB miss. LargePages aligns large blocks
// to 2 MiB and advises transparent huge pages for them (where the system sets
// them to "madvise", the default of many distributions). A large block given
// back is kept for the next large allocation of about its size: its pages are
// already backed, so reusing it costs no page faults and no zeroing by the
// kernel, far dearer than a pass over memory already touched
// (bench/phase_profile.py measures both).
// The programs route operator new through allocate (large_page_new.cpp); the
// library itself replaces nothing.

#include <cstddef>

class LargePages
{
public:
    // Blocks of at least this size are aligned to and advised for huge pages.
    static constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

    // malloc's contract: nullptr when the memory is not there.
    static void* allocate(std::size_t bytes) noexcept;
    static void release(void* block) noexcept;
};

#endif
