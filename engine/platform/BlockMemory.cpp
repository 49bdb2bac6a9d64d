#include "platform/BlockMemory.h"

#include "EngineConstants.h"
#include "platform/Platform.h"

namespace blockmem
{

bool isPaged (std::size_t bytes) noexcept
{
    return bytes >= engine::pagedBlockBytes;
}

void* allocate (std::size_t bytes, bool zeroed) noexcept
{
    if (bytes == 0)
        bytes = 1;
    if (isPaged (bytes))
        return plat::allocatePages (bytes);   // zero-filled by the system

    // Through the global allocation function, so that a replacement of it (a test
    // that lets allocations fail) sees these blocks too.
    void* block = ::operator new (bytes, std::nothrow);
    if (block != nullptr && zeroed)
        std::memset (block, 0, bytes);
    return block;
}

void release (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    if (isPaged (bytes))
        plat::freePages (block, bytes);
    else
        ::operator delete (block);
}

} // namespace blockmem
