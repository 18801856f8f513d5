// The programs' operator new and delete, through LargePages. Linked into the
// executables only: a library must not replace its caller's allocator.
#include <new>

#include "LargePages.h"

namespace
{
// Retries LargePages::allocate after each call of the installed new handler and throws
// std::bad_alloc once none is set; a request of 0 bytes still gets a block, since allocate asks
// malloc for 1.
void* allocate_or_throw(std::size_t bytes)
{
    for (;;)
    {
        if (void* block = LargePages::allocate(bytes)) return block;
        // Read again on each pass: a handler may install another handler or clear itself.
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Any exception, bad_alloc or one thrown by a handler, becomes nullptr.
void* allocate_or_null(std::size_t bytes) noexcept
{
    try
    {
        return allocate_or_throw(bytes);
    }
    catch (...)
    {
        return nullptr;
    }
}
}  // namespace

void* operator new(std::size_t bytes)
{
    return allocate_or_throw(bytes);
}
void* operator new[](std::size_t bytes)
{
    return allocate_or_throw(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocate_or_null(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocate_or_null(bytes);
}
void operator delete(void* block) noexcept
{
    LargePages::release(block);
}
void operator delete[](void* block) noexcept
{
    LargePages::release(block);
}
// The size is ignored: release reads it back with malloc_usable_size to decide whether to keep the
// block.
void operator delete(void* block, std::size_t) noexcept
{
    LargePages::release(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    LargePages::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    LargePages::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    LargePages::release(block);
}
