// The streaming voice: plays a region's preloaded head from memory and then
// continues from two stream buffers that the shared streaming thread refills
// from the sample file while the voice plays the other one.
//
// Stream data as the voice sees it: buffer positions 0 .. N-1 are the region's
// head (N = the region's head length); block j (j = 0, 1, ...) covers positions
// N (j + 1) .. N (j + 2) - 1 and lives in buffer j mod 2. The region's block
// reads unroll its loop, so stream data is the sample as it sounds.
//
// Hand-over without waiting on the audio thread: for each buffer the voice
// publishes the block it wants there (a tag of note number and block index) and
// the streaming thread publishes the block it holds. The audio thread reads a
// buffer only while it holds the wanted block of the current note; anything
// else plays as silence (and entering a block that is not ready counts as an
// underrun), so a late refill never plays stale data of another note or block.
// A wanted block is a state, not an event: a request cannot be lost, however
// many buffer switches happen before the streaming thread gets to it.
#pragma once

#include "voice/MVoice.h"
#include "platform/BlockMemory.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class MDSVoice : public MVoice
{
public:
    explicit MDSVoice (MInstrument& owner) noexcept;
    ~MDSVoice() override;

    // Gives the voice two stream buffers with room for `frames` stereo frames
    // each (16-bit integers or floats), zero-filled. `frames` is limited to
    // engine::maxStreamFrames. False (and no buffers) when allocation fails.
    bool allocateStreamBuffers (std::int32_t frames, bool use16Bit) noexcept;

    bool start (MRegion* region, std::uint8_t note, std::uint8_t velocity, std::uint8_t channelTag) override;
    // Reads at the voice's own stream position (the argument is the sample
    // position, which only a voice playing a non-streamed region uses).
    void readInterpolated (double position, float& left, float& right) override;
    void readFrame (std::int64_t index, float& left, float& right, bool otherBuffer) override;
    // Block render: sample for sample what render gives, reading stretches of
    // the head or of a buffer that holds its block directly.
    int renderBlock (float* left, float* right, int numSamples, const MVoiceModulation* modulation = nullptr) override;

    // Streaming thread: fills every buffer whose wanted block of the current
    // note it does not hold yet, under the voice's mutex.
    void serviceRequest();

    // ---- observation ------------------------------------------------------------------
    bool hasStreamBuffers() const noexcept { return bufferFrames > 0; }
    std::int32_t getBufferFrames() const noexcept { return bufferFrames; }
    bool usesInt16Buffers() const noexcept { return buffers16; }
    std::size_t getStreamMemoryBytes() const noexcept;
    // -1 while the head plays, then 0 or 1.
    std::int32_t getCurrentBuffer() const noexcept { return currentBuffer; }
    std::int64_t getCurrentBlock() const noexcept { return currentBlock; }
    double getBufferPosition() const noexcept { return bufferPosition; }
    // Block wanted in / held by buffer i for the current note; -1 for none.
    std::int64_t getWantedBlock (int buffer) const noexcept;
    std::int64_t getReadyBlock (int buffer) const noexcept;
    // True while the note streams (a non-streamed region plays from memory).
    bool isStreamingNote() const noexcept { return streaming; }

private:
    static std::uint64_t makeTag (std::uint32_t noteNumber, std::int64_t block) noexcept
    {
        return ((std::uint64_t) noteNumber << 32) | ((std::uint64_t) block & 0xffffffffu);
    }

    // One stretch of a streaming note in renderBlock; returns the samples done.
    int renderStreamed (float* left, float* right, int numSamples, const MVoiceModulation& m, int offset);
    void beginStream (MRegion* newRegion);
    void enterBlock (std::int64_t block);
    // Asks for `block` in buffer b; true when that changed the wanted block.
    bool want (int b, std::int64_t block) noexcept;
    // Whether buffer b holds `block` of the current note. Rendering offline,
    // waits for the refill (bounded) instead of answering false.
    bool holds (int b, std::int64_t block) noexcept;
    void* bufferData (int b) noexcept;
    // Frees both buffers and takes them off the stream buffer count.
    void freeStreamBuffers() noexcept;
    bool readNote (std::uint32_t& noteNumber, MRegion*& noteRegion) const noexcept;
    void fill (int b, std::uint64_t tag, MRegion* noteRegion);

    // ---- audio thread --------------------------------------------------------------------
    double bufferPosition = 0.0;          // counted from the start of the head; only grows
    std::int32_t currentBuffer = -1;      // -1: the head
    std::int64_t currentBlock = -1;       // -1: the head
    bool usable = false;                  // the note's region fits the buffers
    std::uint32_t noteNumber = 0;         // of the note playing (its tags)
    std::uint64_t abandonedTag = 0;       // an offline wait that timed out: not waited for again

    // ---- buffers (set while the voice is not served) --------------------------------------
    // Both buffers of a voice lie in one block (pages of their own at the usual
    // lengths); the pointers lead to its halves.
    blockmem::Array<float> floatBlock;
    blockmem::Array<std::int16_t> int16Block;
    float* floatBuffers[2] = { nullptr, nullptr };
    std::int16_t* int16Buffers[2] = { nullptr, nullptr };
    std::int32_t bufferFrames = 0;
    bool buffers16 = true;

    // ---- shared with the streaming thread ---------------------------------------------------
    // The note being streamed, published like a sequence lock: odd while it changes.
    std::atomic<std::uint32_t> noteSequence { 0 };
    std::atomic<MRegion*> noteRegion { nullptr };
    std::atomic<std::uint64_t> wantedTag[2] = { { 0 }, { 0 } };
    std::atomic<std::uint64_t> readyTag[2] = { { 0 }, { 0 } };
    plat::Mutex mutex;
};
