// Sample memory of regions: blocks of interleaved frames, shared between the
// regions that play the same frames of the same sound, and the per-load pool
// that finds those blocks again and keeps a load within its memory budget.
//
// A load may only take as much sample memory as its files can justify: a fixed
// allowance plus a multiple of the sample data really present (the instrument
// file and every distinct WAVE file it names). A crafted file whose regions
// would need more than that fails to load instead of exhausting the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

// One block of sample memory. Exactly one of the two arrays is set.
struct MSampleBlock
{
    std::shared_ptr<float[]> floatData;
    std::shared_ptr<std::int16_t[]> int16Data;
    std::uint64_t frames = 0;

    explicit operator bool() const noexcept { return floatData != nullptr || int16Data != nullptr; }
};

// Allocates a block of frames x channels samples (int16 or float) and counts
// it in the process-wide sample memory figures until the last owner frees it.
// Zeroed unless `zeroed` is false: then the caller writes every sample before
// anything reads it (a block that a file read fills is not cleared first, so
// its pages are touched once). An empty block when the memory cannot be had.
MSampleBlock allocateSampleBlock (std::uint64_t frames, int channels, bool int16, bool zeroed = true) noexcept;

// Bytes of sample memory held now, and the most held at once since the last
// resetSampleMemoryPeak (process-wide, every instrument).
std::uint64_t sampleMemoryBytesInUse() noexcept;
std::uint64_t sampleMemoryPeakBytes() noexcept;
void resetSampleMemoryPeak() noexcept;

// Stream buffers of the streaming voices, counted apart from sample memory
// (process-wide): the bytes held now. The voices report what they allocate and free.
void countStreamBufferBytes (std::int64_t delta) noexcept;
std::uint64_t streamBufferBytesInUse() noexcept;

// Saved states held for a restore (process-wide), counted apart as well: the bytes
// held now. MSavedStateBytes reports what it allocates and frees.
void countSavedStateBytes (std::int64_t delta) noexcept;
std::uint64_t savedStateBytesInUse() noexcept;

// Sample memory, stream buffers and saved states together: the bytes held now, and
// the most held at once since the last resetEngineMemoryPeak (process-wide, every
// instrument).
std::uint64_t engineMemoryBytesInUse() noexcept;
std::uint64_t engineMemoryPeakBytes() noexcept;
void resetEngineMemoryPeak() noexcept;

// Lives for one load of an instrument file.
class MSampleMemoryPool
{
public:
    MSampleMemoryPool() = default;
    MSampleMemoryPool (const MSampleMemoryPool&) = delete;
    MSampleMemoryPool& operator= (const MSampleMemoryPool&) = delete;

    // Sample data present in the files (bytes), which raises the budget. A
    // source (an embedded record, a WAVE file) counts once, however many
    // regions name it.
    void addJustifiedBytes (std::uint64_t bytes) noexcept;
    void addSource (const std::string& sourceKey, std::uint64_t dataBytes);

    std::uint64_t getBudget() const noexcept;
    std::uint64_t getBytesTaken() const noexcept { return bytesTaken; }
    // True once a request was refused for the budget; the load must fail.
    bool isOverBudget() const noexcept { return overBudget; }
    // True once a block within the budget could not be had; the load must fail.
    bool isOutOfMemory() const noexcept { return outOfMemory; }
    bool hasFailed() const noexcept { return overBudget || outOfMemory; }

    // The block made earlier under this key, or an empty block.
    MSampleBlock find (const std::string& key) const;
    // A new block (zeroed unless `zeroed` is false, see allocateSampleBlock)
    // kept under key, or an empty block when it would take the load past its
    // budget (isOverBudget then answers true) or the memory cannot be had
    // (isOutOfMemory).
    MSampleBlock make (const std::string& key, std::uint64_t frames, int channels, bool int16, bool zeroed = true);

private:
    std::unordered_map<std::string, MSampleBlock> blocks;
    std::unordered_set<std::string> sources;
    std::uint64_t justifiedBytes = 0;
    std::uint64_t bytesTaken = 0;
    bool overBudget = false;
    bool outOfMemory = false;
};
