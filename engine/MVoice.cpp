/*
 * Plays one region per voice. start() works out the pitch step, gains and glide from the region,
 * its group and the instrument settings. Each rendered sample then reads an interpolated frame at
 * the current position, steps the attack, decay or release envelope, slews the gains toward their
 * targets, advances and loops the position, and stops the voice at the region's end. render() and
 * renderBlockBySample() take these steps one sample at a time through the region's getFrame, while
 * renderBlock() runs a templated copy of them directly over the region's 16-bit or float memory. A
 * steal keeps the incoming note as pending and releases the old one at the fast rate; stop() then
 * starts the kept note.
 */
#include "MVoice.h"

#include "EngineConstants.h"
#include "EngineTables.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "MRegion.h"

#include <cmath>
#include <cstdlib>
#include <typeinfo>

// The per-sample steps below are shared by render() and the block render, so
// that both compute the same values in the same order.
namespace
{
// The attack aims above full level so it reaches 1 in finite time and is clamped there by
// updateEnvelope, instead of creeping toward it.
constexpr float attackAim = 1.5873016f;     // 1 / 0.63
// The release aims below zero for the same reason: the envelope crosses zero and the voice stops
// rather than fading forever. From full level at the fast rate, the first step gives 1 - 1.5873 ×
// 0.02242 ≈ 0.964.
constexpr float releaseAim = 0.5873016f;    // 0.37 / 0.63
constexpr float fastReleaseRate = 0.02242f; // full level to silence in 44 samples
// Gains move at most 0.01 per sample, so a change from 0 to 1 takes 100 samples.
constexpr float gainSlewStep = 0.01f;

// Snaps to the target once within one step, so the gain lands on it exactly: 0.995 toward 1 gives
// 1 rather than 1.005.
inline double slewGain (double gain, float target) noexcept
{
    if (std::fabs (gain - (double) target) < (double) gainSlewStep)
        return (double) target;
    return gain < (double) target ? gain + (double) gainSlewStep : gain - (double) gainSlewStep;
}

inline float stepGlide (float ratio, float step, float target) noexcept
{
    // Takes the step unless it would overshoot: ratio 0.9, step 0.03 and target 0.92 give 0.92.
    return std::fabs (step) > std::fabs (target - ratio) ? target : ratio + step;
}

// Multiplies base ratio, bend, glide and, for LFO destination 1 only, the LFO's semitone factor.
// baseRatio 2 with bend and glide at 1 and no LFO gives a step of 2 frames per output sample.
inline double pitchStepOf (double baseRatio, float bend, float glideRatio, std::int32_t lfoDestination, float lfoValue, float lfoDepth) noexcept
{
    float ratio = bend * glideRatio;
    if (lfoDestination == 1)
        ratio = ratio * semitonesToRatio (lfoValue * lfoDepth);
    return (double) ((float) baseRatio * ratio);
}

// The next position: past the loop end it wraps into the loop, by the loop
// length as often as needed, so that no pitch step can leave the loop.
inline double advancePosition (double position, double step, bool loops, double loopStart, double loopEnd, double loopLength) noexcept
{
    const double next = position + step;
    // Reaching loopEnd exactly already wraps to loopStart. With a loop from 100 to 200, position
    // 199.5 and step 250, next is 449.5; the excess of 249.5 is cut by fmod to 49.5, and the
    // result is 149.5.
    if (loops && next - loopEnd >= 0.0)
    {
        double excess = next - loopEnd;
        if (excess >= loopLength)
            excess = std::fmod (excess, loopLength);
        return loopStart + excess;
    }
    return next;
}

inline float releaseStep (float envelope, float rate) noexcept
{
    return envelope - (envelope + releaseAim) * rate;
}

inline float attackStep (float envelope, float coefficient) noexcept
{
    // From 0 with coefficient 0.01, the first attack step gives about 0.0159.
    return envelope + (attackAim - envelope) * coefficient;
}

inline float decayStep (float envelope, float sustain, float coefficient) noexcept
{
    // Moves the fraction coefficient of the way to sustain: envelope 1, sustain 0.5 and
    // coefficient 0.1 give 0.95.
    return envelope + (sustain - envelope) * coefficient;
}
} // namespace

MVoice::MVoice (MInstrument& owner) noexcept : instrument (owner) {}

MVoice::~MVoice() = default;

// ---- start, stop, release -------------------------------------------------------------

bool MVoice::start (MRegion* newRegion, std::uint8_t newNote, std::uint8_t velocity, std::uint8_t tag)
{
    // A null region is refused before any state changes.
    if (newRegion == nullptr)
        return false;

    // While a steal is pending, the new note is only kept, replacing any note kept earlier. stop()
    // starts it once the old note has ended, and false tells the caller it did not start now.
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

    // Only an idle voice takes the new region; a playing voice keeps its region, position,
    // envelope and base ratio, and only retargets the glide below.
    if (! wasPlaying)
    {
        // A voice must advance to end: refuse a region whose sample rate or
        // tuning gives no finite, positive pitch step.
        const float outputRate = instrument.sampleRate;
        const std::int32_t soundRate = newRegion->getSampleRate();
        if (! (outputRate > 0.0f) || ! std::isfinite (outputRate)
            || soundRate < kMinSoundSampleRate || soundRate > kMaxSoundSampleRate)
            return false;

        // A 48000 Hz sound played at 44100 Hz gives a rate ratio of about 1.088.
        const float rateRatio = (float) soundRate / outputRate;
        const MRegionSettings& r = newRegion->settings;
        const float groupTune = newRegion->group != nullptr ? newRegion->group->settings.tune : 0.0f;
        // Group tune is in semitones and region tune in cents: group 1 and region 50 give 1.5
        // semitones, and note 64 on root 60 adds 4 for a total of 5.5. A non-zero fixedPitch skips
        // the key offset.
        float t = (groupTune * 100.0f + r.tune) / 100.0f;
        if (r.fixedPitch == 0)
            t += (float) ((std::int64_t) newNote - (std::int64_t) r.rootKey);
        const double newBaseRatio = (double) (semitonesToRatio (t) * rateRatio);
        // NaN fails the first test, so it is refused along with zero, negative and infinite
        // ratios.
        if (! (newBaseRatio > 0.0) || ! std::isfinite (newBaseRatio))
            return false;

        // The kept frames stand in for the previous frame when a streaming read is at index 0, so
        // a new note must not inherit the old note's values.
        keptLeft = keptRight = 0.0f;
        region = newRegion;
        mono = newRegion->getNumChannels() == 1;
        streaming = s.streaming != 0;
        sample16 = s.sample16Bit != 0;
        streamFrames = s.streamFrames;
        interpolation = s.interpolation;

        // Playback begins at the region's start frame, with the envelope at 0 in its attack stage.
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
        // With offset 20 and floor -30 the range is 10; if the curve gives 0.5 for this velocity,
        // the level is 5 - 30 = -25 dB.
        const float decibels = velocityCurveValue (s.velocityCurve, velocity) * (float) range + (float) s.velocityFloor;
        velocityGain = decibelsToGain (decibels);

        // The gains start at the velocity-scaled level. When ignoreVelocity then sets velocityGain
        // to 1, finishSample slews them from there toward the unscaled level at 0.01 per sample.
        gainLeft = (double) (newRegion->panLeft * newRegion->volumeGain * velocityGain);
        gainRight = (double) (newRegion->panRight * newRegion->volumeGain * velocityGain);
        baseRatio = newBaseRatio;

        if (r.ignoreVelocity != 0)
            velocityGain = 1.0f;
    }
    else
    {
        // A legato start clears only the kept frames; region, position and envelope carry on.
        keptLeft = keptRight = 0.0f;
    }

    glideTime = s.voiceMode != 0 ? s.glideTime : 0.0f;
    if (wasPlaying)
    {
        // baseRatio still belongs to glideOrigin, the note the voice started with, so the target
        // is measured from it: origin 60 and new note 62 aim at the ratio for +2 semitones.
        glideTarget = semitonesToRatio ((float) ((int) newNote - (int) glideOrigin));
        note = newNote;
    }
    else
    {
        // A fresh note starts at the pitch of the instrument's last note and glides to its own:
        // last note 60 and new note 64 start at the ratio for -4 semitones.
        glideRatio = semitonesToRatio ((float) (instrument.lastNote - (std::int32_t) newNote));
        glideTarget = 1.0f;
    }

    // The per-sample step spreads the distance over glideTime milliseconds: 100 ms at 44100 Hz is
    // 4410 samples, so going from 0.8 to 1 adds about 0.000045 per sample.
    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * instrument.sampleRate / 1000.0f);
    else
        glideRatio = glideTarget;

    // In voice mode 0 both ratios are forced to 1, which also discards the legato target set
    // above.
    if (s.voiceMode == 0)
        glideRatio = glideTarget = 1.0f;

    // The step is set now, so the first rendered sample already plays at the new pitch.
    updatePitchStep();

    channelTag = tag;
    playing.store (true, std::memory_order_relaxed);
    releasing.store (false, std::memory_order_relaxed);
    sustained = false;
    return true;
}

// Only a playing voice enters release; the envelope then falls at the region's release
// coefficient.
void MVoice::release()
{
    if (playing.load (std::memory_order_relaxed))
        releasing.store (true, std::memory_order_relaxed);
}

// The flag makes the release use fastReleaseRate instead of the region's coefficient.
void MVoice::fastRelease()
{
    if (playing.load (std::memory_order_relaxed))
    {
        fastReleaseFlag.store (true, std::memory_order_relaxed);
        releasing.store (true, std::memory_order_relaxed);
    }
}

// Ends the voice at once. If a steal was pending, the kept note is started here, so the voice can
// be playing again when stop returns.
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
            // pending is already false, so start takes its normal path; if start refuses the
            // region, the voice stays stopped.
            start (next, pendingNote, pendingVelocity, pendingChannelTag);
        }
    }
}

// The first steal marks the voice pending and releases it, and a pending release always uses the
// fast rate. A second steal before the release ends stops the voice at once, which starts any kept
// note.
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

// Drops the pending state and the kept note, so a later stop starts nothing.
void MVoice::clearPending()
{
    pending = false;
    pendingRegion = nullptr;
}

bool MVoice::isPendingNote (std::uint8_t n, std::uint8_t tag) const
{
    // A kept tag of 0 matches any channel: kept note 60 with tag 0 matches (60, 5).
    return pending && pendingNote == n && (pendingChannelTag == tag || pendingChannelTag == 0);
}

// ---- one sample -------------------------------------------------------------------------

void MVoice::updateEnvelope()
{
    // Release is checked before attack, so a note released mid-attack starts falling from where it
    // is. After the attack, the envelope decays toward sustainGain, and it holds its level when
    // decayCoefficient is 0.
    if (releasing.load (std::memory_order_relaxed))
    {
        const float coefficient = region->releaseCoefficient;
        // A zero release coefficient drops the envelope to 0, so the step below yields 0 or less
        // and the voice stops on this sample.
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
    pitchStep = pitchStepOf (baseRatio, bend, glideRatio, instrument.settings.lfoDestination, lfoValue, instrument.settings.lfoDepth);
}

void MVoice::readFrame (std::int64_t index, float& left, float& right, bool)
{
    region->getFrame ((std::uint64_t) index, left, right);
}

void MVoice::readInterpolated (double x, float& left, float& right)
{
    // f is x's distance past frame b. A streaming voice wraps b into its buffer of streamFrames
    // frames.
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
    // At frame 0 the frame before is taken as silence, or for a streaming voice as the kept frame.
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
        // Near the buffer's end the following frames come from its start: with 1024 frames, b 1023
        // reads frames 0 and 1, and b 1022 reads 1023 and 0.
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
    // A mono region copies the left result instead of interpolating twice.
    right = mono ? left : interpolateSample (f, pr, cr, nr, mr, interpolation);
}

bool MVoice::render (float& left, float& right)
{
    // Takes the instrument's current bend, bend movement and LFO value for this one sample.
    return renderSample (left, right, instrument.bendRatio, instrument.bendMoving, instrument.lfo.value);
}

bool MVoice::renderSample (float& left, float& right, float bend, bool bendMoving, float lfoValue)
{
    // A stopped voice returns false and leaves left and right untouched.
    if (! playing.load (std::memory_order_relaxed))
        return false;

    left = right = 0.0f;
    readInterpolated (position, left, right);
    updateEnvelope();
    return finishSample (left, right, bend, bendMoving, lfoValue);
}

bool MVoice::finishSample (float& left, float& right, float bend, bool bendMoving, float lfoValue)
{
    // The order per sample is envelope, slewed gains, glide, pitch step, then position. The sample
    // that stops the voice is still written, but false is returned for it.
    left *= envelope;
    right *= envelope;

    const MRegion& r = *region;
    gainLeft = slewGain (gainLeft, r.volumeGain * r.panLeft * velocityGain);
    gainRight = slewGain (gainRight, r.volumeGain * r.panRight * velocityGain);
    left = (float) ((double) left * gainLeft);
    right = (float) ((double) right * gainRight);

    if (glideTime > 0.0f)
        glideRatio = stepGlide (glideRatio, glideStep, glideTarget);
    // Otherwise the step from start() is kept unchanged.
    if (glideTime > 0.0f || bendMoving || instrument.settings.lfoDepth > 0.0f)
        updatePitchStepWith (bend, lfoValue);

    const MRegionSettings& s = r.settings;
    position = advancePosition (position, pitchStep, r.loops(), (double) s.loopStart, (double) s.loopEnd,
                                (double) (s.loopEnd - s.loopStart));

    // Reaching the region's end frame stops the voice, which may start a pending note.
    if (position >= (double) s.end)
        stop();

    return playing.load (std::memory_order_relaxed);
}

// ---- block render -------------------------------------------------------------------------

int MVoice::renderBlockBySample (float* left, float* right, int numSamples, const MVoiceModulation* modulation)
{
    const MVoiceModulation none;
    // Each modulation array, when given, supplies per-sample values in place of the instrument's
    // current ones; the arrays are independent, and any of them may be null.
    const MVoiceModulation& m = modulation != nullptr ? *modulation : none;
    for (int i = 0; i < numSamples; ++i)
    {
        const float bend = m.bendRatio != nullptr ? m.bendRatio[i] : instrument.bendRatio;
        const bool moving = m.bendMoving != nullptr ? m.bendMoving[i] : instrument.bendMoving;
        const float lfoValue = m.lfoValue != nullptr ? m.lfoValue[i] : instrument.lfo.value;
        // Returns the index of the sample in which the voice stopped: a stop while rendering
        // sample 5 returns 5, though left[5] and right[5] hold that sample. A voice that is idle
        // from the start returns 0.
        if (! renderSample (left[i], right[i], bend, moving, lfoValue))
            return i;
    }
    return numSamples;
}

namespace
{
template <typename Sample>
inline float sampleValue (Sample v) noexcept;

template <>
inline float sampleValue<float> (float v) noexcept { return v; }

// 16-bit values map onto -1 to 1: 16384 gives 0.5 and -32768 gives -1.
template <>
inline float sampleValue<std::int16_t> (std::int16_t v) noexcept { return (float) v * (1.0f / 32768.0f); }

template <int mode>
inline float interpolateWith (float f, float y0, float y1, float y2, float y3) noexcept
{
    // The mode is fixed at compile time; mode 0 uses only the two middle points.
    if constexpr (mode == 0)
        return interpolateLinear (f, y1, y2);
    else if constexpr (mode == 1)
        return interpolateHermite (f, y0, y1, y2, y3);
    else
        return interpolateOptimal2x (f, y0, y1, y2, y3);
}
} // namespace

// Repeats renderSample and finishSample for a non-streaming voice straight over memory, with
// region and instrument values read once into locals, so changes to them take effect on the next
// run. left and right already start at the caller's offset, while the modulation arrays are
// indexed from the block start as offset + i.
template <typename Sample, int channels, int mode>
int MVoice::renderRun (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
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
    const std::int32_t lfoDestination = is.lfoDestination;
    const float lfoDepth = is.lfoDepth;
    const bool lfoMoves = lfoDepth > 0.0f;
    // With no depth the LFO factor is the table's unity entry; when that is
    // exactly 1 the multiplication changes nothing and is skipped.
    const bool lfoIsUnity = lfoDepth == 0.0f && semitonesToRatio (0.0f) == 1.0f && semitonesToRatio (-0.0f) == 1.0f;
    // With a unity LFO factor, the semitone lookup is skipped by treating the destination as 0.
    const std::int32_t pitchLfoDestination = lfoIsUnity ? 0 : lfoDestination;
    // last is the final frame index; renderBlock sends a voice with no memory frames elsewhere, so
    // last is never -1 here.
    const auto last = (std::int64_t) memoryFrames - 1;
    const float bendConstant = instrument.bendRatio;
    const bool movingConstant = instrument.bendMoving;
    const float lfoConstant = instrument.lfo.value;

    double pos = position, step = pitchStep, gL = gainLeft, gR = gainRight;
    float env = envelope, glide = glideRatio;
    const float glideT = glideTime, glideS = glideStep, glideTgt = glideTarget;
    bool attack = attacking;

    auto frameAt = [memory, last] (std::int64_t index, float& l, float& rr) noexcept
    {
        // Reads past the end repeat the last frame. Stereo memory is interleaved, with frame i at
        // 2i and 2i + 1.
        if (index > last)
            index = last;
        if constexpr (channels == 1)
            l = rr = sampleValue (memory[index]);
        else
        {
            l = sampleValue (memory[2 * index]);
            rr = sampleValue (memory[2 * index + 1]);
        }
    };

    // Copies the locals back into the voice. It must run before stop(), because stop() may start a
    // pending note that sets these fields, and writing back afterwards would overwrite the new
    // note's state.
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
        const float f = (float) (pos - (double) b);
        if (f == 0.0f)
        {
            frameAt (b, l, rr);
        }
        else if (b >= 1 && b + 2 <= last)
        {
            // When frames b-1 to b+2 all lie inside memory, they are read straight from p: for
            // stereo at b 10, p is memory + 18, and the left points sit at 18, 20, 22 and 24.
            const Sample* p = memory + (b - 1) * channels;
            if constexpr (channels == 1)
            {
                l = interpolateWith<mode> (f, sampleValue (p[0]), sampleValue (p[1]), sampleValue (p[2]), sampleValue (p[3]));
                rr = l;
            }
            else
            {
                l = interpolateWith<mode> (f, sampleValue (p[0]), sampleValue (p[2]), sampleValue (p[4]), sampleValue (p[6]));
                rr = interpolateWith<mode> (f, sampleValue (p[1]), sampleValue (p[3]), sampleValue (p[5]), sampleValue (p[7]));
            }
        }
        else
        {
            // At the edges, the frame before frame 0 is silence, and frames past the end repeat
            // the last frame.
            float pl = 0.0f, pr = 0.0f, cl, cr, nl, nr, ml, mr;
            if (b >= 1)
                frameAt (b - 1, pl, pr);
            frameAt (b, cl, cr);
            frameAt (b + 1, nl, nr);
            frameAt (b + 2, ml, mr);
            l = interpolateWith<mode> (f, pl, cl, nl, ml);
            rr = channels == 1 ? l : interpolateWith<mode> (f, pr, cr, nr, mr);
        }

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
                // stop() may already have started a pending note, so finishSample works on that
                // note's fresh state, just as renderSample does after updateEnvelope stops the
                // voice.
                finishSample (l, rr, bend, moving, lfoValue);
                left[i] = l;
                right[i] = rr;
                // i + 1 counts this sample as processed; renderBlock converts that count to the
                // per-sample convention.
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
            step = pitchStepOf (baseRatio, bend, glide, pitchLfoDestination, lfoValue, lfoDepth);

        pos = advancePosition (pos, step, loops, loopStart, loopEnd, loopLength);
        if (pos >= end)
        {
            writeBack();
            stop();
            return i + 1;
        }
    }

    // Every sample was rendered, and the state is stored for the next block.
    writeBack();
    return numSamples;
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
    // The loop continues after a run only if the voice is still playing, which happens when its
    // stop started a pending note; that note is then rendered from the next sample.
    while (done < numSamples && playing.load (std::memory_order_relaxed))
    {
        const MRegion* r = region;
        const int left0 = numSamples - done;
        int processed;

        // No region, no memory, an interpolation mode outside 0 to 2, or streaming falls back to
        // the per-sample path. Each modulation array is moved forward by done, because that path
        // indexes from 0.
        if (r == nullptr || r->memoryFrames == 0 || interpolation < 0 || interpolation > 2 || streaming)
        {
            MVoiceModulation shifted;
            shifted.bendRatio = m.bendRatio != nullptr ? m.bendRatio + done : nullptr;
            shifted.bendMoving = m.bendMoving != nullptr ? m.bendMoving + done : nullptr;
            shifted.lfoValue = m.lfoValue != nullptr ? m.lfoValue + done : nullptr;
            return done + renderBlockBySample (left + done, right + done, left0, &shifted);
        }

        // The memory format picks one of four instantiations, and dispatchRun splits each of them
        // again by interpolation mode.
        const bool stereo = ! r->mono;
        if (r->memory16Bit)
        {
            const std::int16_t* mem = r->int16Memory.get();
            processed = stereo ? dispatchRun<std::int16_t, 2> (mem, r->memoryFrames, left + done, right + done, left0, m, done)
                               : dispatchRun<std::int16_t, 1> (mem, r->memoryFrames, left + done, right + done, left0, m, done);
        }
        else
        {
            const float* mem = r->floatMemory.get();
            processed = stereo ? dispatchRun<float, 2> (mem, r->memoryFrames, left + done, right + done, left0, m, done)
                               : dispatchRun<float, 1> (mem, r->memoryFrames, left + done, right + done, left0, m, done);
        }

        done += processed;
        // For example, a voice stopping in the fifth sample of a block makes renderRun return 5,
        // so done is 5 and 4 is returned, just as renderBlockBySample returns 4 for the same stop.
        if (! playing.load (std::memory_order_relaxed))
            return done - 1;   // render() answered false for the sample in which the voice stopped
    }
    return done;
}

template <typename Sample, int channels>
int MVoice::dispatchRun (const Sample* memory, std::uint64_t memoryFrames, float* left, float* right, int numSamples,
                         const MVoiceModulation& m, int offset)
{
    // Turns the runtime mode into a template argument; any value other than 0 or 1 takes mode 2.
    switch (interpolation)
    {
        case 0:  return renderRun<Sample, channels, 0> (memory, memoryFrames, left, right, numSamples, m, offset);
        case 1:  return renderRun<Sample, channels, 1> (memory, memoryFrames, left, right, numSamples, m, offset);
        default: return renderRun<Sample, channels, 2> (memory, memoryFrames, left, right, numSamples, m, offset);
    }
}
