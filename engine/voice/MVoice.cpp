#include "voice/MVoice.h"

#include "EngineConstants.h"
#include "dsp/EngineTables.h"
#include "dsp/Interpolation.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/VoiceStep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "dsp/PositionWalks.h"
#include "dsp/WideReads.h"
#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

using namespace voicestep;
using namespace interpolation;
using namespace positionwalks;
using namespace widereads;

// Small helpers of the render loops are inlined by force: as calls they
// would make the vector loops keep their values in memory, and cost the
// per-sample render a call for each of its steps.
#if defined(__GNUC__) || defined(__clang__)
    #define DRN_ALWAYS_INLINE inline __attribute__ ((always_inline))
    #define DRN_ALWAYS_INLINE_LAMBDA __attribute__ ((always_inline))
#elif defined(_MSC_VER)
    #define DRN_ALWAYS_INLINE __forceinline
    #define DRN_ALWAYS_INLINE_LAMBDA
#else
    #define DRN_ALWAYS_INLINE inline
    #define DRN_ALWAYS_INLINE_LAMBDA
#endif

namespace
{
// Where the position of a voice playing region r travels.
DRN_ALWAYS_INLINE Travel travelOf (const MRegion& r) noexcept
{
    const MRegionSettings& s = r.settings;
    return Travel (r.loops(), (double) s.loopStart, (double) s.loopEnd, (double) (s.loopEnd - s.loopStart), (double) s.end);
}
} // namespace

MVoice::MVoice (MInstrument& owner) noexcept : instrument (owner) {}

MVoice::~MVoice() = default;

// ---- start, stop, release -------------------------------------------------------------

bool MVoice::start (MRegion* newRegion, std::uint8_t newNote, std::uint8_t velocity, std::uint8_t tag)
{
    if (newRegion == nullptr)
        return false;

    if (pending)
    {
        pendingRegion = newRegion;
        pendingNote = newNote;
        pendingVelocity = velocity;
        pendingChannelTag = tag;
        return false;
    }

    const MInstrumentSettings& s = instrument.settings;
    const bool wasPlaying = playing.load (std::memory_order_relaxed);

    if (! wasPlaying)
    {
        // A voice must advance to end: refuse a region whose sample rate or
        // tuning gives no finite, positive pitch step.
        const float outputRate = instrument.sampleRate;
        const std::int32_t soundRate = newRegion->getSampleRate();
        if (! (outputRate > 0.0f) || ! std::isfinite (outputRate)
            || soundRate < engine::minSoundSampleRate || soundRate > engine::maxSoundSampleRate)
            return false;

        const float rateRatio = (float) soundRate / outputRate;
        const MRegionSettings& r = newRegion->settings;
        const float groupTune = newRegion->group != nullptr ? newRegion->group->settings.tune : 0.0f;
        float t = (groupTune * 100.0f + r.tune) / 100.0f;
        if (r.fixedPitch == 0)
            t += (float) ((std::int64_t) newNote - (std::int64_t) r.rootKey);
        const double newBaseRatio = (double) (semitonesToRatio (t) * rateRatio);
        if (! (newBaseRatio > 0.0) || ! std::isfinite (newBaseRatio))
            return false;

        keptLeft = keptRight = 0.0f;
        region = newRegion;
        mono = newRegion->getNumChannels() == 1;
        streaming = s.streaming != 0;
        sample16 = s.sample16Bit != 0;
        streamFrames = s.streamFrames;
        interpolation = s.interpolation;

        position = (double) r.start;
        envelope = 0.0f;
        fastReleaseFlag.store (false, std::memory_order_relaxed);
        pitchStep = 1.0;
        releasing.store (false, std::memory_order_relaxed);
        attacking = true;
        note = glideOrigin = newNote;
        glideRatio = 1.0f;

        // The sum of two file values is taken in 64 bits so it cannot overflow.
        const std::int64_t range = std::llabs ((std::int64_t) s.velocityOffset + (std::int64_t) s.velocityFloor);
        const float decibels = velocityCurveValue (s.velocityCurve, velocity) * (float) range + (float) s.velocityFloor;
        velocityGain = decibelsToGain (decibels);

        gainLeft = (double) (newRegion->panLeft * newRegion->volumeGain * velocityGain);
        gainRight = (double) (newRegion->panRight * newRegion->volumeGain * velocityGain);
        baseRatio = newBaseRatio;

        if (r.ignoreVelocity != 0)
            velocityGain = 1.0f;
    }
    else
    {
        keptLeft = keptRight = 0.0f;
    }

    glideTime = s.voiceMode != voiceModePoly ? s.glideTime : 0.0f;
    if (wasPlaying)
    {
        glideTarget = semitonesToRatio ((float) ((int) newNote - (int) glideOrigin));
        note = newNote;
    }
    else
    {
        glideRatio = semitonesToRatio ((float) (instrument.lastNote - (std::int32_t) newNote));
        glideTarget = 1.0f;
    }

    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * instrument.sampleRate / 1000.0f);
    else
        glideRatio = glideTarget;

    if (s.voiceMode == voiceModePoly)
        glideRatio = glideTarget = 1.0f;

    updatePitchStep();

    channelTag = tag;
    playing.store (true, std::memory_order_relaxed);
    releasing.store (false, std::memory_order_relaxed);
    sustained = false;
    return true;
}

void MVoice::release()
{
    if (playing.load (std::memory_order_relaxed))
        releasing.store (true, std::memory_order_relaxed);
}

void MVoice::fastRelease()
{
    if (playing.load (std::memory_order_relaxed))
    {
        fastReleaseFlag.store (true, std::memory_order_relaxed);
        releasing.store (true, std::memory_order_relaxed);
    }
}

void MVoice::stop()
{
    envelopesAhead = nullptr;
    playing.store (false, std::memory_order_relaxed);
    fastReleaseFlag.store (false, std::memory_order_relaxed);
    if (pending)
    {
        pending = false;
        if (pendingRegion != nullptr)
        {
            // The kept note is used once: a later steal without a new start
            // must not bring it back.
            MRegion* next = pendingRegion;
            pendingRegion = nullptr;
            start (next, pendingNote, pendingVelocity, pendingChannelTag);
        }
    }
}

void MVoice::steal()
{
    if (pending)
    {
        // Polyphonic: the voice goes on waiting and the next start replaces the
        // note it keeps, so the most recent note follows the release. Starting
        // the kept note here would make that start a start on a sounding voice,
        // which keeps the older note's sound and pitch: the new note would not
        // be heard, and the older one would answer to its note-off.
        if (instrument.settings.voiceMode == voiceModePoly)
            return;
        // Mono and legato: the kept note starts at once and the next start
        // glides from it.
        stop();
        return;
    }
    pending = true;
    release();
}

void MVoice::clearPending()
{
    pending = false;
    pendingRegion = nullptr;
}

bool MVoice::isPendingNote (std::uint8_t n, std::uint8_t tag) const
{
    return pending && pendingNote == n && (pendingChannelTag == tag || pendingChannelTag == 0);
}

// ---- one sample -------------------------------------------------------------------------

// The constants of the per-sample step, gathered for a sample or a stretch.
DRN_ALWAYS_INLINE EnvelopeShape MVoice::envelopeShape() const noexcept
{
    const MRegion& r = *region;
    return { r.attackCoefficient, r.decayCoefficient, r.releaseCoefficient, r.sustainGain };
}

DRN_ALWAYS_INLINE GainTargets MVoice::gainTargets() const noexcept
{
    const MRegion& r = *region;
    return { r.volumeGain * r.panLeft * velocityGain, r.volumeGain * r.panRight * velocityGain };
}

DRN_ALWAYS_INLINE PitchSteps MVoice::pitchSteps (std::int32_t lfoDestination) const noexcept
{
    const float lfoDepth = instrument.settings.lfoDepth;
    return { (float) baseRatio, glideStep, glideTarget, glideTime > 0.0f, lfoDestination, lfoDepth, lfoDepth > 0.0f, pitchStepLimit() };
}

void MVoice::updateEnvelope()
{
    const EnvelopeShape shape = envelopeShape();
    if (releasing.load (std::memory_order_relaxed))
    {
        envelope = stepRelease (envelope, shape, releaseRateOf (shape, pending || fastReleaseFlag.load (std::memory_order_relaxed)));
        if (envelope <= 0.0f)
            stop();
    }
    else
    {
        envelope = stepHeld (envelope, attacking, shape);
    }
}

void MVoice::updatePitchStep()
{
    updatePitchStepWith (instrument.bendRatio, instrument.lfo.value);
}

void MVoice::updatePitchStepWith (float bend, float lfoValue)
{
    pitchStep = pitchStepOf ((float) baseRatio, bend, glideRatio, instrument.settings.lfoDestination, lfoValue,
                             instrument.settings.lfoDepth, pitchStepLimit());
}

void MVoice::readFrame (std::int64_t index, float& left, float& right, bool)
{
    region->getFrame ((std::uint64_t) index, left, right);
}

void MVoice::readInterpolated (double x, float& left, float& right)
{
    std::int64_t b = frameIndexOf (x);
    const float f = (float) (x - (double) b);
    if (streaming && streamFrames > 0)
        b %= streamFrames;

    if (f == 0.0f)
    {
        readFrame (b, left, right, false);
        return;
    }

    float pl = 0.0f, pr = 0.0f, cl, cr, nl, nr, ml, mr;
    if (b >= 1)
        readFrame (b - 1, pl, pr, false);
    readFrame (b, cl, cr, false);

    if (streaming && streamFrames > 0)
    {
        if (b == 0)
        {
            pl = keptLeft;
            pr = keptRight;
        }
        if (b == (std::int64_t) streamFrames - 1)
        {
            readFrame (0, nl, nr, true);
            readFrame (1, ml, mr, true);
        }
        else if (b == (std::int64_t) streamFrames - 2)
        {
            readFrame (b + 1, nl, nr, false);
            readFrame (0, ml, mr, true);
        }
        else
        {
            readFrame (b + 1, nl, nr, false);
            readFrame (b + 2, ml, mr, false);
        }
    }
    else
    {
        readFrame (b + 1, nl, nr, false);
        readFrame (b + 2, ml, mr, false);
    }

    left = interpolateSample (f, pl, cl, nl, ml, interpolation);
    right = mono ? left : interpolateSample (f, pr, cr, nr, mr, interpolation);
}

bool MVoice::render (float& left, float& right)
{
    return renderSample (left, right, instrument.bendRatio, instrument.bendMoving, instrument.lfo.value);
}

bool MVoice::renderSample (float& left, float& right, float bend, bool bendMoving, float lfoValue)
{
    if (! playing.load (std::memory_order_relaxed))
        return false;

    left = right = 0.0f;
    readInterpolated (position, left, right);
    const bool waiting = pending;
    updateEnvelope();
    if (waiting && ! pending)
        return startedWaitingNote (left, right);
    return finishSample (left, right, bend, bendMoving, lfoValue);
}

bool MVoice::startedWaitingNote (float& left, float& right) noexcept
{
    // The release of a stolen voice ended in this sample and the note it kept
    // has started: the sample belongs to the note that ended, which is silent
    // by now. The new note is left as it starts, so that its first frame is
    // the first one read, in the next sample.
    left = right = 0.0f;
    return playing.load (std::memory_order_relaxed);
}

bool MVoice::finishSample (float& left, float& right, float bend, bool bendMoving, float lfoValue)
{
    left *= envelope;
    right *= envelope;
    gainTargets().step (gainLeft, gainRight);
    left = (float) ((double) left * gainLeft);
    right = (float) ((double) right * gainRight);

    pitchSteps (instrument.settings.lfoDestination).step (glideRatio, pitchStep, bend, bendMoving, lfoValue);
    if (travelOf (*region).advance (position, pitchStep))
        stop();

    return playing.load (std::memory_order_relaxed);
}

// ---- block render -------------------------------------------------------------------------

int MVoice::renderBlockBySample (float* left, float* right, int numSamples, const MVoiceModulation* modulation)
{
    const MVoiceModulation none;
    const MVoiceModulation& m = modulation != nullptr ? *modulation : none;
    for (int i = 0; i < numSamples; ++i)
    {
        const float bend = m.bendRatio != nullptr ? m.bendRatio[i] : instrument.bendRatio;
        const bool moving = m.bendMoving != nullptr ? m.bendMoving[i] : instrument.bendMoving;
        const float lfoValue = m.lfoValue != nullptr ? m.lfoValue[i] : instrument.lfo.value;
        if (! renderSample (left[i], right[i], bend, moving, lfoValue))
            return i;
    }
    return numSamples;
}

namespace
{
// One frame of interleaved memory; indices past the last frame read the last.
template <typename Sample, int channels>
DRN_ALWAYS_INLINE void frameAt (const Sample* memory, std::int64_t last, std::int64_t index, float& l, float& r) noexcept
{
    if (index > last)
        index = last;
    if constexpr (channels == 1)
        l = r = sampleValue (memory[index]);
    else
    {
        l = sampleValue (memory[2 * index]);
        r = sampleValue (memory[2 * index + 1]);
    }
}

// The interpolated frame at frame b plus fraction f, as readInterpolated
// gives it for an in-memory voice.
template <typename Sample, int channels, int mode>
DRN_ALWAYS_INLINE void readAt (const Sample* memory, std::int64_t last, std::int64_t b, float f, float& l, float& r) noexcept
{
    if (f == 0.0f)
    {
        frameAt<Sample, channels> (memory, last, b, l, r);
    }
    else if (b >= 1 && b + 2 <= last)
    {
        const Sample* p = memory + (b - 1) * channels;
        if constexpr (channels == 1)
        {
            l = interpolate<mode> (f, sampleValue (p[0]), sampleValue (p[1]), sampleValue (p[2]), sampleValue (p[3]));
            r = l;
        }
        else
        {
            l = interpolate<mode> (f, sampleValue (p[0]), sampleValue (p[2]), sampleValue (p[4]), sampleValue (p[6]));
            r = interpolate<mode> (f, sampleValue (p[1]), sampleValue (p[3]), sampleValue (p[5]), sampleValue (p[7]));
        }
    }
    else
    {
        float pl = 0.0f, pr = 0.0f, cl, cr, nl, nr, ml, mr;
        if (b >= 1)
            frameAt<Sample, channels> (memory, last, b - 1, pl, pr);
        frameAt<Sample, channels> (memory, last, b, cl, cr);
        frameAt<Sample, channels> (memory, last, b + 1, nl, nr);
        frameAt<Sample, channels> (memory, last, b + 2, ml, mr);
        l = interpolate<mode> (f, pl, cl, nl, ml);
        r = channels == 1 ? l : interpolate<mode> (f, pr, cr, nr, mr);
    }
}

// The LFO destination as the pitch steps take it.
inline std::int32_t pitchLfoDestinationOf (const MInstrumentSettings& is) noexcept
{
    return pitchLfoDestinationFor (is.lfoDestination, is.lfoDepth);
}

// One sample's pitch modulation in a stretch that starts `offset` samples
// into the per-sample arrays. A value without an array is read from its one
// constant, the instrument's current value (the index masked to 0).
class PitchModulationReader
{
public:
    PitchModulationReader (const MVoiceModulation& m, int offset, const MInstrument& instrument) noexcept
        : bendConstant (instrument.bendRatio), movingConstant (instrument.bendMoving), lfoConstant (instrument.lfo.value),
          bends (m.bendRatio != nullptr ? m.bendRatio + offset : &bendConstant),
          movings (m.bendMoving != nullptr ? m.bendMoving + offset : &movingConstant),
          lfoValues (m.lfoValue != nullptr ? m.lfoValue + offset : &lfoConstant),
          bendMask (m.bendRatio != nullptr ? -1 : 0), movingMask (m.bendMoving != nullptr ? -1 : 0),
          lfoMask (m.lfoValue != nullptr ? -1 : 0) {}
    // The pointers may point into the reader itself: no copies.
    PitchModulationReader (const PitchModulationReader&) = delete;
    PitchModulationReader& operator= (const PitchModulationReader&) = delete;

    float bend (int i) const noexcept { return bends[i & bendMask]; }
    bool moving (int i) const noexcept { return movings[i & movingMask]; }
    float lfoValue (int i) const noexcept { return lfoValues[i & lfoMask]; }

private:
    const float bendConstant;
    const bool movingConstant;
    const float lfoConstant;
    const float* const bends;
    const bool* const movings;
    const float* const lfoValues;
    const int bendMask, movingMask, lfoMask;
};

} // namespace

template <typename Sample, int channels, int mode>
int MVoice::renderRunExact (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                            const MVoiceModulation& m, int offset)
{
    const EnvelopeShape shape = envelopeShape();
    const GainTargets targets = gainTargets();
    const PitchSteps pitch = pitchSteps (pitchLfoDestinationOf (instrument.settings));
    const Travel travel = travelOf (*region);
    const PitchModulationReader modulation (m, offset, instrument);
    const auto last = (std::int64_t) memoryFrames - 1;

    double pos = position, step = pitchStep, gL = gainLeft, gR = gainRight;
    float env = envelope, glide = glideRatio;
    bool attack = attacking;

    auto writeBack = [&]
    {
        position = pos;
        pitchStep = step;
        gainLeft = gL;
        gainRight = gR;
        envelope = env;
        glideRatio = glide;
        attacking = attack;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float bend = modulation.bend (i);
        const bool moving = modulation.moving (i);
        const float lfoValue = modulation.lfoValue (i);

        // Interpolated read.
        float l, rr;
        const std::int64_t b = frameIndexOf (pos);
        readAt<Sample, channels, mode> (memory, last, b, (float) (pos - (double) b), l, rr);

        // Envelope.
        if (releasing.load (std::memory_order_relaxed))
        {
            env = stepRelease (env, shape, releaseRateOf (shape, pending || fastReleaseFlag.load (std::memory_order_relaxed)));
            if (env <= 0.0f)
            {
                // The note ends here; a waiting note may start. Finish the
                // sample the way render() does and let the caller go on.
                writeBack();
                const bool waiting = pending;
                stop();
                if (waiting && ! pending)
                    startedWaitingNote (l, rr);
                else
                    finishSample (l, rr, bend, moving, lfoValue);
                left[i] = l;
                right[i] = rr;
                return i + 1;
            }
        }
        else
        {
            env = stepHeld (env, attack, shape);
        }

        // Envelope and gains, glide and pitch, advance.
        l *= env;
        rr *= env;
        targets.step (gL, gR);
        left[i] = (float) ((double) l * gL);
        right[i] = (float) ((double) rr * gR);
        pitch.step (glide, step, bend, moving, lfoValue);
        if (travel.advance (pos, step))
        {
            writeBack();
            stop();
            return i + 1;
        }
    }

    writeBack();
    return numSamples;
}

// The block render of a voice works in chunks, in passes that each follow one
// strand of the per-sample step: the envelope, the positions (with glide and
// pitch), the channel gains, and then the reads and the output. The strands
// do not depend on one another within a sample, so every value is the one
// the per-sample form computes; the flags other threads set (release, fast
// release) are taken once per chunk.
template <typename Sample, int channels, int mode, bool streamed>
int MVoice::renderChunk (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                         const MVoiceModulation& m, int offset, ChunkEnd& how, StreamWalk* stream)
{
    Chunk c;
    c.n = std::min (numSamples, engine::renderChunkSize);

    // 1. Envelope. A release that ends within the chunk cuts it short before
    //    that sample: its sample is the caller's, through the per-sample loop.
    envelopePass (c);
    how = c.how;
    if (c.n == 0)
        return 0;
    const int envelopeCut = c.n;

    // 2. Positions, with glide and pitch: the read frames and fractions. Ends
    //    the chunk in the sample after which the position reaches the end
    //    (and, streaming, where the reads leave the stretch or a new block
    //    begins).
    bool pitchMoves = pitchMovesIn (c.n, m, offset);
    double heldStep = 0.0;
    // One pitch step for the whole chunk (pitchHoldsIn): the constant-pitch
    // walk. A streaming read advances by the step before the sample's pitch
    // update, so its walk needs that step to be the held one already (from
    // the chunk after a change on, it is).
    if (pitchMoves && pitchHoldsIn (m, heldStep) && (! streamed || heldStep == pitchStep))
    {
        pitchStep = heldStep;
        pitchMoves = false;
    }
    if constexpr (streamed)
    {
        pitchMoves ? streamPositionPass<true> (c, *stream, m, offset) : streamPositionPass<false> (c, *stream, m, offset);
        if (c.n == 0)
        {
            how = ChunkEnd::complete;
            return 0;
        }
    }
    else
    {
        // Every position placed after the first is below the end (the walk
        // stops there), so when the first position and the end are below the
        // point at which frameIndexOf saturates, the plain conversion gives its
        // index.
        const double end = (double) region->settings.end;
        if (position >= 0.0 && position < 9.0e18 && end <= 9.0e18)
            pitchMoves ? positionPass<true, true> (c, m, offset) : positionPass<false, true> (c, m, offset);
        else
            pitchMoves ? positionPass<true, false> (c, m, offset) : positionPass<false, false> (c, m, offset);
    }
    // A walk that ended before the sample in which the release ends leaves
    // that sample to a later chunk.
    if (c.n < envelopeCut && how == ChunkEnd::envelopeEnds)
        how = ChunkEnd::complete;

    // 3. Channel gains.
    gainPass (c);

    // 4. Reads, envelope and gain into the output.
    const std::int64_t last = streamed ? stream->stretchFrames - 1 : (std::int64_t) memoryFrames - 1;
    outputPass<Sample, channels, mode, streamed> (c, memory, last, left, right);

    // 5. The voice's state after the chunk's last sample.
    const int n = c.n;
    position = c.position;
    pitchStep = c.pitchStep;
    glideRatio = c.glideRatio;
    if (! c.settled)
    {
        gainLeft = c.gains[2 * (n - 1)];
        gainRight = c.gains[2 * (n - 1) + 1];
    }
    envelope = c.envelopes[n - 1];
    if (c.attackEnd <= n - 1)
        attacking = false;
    if constexpr (streamed)
        stream->bufferPosition = c.bufferPosition;

    if (c.ended)
    {
        if constexpr (! streamed)
            stop();
        how = ChunkEnd::stopped;
    }
    return n;
}

bool MVoice::envelopePlan (float& level, float& aim, float& rate) const noexcept
{
    if (! playing.load (std::memory_order_relaxed) || region == nullptr || pending)
        return false;
    const EnvelopeShape shape = envelopeShape();
    if (releasing.load (std::memory_order_relaxed))
    {
        if (shape.release == 0.0f)
            return false;
        // level - (level + releaseAim) x rate, the same bits: the negated
        // sum and product round as the sum and product do.
        aim = -releaseAim;
        rate = releaseRateOf (shape, fastReleaseFlag.load (std::memory_order_relaxed));
    }
    else
    {
        if (attacking || shape.decay == 0.0f)
            return false;
        aim = shape.sustain;
        rate = shape.decay;
    }
    level = envelope;
    return true;
}

void MVoice::envelopePass (Chunk& c) noexcept
{
    const EnvelopeShape shape = envelopeShape();
    float env = envelope;

    // Levels worked out ahead, when the plan they follow is still this voice's.
    const float* ahead = envelopesAhead;
    const int aheadCount = envelopesAheadCount;
    envelopesAhead = nullptr;
    if (ahead != nullptr && aheadCount >= c.n)
    {
        float level = 0.0f, aim = 0.0f, rate = 0.0f;
        if (envelopePlan (level, aim, rate) && bitsOf (level) == bitsOf (aheadLevel) && bitsOf (aim) == bitsOf (aheadAim)
            && bitsOf (rate) == bitsOf (aheadRate))
        {
            if (releasing.load (std::memory_order_relaxed))
            {
                for (int i = 0; i < c.n; ++i)
                {
                    if (ahead[i] <= 0.0f)
                    {
                        c.n = i;
                        c.how = ChunkEnd::envelopeEnds;
                        return;
                    }
                    c.envelopes[i] = ahead[i];
                }
            }
            else
                std::memcpy (c.envelopes, ahead, sizeof (float) * (size_t) c.n);
            return;
        }
    }

    if (releasing.load (std::memory_order_relaxed))
    {
        const float rate = releaseRateOf (shape, pending || fastReleaseFlag.load (std::memory_order_relaxed));
        for (int i = 0; i < c.n; ++i)
        {
            env = stepRelease (env, shape, rate);
            if (env <= 0.0f)
            {
                c.n = i;
                c.how = ChunkEnd::envelopeEnds;
                return;
            }
            c.envelopes[i] = env;
        }
        return;
    }

    bool attack = attacking;
    int i = 0;
    for (; i < c.n && attack; ++i)
    {
        c.envelopes[i] = env = stepHeld (env, attack, shape);
        if (! attack)
            c.attackEnd = i;
    }
    if (shape.decay != 0.0f)
        for (; i < c.n; ++i)
            c.envelopes[i] = env = stepHeld (env, attack, shape);
    else
        // Held at its level (stepHeld after the attack without decay).
        for (; i < c.n; ++i)
            c.envelopes[i] = env;
}

bool MVoice::pitchMovesIn (int n, const MVoiceModulation& m, int offset) const noexcept
{
    if (glideTime > 0.0f || instrument.settings.lfoDepth > 0.0f)
        return true;
    if (m.bendMoving != nullptr)
        // A true bool is stored as the byte 1.
        return std::memchr (m.bendMoving + offset, (int) (unsigned char) true, (size_t) n) != nullptr;
    return instrument.bendMoving;
}

// Bend and LFO held for the chunk (the instrument's values, no per-sample
// ones) and a glide that no longer moves (it has reached its target, or its
// step is below the ratio's resolution): from the first sample on every pitch
// update gives the same step, `held`, and the walk is the one at a constant
// pitch.
bool MVoice::pitchHoldsIn (const MVoiceModulation& m, double& held) const noexcept
{
    if (m.bendRatio != nullptr || m.bendMoving != nullptr || m.lfoValue != nullptr)
        return false;
    const PitchSteps pitch = pitchSteps (pitchLfoDestinationOf (instrument.settings));
    float glide = glideRatio;
    if (! pitch.glideHolds (glide))
        return false;
    held = pitchStep;
    pitch.step (glide, held, instrument.bendRatio, instrument.bendMoving, instrument.lfo.value);
    return true;
}


// The start of a moving glide's walk with bend and LFO held, in separate
// strands: the glide ratios (an exact progression, glideProgression), the
// pitch steps from them, and the positions, summed four strands at a time
// where every sum is exact (then the order of the additions does not matter).
// Places the chunk's first samples while no position reaches the travel's
// limit and returns how many; pos, step and glide are then those after them.
// `converted` tells how many of them have their frames and fractions too.
int MVoice::glideWalk (Chunk& c, const PitchSteps& pitch, const Travel& travel, float bend, float lfoValue, double& pos,
                       double& step, float& glide, int& converted) noexcept
{
    converted = 0;
    float increment = 0.0f;
    const int k = glideProgression (glide, pitch.glideStep, pitch.glideTarget, c.n, increment);
    if (k < 8 || ! (pos >= 0.0))
        return 0;

    // The pitch steps, as pitchStepOf takes them. The glide ratios are
    // monotonic, and so are the products: when the first and the last step
    // are inside (0, limit), all are, and the bound leaves them as they are.
    const bool lfo = pitch.lfoDestination == lfoToPitch;
    const float lfoFactor = lfo ? semitonesToRatio (lfoValue * pitch.lfoDepth) : 1.0f;
    const float base = pitch.baseRatio, start = glide;
    auto ratioAfter = [&] (int i) noexcept { return start + (float) (i + 1) * increment; };
    auto stepAt = [&] (int i) noexcept
    {
        const float r = bend * ratioAfter (i);
        return (double) (base * (lfo ? r * lfoFactor : r));
    };
    const double first = stepAt (0), last = stepAt (k - 1);
    const double least = std::min (first, last), most = std::max (first, last);
    if (! (least > 1.0e-30) || ! (most < pitch.limit))
        return 0;

    // Every step is a multiple of the spacing of floats at the least of them.
    // The position's own lowest bit may be finer (from smaller steps before).
    // (least is a normal float: its exponent is in the double's bits.)
    int quantum = (int) (bitsOf (least) >> 52) - 1023 - 23;
    if (pos > 0.0)
        quantum = std::min (quantum, lowestBitExponent (pos));
    // Every sum below 4e15 quanta (4e15 x 2^quantum is exact in this range).
    if (quantum < -1000 || ! (pos + (double) (k + 4) * most < 4.0e15 * powerOfTwo (quantum)))
        return 0;

    // Positions: four steps at a time, each group summed within itself and
    // added to the position before it.
    double* const sums = c.positions;   // one more than the chunk's samples
    sums[0] = pos;
    int i = 0;
#if DRN_SSE2
    {
        // Below 2^31 the 32-bit conversion gives the read frames (as the
        // conversion after the walk does).
        const bool convert = pos + (double) (k + 8) * most < 2147483647.0;
#if DRN_WIDE_VECTORS
        if (narrowAvx512())
            i = glideSumsNarrow (pos, base, bend, lfo, lfoFactor, start, increment, k, convert, sums, c.frames, c.fractions);
        else if (widevectors::enabled())
            i = glideSumsWide (pos, base, bend, lfo, lfoFactor, start, increment, k, convert, sums, c.frames, c.fractions);
#endif
        if (i + 4 <= k)   // no call where the wider form did them all
            i = glideSums128 (base, bend, lfo, lfoFactor, start, increment, i, k, convert, sums, c.frames, c.fractions);
        converted = convert ? i : 0;
    }
#endif
    for (; i < k; ++i)
        sums[i + 1] = sums[i] + stepAt (i);

    // The samples whose next position stays below the limit: the positions
    // rise, so the first that reaches it is found by halving.
    int lo = sums[k] < travel.limit ? k : 0, hi = k;   // the first sample whose next position reaches the limit, or k
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        if (sums[mid + 1] >= travel.limit)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int placed = lo;
    if (placed == 0)
        return 0;
    pos = sums[placed];
    step = stepAt (placed - 1);
    glide = ratioAfter (placed - 1);
    converted = std::min (converted, placed);
    return placed;
}


namespace
{
// The frames and fractions of the read positions c.positions[from..to), for
// a walk whose positions are all below 9e18 (the first) or below the end.
// Below 2^31 both, the 32-bit conversion gives their frames.
template <typename ChunkT>
void convertPositionsOf (ChunkT& c, int to, double end, int from) noexcept
{
    const double* const positions = c.positions;
    int i = from;
#if DRN_SSE2
    if (to > from + 1 && positions[0] < 2147483647.0 && end <= 2147483647.0)
        i = convertPositions128 (positions, i, to, c.frames, c.fractions);
#endif
    for (; i < to; ++i)
    {
        const double x = positions[i];
        const auto b = (std::int64_t) x;
        c.frames[i] = b;
        c.fractions[i] = (float) (x - (double) b);
    }
}

// Whether steps within [least, most] summed from pos, k of them and a few
// more, keep every sum exact, with every step below the pitch's limit (a NaN
// bound fails): each step a multiple of the spacing of floats at the least,
// and so is pos, and every sum below 4e15 of those quanta (4e15 x 2^quantum
// is exact in this range). Gives the quantum's exponent.
inline bool exactSums (float least, float most, const PitchSteps& pitch, double pos, int k, int& quantum) noexcept
{
    if (! (least <= most) || ! ((double) most < pitch.limit))
        return false;
    quantum = (int) (bitsOf (least) >> 23) - 127 - 23;
    if (pos > 0.0)
        quantum = std::min (quantum, lowestBitExponent (pos));
    return quantum >= -1000 && pos + (double) (k + 4) * (double) most < 4.0e15 * powerOfTwo (quantum);
}
} // namespace

// The start of a walk whose bend or LFO moves per sample (with a glide that
// holds, or moves as an exact progression): first the pitch steps, each from
// its sample's values (the ratio of an unglided voice, and the pitch LFO's
// factor, shared by all voices where the caller gives them), then the
// positions, summed four at a time where every sum is exact (then
// the order of the additions does not matter). Places the chunk's first
// samples while no position reaches the travel's limit and returns how many,
// with their read positions in c.positions; pos, step and glide are then
// those after them. `converted` tells how many of them have their frames and
// fractions too.
int MVoice::movingWalk (Chunk& c, const PitchSteps& pitch, const Travel& travel, const MVoiceModulation& m, int offset,
                        double& pos, double& step, float& glide, int& converted) noexcept
{
    converted = 0;
    if (m.bendRatio == nullptr || m.bendMoving == nullptr || m.lfoValue == nullptr || ! (pos >= 0.0))
        return 0;
    const float* const bends = m.bendRatio + offset;
    const bool* const movings = m.bendMoving + offset;
    const float* const lfoValues = m.lfoValue + offset;
    const bool lfo = pitch.lfoDestination == lfoToPitch;
    const bool shared = m.unglidedRatio != nullptr && m.lfoDestination == pitch.lfoDestination
                        && bitsOf (m.lfoDepth) == bitsOf (pitch.lfoDepth) && (! lfo || m.lfoFactor != nullptr);

    // The glide ratios: one held value, or an exact progression from it.
    int k = c.n;
    float increment = 0.0f;
    const float start = glide;
    const bool glideMoves = ! pitch.glideHolds (start);
    if (glideMoves)
    {
        k = glideProgression (start, pitch.glideStep, pitch.glideTarget, k, increment);
        if (k < 8)
            return 0;
    }

    // The steps, in single precision as pitchStepOf forms them: a sample
    // whose pitch does not move keeps the step before it (a float too, unless
    // it was bounded).
    const bool always = pitch.gliding || pitch.lfoMoves;
    const float base = pitch.baseRatio;
    float* const steps = c.stepValues;
    const auto kept = (float) step;
    if (! always && (double) kept != step)
        return 0;
    float s = kept;
    // The steps are the source's values times the scale (the walk below
    // forms the products where the source is the shared ratios).
    const float* source = steps;
    float scale = 1.0f;
    if (! glideMoves && start == 1.0f && shared)
    {
        const float* const ratios = m.unglidedRatio + offset;
        if (always)
        {
            source = ratios;
            scale = base;
            // With the ratios' bounds over the run, the steps' bounds are
            // known before their sums (a product by base > 0 keeps the order):
            // where they show the sums exact and below the limit, the
            // positions take the shorter walk, in whole quanta (of 128-bit
            // vectors, quicker than the sums below but for their AVX-512 form).
#if DRN_SSE2 && DRN_WIDE_VECTORS
            const bool wider = narrowAvx512();
#else
            const bool wider = false;
#endif
            const int done = wider ? 0 : boundedWalk (c, base, ratios, m.unglidedLeast, m.unglidedMost, pitch, travel, k, pos);
            if (done > 0)
            {
                step = (double) (ratios[done - 1] * base);
                converted = done;
                return done;
            }
        }
        else
            for (int i = 0; i < k; ++i)
                steps[i] = s = movings[i] ? base * ratios[i] : s;
    }
    else if (always && (! lfo || shared))
    {
        // Every sample's step from its own values: loops without a branch.
        const float* const factors = lfo ? m.lfoFactor + offset : nullptr;
        if (glideMoves && lfo)
            for (int i = 0; i < k; ++i)
                steps[i] = base * ((bends[i] * (start + (float) (i + 1) * increment)) * factors[i]);
        else if (glideMoves)
            for (int i = 0; i < k; ++i)
                steps[i] = base * (bends[i] * (start + (float) (i + 1) * increment));
        else if (lfo)
            for (int i = 0; i < k; ++i)
                steps[i] = base * ((bends[i] * start) * factors[i]);
        else
            for (int i = 0; i < k; ++i)
                steps[i] = base * (bends[i] * start);
    }
    else
    {
        const float depth = pitch.lfoDepth;
        const float* const factors = shared && lfo ? m.lfoFactor + offset : nullptr;
        for (int i = 0; i < k; ++i)
        {
            const float g = glideMoves ? start + (float) (i + 1) * increment : start;
            float r = bends[i] * g;
            if (lfo)
                r = r * (factors != nullptr ? factors[i] : semitonesToRatio (lfoValues[i] * depth));
            if (always || movings[i])
                s = base * r;
            steps[i] = s;
        }
    }

    // Positions: four steps at a time, each group summed within itself and
    // added to the position before it, with the read frames and fractions;
    // whether every sum was exact (and the frames below 2^31) is seen after.
    double* const sums = c.positions;   // one more than the chunk's samples
    sums[0] = pos;
    StepSums r { 3.0e38f, 0.0f, true, 0 };
#if DRN_SSE2 && DRN_WIDE_VECTORS
    if (narrowAvx512())
        r = sumStepsNarrow (source, scale, k, pos, sums, c.frames, c.fractions, steps);
    else if (widevectors::enabled())
        r = sumStepsWide (source, scale, k, pos, sums, c.frames, c.fractions, steps);
    else
#endif
        r = sumSteps128 (source, scale, k, pos, sums, c.frames, c.fractions, steps);
    for (int i = r.done; i < k; ++i)
    {
        const float v = source[i] * scale;
        steps[i] = v;
        r.inside = r.inside && v > 1.0e-30f;
        r.least = std::min (r.least, v);
        r.most = std::max (r.most, v);
        sums[i + 1] = sums[i] + (double) v;
    }
    const float least = r.least, most = r.most;

    // Every step inside (1e-30, limit), where the bound leaves it as it is
    // (a NaN fails both comparisons), and a multiple of the spacing of floats
    // at the least of them.
    int quantum = 0;
    if (! r.inside || ! exactSums (least, most, pitch, pos, k, quantum))
        return 0;
    // The 32-bit conversion gave the frames below 2^31.
    if (pos + (double) (k + 8) * (double) most < 2147483647.0 && travel.end <= 2147483647.0)
        converted = r.done;

    // The samples whose next position stays below the limit: the positions
    // rise, so the first that reaches it is found by halving.
    int lo = sums[k] < travel.limit ? k : 0, hi = k;
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        if (sums[mid + 1] >= travel.limit)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int placed = lo;
    if (placed == 0)
        return 0;
    pos = sums[placed];
    step = (double) steps[placed - 1];
    glide = glideMoves ? start + (float) placed * increment : start;
    converted = std::min (converted, placed);
    return placed;
}

// The walk of movingWalk over steps ratio x base where least and most bound
// the ratios: the read frames and fractions of all k samples, if the bounds
// show every step inside (1e-30, limit) and every sum exact, and
// the position after the last below the travel's limit (then pos becomes
// it). Returns k then, else 0.
int MVoice::boundedWalk (Chunk& c, float base, const float* ratios, float least, float most, const PitchSteps& pitch,
                         const Travel& travel, int k, double& pos) noexcept
{
#if DRN_SSE2
    const float leastStep = least * base, mostStep = most * base;
    int quantum = 0;
    if (! (leastStep > 1.0e-30f) || ! (pos >= 0.0) || k < 4 || ! exactSums (leastStep, mostStep, pitch, pos, k, quantum))
        return 0;
    double p = pos;
    int i = placeStepSums128 (ratios, base, k, quantum, mostStep, p, c.frames, c.fractions);
    if (i == 0)
        return 0;
    for (; i < k; ++i)
    {
        const auto b = (std::int64_t) p;
        c.frames[i] = b;
        c.fractions[i] = (float) (p - (double) b);
        p += (double) (ratios[i] * base);
    }
    if (! (p < travel.limit))
        return 0;
    pos = p;
    return k;
#else
    (void) c, (void) base, (void) ratios, (void) least, (void) most, (void) pitch, (void) travel, (void) k, (void) pos;
    return 0;
#endif
}

template <bool pitchMoves, bool direct>
void MVoice::positionPass (Chunk& c, const MVoiceModulation& m, int offset) noexcept
{
    const Travel travel = travelOf (*region);
    double pos = position, step = pitchStep;
    float glide = glideRatio;
    int n = c.n;

    auto place = [&] (int i) noexcept
    {
        const std::int64_t b = direct ? (std::int64_t) pos : frameIndexOf (pos);
        c.frames[i] = b;
        c.fractions[i] = (float) (pos - (double) b);
    };

    // Bend and LFO held for the chunk (a glide that no longer moves has
    // taken the constant-pitch walk already).
    bool held = m.bendRatio == nullptr && m.bendMoving == nullptr && m.lfoValue == nullptr;
    float heldBend = instrument.bendRatio, heldLfo = instrument.lfo.value;
    bool heldMoving = instrument.bendMoving;
    PitchSteps pitch {};
    if constexpr (pitchMoves)
    {
        pitch = pitchSteps (pitchLfoDestinationOf (instrument.settings));
        // Per-sample values that hold all the same: while a glide moves the
        // pitch (the step then follows every sample, whatever the bend's
        // flags), one bend throughout and an LFO off the pitch.
        if (! held && pitch.gliding && m.bendRatio != nullptr && m.bendMoving != nullptr && m.lfoValue != nullptr
            && pitch.lfoDestination != lfoToPitch)
        {
            const float* const bends = m.bendRatio + offset;
            const std::uint32_t first = bitsOf (bends[0]);
            std::uint32_t differ = 0;
            for (int i = 1; i < n; ++i)
                differ |= bitsOf (bends[i]) ^ first;
            if (differ == 0)
            {
                held = true;
                heldBend = bends[0];
                heldLfo = m.lfoValue[offset];
                heldMoving = m.bendMoving[offset];
            }
        }
    }

    if constexpr (! pitchMoves)
    {
        int i = 0;
#if DRN_SSE2
        // While every addition is exact, two positions at a time: the
        // position after i steps is then position + i x step whatever the
        // order of the additions, so the pairs equal the one-by-one walk.
        if constexpr (direct)
        {
            i = placeExactBest<false> (pos, step, exactSteps (pos, step, travel.limit, n), c.frames, c.fractions);
            pos += (double) i * step;
        }
#endif
        for (; i < n; ++i)
        {
            place (i);
            if (travel.advance (pos, step))
            {
                n = i + 1;
                c.ended = true;
                break;
            }
        }
    }
    else if (held)
    {
        // Bend and LFO hold for the chunk (a glide moves the pitch): the walk
        // keeps only the positions, and their frames and fractions follow
        // from them afterwards, two at a time where the conversion allows.
        const float bend = heldBend, lfoValue = heldLfo;
        const bool moving = heldMoving;
        double* const positions = c.positions;
        int converted = 0;   // samples whose frames and fractions the glide walk gave
        int placed = direct ? glideWalk (c, pitch, travel, bend, lfoValue, pos, step, glide, converted) : 0;
        for (int i = placed; i < n; ++i)
        {
            positions[i] = pos;
            pitch.step (glide, step, bend, moving, lfoValue);
            if (travel.advance (pos, step))
            {
                n = i + 1;
                c.ended = true;
                break;
            }
        }

        if constexpr (direct)
            convertPositionsOf (c, n, travel.end, converted);
        else
            for (int i = converted; i < n; ++i)
            {
                const double x = positions[i];
                const std::int64_t b = frameIndexOf (x);
                c.frames[i] = b;
                c.fractions[i] = (float) (x - (double) b);
            }
    }
    else
    {
        // Bend or LFO moving per sample: the steps and positions of the
        // chunk's first samples in strands (movingWalk), the rest one by one.
        const PitchModulationReader modulation (m, offset, instrument);
        int i = 0;
        if constexpr (direct)
        {
            int converted = 0;
            const int placed = movingWalk (c, pitch, travel, m, offset, pos, step, glide, converted);
            convertPositionsOf (c, placed, travel.end, converted);
            i = placed;
        }
        for (; i < n; ++i)
        {
            place (i);
            pitch.step (glide, step, modulation.bend (i), modulation.moving (i), modulation.lfoValue (i));
            if (travel.advance (pos, step))
            {
                n = i + 1;
                c.ended = true;
                break;
            }
        }
    }

    c.n = n;
    c.position = pos;
    c.pitchStep = step;
    c.glideRatio = glide;
}

// A streaming voice reads at its stream position, which advances by the
// pitch step that held before the sample's pitch update (the read comes
// first); the sample position still decides the loop wrap and the end. The
// chunk ends after the sample that enters a new block, and before a sample
// whose read index leaves the stretch of stream data. Reads near the
// stretch's edges are listed for the output pass to take the per-sample way.
template <bool pitchMoves>
void MVoice::streamPositionPass (Chunk& c, StreamWalk& w, const MVoiceModulation& m, int offset) noexcept
{
    const Travel travel = travelOf (*region);
    double pos = position, step = pitchStep;
    float glide = glideRatio;
    int n = c.n;

    double bp = w.bufferPosition;
    const std::int64_t frameCount = w.streamFrames;
    const double nD = (double) frameCount;
    const std::int64_t indexBase = w.blockBase + w.stretchStart;
    const auto stretchFrames = (std::uint64_t) w.stretchFrames;
    const std::uint64_t plainStream = w.stretchFrames > 3 ? (std::uint64_t) (w.stretchFrames - 3) : 0u;
    // Far below the saturation of frameIndexOf, the plain conversion gives
    // its index for the whole chunk (the position grows by bounded steps).
    const bool directStream = bp < 1.0e15;
    // Below this the block is surely the current one (the block number is
    // a rounded quotient; the margin covers its rounding).
    const double crossFrom = nD * (double) (w.block + 2) * (1.0 - 1.0e-9);

    auto finish = [&]
    {
        c.n = n;
        c.position = pos;
        c.pitchStep = step;
        c.glideRatio = glide;
        c.bufferPosition = bp;
    };

    int i = 0;
    // At a constant pitch, the samples that surely read plainly within the
    // stretch and stay in the block: no checks but the advance.
    if constexpr (! pitchMoves)
    {
        const double plainEnd = (double) (indexBase + (std::int64_t) plainStream + 1);
#if DRN_SSE2
        // Both positions four or two at a time while every addition is exact
        // (see the in-memory walk); the sample position needs no per-sample
        // value then, only its sum at the end. The read frames are below
        // 2^31 there (as exactSteps says), and so is the stretch start below
        // them.
        if (directStream && plainEnd <= crossFrom && (std::int64_t) bp - indexBase >= 1)
        {
            const int sure = std::min (exactSteps (bp, step, plainEnd, n), exactSteps (pos, step, travel.limit, n));
            if (sure >= 2 && indexBase >= 0)
            {
                i = placeExactBest<true> (bp, step, sure, c.frames, c.fractions, indexBase);
                bp += (double) i * step;
                pos += (double) i * step;
            }
        }
#endif
        if (directStream && step > 0.0 && plainEnd <= crossFrom && (std::int64_t) bp - indexBase >= 1)
        {
            // The margin covers the rounding of the additions.
            const double room = plainEnd - bp - 1.0e-4 - 1.0e-13 * plainEnd;
            const double fit = room > 0.0 ? room / step - 1.0 : 0.0;
            const int sure = std::min (n, i + (fit >= (double) n ? n : (fit > 0.0 ? (int) fit : 0)));
            for (; i < sure; ++i)
            {
                const auto b = (std::int64_t) bp;
                c.frames[i] = b - indexBase;
                c.fractions[i] = (float) (bp - (double) b);
                bp += step;
                if (travel.advance (pos, step))
                {
                    n = i + 1;
                    c.ended = true;
                    finish();
                    return;
                }
            }
        }
    }

    // The pitch constants are gathered only where the pitch moves.
    const PitchSteps pitch = pitchMoves ? pitchSteps (pitchLfoDestinationOf (instrument.settings)) : PitchSteps {};
    const PitchModulationReader modulation (m, offset, instrument);
    // The values every voice shares, where the caller gives them for these settings.
    const bool lfo = pitch.lfoDestination == lfoToPitch;
    const bool shared = pitchMoves && m.unglidedRatio != nullptr && m.bendRatio != nullptr && m.bendMoving != nullptr
                        && m.lfoDestination == pitch.lfoDestination && bitsOf (m.lfoDepth) == bitsOf (pitch.lfoDepth)
                        && (! lfo || m.lfoFactor != nullptr);
    for (; i < n; ++i)
    {
        const std::int64_t b = directStream ? (std::int64_t) bp : frameIndexOf (bp);
        const std::int64_t rel = b - indexBase;
        if ((std::uint64_t) rel >= stretchFrames)
        {
            n = i;
            break;
        }
        c.frames[i] = rel;
        c.fractions[i] = (float) (bp - (double) b);
        if ((std::uint64_t) rel - 1u >= plainStream)
        {
            c.edges[c.edgeCount] = i;
            c.edgePositions[c.edgeCount++] = bp;
        }

        bp += step;
        bool crossed = false;
        if (bp >= crossFrom && bp - nD >= 0.0)
        {
            const double blocks = (bp - nD) / nD;
            const auto block = blocks < 9.0e18 ? (std::int64_t) blocks : (std::int64_t) 9000000000000000000LL;
            if (block != w.block)
            {
                crossed = true;
                w.crossed = true;
                w.enteredBlock = block;
            }
        }

        if constexpr (pitchMoves)
        {
            if (shared)
            {
                // pitch.step, with the LFO's factor (and the ratio at a glide
                // ratio of 1) taken from the shared values.
                if (pitch.gliding)
                    glide = stepGlide (glide, pitch.glideStep, pitch.glideTarget);
                if (pitch.gliding || m.bendMoving[offset + i] || pitch.lfoMoves)
                {
                    float ratio = m.unglidedRatio[offset + i];
                    if (glide != 1.0f)
                    {
                        ratio = m.bendRatio[offset + i] * glide;
                        if (lfo)
                            ratio = ratio * m.lfoFactor[offset + i];
                    }
                    step = boundPitchStep ((double) (pitch.baseRatio * ratio), pitch.limit);
                }
            }
            else
                pitch.step (glide, step, modulation.bend (i), modulation.moving (i), modulation.lfoValue (i));
        }

        if (travel.advance (pos, step))
        {
            n = i + 1;
            c.ended = true;
            break;
        }
        if (crossed)
        {
            n = i + 1;
            break;
        }
    }
    finish();
}

void MVoice::gainPass (Chunk& c) noexcept
{
    // Once a gain has reached its target the slew returns the target
    // unchanged, so settled gains need no per-sample step.
    const GainTargets targets = gainTargets();
    double gL = gainLeft, gR = gainRight;
    c.settled = gL == (double) targets.left && gR == (double) targets.right;
    if (! c.settled)
        for (int i = 0; i < c.n; ++i)
        {
            targets.step (gL, gR);
            c.gains[2 * i] = gL;
            c.gains[2 * i + 1] = gR;
        }
    c.gainLeft = gL;
    c.gainRight = gR;
}

// A frame b has all four neighbours in memory when 1 <= b <= last - 2, that
// is when b - 1 (unsigned) is below plainSpan. For a streaming voice `last`
// is the stretch's; a read near its edges takes its neighbours the way the
// per-sample read does (kept frame, the other buffer).
template <typename Sample, int channels, int mode, bool streamed>
void MVoice::outputPass (Chunk& c, const Sample* memory, std::int64_t last, float* __restrict left, float* __restrict right) noexcept
{
    const int n = c.n;
    const std::uint64_t plainSpan = last > 2 ? (std::uint64_t) (last - 2) : 0u;
    if constexpr (streamed)
        for (int e = 0; e < c.edgeCount && c.edges[e] < n; ++e)
        {
            float l = 0.0f, rr = 0.0f;
            MVoice::readInterpolated (c.edgePositions[e], l, rr);
            c.edgeLeft[c.edges[e]] = l;
            c.edgeRight[c.edges[e]] = rr;
        }

    const bool settled = c.settled;
    const double gL = c.gainLeft, gR = c.gainRight;
    const float* const envelopes = c.envelopes;
    const std::int64_t* const frames = c.frames;
    const float* const fractions = c.fractions;
    const double* const gains = c.gains;

    // One sample the scalar way.
    auto one = [&] (int i) DRN_ALWAYS_INLINE_LAMBDA
    {
        float l = 0.0f, rr = 0.0f;
        if constexpr (streamed)
        {
            if ((std::uint64_t) frames[i] - 1u < plainSpan)
                readAt<Sample, channels, mode> (memory, last, frames[i], fractions[i], l, rr);
            else
            {
                l = c.edgeLeft[i];
                rr = c.edgeRight[i];
            }
        }
        else
            readAt<Sample, channels, mode> (memory, last, frames[i], fractions[i], l, rr);
        l *= envelopes[i];
        rr *= envelopes[i];
        const double gl = settled ? gL : gains[2 * i], gr = settled ? gR : gains[2 * i + 1];
        left[i] = (float) ((double) l * gl);
        right[i] = (float) ((double) rr * gr);
    };

    int i = 0;
#if DRN_SSE2
    // Settled gains are single-precision values (their targets): the double
    // product of two floats is exact, so rounding it to float gives the float
    // product, and the gain is applied in single precision.
    if constexpr (channels == 2)
    {
        // Two samples at a time, lanes (left a, right a, left b, right b).
        auto pairs = [&] (auto settledTag) noexcept
        {
            const __m128 settledGains = _mm_set_ps ((float) gR, (float) gL, (float) gR, (float) gL);
            for (; i + 1 < n; i += 2)
            {
                const std::int64_t ba = frames[i], bb = frames[i + 1];
                if (! (((std::uint64_t) ba - 1u < plainSpan) & ((std::uint64_t) bb - 1u < plainSpan)))
                {
                    one (i);
                    one (i + 1);
                    continue;
                }
                const __m128 y = readStereoPair<Sample, mode> (memory + (ba - 1) * 2, memory + (bb - 1) * 2, fractions + i);
                const __m128 v = _mm_mul_ps (y, loadPairSpread (envelopes + i));

                __m128 out;
                if constexpr (decltype (settledTag)::value)
                {
                    const __m128 o = _mm_mul_ps (v, settledGains);
                    out = _mm_shuffle_ps (o, o, _MM_SHUFFLE (3, 1, 2, 0));   // left a, left b, right a, right b
                }
                else
                {
                    const __m128d ga = _mm_loadu_pd (gains + 2 * i), gb = _mm_loadu_pd (gains + 2 * i + 2);
                    const __m128 oa = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (v), ga));
                    const __m128 ob = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (v, v)), gb));
                    out = _mm_unpacklo_ps (oa, ob);   // left a, left b, right a, right b
                }
                _mm_storel_pi (reinterpret_cast<__m64*> (left + i), out);
                _mm_storeh_pi (reinterpret_cast<__m64*> (right + i), out);
            }
        };
        if (settled)
        {
#if DRN_WIDE_VECTORS
            // It stops at the first group with a read outside plainSpan: a
            // streaming voice's edge reads (the frames outside it) are left
            // to the loop below.
            if (widevectors::enabled())
                i = stereoSettledWide<Sample, mode> (memory, frames, fractions, envelopes, plainSpan, (float) gL, (float) gR,
                                                     left, right, 0, n);
#endif
            pairs (std::true_type {});
        }
        else
            pairs (std::false_type {});
    }
    else
    {
        // Four samples at a time, one lane each; both channels carry the one
        // interpolated value, each with its own gain.
        auto quads = [&] (auto settledTag) noexcept
        {
            const __m128 settledLeft = _mm_set1_ps ((float) gL), settledRight = _mm_set1_ps ((float) gR);
            for (; i + 3 < n; i += 4)
            {
                const std::int64_t ba = frames[i], bb = frames[i + 1], bc = frames[i + 2], bd = frames[i + 3];
                if (! (((std::uint64_t) ba - 1u < plainSpan) & ((std::uint64_t) bb - 1u < plainSpan)
                       & ((std::uint64_t) bc - 1u < plainSpan) & ((std::uint64_t) bd - 1u < plainSpan)))
                {
                    for (int j = 0; j < 4; ++j)
                        one (i + j);
                    continue;
                }
                const __m128 y = readMonoQuad<Sample, mode> (memory + (ba - 1), memory + (bb - 1), memory + (bc - 1),
                                                             memory + (bd - 1), fractions + i);
                const __m128 v = _mm_mul_ps (y, _mm_loadu_ps (envelopes + i));

                if constexpr (decltype (settledTag)::value)
                {
                    _mm_storeu_ps (left + i, _mm_mul_ps (v, settledLeft));
                    _mm_storeu_ps (right + i, _mm_mul_ps (v, settledRight));
                }
                else
                {
                    // gains holds (left, right) per sample: each sample's value
                    // in both halves times its pair of gains.
                    const __m128 v01 = _mm_unpacklo_ps (v, v), v23 = _mm_unpackhi_ps (v, v);   // a a b b, c c d d
                    const __m128 oa = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (v01), _mm_loadu_pd (gains + 2 * i)));
                    const __m128 ob = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (v01, v01)), _mm_loadu_pd (gains + 2 * i + 2)));
                    const __m128 oc = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (v23), _mm_loadu_pd (gains + 2 * i + 4)));
                    const __m128 od = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (v23, v23)), _mm_loadu_pd (gains + 2 * i + 6)));
                    const __m128 ab = _mm_unpacklo_ps (oa, ob), cd = _mm_unpacklo_ps (oc, od);   // la lb ra rb, lc ld rc rd
                    _mm_storeu_ps (left + i, _mm_movelh_ps (ab, cd));
                    _mm_storeu_ps (right + i, _mm_movehl_ps (cd, ab));
                }
            }
        };
        if (settled)
        {
#if DRN_WIDE_VECTORS
            // It stops at the first group with a read outside plainSpan (as
            // the stereo one does).
            if (widevectors::enabled())
                i = monoSettledWide<Sample, mode> (memory, frames, fractions, envelopes, plainSpan, (float) gL, (float) gR,
                                                   left, right, 0, n);
#endif
            quads (std::true_type {});
        }
        else
            quads (std::false_type {});
    }
#endif
    for (; i < n; ++i)
        one (i);
}

template <typename Sample, int channels, int mode>
int MVoice::renderRun (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                       const MVoiceModulation& m, int offset)
{
    int done = 0;
    while (done < numSamples)
    {
        ChunkEnd how;
        done += renderChunk<Sample, channels, mode> (memory, memoryFrames, left + done, right + done, numSamples - done, m,
                                                      offset + done, how);
        if (how == ChunkEnd::stopped)
            return done;
        if (how == ChunkEnd::envelopeEnds)
            return done + renderRunExact<Sample, channels, mode> (memory, memoryFrames, left + done, right + done, 1, m, offset + done);
    }
    return done;
}

int MVoice::renderBlock (float* left, float* right, int numSamples, const MVoiceModulation* modulation)
{
    // Only a plain in-memory voice takes the fast path; any other kind reads
    // through its own virtual slots.
    if (streaming || typeid (*this) != typeid (MVoice))
        return renderBlockBySample (left, right, numSamples, modulation);

    const MVoiceModulation none;
    const MVoiceModulation& m = modulation != nullptr ? *modulation : none;

    int done = 0;
    while (done < numSamples && playing.load (std::memory_order_relaxed))
    {
        bool finished = false;
        const int processed = renderMemoryStretch (left + done, right + done, numSamples - done, m, done, finished);
        if (finished)
            return done + processed;
        done += processed;
        if (! playing.load (std::memory_order_relaxed))
            return done - 1;   // render() answered false for the sample in which the voice stopped
    }
    return done;
}

int MVoice::renderMemoryStretch (float* left, float* right, int numSamples, const MVoiceModulation& m, int offset,
                                 bool& finished)
{
    finished = false;
    const MRegion* r = region;
    if (r == nullptr || r->memoryFrames == 0 || interpolation < 0 || interpolation > 2 || streaming)
    {
        MVoiceModulation shifted;
        shifted.bendRatio = m.bendRatio != nullptr ? m.bendRatio + offset : nullptr;
        shifted.bendMoving = m.bendMoving != nullptr ? m.bendMoving + offset : nullptr;
        shifted.lfoValue = m.lfoValue != nullptr ? m.lfoValue + offset : nullptr;
        finished = true;
        return renderBlockBySample (left, right, numSamples, &shifted);
    }

    const bool stereo = ! r->mono;
    if (r->memory16Bit)
    {
        const std::int16_t* mem = r->int16Memory.get();
        return stereo ? dispatchRun<std::int16_t, 2> (mem, r->memoryFrames, left, right, numSamples, m, offset)
                      : dispatchRun<std::int16_t, 1> (mem, r->memoryFrames, left, right, numSamples, m, offset);
    }
    const float* mem = r->floatMemory.get();
    return stereo ? dispatchRun<float, 2> (mem, r->memoryFrames, left, right, numSamples, m, offset)
                  : dispatchRun<float, 1> (mem, r->memoryFrames, left, right, numSamples, m, offset);
}

int MVoice::renderStreamChunk (const void* memory, bool int16, float* left, float* right, int numSamples,
                               const MVoiceModulation& m, int offset, ChunkEnd& how, StreamWalk& w)
{
    const auto frames = (std::uint64_t) w.stretchFrames;
    const int kind = (int16 ? 6 : 0) + (mono ? 0 : 3) + std::clamp (interpolation, 0, 2);
    const auto* i16 = static_cast<const std::int16_t*> (memory);
    const auto* f32 = static_cast<const float*> (memory);
    switch (kind)
    {
        case 0:  return renderChunk<float, 1, 0, true> (f32, frames, left, right, numSamples, m, offset, how, &w);
        case 1:  return renderChunk<float, 1, 1, true> (f32, frames, left, right, numSamples, m, offset, how, &w);
        case 2:  return renderChunk<float, 1, 2, true> (f32, frames, left, right, numSamples, m, offset, how, &w);
        case 3:  return renderChunk<float, 2, 0, true> (f32, frames, left, right, numSamples, m, offset, how, &w);
        case 4:  return renderChunk<float, 2, 1, true> (f32, frames, left, right, numSamples, m, offset, how, &w);
        case 5:  return renderChunk<float, 2, 2, true> (f32, frames, left, right, numSamples, m, offset, how, &w);
        case 6:  return renderChunk<std::int16_t, 1, 0, true> (i16, frames, left, right, numSamples, m, offset, how, &w);
        case 7:  return renderChunk<std::int16_t, 1, 1, true> (i16, frames, left, right, numSamples, m, offset, how, &w);
        case 8:  return renderChunk<std::int16_t, 1, 2, true> (i16, frames, left, right, numSamples, m, offset, how, &w);
        case 9:  return renderChunk<std::int16_t, 2, 0, true> (i16, frames, left, right, numSamples, m, offset, how, &w);
        case 10: return renderChunk<std::int16_t, 2, 1, true> (i16, frames, left, right, numSamples, m, offset, how, &w);
        default: return renderChunk<std::int16_t, 2, 2, true> (i16, frames, left, right, numSamples, m, offset, how, &w);
    }
}

template <typename Sample, int channels>
int MVoice::dispatchRun (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                         const MVoiceModulation& m, int offset)
{
    switch (interpolation)
    {
        case 0:  return renderRun<Sample, channels, 0> (memory, memoryFrames, left, right, numSamples, m, offset);
        case 1:  return renderRun<Sample, channels, 1> (memory, memoryFrames, left, right, numSamples, m, offset);
        default: return renderRun<Sample, channels, 2> (memory, memoryFrames, left, right, numSamples, m, offset);
    }
}
