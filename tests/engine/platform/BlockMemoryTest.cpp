// The engine's blocks of data: large ones go back to the system when freed, every
// size comes zero-filled on request.
#include "platform/BlockMemory.h"
#include "platform/Platform.h"
#include "EngineConstants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// A sanitizer's allocator and shadow memory move the resident figures on their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define DRN_RESIDENT_FIGURES_MEAN_NOTHING 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define DRN_RESIDENT_FIGURES_MEAN_NOTHING 1
 #endif
#endif

namespace
{
std::uint64_t residentNow()
{
    std::uint64_t now = 0, peak = 0;
    return plat::processResidentBytes (now, peak) ? now : 0;
}
} // namespace

TEST (BlockMemory, ALargeBlockGivesItsPagesBackWhenFreed)
{
#if DRN_RESIDENT_FIGURES_MEAN_NOTHING
    GTEST_SKIP() << "resident figures under a sanitizer";
#else
    if (residentNow() == 0)
        GTEST_SKIP() << "the system does not tell the process's resident memory";

    // Written in full, the block is resident; freed, it leaves the process, however
    // the heap around it looks.
    constexpr std::size_t bytes = 64u << 20;
    constexpr std::uint64_t slack = 8u << 20;
    ASSERT_TRUE (blockmem::isPaged (bytes));
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const std::uint64_t before = residentNow();
        void* block = blockmem::allocate (bytes, false);
        ASSERT_NE (block, nullptr);
        std::memset (block, 0x5a, bytes);
        const std::uint64_t held = residentNow();
        blockmem::release (block, bytes);
        const std::uint64_t after = residentNow();

        EXPECT_GE (held, before + bytes - slack);
        EXPECT_LE (after, before + slack);
    }
#endif
}

TEST (BlockMemory, BlocksOfEverySizeComeZeroFilledOnRequest)
{
    // Each size is allocated, dirtied and freed first, so that a block that reuses
    // that memory shows whether it was cleared.
    const std::size_t sizes[] = { 1, 4096, engine::pagedBlockBytes - 4, engine::pagedBlockBytes, engine::pagedBlockBytes + 5,
                                  3u << 20 };
    for (const std::size_t count : sizes)
    {
        SCOPED_TRACE (count);
        {
            auto dirty = blockmem::makeArray<std::uint8_t> (count, false);
            ASSERT_NE (dirty, nullptr);
            std::memset (dirty.get(), 0xff, count);
        }
        auto clean = blockmem::makeArray<std::uint8_t> (count, true);
        ASSERT_NE (clean, nullptr);
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < count; ++i)
            nonZero += clean[i] != 0 ? 1 : 0;
        EXPECT_EQ (nonZero, 0u);
        // The whole block is there to write.
        std::memset (clean.get(), 0x11, count);
    }
}
