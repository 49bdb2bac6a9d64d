#include "voice/MDSVoice.h"

#include "EngineConstants.h"
#include "files/SampleMemory.h"
#include "voice/EngineStatics.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>

MDSVoice::MDSVoice (MInstrument& owner) noexcept : MVoice (owner) {}

MDSVoice::~MDSVoice()
{
    freeStreamBuffers();
}

void MDSVoice::freeStreamBuffers() noexcept
{
    countStreamBufferBytes (-(std::int64_t) getStreamMemoryBytes());
    for (int b = 0; b < 2; ++b)
    {
        floatBuffers[b] = nullptr;
        int16Buffers[b] = nullptr;
    }
    floatBlock.reset();
    int16Block.reset();
    bufferFrames = 0;
}

bool MDSVoice::allocateStreamBuffers (std::int32_t frames, bool use16Bit) noexcept
{
    freeStreamBuffers();
    buffers16 = use16Bit;

    const std::int32_t count = std::clamp (frames, (std::int32_t) 1, engine::maxStreamFrames);
    const auto samples = (std::size_t) count * 2;
    if (use16Bit)
    {
        int16Block = blockmem::makeArray<std::int16_t> (2 * samples, true);
        if (int16Block == nullptr)
            return false;
        int16Buffers[0] = int16Block.get();
        int16Buffers[1] = int16Block.get() + samples;
    }
    else
    {
        floatBlock = blockmem::makeArray<float> (2 * samples, true);
        if (floatBlock == nullptr)
            return false;
        floatBuffers[0] = floatBlock.get();
        floatBuffers[1] = floatBlock.get() + samples;
    }
    bufferFrames = count;
    countStreamBufferBytes ((std::int64_t) getStreamMemoryBytes());
    return true;
}

std::size_t MDSVoice::getStreamMemoryBytes() const noexcept
{
    return 2u * (std::size_t) bufferFrames * 2u * (buffers16 ? sizeof (std::int16_t) : sizeof (float));
}

void* MDSVoice::bufferData (int b) noexcept
{
    return buffers16 ? (void*) int16Buffers[b] : (void*) floatBuffers[b];
}

std::int64_t MDSVoice::getWantedBlock (int buffer) const noexcept
{
    const std::uint64_t tag = wantedTag[buffer & 1].load();
    return tag != 0 && (std::uint32_t) (tag >> 32) == noteNumber ? (std::int64_t) (tag & 0xffffffffu) : -1;
}

std::int64_t MDSVoice::getReadyBlock (int buffer) const noexcept
{
    const std::uint64_t tag = readyTag[buffer & 1].load();
    return tag != 0 && (std::uint32_t) (tag >> 32) == noteNumber ? (std::int64_t) (tag & 0xffffffffu) : -1;
}

// ---- audio thread ---------------------------------------------------------------------------

bool MDSVoice::start (MRegion* newRegion, std::uint8_t newNote, std::uint8_t velocity, std::uint8_t tag)
{
    // A pending voice keeps the note for later, a playing one glides (legato):
    // neither touches the streams. Only a new note on an idle voice starts them.
    const bool startsNewNote = ! isPlaying() && ! isPending();
    if (! MVoice::start (newRegion, newNote, velocity, tag))
        return false;
    if (startsNewNote)
        beginStream (newRegion);
    return true;
}

void MDSVoice::beginStream (MRegion* newRegion)
{
    // A region that holds its whole sample (made while streaming was off) plays
    // from memory like any voice.
    if (! newRegion->streamed || newRegion->headFrames <= 0)
    {
        streaming = false;
        usable = false;
        return;
    }

    streaming = true;
    streamFrames = newRegion->headFrames;
    usable = bufferFrames > 0 && newRegion->headFrames <= bufferFrames && newRegion->memory16Bit == buffers16;
    bufferPosition = 0.0;
    currentBuffer = -1;
    currentBlock = -1;
    abandonedTag = 0;
    keptLeft = keptRight = 0.0f;

    // Publish the note; the streaming thread pairs a request with the region
    // only when both belong to the same note. Nothing here waits: a block read
    // that the streaming thread is doing for the previous note finishes into
    // its buffer under the old note's tag, which this note never accepts.
    const std::uint32_t sequence = noteSequence.load();
    noteSequence.store (sequence + 1);
    noteRegion.store (usable ? newRegion : nullptr);
    noteSequence.store (sequence + 2);
    noteNumber = (sequence + 2) / 2;

    if (! usable)
        return;

    want (0, 0);
    want (1, 1);
    signalStreamingThread();
}

bool MDSVoice::want (int b, std::int64_t block) noexcept
{
    const std::uint64_t tag = makeTag (noteNumber, block);
    if (wantedTag[b].load (std::memory_order_relaxed) == tag)
        return false;
    wantedTag[b].store (tag, std::memory_order_release);
    return true;
}

bool MDSVoice::holds (int b, std::int64_t block) noexcept
{
    const std::uint64_t tag = makeTag (noteNumber, block);
    if (readyTag[b].load (std::memory_order_acquire) == tag)
        return true;
    if (! usable || ! instrument.isRenderingOffline() || abandonedTag == tag)
        return false;

    // Offline the render may wait: the bounce then sounds as real-time playback
    // with timely refills would. The wait is bounded so that a refill that
    // cannot come (an instrument being loaded) does not hang the render. The host
    // does not render in real time here, so the wait (clock, yield, sleep) is
    // exempt from the real-time checks of the render.
    DRN_OFFLINE_WAIT_SCOPE;
    const std::uint64_t began = plat::nowMilliseconds();
    for (int round = 0;; ++round)
    {
        if (readyTag[b].load (std::memory_order_acquire) == tag)
            return true;
        const std::uint64_t waited = plat::nowMilliseconds() - began;
        if (waited >= (std::uint64_t) engine::offlineStreamWaitMilliseconds)
            break;
        if (round % 64 == 0)
            signalStreamingThread();   // a wake-up may have been dropped
        plat::sleepMilliseconds (round < 256 ? 0 : 1);
    }
    abandonedTag = tag;
    return false;
}

void MDSVoice::readInterpolated (double x, float& left, float& right)
{
    if (! streaming)
    {
        MVoice::readInterpolated (x, left, right);
        return;
    }

    MVoice::readInterpolated (bufferPosition, left, right);
    bufferPosition += pitchStep;

    const double n = (double) streamFrames;
    if (bufferPosition - n >= 0.0)
    {
        const double blocks = (bufferPosition - n) / n;
        const auto block = blocks < 9.0e18 ? (std::int64_t) blocks : (std::int64_t) 9000000000000000000LL;
        if (block != currentBlock)
            enterBlock (block);
    }
}

void MDSVoice::enterBlock (std::int64_t block)
{
    // Keep the last frame of the data being left: its buffer may be refilled
    // before interpolation at index 0 of the next block has used it.
    if (block == currentBlock + 1)
        readFrame ((std::int64_t) streamFrames - 1, keptLeft, keptRight, false);
    else
        keptLeft = keptRight = 0.0f;   // a step past a whole block: nothing to keep

    currentBlock = block;
    currentBuffer = (std::int32_t) (block & 1);

    if (! usable)
        return;

    // This block and the next must be (or become) in the buffers. Normally the
    // first is wanted already and the second asks for the buffer just left.
    bool changed = want (currentBuffer, block);
    changed = want (currentBuffer ^ 1, block + 1) || changed;
    if (changed)
        signalStreamingThread();

    if (! holds (currentBuffer, block))
        instrument.countStreamUnderrun();
}

void MDSVoice::readFrame (std::int64_t index, float& left, float& right, bool otherBuffer)
{
    if (! streaming || (currentBuffer < 0 && ! otherBuffer))
    {
        MVoice::readFrame (index, left, right, otherBuffer);
        return;
    }

    const std::int64_t block = otherBuffer ? currentBlock + 1 : currentBlock;
    const int b = (int) (block & 1);
    if (! usable || ! holds (b, block))
    {
        left = right = 0.0f;
        return;
    }

    index = std::clamp (index, (std::int64_t) 0, (std::int64_t) streamFrames - 1);
    if (buffers16)
    {
        const std::int16_t* data = int16Buffers[b];
        if (mono)
            left = right = (float) data[index] * (1.0f / 32768.0f);
        else
        {
            left = (float) data[2 * index] * (1.0f / 32768.0f);
            right = (float) data[2 * index + 1] * (1.0f / 32768.0f);
        }
    }
    else
    {
        const float* data = floatBuffers[b];
        if (mono)
            left = right = data[index];
        else
        {
            left = data[2 * index];
            right = data[2 * index + 1];
        }
    }
}

int MDSVoice::renderBlock (float* left, float* right, int numSamples, const MVoiceModulation* modulation)
{
    // A kind derived from this one may read through its own slots.
    if (typeid (*this) != typeid (MDSVoice))
        return renderBlockBySample (left, right, numSamples, modulation);

    const MVoiceModulation none;
    const MVoiceModulation& m = modulation != nullptr ? *modulation : none;

    int done = 0;
    while (done < numSamples && isPlaying())
    {
        int processed;
        if (streaming)
        {
            if (interpolation < 0 || interpolation > 2)
            {
                MVoiceModulation shifted;
                shifted.bendRatio = m.bendRatio != nullptr ? m.bendRatio + done : nullptr;
                shifted.bendMoving = m.bendMoving != nullptr ? m.bendMoving + done : nullptr;
                shifted.lfoValue = m.lfoValue != nullptr ? m.lfoValue + done : nullptr;
                return done + renderBlockBySample (left + done, right + done, numSamples - done, &shifted);
            }
            processed = renderStreamed (left + done, right + done, numSamples - done, m, done);
        }
        else
        {
            bool finished = false;
            processed = renderMemoryStretch (left + done, right + done, numSamples - done, m, done, finished);
            if (finished)
                return done + processed;
        }
        done += processed;
        if (! isPlaying())
            return done - 1;   // render() answered false for the sample in which the voice stopped
    }
    return done;
}

int MDSVoice::renderStreamed (float* left, float* right, int numSamples, const MVoiceModulation& m, int offset)
{
    // The stretch of stream data that the current read index lies in.
    const std::int64_t n = streamFrames;
    const std::int64_t frame = frameIndexOf (bufferPosition);
    const std::int64_t index = frame < 0xffffffffLL ? (std::int64_t) ((std::uint32_t) frame % (std::uint32_t) n) : frame % n;
    const void* data = nullptr;
    bool data16 = false;
    std::int64_t stretchStart = 0, stretchFrames = 0;
    if (currentBuffer < 0)
    {
        // The head: a lead of consecutive frames in the region's memory, then
        // passes of its loop.
        const MRegion& r = *region;
        const auto u = (std::uint64_t) index;
        std::uint64_t memoryIndex = 0, frames = 0, first = 0;
        if (u < r.headLead)
        {
            memoryIndex = r.headStartIndex;
            frames = std::min (r.headLead, (std::uint64_t) n);
        }
        else if (r.headLoopLength > 0)
        {
            first = r.headLead + (u - r.headLead) / r.headLoopLength * r.headLoopLength;
            memoryIndex = r.headLoopIndex;
            frames = std::min (r.headLoopLength, (std::uint64_t) n - first);
        }
        if (frames > 0 && memoryIndex < r.memoryFrames)
        {
            frames = std::min (frames, r.memoryFrames - memoryIndex);
            const std::uint64_t channels = mono ? 1u : 2u;
            data16 = r.memory16Bit;
            if (data16 && r.int16Memory != nullptr)
                data = r.int16Memory.get() + memoryIndex * channels;
            else if (! data16 && r.floatMemory != nullptr)
                data = r.floatMemory.get() + memoryIndex * channels;
            stretchStart = (std::int64_t) first;
            stretchFrames = (std::int64_t) frames;
        }
    }
    else if (usable && holds (currentBuffer, currentBlock))
    {
        data = bufferData (currentBuffer);
        data16 = buffers16;
        stretchFrames = n;
    }

    if (data == nullptr || index < stretchStart || index - stretchStart >= stretchFrames)
    {
        // Nothing to read directly (a buffer not refilled yet, frames outside
        // the sample): one sample the per-sample way.
        const float bend = m.bendRatio != nullptr ? m.bendRatio[offset] : instrument.bendRatio;
        const bool moving = m.bendMoving != nullptr ? m.bendMoving[offset] : instrument.bendMoving;
        const float lfoValue = m.lfoValue != nullptr ? m.lfoValue[offset] : instrument.lfo.value;
        left[0] = right[0] = 0.0f;
        renderSample (left[0], right[0], bend, moving, lfoValue);
        return 1;
    }

    StreamWalk walk;
    walk.bufferPosition = bufferPosition;
    walk.block = currentBlock;
    walk.streamFrames = n;
    walk.blockBase = frame - index;
    walk.stretchStart = stretchStart;
    walk.stretchFrames = stretchFrames;
    ChunkEnd how = ChunkEnd::complete;
    const int done = renderStreamChunk (data, data16, left, right, numSamples, m, offset, how, walk);

    // As in the per-sample order: the block switch, then the end of the note.
    bufferPosition = walk.bufferPosition;
    if (walk.crossed)
        enterBlock (walk.enteredBlock);
    if (how == ChunkEnd::stopped)
    {
        stop();
        return done;
    }
    if (how == ChunkEnd::envelopeEnds || done == 0)
    {
        // The sample in which the release ends, the per-sample way.
        const int k = offset + done;
        const float bend = m.bendRatio != nullptr ? m.bendRatio[k] : instrument.bendRatio;
        const bool moving = m.bendMoving != nullptr ? m.bendMoving[k] : instrument.bendMoving;
        const float lfoValue = m.lfoValue != nullptr ? m.lfoValue[k] : instrument.lfo.value;
        left[done] = right[done] = 0.0f;
        renderSample (left[done], right[done], bend, moving, lfoValue);
        return done + 1;
    }
    return done;
}

// ---- streaming thread -------------------------------------------------------------------------

bool MDSVoice::readNote (std::uint32_t& number, MRegion*& playing) const noexcept
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::uint32_t before = noteSequence.load();
        if ((before & 1u) != 0)
            continue;
        MRegion* r = noteRegion.load();
        if (noteSequence.load() == before)
        {
            number = before / 2;
            playing = r;
            return true;
        }
    }
    return false;   // changing right now: the new note asks again
}

void MDSVoice::serviceRequest()
{
    plat::ScopedLock lock (mutex);

    // A few rounds at most: a voice that wants new blocks while it is served
    // (a very high pitch) must not keep the thread from the others.
    for (int round = 0; round < 4; ++round)
    {
        std::uint64_t wanted[2];
        bool needed[2];
        for (int b = 0; b < 2; ++b)
        {
            wanted[b] = wantedTag[b].load (std::memory_order_acquire);
            needed[b] = wanted[b] != 0 && wanted[b] != readyTag[b].load (std::memory_order_relaxed);
        }
        if (! needed[0] && ! needed[1])
            return;

        std::uint32_t number = 0;
        MRegion* playingRegion = nullptr;
        if (! readNote (number, playingRegion) || playingRegion == nullptr)
            return;

        // The earlier block first: it is the one the voice reaches sooner.
        const int first = (needed[0] && needed[1]) ? (wanted[1] < wanted[0] ? 1 : 0) : (needed[0] ? 0 : 1);
        bool filled = false;
        for (int k = 0; k < 2; ++k)
        {
            const int b = k == 0 ? first : first ^ 1;
            if (needed[b] && (std::uint32_t) (wanted[b] >> 32) == number)
            {
                fill (b, wanted[b], playingRegion);
                filled = true;
            }
        }
        if (! filled)
            return;   // requests of an earlier note: the current one asks anew
    }
}

void MDSVoice::fill (int b, std::uint64_t tag, MRegion* r)
{
    void* data = bufferData (b);
    if (data == nullptr)
        return;

    // Silence first: whatever the read does not deliver (a file that vanished
    // or shrank, frames past its end) plays as silence, never as old data.
    std::memset (data, 0, (std::size_t) bufferFrames * 2u * (buffers16 ? sizeof (std::int16_t) : sizeof (float)));

    const std::int32_t n = r->headFrames;
    if (n > 0 && n <= bufferFrames && r->memory16Bit == buffers16)
    {
        // Block j starts N (j + 1) frames after the region's start in the
        // sample as it sounds; the region's block read maps positions behind
        // its loop end into the loop.
        const std::uint64_t block = tag & 0xffffffffu;
        const std::uint64_t position = (std::uint64_t) r->settings.start + (std::uint64_t) n * (block + 1);
        r->readBlock (position, data);
    }

    readyTag[b].store (tag, std::memory_order_release);
}
