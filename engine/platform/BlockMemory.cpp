#include "platform/BlockMemory.h"

#include "EngineConstants.h"
#include "platform/Platform.h"

#include <cstdlib>

// Under AddressSanitizer large blocks come from the heap too, so that it checks
// every read and write against their bounds (pages of their own would hide a read
// past a block's end within its last page).
#if defined(__SANITIZE_ADDRESS__)
 #define DRN_LARGE_BLOCKS_FROM_THE_HEAP 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define DRN_LARGE_BLOCKS_FROM_THE_HEAP 1
 #endif
#endif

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
    {
#if DRN_LARGE_BLOCKS_FROM_THE_HEAP
        // calloc leaves fresh pages untouched, as the system's pages would be.
        return zeroed ? std::calloc (1, bytes) : std::malloc (bytes);
#else
        return plat::allocatePages (bytes);   // zero-filled by the system
#endif
    }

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
    {
#if DRN_LARGE_BLOCKS_FROM_THE_HEAP
        std::free (block);
#else
        plat::freePages (block, bytes);
#endif
    }
    else
        ::operator delete (block);
}

} // namespace blockmem
