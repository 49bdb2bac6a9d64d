/*
 * Allocates sample blocks through blockmem and keeps process-wide atomic byte counts. Sample
 * memory, stream buffers and saved states each have their own figure, and all three feed one
 * engine total with its own peak. A block's bytes are counted once its allocation succeeds and are
 * taken off again by the shared_ptr deleter when the last owner lets go. MSampleMemoryPool sits
 * above this for one load: addSource and addJustifiedBytes raise its budget, make refuses blocks
 * past it and records why, and find hands back blocks made earlier under the same key.
 */
#include "files/SampleMemory.h"

#include "EngineConstants.h"
#include "platform/BlockMemory.h"

#include <atomic>
#include <cstddef>
#include <limits>
#include <new>

namespace
{
// These two cover sample blocks only; the engine pair below also takes the stream buffer and saved
// state deltas.
std::atomic<std::uint64_t> bytesInUse { 0 };
std::atomic<std::uint64_t> peakBytes { 0 };
std::atomic<std::uint64_t> streamBytesInUse { 0 };
std::atomic<std::uint64_t> stateBytesInUse { 0 };
std::atomic<std::uint64_t> engineBytesInUse { 0 };
std::atomic<std::uint64_t> enginePeakBytes { 0 };

// compare_exchange_weak reloads peak on failure, so the loop ends once the store succeeds or
// another thread has already stored a value at least as large as now.
void raisePeak (std::atomic<std::uint64_t>& peakOf, std::uint64_t now) noexcept
{
    std::uint64_t peak = peakOf.load();
    while (now > peak && ! peakOf.compare_exchange_weak (peak, now))
    {
    }
}

// fetch_add returns the total before the add, so the new total is that plus delta: 1000 held and a
// delta of 24 gives a peak candidate of 1024. Negative deltas only subtract and never touch the
// peak.
void countEngineBytes (std::int64_t delta) noexcept
{
    if (delta >= 0)
        raisePeak (enginePeakBytes, engineBytesInUse.fetch_add ((std::uint64_t) delta) + (std::uint64_t) delta);
    else
        engineBytesInUse.fetch_sub ((std::uint64_t) -delta);
}

void countAllocated (std::uint64_t bytes) noexcept
{
    raisePeak (peakBytes, bytesInUse.fetch_add (bytes) + bytes);
    countEngineBytes ((std::int64_t) bytes);
}

// Frees a block and takes its bytes off the count.
template <typename Sample>
struct CountedDelete
{
    // The size the block was allocated with, handed back to blockmem::release and subtracted from
    // both counts.
    std::uint64_t bytes;
    void operator() (Sample* p) const noexcept
    {
        blockmem::release (p, (std::size_t) bytes);
        bytesInUse.fetch_sub (bytes);
        countEngineBytes (-(std::int64_t) bytes);
    }
};

// A large block has pages of its own: freed, it goes back to the system at once.
template <typename Sample>
std::shared_ptr<Sample[]> allocateCounted (std::size_t values, bool zeroed) noexcept
{
    // Done in 64 bits; allocateSampleBlock has already kept the size within the ptrdiff_t range.
    const std::uint64_t bytes = (std::uint64_t) values * sizeof (Sample);
    auto* raw = static_cast<Sample*> (blockmem::allocate ((std::size_t) bytes, zeroed));
    if (raw == nullptr)
        return nullptr;
    // Counted only after the allocation succeeded, so a failed allocation leaves every figure
    // unchanged.
    countAllocated (bytes);
    try
    {
        return std::shared_ptr<Sample[]> (raw, CountedDelete<Sample> { bytes });
    }
    catch (...)
    {
        // The shared owner's bookkeeping could not be allocated; the
        // constructor has freed the array (and its count) through the deleter.
        return nullptr;
    }
}

// Channels below 1 count as one. A product that would overflow saturates to the uint64 maximum,
// which the size and budget checks of the callers refuse; 1000 frames of two float channels give
// 1000 * 8 = 8000 bytes.
std::uint64_t blockBytes (std::uint64_t frames, int channels, bool int16) noexcept
{
    const std::uint64_t sampleBytes = int16 ? sizeof (std::int16_t) : sizeof (float);
    const std::uint64_t perFrame = (std::uint64_t) (channels < 1 ? 1 : channels) * sampleBytes;
    if (frames > std::numeric_limits<std::uint64_t>::max() / perFrame)
        return std::numeric_limits<std::uint64_t>::max();
    return frames * perFrame;
}
} // namespace

MSampleBlock allocateSampleBlock (std::uint64_t frames, int channels, bool int16, bool zeroed) noexcept
{
    MSampleBlock block;
    const std::uint64_t bytes = blockBytes (frames, channels, int16);
    // Zero frames, or a size past the ptrdiff_t range (the saturated overflow included), gives an
    // empty block with frames left at 0.
    if (frames == 0 || bytes > (std::uint64_t) std::numeric_limits<std::ptrdiff_t>::max())
        return block;

    const std::uint64_t sampleBytes = int16 ? sizeof (std::int16_t) : sizeof (float);
    // The division is exact, so values is frames times the channel count (at least one).
    const auto values = (std::size_t) (bytes / sampleBytes);
    if (int16)
        block.int16Data = allocateCounted<std::int16_t> (values, zeroed);
    else
        block.floatData = allocateCounted<float> (values, zeroed);
    // frames is set only when an array exists, so an empty block keeps 0.
    if (block)
        block.frames = frames;
    return block;
}

std::uint64_t sampleMemoryBytesInUse() noexcept { return bytesInUse.load(); }
std::uint64_t sampleMemoryPeakBytes() noexcept { return peakBytes.load(); }
// The peak restarts from what is held now, not from zero.
void resetSampleMemoryPeak() noexcept { peakBytes.store (bytesInUse.load()); }

void countStreamBufferBytes (std::int64_t delta) noexcept
{
    if (delta >= 0)
        streamBytesInUse.fetch_add ((std::uint64_t) delta);
    else
        streamBytesInUse.fetch_sub ((std::uint64_t) -delta);
    countEngineBytes (delta);
}

std::uint64_t streamBufferBytesInUse() noexcept { return streamBytesInUse.load(); }

void countSavedStateBytes (std::int64_t delta) noexcept
{
    if (delta >= 0)
        stateBytesInUse.fetch_add ((std::uint64_t) delta);
    else
        stateBytesInUse.fetch_sub ((std::uint64_t) -delta);
    countEngineBytes (delta);
}

std::uint64_t savedStateBytesInUse() noexcept { return stateBytesInUse.load(); }
std::uint64_t engineMemoryBytesInUse() noexcept { return engineBytesInUse.load(); }
std::uint64_t engineMemoryPeakBytes() noexcept { return enginePeakBytes.load(); }
void resetEngineMemoryPeak() noexcept { enginePeakBytes.store (engineBytesInUse.load()); }

// ---- pool of one load ------------------------------------------------------------------

void MSampleMemoryPool::addJustifiedBytes (std::uint64_t bytes) noexcept
{
    // Saturating add: the total sticks at the uint64 maximum instead of wrapping.
    justifiedBytes = bytes > std::numeric_limits<std::uint64_t>::max() - justifiedBytes
                       ? std::numeric_limits<std::uint64_t>::max()
                       : justifiedBytes + bytes;
}

void MSampleMemoryPool::addSource (const std::string& sourceKey, std::uint64_t dataBytes)
{
    // insert's second is false for a key seen before, so a source named by many regions adds its
    // bytes once.
    if (sources.insert (sourceKey).second)
        addJustifiedBytes (dataBytes);
}

std::uint64_t MSampleMemoryPool::getBudget() const noexcept
{
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Budget is justifiedBytes times the factor plus the allowance, each step saturating at the
    // uint64 maximum.
    const std::uint64_t scaled = justifiedBytes > most / engine::sampleMemoryBytesFactor
                                   ? most
                                   : justifiedBytes * engine::sampleMemoryBytesFactor;
    return scaled > most - engine::sampleMemoryAllowanceBytes ? most : scaled + engine::sampleMemoryAllowanceBytes;
}

MSampleBlock MSampleMemoryPool::find (const std::string& key) const
{
    const auto found = blocks.find (key);
    return found != blocks.end() ? found->second : MSampleBlock {};
}

MSampleBlock MSampleMemoryPool::make (const std::string& key, std::uint64_t frames, int channels, bool int16, bool zeroed)
{
    const std::uint64_t bytes = blockBytes (frames, channels, int16);
    // Arranged so that nothing overflows: the request alone is checked against the budget, then
    // bytesTaken against what the budget leaves for it.
    if (bytes > getBudget() || bytesTaken > getBudget() - bytes)
    {
        overBudget = true;
        return {};
    }

    // An empty block here counts as out of memory; a zero-frame request passes the budget check
    // above and ends up this way too.
    MSampleBlock block = allocateSampleBlock (frames, channels, int16, zeroed);
    if (! block)
    {
        outOfMemory = true;
        return block;
    }
    // A block made under a key that is already kept replaces it in the map; the earlier block
    // lives on while other owners still hold it.
    blocks[key] = block;
    bytesTaken += bytes;
    return block;
}
