#include "instrument/MRegion.h"

#include "EngineConstants.h"
#include "dsp/EngineTables.h"
#include "files/MEmbeddedSoundFile.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "voice/MVoice.h"
#include "files/MWaveFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
void takeInstrumentSetUp (const MInstrument* owner, bool& streamed, bool& memory16Bit, std::int32_t& headFrames) noexcept
{
    if (owner == nullptr)
        return;
    streamed = owner->settings.streaming != 0;
    memory16Bit = owner->settings.sample16Bit != 0;
    headFrames = owner->settings.streamFrames;
}
// What the sample memory pool knows a sound by: an embedded record by its place
// in the instrument file, a WAVE file by the file itself (its identity), so that
// every spelling of its path and every link to it share one copy and count once
// towards the load's budget. A sound whose file cannot tell its identity falls
// back to its path; one without a path shares nothing.
std::string soundSourceKey (const MSoundFile& sound, const std::string& path, std::FILE* container, std::int64_t recordPosition)
{
    if (container != nullptr)
        return "e" + std::to_string (recordPosition);
    plat::FileIdentity id;
    if (const auto* wave = dynamic_cast<const MWaveFile*> (&sound); wave != nullptr && wave->getFileIdentity (id))
        return "f" + std::to_string (id.device) + ":" + std::to_string (id.fileHigh) + ":" + std::to_string (id.fileLow) + ":"
             + std::to_string (id.size) + ":" + std::to_string (id.modified);
    return path.empty() ? std::string() : "w" + path;
}
} // namespace

MRegion::MRegion (MInstrument* owner, const std::string& path, std::FILE* container, std::int64_t recordPosition)
    : instrument (owner)
{
    std::memset (&settings, 0, sizeof (settings));
    takeInstrumentSetUp (owner, streamed, memory16Bit, headFrames);
    loadSound (path, container, recordPosition);
}

MRegion::MRegion (MInstrument* owner, std::unique_ptr<MSoundFile> newSound, const std::string& path, std::FILE* container,
                  std::int64_t recordPosition)
    : instrument (owner)
{
    std::memset (&settings, 0, sizeof (settings));
    takeInstrumentSetUp (owner, streamed, memory16Bit, headFrames);
    loadSound (std::move (newSound), path, container, recordPosition);
}

MRegion::MRegion (MInstrument* owner, MGroup* ownerGroup) noexcept
    : instrument (owner), group (ownerGroup)
{
    std::memset (&settings, 0, sizeof (settings));
    takeInstrumentSetUp (owner, streamed, memory16Bit, headFrames);
}

MRegion::~MRegion()
{
    if (instrument != nullptr)
    {
        for (auto& voice : instrument->voices)
        {
            if (voice->isPlaying())
                voice->stop();
            // Stopping starts a waiting note; one on this region must not
            // outlive it, so that voice is stopped again.
            if (voice->isPlaying() && voice->getRegion() == this)
                voice->stop();
        }
    }
    sound.reset();
    freeMemory();
}

// ---- loading -------------------------------------------------------------------------

bool MRegion::loadSound (const std::string& path, std::FILE* container, std::int64_t recordPosition)
{
    std::unique_ptr<MSoundFile> newSound;
    if (container != nullptr)
        newSound.reset (new (std::nothrow) MEmbeddedSoundFile());
    else
        newSound.reset (new (std::nothrow) MWaveFile());
    if (newSound == nullptr)
        return false;
    return loadSound (std::move (newSound), path, container, recordPosition);
}

bool MRegion::loadSound (std::unique_ptr<MSoundFile> newSound, const std::string& path, std::FILE* container,
                         std::int64_t recordPosition)
{
    sound = std::move (newSound);
    if (sound == nullptr)
        return false;

    bool opened = sound->open (path, container, recordPosition);

    // The region relies on at least one frame, one or two channels and a
    // sample rate a voice can play at; anything else counts as not opened.
    const std::int64_t frames = sound->getNumFrames();
    const std::int32_t channels = sound->getNumChannels();
    const std::int32_t rate = sound->getSampleRate();
    if (opened && (frames < 1 || (channels != 1 && channels != 2) || rate < engine::minSoundSampleRate || rate > engine::maxSoundSampleRate))
    {
        sound->close();
        opened = false;
    }

    if (opened)
    {
        // The format as read at load: block reads reopen the sound on the
        // streaming thread, so the audio thread never reads the sound's fields.
        soundChannels = channels;
        soundSampleRate = rate;
        mono = channels == 1;
        sourceKey = soundSourceKey (*sound, path, container, recordPosition);
        if (instrument != nullptr && instrument->sampleMemoryPool != nullptr && ! sourceKey.empty())
            instrument->sampleMemoryPool->addSource (
                sourceKey, (std::uint64_t) frames * (std::uint64_t) channels * (std::uint64_t) std::max (1, sound->getBytesPerSample()));
        settings.end = (std::uint64_t) frames - 1;
        settings.loopMode = loopOnce;
        settings.attack = 0.0f;
        settings.decay = 0.0f;
        settings.sustain = 0.0f;
        settings.release = 100.0f;

        if (sound->hasLoop())
        {
            settings.loopMode = loopRepeat;
            settings.loopStart = (std::uint64_t) std::max<std::int64_t> (0, sound->getLoopStart());
            settings.loopEnd = (std::uint64_t) std::max<std::int64_t> (0, sound->getLoopEnd());
        }
        else
        {
            settings.loopStart = 0;
            settings.loopEnd = settings.end;
        }

        if (sound->hasSamplerChunk())
            settings.rootKey = sound->getRootKey();

        if (! streamed)
            loadWholeSample();
        else if (instrument == nullptr || instrument->sampleMemoryPool == nullptr)
            preloadHead();
        // Otherwise the file reader loads the head once it has read the region's
        // points, right after this; the sound stays open until then.

        updateCoefficients();
        valid = true;
    }

    mono = channels == 1;
    return opened;
}

bool MRegion::acquireMemory (const std::string& what, std::uint64_t frames, bool& fresh)
{
    freeMemory();
    fresh = false;
    if (frames == 0)
        return false;

    const int channels = mono ? 1 : 2;
    MSampleMemoryPool* pool = instrument != nullptr ? instrument->sampleMemoryPool : nullptr;
    MSampleBlock block;
    if (pool != nullptr && ! sourceKey.empty())
    {
        const std::string key = sourceKey + what + (memory16Bit ? "/16" : "/32");
        block = pool->find (key);
        if (! block || block.frames != frames)
        {
            block = pool->make (key, frames, channels, memory16Bit, false);
            fresh = true;
        }
    }
    else
    {
        block = allocateSampleBlock (frames, channels, memory16Bit, false);
        fresh = true;
    }

    if (! block)
        return false;
    floatMemory = std::move (block.floatData);
    int16Memory = std::move (block.int16Data);
    memoryFrames = frames;
    return true;
}

void MRegion::silenceFrom (std::uint64_t frame) noexcept
{
    // Fresh memory is not cleared before the read: whatever the read did not
    // deliver becomes silence here.
    if (frame >= memoryFrames)
        return;
    const std::uint64_t channels = mono ? 1u : 2u;
    if (memory16Bit && int16Memory != nullptr)
        std::fill (int16Memory.get() + frame * channels, int16Memory.get() + memoryFrames * channels, (std::int16_t) 0);
    else if (! memory16Bit && floatMemory != nullptr)
        std::fill (floatMemory.get() + frame * channels, floatMemory.get() + memoryFrames * channels, 0.0f);
}

void MRegion::freeMemory() noexcept
{
    memoryFrames = 0;
    floatMemory.reset();
    int16Memory.reset();
}

void MRegion::preloadHead()
{
    if (sound == nullptr || ! sound->reopen())
        return;

    mono = sound->getNumChannels() == 1;
    headStartIndex = 0;
    headLead = ~(std::uint64_t) 0;
    headLoopIndex = 0;
    headLoopLength = 0;

    // The head is the first headFrames frames of the region as it sounds, the
    // loop unrolled (as readBlock gives them). Memory holds the sample frames
    // it is made of, [first, last), once each.
    const auto frames = (std::uint64_t) std::max<std::int64_t> (0, sound->getNumFrames());
    const auto n = (std::uint64_t) std::max (0, headFrames);
    const std::uint64_t loopStart = settings.loopStart;
    const std::uint64_t loopEnd = settings.loopEnd;
    const bool looping = settings.loopMode >= loopRepeat && loopEnd > loopStart;

    std::uint64_t position = settings.start;
    if (looping && position >= loopEnd)
        position = loopStart + (position - loopEnd) % (loopEnd - loopStart);

    std::uint64_t first = position, last;
    if (looping && n > loopEnd - position)
    {
        first = std::min (position, loopStart);
        last = loopEnd;
        headStartIndex = position - first;
        headLead = loopEnd - position;
        headLoopIndex = loopStart - first;
        headLoopLength = loopEnd - loopStart;
    }
    else
    {
        last = n > std::numeric_limits<std::uint64_t>::max() - position ? std::numeric_limits<std::uint64_t>::max() : position + n;
    }
    // Frames behind the sample's end play as silence and take no memory.
    last = std::min (last, frames);

    bool fresh = false;
    if (n > 0 && first < last
        && acquireMemory (":h" + std::to_string (first) + "-" + std::to_string (last), last - first, fresh))
    {
        if (fresh)
        {
            sound->seekFrame (first);
            const std::uint64_t got = readFrames (memory16Bit ? (void*) int16Memory.get() : (void*) floatMemory.get(), last - first, 0);
            silenceFrom (got);
        }
    }
    else
    {
        freeMemory();
    }

    sound->close();
    lastReadTime = engineTimeMilliseconds();
}

void MRegion::loadWholeSample()
{
    if (sound == nullptr || ! sound->isOpen())
        return;

    const std::int64_t frames = sound->getNumFrames();
    mono = sound->getNumChannels() == 1;

    bool fresh = false;
    if (frames > 0 && acquireMemory (":w", (std::uint64_t) frames, fresh))
    {
        if (fresh)
        {
            sound->seekFrame (0);
            const std::uint64_t got = memory16Bit ? sound->readFramesInt16 (int16Memory.get(), (std::uint64_t) frames)
                                                  : sound->readFramesFloat (floatMemory.get(), (std::uint64_t) frames);
            silenceFrom (got);
        }
    }
    else
    {
        freeMemory();
    }

    sound->close();
}

// ---- block reads -----------------------------------------------------------------------

std::uint64_t MRegion::readFrames (void* buffer, std::uint64_t frames, std::uint64_t offsetFrames)
{
    if (sound == nullptr || buffer == nullptr || frames == 0)
        return 0;

    const std::uint64_t channels = (std::uint64_t) std::max (1, sound->getNumChannels());
    if (memory16Bit)
        return sound->readFramesInt16 (static_cast<std::int16_t*> (buffer) + offsetFrames * channels, frames);
    return sound->readFramesFloat (static_cast<float*> (buffer) + offsetFrames * channels, frames);
}

std::uint64_t MRegion::readBlock (std::uint64_t position, void* buffer)
{
    if (sound == nullptr || headFrames <= 0)
        return position;

    const auto blockFrames = (std::uint64_t) headFrames;
    const std::uint64_t loopStart = settings.loopStart;
    const std::uint64_t loopEnd = settings.loopEnd;
    const bool looping = settings.loopMode >= loopRepeat && loopEnd > loopStart;   // an empty loop is no loop

    // A block that begins at or behind the loop end (a start point behind the
    // loop) begins at the matching frame inside the loop, as a voice would.
    if (looping && position >= loopEnd)
        position = loopStart + (position - loopEnd) % (loopEnd - loopStart);

    sound->reopen();
    sound->seekFrame (position);

    std::uint64_t next;
    if (looping && blockFrames > loopEnd - position)
    {
        const std::uint64_t loopLength = loopEnd - loopStart;
        const std::uint64_t first = loopEnd - position;   // 1 .. blockFrames - 1
        const std::uint64_t rest = blockFrames - first;
        const std::uint64_t reps = rest / loopLength;
        const std::uint64_t remainder = rest % loopLength;

        readFrames (buffer, first, 0);
        for (std::uint64_t r = 0; r < reps; ++r)
        {
            sound->seekFrame (loopStart);
            readFrames (buffer, loopLength, first + r * loopLength);
        }

        sound->seekFrame (loopStart);
        next = loopStart;
        if (remainder > 0)
            next += readFrames (buffer, remainder, first + reps * loopLength);
    }
    else
    {
        next = position + readFrames (buffer, blockFrames, 0);
    }

    sound->close();
    lastReadTime = engineTimeMilliseconds();
    return next;
}

bool MRegion::needsStreamData() const noexcept
{
    if (! valid || ! streamed || headFrames <= 0 || sound == nullptr)
        return false;
    // As readBlock decides: a loop of at least one frame repeats in every block.
    if (settings.loopMode >= loopRepeat && settings.loopEnd > settings.loopStart)
        return true;
    // Block j starts N (j + 1) frames after the start; none of them reaches a
    // frame of the sample when the sample ends within the head.
    const auto frames = (std::uint64_t) std::max<std::int64_t> (0, sound->getNumFrames());
    return settings.start < frames && frames - settings.start > (std::uint64_t) headFrames;
}

// ---- playing ----------------------------------------------------------------------------

void MRegion::getFrame (std::uint64_t index, float& left, float& right) const noexcept
{
    if (memoryFrames == 0)
    {
        left = right = 0.0f;
        return;
    }
    if (streamed)
    {
        // Head index to memory index; frames behind the sample's end are silence.
        if (headFrames <= 0)
        {
            left = right = 0.0f;
            return;
        }
        index = std::min (index, (std::uint64_t) headFrames - 1);
        index = index < headLead ? headStartIndex + index : headLoopIndex + (index - headLead) % headLoopLength;
        if (index >= memoryFrames)
        {
            left = right = 0.0f;
            return;
        }
    }
    else if (index >= memoryFrames)
    {
        index = memoryFrames - 1;
    }

    if (memory16Bit)
    {
        const std::int16_t* m = int16Memory.get();
        if (mono)
            left = right = (float) m[index] * (1.0f / 32768.0f);
        else
        {
            left = (float) m[2 * index] * (1.0f / 32768.0f);
            right = (float) m[2 * index + 1] * (1.0f / 32768.0f);
        }
    }
    else
    {
        const float* m = floatMemory.get();
        if (mono)
            left = right = m[index];
        else
        {
            left = m[2 * index];
            right = m[2 * index + 1];
        }
    }
}

void MRegion::updateCoefficients()
{
    const float sampleRate = instrument != nullptr ? instrument->sampleRate : 44100.0f;

    float attackScale = 1.0f, decayScale = 1.0f, sustainScale = 1.0f, releaseScale = 1.0f;
    float groupVolume = 0.0f, groupPan = 0.0f;
    if (group != nullptr)
    {
        attackScale = group->settings.attackScale;
        decayScale = group->settings.decayScale;
        sustainScale = group->settings.sustainScale;
        releaseScale = group->settings.releaseScale;
        groupVolume = group->settings.volume;
        groupPan = group->settings.pan;
    }

    const float a = attackScale * settings.attack;
    float d = decayScale * settings.decay;
    float r = releaseScale * settings.release;
    const float s = std::min (0.0f, settings.sustain + (sustainScale - 1.0f) * 30.0f);

    if (s < 0.0f && d == 0.0f)
        d = 1.0f;
    if (r <= 0.0f && settings.loopMode != loopOneShot)
        r = 1.0f;

    attackCoefficient = a > 0.0f ? 1.0f - std::exp (-1.0f / (a * sampleRate / 1000.0f)) : 1.0f;
    decayCoefficient = d > 0.0f ? 1.0f - std::exp (-1.0f / (d * sampleRate / 1000.0f)) : 0.0f;
    releaseCoefficient = r > 0.0f ? 1.0f - std::exp (-1.0f / (r * sampleRate / 1000.0f)) : 0.0f;
    sustainGain = std::pow (10.0f, s / 20.0f);
    volumeGain = groupVolume <= -30.0f ? 0.0f : std::pow (10.0f, (groupVolume + settings.volume) / 20.0f);

    const float p = std::clamp (settings.pan + groupPan, -1.0f, 1.0f);
    if (p <= 0.0f)
    {
        panLeft = 1.0f;
        panRight = std::fabs (p + 1.0f);
    }
    else
    {
        panRight = 1.0f;
        panLeft = std::fabs (1.0f - p);
    }
}

void MRegion::clampPoints()
{
    auto& r = settings;
    const std::int64_t frames = getNumFrames();

    if (frames >= 1)
    {
        const auto f = (std::uint64_t) frames;
        if (r.end >= f)
            r.end = f - 1;
        if (r.start >= f)
            r.start = f - 1;
    }
    if (r.end == 0)
        r.end = 1;
    if (r.start >= r.end)
        r.start = r.end - 1;
    if (r.loopEnd > r.end)
        r.loopEnd = r.end;
    if (r.loopStart < r.start)
        r.loopStart = r.start;
    if (r.loopEnd == 0)
        r.loopEnd = 1;
    if (r.loopStart >= r.loopEnd)
        r.loopStart = r.loopEnd - 1;

    if (streamed)
        preloadHead();
}

std::int32_t MRegion::getNumChannels() const noexcept { return sound != nullptr ? soundChannels : 0; }
std::int32_t MRegion::getSampleRate() const noexcept { return sound != nullptr ? soundSampleRate : 0; }
std::int64_t MRegion::getNumFrames() const noexcept { return sound != nullptr ? sound->getNumFrames() : 0; }
