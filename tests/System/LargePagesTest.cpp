#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "LargePages.h"

// Small blocks come from malloc as they are; large ones start on a 2 MiB
// boundary, so the whole block can be backed by huge pages. Both are usable
// to their last byte and released through the same routine.
TEST(LargePagesTest, SmallAndLargeBlocksAreUsableAndLargeOnesAligned)
{
    const std::size_t sizes[] = {
        0, 1, 4096, LargePages::huge_page_bytes - 1, LargePages::huge_page_bytes, 3 * LargePages::huge_page_bytes + 5};
    for (std::size_t bytes : sizes)
    {
        void* block = LargePages::allocate(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        if (bytes >= LargePages::huge_page_bytes)
        {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % LargePages::huge_page_bytes, 0u) << bytes;
        }
        std::memset(block, 0xab, bytes);
        if (bytes > 0)
        {
            EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0xab);
        }
        LargePages::release(block);
    }
}

TEST(LargePagesTest, ImpossibleSizeIsRefusedWithNull)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator reports impossible sizes instead of refusing them";
#endif
    for (std::size_t bytes : {SIZE_MAX - LargePages::huge_page_bytes, SIZE_MAX - 1, SIZE_MAX})
        EXPECT_EQ(LargePages::allocate(bytes), nullptr) << bytes;
}

// A large block given back serves the next allocation of about its size.
TEST(LargePagesTest, LargeBlockGivenBackIsReusedForItsSize)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "under the address sanitizer every block is freed at once";
#endif
    const std::size_t bytes = 3 * LargePages::huge_page_bytes;
    void* block = LargePages::allocate(bytes);
    ASSERT_NE(block, nullptr);
    LargePages::release(block);
    void* again = LargePages::allocate(bytes - 100);
    EXPECT_EQ(again, block);
    std::memset(again, 0x5a, bytes - 100);
    LargePages::release(again);
}
