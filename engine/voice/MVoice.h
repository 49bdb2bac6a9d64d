// A voice: plays one region at a time, reading its sample at a fractional
// position with interpolation, shaped by an envelope and two slewed channel
// gains, advanced by a pitch step that follows the note, tuning, pitch bend,
// glide and LFO.
#pragma once

#include "EngineConstants.h"
#include "voice/VoiceStep.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

class MInstrument;
class MRegion;

// Per-sample instrument values that move a voice's pitch during a block. Each
// pointer, when set, holds one value per sample of the block; a null pointer
// takes the instrument's current member (bendRatio, bendMoving, lfo.value)
// for every sample.
struct MVoiceModulation
{
    const float* bendRatio = nullptr;
    const bool* bendMoving = nullptr;
    const float* lfoValue = nullptr;
    // Optional, worked out once per sample for every voice by the caller, for
    // the LFO destination and depth given beside them (as pitch steps take
    // them: a depth of 0 leaves the LFO off the pitch): the pitch LFO's factor
    // semitonesToRatio (lfoValue x depth), and the ratio of a voice whose
    // glide ratio is 1 (the bend, times that factor when the LFO acts on the
    // pitch). A voice whose settings differ works them out itself.
    const float* lfoFactor = nullptr;
    const float* unglidedRatio = nullptr;
    // The least and most of unglidedRatio over the run (NaN where a ratio is
    // NaN, or where the caller does not give them).
    float unglidedLeast = std::numeric_limits<float>::quiet_NaN();
    float unglidedMost = std::numeric_limits<float>::quiet_NaN();
    std::int32_t lfoDestination = 0;
    float lfoDepth = 0.0f;
};

class MVoice
{
public:
    explicit MVoice (MInstrument& owner) noexcept;
    virtual ~MVoice();
    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    // Starts the region on an idle voice, glides a sounding voice to the new
    // note (legato), or, while the voice is being stolen, keeps the arguments
    // as the note that follows the release. True when the voice starts or
    // moves; false without a region, while pending, or when the region cannot
    // play (no usable sample rate).
    virtual bool start (MRegion* region, std::uint8_t note, std::uint8_t velocity, std::uint8_t channelTag);
    // One output frame. Not playing: returns false and leaves left/right as
    // they are. Otherwise returns whether the voice still plays after it.
    virtual bool render (float& left, float& right);
    virtual MRegion* getRegion() const { return region; }
    virtual bool isPlaying() const { return playing.load (std::memory_order_relaxed); }
    virtual bool isReleasing() const { return releasing.load (std::memory_order_relaxed); }
    // Both may be called from any thread; they only set flags.
    virtual void release();
    virtual void fastRelease();
    // Ends the note at once; a pending note starts.
    virtual void stop();
    // Ends the note quickly so that the note given to the next start follows.
    virtual void steal();
    virtual void clearPending();
    virtual std::uint8_t getNote() const { return note; }
    virtual std::uint8_t getChannel() const { return channelTag; }
    virtual double getStartTime() const { return startTime; }
    virtual void setStartTime (double t) { startTime = t; }
    virtual bool isSustained() const { return sustained; }
    virtual void setSustained (bool s) { sustained = s; }
    // Pending, the same note, and the same tag or a pending tag of 0.
    virtual bool isPendingNote (std::uint8_t n, std::uint8_t tag) const;
    // One envelope step.
    virtual void updateEnvelope();
    // The interpolated frame at a fractional frame position.
    virtual void readInterpolated (double position, float& left, float& right);
    // One frame; otherBuffer matters only to streaming voices.
    virtual void readFrame (std::int64_t index, float& left, float& right, bool otherBuffer);

    // Renders up to numSamples output frames into left[0..] and right[0..]
    // (overwritten), exactly as that many calls of render would, reading the
    // pitch modulation per sample from `modulation`. Returns the number of
    // leading samples for which render would have answered true; when that
    // is below numSamples the voice has stopped, and the buffers past the
    // count hold nothing to mix.
    // Region coefficients and instrument settings are taken once per call:
    // call it for the stretch between two events that may change them.
    virtual int renderBlock (float* left, float* right, int numSamples, const MVoiceModulation* modulation = nullptr);

    // The envelope of the coming samples, where it follows one recurrence
    // level' = level + (aim - level) x rate throughout (a decay, or a release
    // at its rate): false during the attack, a held level, a release with a
    // coefficient of 0, or while pending.
    bool envelopePlan (float& level, float& aim, float& rate) const noexcept;
    // Envelope levels worked out ahead for the next renderBlock (by the
    // caller, several voices at a time), from the plan given: the voice takes
    // them for its first chunk when its plan is still that one, else works
    // them out itself. The values must stay valid until that call returns.
    void takeEnvelopes (const float* values, int count, float level, float aim, float rate) noexcept
    {
        envelopesAhead = values;
        envelopesAheadCount = count;
        aheadLevel = level;
        aheadAim = aim;
        aheadRate = rate;
    }

    // Recomputes the pitch step from the base ratio, glide, pitch bend and LFO.
    void updatePitchStep();
    bool isPending() const noexcept { return pending; }
    // The instrument's count of allocations when this voice was last allocated:
    // which of two voices with the same start time was taken first.
    std::uint64_t getStartOrder() const noexcept { return startOrder; }
    void setStartOrder (std::uint64_t order) noexcept { startOrder = order; }
    bool isFastReleasing() const noexcept { return fastReleaseFlag.load (std::memory_order_relaxed); }
    double getPosition() const noexcept { return position; }
    double getPitchStep() const noexcept { return pitchStep; }
    float getEnvelope() const noexcept { return envelope; }
    MInstrument& getInstrument() const noexcept { return instrument; }

protected:
    // renderBlock through render, one sample at a time (any voice kind).
    int renderBlockBySample (float* left, float* right, int numSamples, const MVoiceModulation* modulation);
    void updatePitchStepWith (float bend, float lfoValue);
    // Largest pitch step: a streaming voice stays below its stream buffer's
    // length (a longer step would skip a buffer), every voice below a bound
    // that keeps positions finite.
    double pitchStepLimit() const noexcept
    {
        if (streaming && streamFrames > 1)
            return std::min (engine::maxPitchStep, (double) (streamFrames - 1));
        return engine::maxPitchStep;
    }

    // Frame index of a position (no 32-bit truncation; saturates far beyond any sample).
    static std::int64_t frameIndexOf (double position) noexcept
    {
        // Guarded: a position that is not finite or out of range never reaches
        // the conversion (NaN and beyond 9e18 saturate, below 0 reads frame 0).
        if (! (position < 9.0e18))
            return (std::int64_t) 9000000000000000000LL;
        return position >= 0.0 ? (std::int64_t) position : 0;
    }

    // One output frame with the given pitch modulation (render() passes the
    // instrument's current values).
    bool renderSample (float& left, float& right, float bend, bool bendMoving, float lfoValue);
    // The steps of a sample after the envelope: envelope and gain, glide and
    // pitch, advance and end. Returns whether the voice still plays.
    bool finishSample (float& left, float& right, float bend, bool bendMoving, float lfoValue);
    // The rest of the sample in which a stolen voice's release ended and its
    // waiting note started. Returns whether the voice plays (the new note).
    bool startedWaitingNote (float& left, float& right) noexcept;

    template <typename Sample, int channels>
    int dispatchRun (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                     const MVoiceModulation& modulation, int offset);
    // An in-memory voice over a stretch of samples: renderRun walks it in
    // chunks (renderChunk), and takes the one sample in which the release
    // ends through renderRunExact, the plain per-sample loop.
    template <typename Sample, int channels, int mode>
    int renderRun (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                   const MVoiceModulation& modulation, int offset);
    template <typename Sample, int channels, int mode>
    int renderRunExact (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                        const MVoiceModulation& modulation, int offset);
    // How a chunk ended: all its samples done, the voice stopped at the end of
    // its sample data, or the envelope ends in the sample after the chunk.
    enum class ChunkEnd { complete, stopped, envelopeEnds };
    // Where a streaming voice reads during a chunk, and where its stream
    // position stands: a stretch of stream data (indexes within the head or
    // the current buffer) whose frames lie one after another in memory.
    struct StreamWalk
    {
        double bufferPosition = 0.0;        // in and out
        std::int64_t block = -1;            // the block playing (-1: the head)
        std::int64_t streamFrames = 1;      // frames of the head and of each block
        std::int64_t blockBase = 0;         // frame index of the position, less its index in the block
        std::int64_t stretchStart = 0;      // first index of the stretch
        std::int64_t stretchFrames = 0;     // frames in it (at least the current index's)
        bool crossed = false;               // out: the last sample entered a new block
        std::int64_t enteredBlock = -1;     // out: that block
    };
    // What the passes of a chunk hand on to one another.
    struct Chunk
    {
        int n = 0;                                  // samples; the passes cut it where the note ends
        ChunkEnd how = ChunkEnd::complete;
        int attackEnd = engine::renderChunkSize;    // the sample in which the attack ended
        bool ended = false;                         // the position reached the end after the last sample
        double position = 0.0, pitchStep = 0.0;     // after the chunk
        float glideRatio = 1.0f;
        double bufferPosition = 0.0;                // a streaming voice's stream position after the chunk
        bool settled = false;                       // both gains at their targets: no per-sample gains
        double gainLeft = 0.0, gainRight = 0.0;     // the settled gains
        int edgeCount = 0;                          // streaming reads near the stretch's edges
        float envelopes[engine::renderChunkSize];
        std::int64_t frames[engine::renderChunkSize];    // read frame (of memory, or within the stretch)
        float fractions[engine::renderChunkSize];
        double gains[2 * engine::renderChunkSize];       // left, right per sample
        int edges[engine::renderChunkSize];
        double edgePositions[engine::renderChunkSize];
        float edgeLeft[engine::renderChunkSize], edgeRight[engine::renderChunkSize];
        double positions[engine::renderChunkSize + 1];   // read positions, where the walk keeps them (and the next)
        float stepValues[engine::renderChunkSize];       // pitch steps, where the walk keeps them
    };
    // The passes of renderChunk, in their order.
    void envelopePass (Chunk& c) noexcept;
    bool pitchMovesIn (int n, const MVoiceModulation& m, int offset) const noexcept;
    bool pitchHoldsIn (const MVoiceModulation& m, double& held) const noexcept;
    template <bool pitchMoves, bool direct>
    void positionPass (Chunk& c, const MVoiceModulation& m, int offset) noexcept;
    int movingWalk (Chunk& c, const voicestep::PitchSteps& pitch, const voicestep::Travel& travel, const MVoiceModulation& m,
                    int offset, double& pos, double& step, float& glide, int& converted) noexcept;
    int boundedWalk (Chunk& c, float base, const float* ratios, float least, float most, const voicestep::PitchSteps& pitch,
                     const voicestep::Travel& travel, int k, double& pos) noexcept;
    int glideWalk (Chunk& c, const voicestep::PitchSteps& pitch, const voicestep::Travel& travel, float bend, float lfoValue,
                   double& pos, double& step, float& glide, int& converted) noexcept;
    template <bool pitchMoves>
    void streamPositionPass (Chunk& c, StreamWalk& w, const MVoiceModulation& m, int offset) noexcept;
    void gainPass (Chunk& c) noexcept;
    template <typename Sample, int channels, int mode, bool streamed>
    void outputPass (Chunk& c, const Sample* memory, std::int64_t last, float* __restrict left, float* __restrict right) noexcept;
    // The constants of the per-sample step for the current region and settings
    // (defined inline where the voice renders).
    inline voicestep::EnvelopeShape envelopeShape() const noexcept;
    inline voicestep::GainTargets gainTargets() const noexcept;
    inline voicestep::PitchSteps pitchSteps (std::int32_t lfoDestination) const noexcept;

    // Streaming voices read through a StreamWalk and leave the block switch and
    // the stop at the end of the sample data to the caller (in that order).
    template <typename Sample, int channels, int mode, bool streamed = false>
    int renderChunk (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                     const MVoiceModulation& modulation, int offset, ChunkEnd& how, StreamWalk* stream = nullptr);
    // renderChunk of a streaming voice over stream data of the given kind.
    int renderStreamChunk (const void* memory, bool int16, float* left, float* right, int numSamples,
                           const MVoiceModulation& modulation, int offset, ChunkEnd& how, StreamWalk& stream);
    // One stretch of a note that plays from memory; returns the samples done.
    // When the note cannot take the block path the rest is rendered sample by
    // sample and `finished` is set: the result is then the count that
    // renderBlockBySample gives.
    int renderMemoryStretch (float* left, float* right, int numSamples, const MVoiceModulation& modulation, int offset,
                             bool& finished);

    MInstrument& instrument;

    // ---- members, in order ----------------------------------------------------------
    MRegion* region = nullptr;
    bool mono = false;
    bool streaming = false, sample16 = false;
    std::int32_t streamFrames = 0;
    std::int32_t interpolation = 2;
    std::atomic<bool> playing { false };
    std::atomic<bool> releasing { false };
    bool attacking = false;
    bool sustained = false;
    double startTime = 0.0;
    std::uint64_t startOrder = 0;
    bool pending = false;
    std::atomic<bool> fastReleaseFlag { false };
    MRegion* pendingRegion = nullptr;
    std::uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannelTag = 0;
    double pitchStep = 1.0;
    double baseRatio = 1.0;
    double position = 0.0;
    std::uint8_t note = 0, glideOrigin = 0, channelTag = 0;
    double gainLeft = 0.0, gainRight = 0.0;
    float envelope = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f, glideTarget = 1.0f, glideStep = 0.0f, glideTime = 0.0f;
    float keptLeft = 0.0f, keptRight = 0.0f;
    // Envelope levels given by takeEnvelopes, and the plan they follow.
    const float* envelopesAhead = nullptr;
    int envelopesAheadCount = 0;
    float aheadLevel = 0.0f, aheadAim = 0.0f, aheadRate = 0.0f;
};
