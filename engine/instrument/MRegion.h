// A sample region: its record, the sound it plays, the sample data it keeps in
// memory (the whole sample, or only its head when the instrument streams) and
// the envelope, gain and pan values that its voices read.
#pragma once

#include "files/Records.h"
#include "files/SampleMemory.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class MGroup;
class MInstrument;
class MSoundFile;

class MRegion
{
public:
    // Opens the sound and loads its memory: the embedded sound record at
    // recordPosition of `container` (the open instrument file) when a container
    // is given, else the WAVE file at `path`. Check isValid() afterwards.
    MRegion (MInstrument* owner, const std::string& path, std::FILE* container, std::int64_t recordPosition);
    // The same over a sound object made by the caller (any MSoundFile); the
    // region takes ownership and opens it with the given arguments.
    MRegion (MInstrument* owner, std::unique_ptr<MSoundFile> newSound, const std::string& path = {},
             std::FILE* container = nullptr, std::int64_t recordPosition = 0);
    // A region with a record only and no sound (it never sounds).
    MRegion (MInstrument* owner, MGroup* ownerGroup) noexcept;
    // Stops every playing voice of the instrument, then frees the sound and memory.
    ~MRegion();
    MRegion (const MRegion&) = delete;
    MRegion& operator= (const MRegion&) = delete;

    // ---- members, record first ---------------------------------------------------
    MRegionSettings settings;
    float attackCoefficient = 1.0f;   // per-sample envelope coefficients
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainGain = 1.0f;         // sustain level, linear
    float panLeft = 1.0f, panRight = 1.0f;
    float volumeGain = 1.0f;          // region and group volume, linear
    MInstrument* instrument = nullptr;
    MGroup* group = nullptr;          // set by MGroup::addRegion
    bool valid = false;               // the sound opened
    double lastReadTime = 0.0;        // engine clock (ms) of the last block read
    std::unique_ptr<MSoundFile> sound;
    bool mono = false;
    std::int32_t soundChannels = 0;     // format of the sound as read at load
    std::int32_t soundSampleRate = 0;
    bool streamed = false;            // the instrument's streaming, taken at construction
    bool memory16Bit = true;          // the instrument's sample16Bit, taken at construction
    std::int32_t headFrames = 0;      // the instrument's streamFrames, taken at construction
    // Interleaved sample memory, shared with the other regions of the load
    // that play the same frames of the same sound.
    std::shared_ptr<float[]> floatMemory;          // when ! memory16Bit
    std::shared_ptr<std::int16_t[]> int16Memory;   // when memory16Bit
    std::uint64_t memoryFrames = 0;   // frames held in memory (0: none)
    // Identifies the sound's data within a load: the embedded record's
    // position or the WAVE file itself, whatever path named it.
    std::string sourceKey;
    // Where the head's frames lie in memory (streamed regions). The head plays
    // headLead frames from memory index headStartIndex on, then repeats the
    // loop of headLoopLength frames from index headLoopIndex; memory holds each
    // sample frame once, so a head is never longer than its sample.
    std::uint64_t headStartIndex = 0;
    std::uint64_t headLead = ~(std::uint64_t) 0;
    std::uint64_t headLoopIndex = 0;
    std::uint64_t headLoopLength = 0;

    // ---- loading -------------------------------------------------------------------
    // Creates (MEmbeddedSoundFile with a container, else MWaveFile) and opens the
    // sound, sets the record defaults from it and loads the memory.
    bool loadSound (const std::string& path, std::FILE* container, std::int64_t recordPosition);
    bool loadSound (std::unique_ptr<MSoundFile> newSound, const std::string& path, std::FILE* container,
                    std::int64_t recordPosition);
    // Loads headFrames frames from the region's start, loop unrolled (streaming).
    void preloadHead();
    // Loads every frame of the sound (no streaming).
    void loadWholeSample();

    // ---- block reads ---------------------------------------------------------------
    // Reads frames from the sound's current position into `buffer` (int16 when
    // memory16Bit, else float), from frame offsetFrames of the buffer on.
    std::uint64_t readFrames (void* buffer, std::uint64_t frames, std::uint64_t offsetFrames);
    // Reads headFrames frames of the region as they sound, from `position` on,
    // with the loop unrolled, into `buffer` (room for headFrames frames).
    // Returns the file frame at which the following block starts.
    std::uint64_t readBlock (std::uint64_t position, void* buffer);
    // Whether a voice playing this streamed region can ever read stream data
    // that is not silence: the region loops (its blocks repeat the loop), or
    // its sample holds frames behind the head. Otherwise every block past the
    // head reads as silence, and a voice without stream buffers plays it alike.
    bool needsStreamData() const noexcept;

    // ---- playing -------------------------------------------------------------------
    // One frame of the sample memory as two floats; an index beyond the memory
    // reads the last frame held; no memory reads silence.
    void getFrame (std::uint64_t index, float& left, float& right) const noexcept;
    // Recomputes the envelope coefficients, sustain, volume and pan gains from
    // the region record, its group's record and the instrument's sample rate.
    void updateCoefficients();
    // Brings the sample points into the sound's range; reloads the head when streamed.
    void clampPoints();

    MSoundFile* getSound() const noexcept { return sound.get(); }
    bool isValid() const noexcept { return valid; }
    // The sound's channel count and sample rate (0 without a sound).
    std::int32_t getNumChannels() const noexcept;
    std::int32_t getSampleRate() const noexcept;
    std::int64_t getNumFrames() const noexcept;
    // True when the region loops (loop mode 2) over at least one frame.
    bool loops() const noexcept { return settings.loopMode == loopRepeat && settings.loopEnd > settings.loopStart; }

private:
    // Takes the block of frames that `what` names for this sound: shared from
    // the load's pool when another region made it, else a new zeroed block
    // (fresh: the caller fills it). False when no memory could be had.
    bool acquireMemory (const std::string& what, std::uint64_t frames, bool& fresh);
    void freeMemory() noexcept;
    // Zeroes the memory from `frame` to its end.
    void silenceFrom (std::uint64_t frame) noexcept;
};
