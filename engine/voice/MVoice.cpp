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

#include "dsp/Simd.h"

using namespace voicestep;
using namespace interpolation;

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

void MVoice::updateEnvelope()
{
    if (releasing.load (std::memory_order_relaxed))
    {
        const float coefficient = region->releaseCoefficient;
        if (coefficient == 0.0f)
            envelope = 0.0f;
        const float rate = (pending || fastReleaseFlag.load (std::memory_order_relaxed)) ? fastReleaseRate : coefficient;
        envelope = releaseStep (envelope, rate);
        if (envelope <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        envelope = attackStep (envelope, region->attackCoefficient);
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
        }
    }
    else if (region->decayCoefficient != 0.0f)
    {
        envelope = decayStep (envelope, region->sustainGain, region->decayCoefficient);
    }
}

void MVoice::updatePitchStep()
{
    updatePitchStepWith (instrument.bendRatio, instrument.lfo.value);
}

void MVoice::updatePitchStepWith (float bend, float lfoValue)
{
    pitchStep = pitchStepOf (baseRatio, bend, glideRatio, instrument.settings.lfoDestination, lfoValue, instrument.settings.lfoDepth,
                             pitchStepLimit());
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
    updateEnvelope();
    return finishSample (left, right, bend, bendMoving, lfoValue);
}

bool MVoice::finishSample (float& left, float& right, float bend, bool bendMoving, float lfoValue)
{
    left *= envelope;
    right *= envelope;

    const MRegion& r = *region;
    gainLeft = slewGain (gainLeft, r.volumeGain * r.panLeft * velocityGain);
    gainRight = slewGain (gainRight, r.volumeGain * r.panRight * velocityGain);
    left = (float) ((double) left * gainLeft);
    right = (float) ((double) right * gainRight);

    if (glideTime > 0.0f)
        glideRatio = stepGlide (glideRatio, glideStep, glideTarget);
    if (glideTime > 0.0f || bendMoving || instrument.settings.lfoDepth > 0.0f)
        updatePitchStepWith (bend, lfoValue);

    const MRegionSettings& s = r.settings;
    position = advancePosition (position, pitchStep, r.loops(), (double) s.loopStart, (double) s.loopEnd,
                                (double) (s.loopEnd - s.loopStart));

    if (position >= (double) s.end)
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
inline void frameAt (const Sample* memory, std::int64_t last, std::int64_t index, float& l, float& r) noexcept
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
inline void readAt (const Sample* memory, std::int64_t last, std::int64_t b, float f, float& l, float& r) noexcept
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

// The pitch LFO's factor is the table's unity entry when the depth is 0; when
// that entry is exactly 1 the multiplication changes nothing and is skipped.
inline std::int32_t pitchLfoDestinationOf (const MInstrumentSettings& is) noexcept
{
    const bool lfoIsUnity = is.lfoDepth == 0.0f && semitonesToRatio (0.0f) == 1.0f && semitonesToRatio (-0.0f) == 1.0f;
    return lfoIsUnity ? lfoToNone : is.lfoDestination;
}

} // namespace

template <typename Sample, int channels, int mode>
int MVoice::renderRunExact (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                            const MVoiceModulation& m, int offset)
{
    const MRegion& r = *region;
    const MRegionSettings& s = r.settings;
    const MInstrumentSettings& is = instrument.settings;

    const float attackC = r.attackCoefficient, decayC = r.decayCoefficient, releaseC = r.releaseCoefficient;
    const float sustain = r.sustainGain;
    const float targetLeft = r.volumeGain * r.panLeft * velocityGain;
    const float targetRight = r.volumeGain * r.panRight * velocityGain;
    const bool loops = r.loops();
    const double loopStart = (double) s.loopStart, loopEnd = (double) s.loopEnd;
    const double loopLength = (double) (s.loopEnd - s.loopStart);
    const double end = (double) s.end;
    const float lfoDepth = is.lfoDepth;
    const bool lfoMoves = lfoDepth > 0.0f;
    const std::int32_t pitchLfoDestination = pitchLfoDestinationOf (is);
    const auto last = (std::int64_t) memoryFrames - 1;
    const float bendConstant = instrument.bendRatio;
    const bool movingConstant = instrument.bendMoving;
    const float lfoConstant = instrument.lfo.value;

    double pos = position, step = pitchStep, gL = gainLeft, gR = gainRight;
    float env = envelope, glide = glideRatio;
    const float glideT = glideTime, glideS = glideStep, glideTgt = glideTarget;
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
        const int k = offset + i;
        const float bend = m.bendRatio != nullptr ? m.bendRatio[k] : bendConstant;
        const bool moving = m.bendMoving != nullptr ? m.bendMoving[k] : movingConstant;
        const float lfoValue = m.lfoValue != nullptr ? m.lfoValue[k] : lfoConstant;

        // Interpolated read.
        float l, rr;
        const std::int64_t b = frameIndexOf (pos);
        readAt<Sample, channels, mode> (memory, last, b, (float) (pos - (double) b), l, rr);

        // Envelope.
        if (releasing.load (std::memory_order_relaxed))
        {
            if (releaseC == 0.0f)
                env = 0.0f;
            const float rate = (pending || fastReleaseFlag.load (std::memory_order_relaxed)) ? fastReleaseRate : releaseC;
            env = releaseStep (env, rate);
            if (env <= 0.0f)
            {
                // The note ends here; a waiting note may start. Finish the
                // sample the way render() does and let the caller go on.
                writeBack();
                stop();
                finishSample (l, rr, bend, moving, lfoValue);
                left[i] = l;
                right[i] = rr;
                return i + 1;
            }
        }
        else if (attack)
        {
            env = attackStep (env, attackC);
            if (env > 1.0f)
            {
                env = 1.0f;
                attack = false;
            }
        }
        else if (decayC != 0.0f)
        {
            env = decayStep (env, sustain, decayC);
        }

        l *= env;
        rr *= env;

        gL = slewGain (gL, targetLeft);
        gR = slewGain (gR, targetRight);
        left[i] = (float) ((double) l * gL);
        right[i] = (float) ((double) rr * gR);

        if (glideT > 0.0f)
            glide = stepGlide (glide, glideS, glideTgt);
        if (glideT > 0.0f || moving || lfoMoves)
            step = pitchStepOf (baseRatio, bend, glide, pitchLfoDestination, lfoValue, lfoDepth, pitchStepLimit());

        pos = advancePosition (pos, step, loops, loopStart, loopEnd, loopLength);
        if (pos >= end)
        {
            writeBack();
            stop();
            return i + 1;
        }
    }

    writeBack();
    return numSamples;
}

// The block render of an in-memory voice works in chunks, in passes that each
// follow one strand of the per-sample steps: the envelope, the positions (with
// glide and pitch), the channel gains, and then the reads and the output. The
// strands do not depend on one another within a sample, so every value is the
// one the per-sample form computes; the flags other threads set (release,
// fast release) are taken once per chunk.
template <typename Sample, int channels, int mode, bool streamed>
int MVoice::renderChunk (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                         const MVoiceModulation& m, int offset, ChunkEnd& how, StreamWalk* stream)
{
    how = ChunkEnd::complete;
    int n = std::min (numSamples, engine::renderChunkSize);
    const MRegion& r = *region;
    const MRegionSettings& s = r.settings;
    const MInstrumentSettings& is = instrument.settings;

    // 1. Envelope. A release that ends within the chunk cuts it short before
    //    that sample: its sample is the caller's, through the per-sample loop.
    float envelopes[engine::renderChunkSize];
    float env = envelope;
    int attackEnd = engine::renderChunkSize;   // the sample in which the attack ended
    if (releasing.load (std::memory_order_relaxed))
    {
        const float releaseC = r.releaseCoefficient;
        const float rate = (pending || fastReleaseFlag.load (std::memory_order_relaxed)) ? fastReleaseRate : releaseC;
        for (int i = 0; i < n; ++i)
        {
            if (releaseC == 0.0f)
                env = 0.0f;
            env = releaseStep (env, rate);
            if (env <= 0.0f)
            {
                n = i;
                how = ChunkEnd::envelopeEnds;
                break;
            }
            envelopes[i] = env;
        }
        if (n == 0)
            return 0;
    }
    else
    {
        const float decayC = r.decayCoefficient;
        int i = 0;
        if (attacking)
        {
            const float attackC = r.attackCoefficient;
            for (; i < n; ++i)
            {
                env = attackStep (env, attackC);
                if (env > 1.0f)
                {
                    envelopes[i] = env = 1.0f;
                    attackEnd = i++;
                    break;
                }
                envelopes[i] = env;
            }
        }
        if (decayC != 0.0f)
        {
            const float sustain = r.sustainGain;
            for (; i < n; ++i)
                envelopes[i] = env = decayStep (env, sustain, decayC);
        }
        else
        {
            for (; i < n; ++i)
                envelopes[i] = env;
        }
    }

    const int envelopeCut = n;

    // 2. Positions, with glide and pitch. Ends the chunk in the sample after
    //    which the position reaches the end.
    std::int64_t frames[engine::renderChunkSize];
    // A streaming voice's samples whose reads are not plain reads of the
    // stretch (near its edges), with their stream positions.
    int edges[streamed ? engine::renderChunkSize : 1];
    double edgePositions[streamed ? engine::renderChunkSize : 1];
    int edgeCount = 0;
    float fractions[engine::renderChunkSize];
    const auto last = (std::int64_t) memoryFrames - 1;
    const bool loops = r.loops();
    const double loopStart = (double) s.loopStart, loopEnd = (double) s.loopEnd;
    const double loopLength = (double) (s.loopEnd - s.loopStart);
    const double end = (double) s.end;
    double pos = position, step = pitchStep;
    float glide = glideRatio;
    bool ended = false;

    // Every position placed after the first is below the end (the walk stops
    // there), so when the first position and the end are below the point at
    // which frameIndexOf saturates, the plain conversion gives its index.
    const bool direct = pos >= 0.0 && pos < 9.0e18 && end <= 9.0e18;
    auto place = [&] (int i, auto directTag) noexcept
    {
        const std::int64_t b = decltype (directTag)::value ? (std::int64_t) pos : frameIndexOf (pos);
        const float f = (float) (pos - (double) b);
        frames[i] = b;
        fractions[i] = f;
    };

    const float glideT = glideTime;
    const float lfoDepth = is.lfoDepth;
    const bool lfoMoves = lfoDepth > 0.0f;
    bool pitchMoves = glideT > 0.0f || lfoMoves;
    if (! pitchMoves)
    {
        if (m.bendMoving != nullptr)
            // A true bool is stored as the byte 1.
            pitchMoves = std::memchr (m.bendMoving + offset, (int) (unsigned char) true, (size_t) n) != nullptr;
        else
            pitchMoves = instrument.bendMoving;
    }

    // One loop per case: pitch moving or not, positions far below saturation or not.
    // Below `limit` a step neither wraps nor ends; at or past it the step is
    // taken again the full way.
    const double limit = loops ? std::min (loopEnd, end) : end;
    const double stepLimit = pitchStepLimit();
    auto walk = [&] (auto movesTag, auto directTag) noexcept
    {
        // Advances by st; true when the position has reached the end.
        auto advance = [&] (double st) noexcept
        {
            const double next = pos + st;
            if (next < limit)
            {
                pos = next;
                return false;
            }
            pos = advancePosition (pos, st, loops, loopStart, loopEnd, loopLength);
            return pos >= end;
        };

        if constexpr (! decltype (movesTag)::value)
        {
            int i = 0;
#if DRN_SSE2
            // While every addition is exact, two positions at a time: the
            // position after i steps is then position + i x step whatever the
            // order of the additions, so the pairs equal the one-by-one walk.
            if constexpr (decltype (directTag)::value)
            {
                const int sure = exactSteps (pos, step, limit, n);
                __m128d p = _mm_set_pd (pos + step, pos);
                const __m128d twoSteps = _mm_set1_pd (2.0 * step);
                const __m128i zeroBits = _mm_setzero_si128();
                for (; i + 1 < sure; i += 2)
                {
                    const __m128i b = _mm_cvttpd_epi32 (p);
                    const __m128 f = _mm_cvtpd_ps (_mm_sub_pd (p, _mm_cvtepi32_pd (b)));
                    _mm_storel_pi (reinterpret_cast<__m64*> (fractions + i), f);
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (b, zeroBits));
                    p = _mm_add_pd (p, twoSteps);
                }
                pos += (double) i * step;
            }
#endif
            for (; i < n; ++i)
            {
                place (i, directTag);
                if (advance (step))
                {
                    n = i + 1;
                    ended = true;
                    break;
                }
            }
        }
        else
        {
            const float glideS = glideStep, glideTgt = glideTarget;
            const std::int32_t pitchLfoDestination = pitchLfoDestinationOf (is);
            const float base = (float) baseRatio;
            // A value without a per-sample array is read from its one constant
            // (index masked to 0).
            const float bendConstant = instrument.bendRatio;
            const bool movingConstant = instrument.bendMoving;
            const float lfoConstant = instrument.lfo.value;
            const float* const bends = m.bendRatio != nullptr ? m.bendRatio + offset : &bendConstant;
            const bool* const movings = m.bendMoving != nullptr ? m.bendMoving + offset : &movingConstant;
            const float* const lfoValues = m.lfoValue != nullptr ? m.lfoValue + offset : &lfoConstant;
            const int bendMask = m.bendRatio != nullptr ? -1 : 0;
            const int movingMask = m.bendMoving != nullptr ? -1 : 0;
            const int lfoMask = m.lfoValue != nullptr ? -1 : 0;
            const bool gliding = glideT > 0.0f;
            for (int i = 0; i < n; ++i)
            {
                place (i, directTag);
                const float bend = bends[i & bendMask];
                const bool moving = movings[i & movingMask];
                const float lfoValue = lfoValues[i & lfoMask];
                if (gliding)
                    glide = stepGlide (glide, glideS, glideTgt);
                if (gliding || moving || lfoMoves)
                {
                    // pitchStepOf, with the base ratio's rounding taken once.
                    float ratio = bend * glide;
                    if (pitchLfoDestination == 1)
                        ratio = ratio * semitonesToRatio (lfoValue * lfoDepth);
                    step = boundPitchStep ((double) (base * ratio), stepLimit);
                }
                if (advance (step))
                {
                    n = i + 1;
                    ended = true;
                    break;
                }
            }
        }
    };
    // A streaming voice reads at its stream position, which advances by the
    // pitch step that held before the sample's pitch update (the read comes
    // first); the sample position still decides the loop wrap and the end.
    // The chunk ends after the sample that enters a new block, and before a
    // sample whose read index leaves the stretch of stream data.
    double bp = 0.0;
    auto walkStream = [&] (auto movesTag) noexcept
    {
        StreamWalk& w = *stream;
        bp = w.bufferPosition;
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

        const float glideS = glideStep, glideTgt = glideTarget;
        const std::int32_t pitchLfoDestination = pitchLfoDestinationOf (is);
        const float base = (float) baseRatio;
        const bool gliding = glideT > 0.0f;
        const float bendConstant = instrument.bendRatio;
        const bool movingConstant = instrument.bendMoving;
        const float lfoConstant = instrument.lfo.value;
        const float* const bends = m.bendRatio != nullptr ? m.bendRatio + offset : &bendConstant;
        const bool* const movings = m.bendMoving != nullptr ? m.bendMoving + offset : &movingConstant;
        const float* const lfoValues = m.lfoValue != nullptr ? m.lfoValue + offset : &lfoConstant;
        const int bendMask = m.bendRatio != nullptr ? -1 : 0;
        const int movingMask = m.bendMoving != nullptr ? -1 : 0;
        const int lfoMask = m.lfoValue != nullptr ? -1 : 0;
        int i = 0;

        // At a constant pitch, the samples that surely read plainly within
        // the stretch and stay in the block: no checks but the advance.
        if constexpr (! decltype (movesTag)::value)
        {
            const double plainEnd = (double) (indexBase + (std::int64_t) plainStream + 1);
#if DRN_SSE2
            // Both positions two at a time while every addition is exact (see
            // the in-memory walk); the sample position needs no per-sample
            // value then, only its sum at the end.
            if (directStream && plainEnd <= crossFrom && (std::int64_t) bp - indexBase >= 1)
            {
                const int sure = std::min (exactSteps (bp, step, plainEnd, n), exactSteps (pos, step, limit, n));
                if (sure >= 2 && indexBase >= 0)
                {
                    __m128d p = _mm_set_pd (bp + step, bp);
                    const __m128d twoSteps = _mm_set1_pd (2.0 * step);
                    const __m128i base = _mm_set1_epi32 ((std::int32_t) indexBase);
                    const __m128i zeroBits = _mm_setzero_si128();
                    for (; i + 1 < sure; i += 2)
                    {
                        const __m128i b = _mm_cvttpd_epi32 (p);
                        const __m128 f = _mm_cvtpd_ps (_mm_sub_pd (p, _mm_cvtepi32_pd (b)));
                        _mm_storel_pi (reinterpret_cast<__m64*> (fractions + i), f);
                        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (_mm_sub_epi32 (b, base), zeroBits));
                        p = _mm_add_pd (p, twoSteps);
                    }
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
                    frames[i] = b - indexBase;
                    fractions[i] = (float) (bp - (double) b);
                    bp += step;
                    const double next = pos + step;
                    if (next < limit)
                        pos = next;
                    else
                    {
                        pos = advancePosition (pos, step, loops, loopStart, loopEnd, loopLength);
                        if (pos >= end)
                        {
                            n = i + 1;
                            ended = true;
                            return;
                        }
                    }
                }
            }
        }

        for (; i < n; ++i)
        {
            const std::int64_t b = directStream ? (std::int64_t) bp : frameIndexOf (bp);
            const std::int64_t rel = b - indexBase;
            if ((std::uint64_t) rel >= stretchFrames)
            {
                n = i;
                break;
            }
            frames[i] = rel;
            fractions[i] = (float) (bp - (double) b);
            if ((std::uint64_t) rel - 1u >= plainStream)
            {
                edges[edgeCount] = i;
                edgePositions[edgeCount++] = bp;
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

            if constexpr (decltype (movesTag)::value)
            {
                const float bend = bends[i & bendMask];
                const bool moving = movings[i & movingMask];
                const float lfoValue = lfoValues[i & lfoMask];
                if (gliding)
                    glide = stepGlide (glide, glideS, glideTgt);
                if (gliding || moving || lfoMoves)
                {
                    float ratio = bend * glide;
                    if (pitchLfoDestination == 1)
                        ratio = ratio * semitonesToRatio (lfoValue * lfoDepth);
                    step = boundPitchStep ((double) (base * ratio), stepLimit);
                }
            }

            const double next = pos + step;
            if (next < limit)
                pos = next;
            else
            {
                pos = advancePosition (pos, step, loops, loopStart, loopEnd, loopLength);
                if (pos >= end)
                {
                    n = i + 1;
                    ended = true;
                    break;
                }
            }
            if (crossed)
            {
                n = i + 1;
                break;
            }
        }
    };

    if constexpr (streamed)
    {
        pitchMoves ? walkStream (std::true_type {}) : walkStream (std::false_type {});
        (void) direct;
        if (n == 0)
        {
            how = ChunkEnd::complete;
            return 0;
        }
    }
    else if (direct)
        pitchMoves ? walk (std::true_type {}, std::true_type {}) : walk (std::false_type {}, std::true_type {});
    else
        pitchMoves ? walk (std::true_type {}, std::false_type {}) : walk (std::false_type {}, std::false_type {});

    // A walk that ended before the sample in which the release ends leaves
    // that sample to a later chunk.
    if (n < envelopeCut && how == ChunkEnd::envelopeEnds)
        how = ChunkEnd::complete;

    // 3. Channel gains. Once a gain has reached its target the slew returns
    //    the target unchanged, so settled gains need no per-sample step.
    const float targetLeft = r.volumeGain * r.panLeft * velocityGain;
    const float targetRight = r.volumeGain * r.panRight * velocityGain;
    double gL = gainLeft, gR = gainRight;
    const bool settled = gL == (double) targetLeft && gR == (double) targetRight;
    double gains[2 * engine::renderChunkSize];
    if (! settled)
        for (int i = 0; i < n; ++i)
        {
            gL = slewGain (gL, targetLeft);
            gR = slewGain (gR, targetRight);
            gains[2 * i] = gL;
            gains[2 * i + 1] = gR;
        }

    // 4. Reads, envelope and gain into the output.
    // A frame b has all four neighbours in memory when 1 <= b <= last - 2,
    // that is when b - 1 (unsigned) is below plainSpan. For a streaming voice
    // `last` is the stretch's; a read near its edges takes its neighbours
    // the way the per-sample read does (kept frame, the other buffer).
    const std::int64_t readLast = streamed ? stream->stretchFrames - 1 : last;
    const std::uint64_t plainSpan = readLast > 2 ? (std::uint64_t) (readLast - 2) : 0u;
    float edgeLeft[streamed ? engine::renderChunkSize : 1], edgeRight[streamed ? engine::renderChunkSize : 1];
    if constexpr (streamed)
        for (int e = 0; e < edgeCount && edges[e] < n; ++e)
        {
            float l = 0.0f, rr = 0.0f;
            MVoice::readInterpolated (edgePositions[e], l, rr);
            edgeLeft[edges[e]] = l;
            edgeRight[edges[e]] = rr;
        }
    auto one = [&] (int i) noexcept
    {
        float l = 0.0f, rr = 0.0f;
        if constexpr (streamed)
        {
            if ((std::uint64_t) frames[i] - 1u < plainSpan)
                readAt<Sample, channels, mode> (memory, readLast, frames[i], fractions[i], l, rr);
            else
            {
                l = edgeLeft[i];
                rr = edgeRight[i];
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
    if constexpr (channels == 2)
    {
        // Two samples at a time, lanes (left a, right a, left b, right b).
        float* const outLeft = left;
        float* const outRight = right;
        auto pairs = [&] (auto settledTag) noexcept
        {
            // Settled gains are single-precision values: the double product of
            // two floats is exact, so rounding it to float gives the float
            // product, and the gain is applied in single precision.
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
                _mm_storel_pi (reinterpret_cast<__m64*> (outLeft + i), out);
                _mm_storeh_pi (reinterpret_cast<__m64*> (outRight + i), out);
            }
        };
        if (settled)
            pairs (std::true_type {});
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
                    // Settled gains are floats: see the stereo pairs.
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
            quads (std::true_type {});
        else
            quads (std::false_type {});
    }
#endif
    for (; i < n; ++i)
        one (i);

    // 5. State after the last sample of the chunk.
    position = pos;
    pitchStep = step;
    glideRatio = glide;
    if (! settled)
    {
        gainLeft = gains[2 * (n - 1)];
        gainRight = gains[2 * (n - 1) + 1];
    }
    envelope = envelopes[n - 1];
    if (attackEnd <= n - 1)
        attacking = false;

    if constexpr (streamed)
        stream->bufferPosition = bp;

    if (ended)
    {
        if constexpr (! streamed)
            stop();
        how = ChunkEnd::stopped;
    }
    return n;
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
