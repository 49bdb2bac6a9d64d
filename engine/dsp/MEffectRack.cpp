#include "dsp/MEffectRack.h"

#include "dsp/Silence.h"

#include <cmath>
#include <cstddef>

constexpr float MEffectRack::syncDivisors[engine::delaySyncEntries];

MEffectRack::MEffectRack() = default;

double MEffectRack::delaySeconds (std::int32_t syncIndex, float freeTime, float currentTempo, std::int32_t denominator) noexcept
{
    if (syncIndex >= 1 && syncIndex < engine::delaySyncEntries && currentTempo > 0.0f)
        return (double) denominator * 60.0 / (double) currentTempo / (double) syncDivisors[syncIndex];
    return (double) freeTime;
}

void MEffectRack::setParameters (const MInstrumentSettings& settings)
{
    lastSettings = settings;
    hasSettings = true;

    distortionOn = settings.distortionOn != 0;
    delayOn = settings.delayOn != 0;
    chorusOn = settings.chorusOn != 0;
    reverbOn = settings.reverbOn != 0;

    if (distortionOn)
    {
        for (auto& unit : distortion)
        {
            unit.setDrive (settings.distortionDrive, sampleRate);
            unit.setGain (settings.distortionGain);
            unit.setMix (settings.distortionMix);
        }
    }

    cabinetOn = settings.cabinetOn != 0;

    if (delayOn)
    {
        const double left = delaySeconds (settings.delaySyncLeft, settings.delayTime, tempo, timeSignatureDenominator);
        const double right = delaySeconds (settings.delaySyncRight, settings.delayTime, tempo, timeSignatureDenominator);
        delay.setTimeLeft ((float) left, (float) sampleRate);
        delay.setTimeRight ((float) right, (float) sampleRate);
        delay.setFeedback (settings.delayFeedback);
        delay.setMix (settings.delayMix);
    }

    if (chorusOn)
    {
        chorus.setRate (settings.chorusRate);
        chorus.setDepth (settings.chorusDepth);
        chorus.setMix (settings.chorusMix);
    }

    if (reverbOn)
    {
        MReverb::Parameters p;
        p.roomSize = settings.reverbSize;
        p.damping = settings.reverbDamping;
        p.wetLevel = settings.reverbMix;
        p.dryLevel = 1.0f - settings.reverbMix;
        p.width = settings.reverbWidth;
        p.freezeMode = 0.0f;
        reverb.setParameters (p);
    }
}

void MEffectRack::prepare (double newSampleRate)
{
    if (! (std::isfinite (newSampleRate) && newSampleRate > 0.0))
        return;

    sampleRate = newSampleRate;
    reverb.setSampleRate (newSampleRate);
    chorus.prepare ((float) newSampleRate);

    distortion[0].reset();
    distortion[1].reset();
    cabinet[0].reset();
    cabinet[1].reset();

    // Clears both lines, sets the mix ramp length and designs the output
    // filters (150 Hz high-pass, 12 kHz low-pass) for the rate.
    delay.prepare (newSampleRate);
    reverb.reset();
    clearState();

    // Delay lengths, chorus rates and the distortion's tone filter depend on
    // the rate: apply the current settings again.
    if (hasSettings)
        setParameters (lastSettings);
}

void MEffectRack::clearState() noexcept
{
    for (auto& unit : distortion)
        unit.reset();
    for (auto& unit : cabinet)
        unit.reset();
    delay.clear();
    linesClear = true;
    for (int ch = 0; ch < 2; ++ch)
    {
        delay.highPass[ch].clearState();
        delay.lowPass[ch].clearState();
    }
    chorus.clearState();
    reverb.reset();
}

void MEffectRack::process (float& left, float& right) noexcept
{
    // The per-sample path keeps no account of silence.
    delaySleep.asleep = chorusSleep.asleep = reverbSleep.asleep = false;
    quietWrites[0] = quietWrites[1] = 0;
    linesClear = false;

    if (distortionOn)
    {
        distortion[0].process (left);
        distortion[1].process (right);
    }

    if (cabinetOn)
    {
        cabinet[0].process (left);
        cabinet[1].process (right);
    }

    if (delayOn)
    {
        delay.process (left, right);
        left = delay.outLeft;
        right = delay.outRight;
    }

    if (chorusOn)
        chorus.process (left, right);

    if (reverbOn)
        reverb.processStereo (&left, &right, 1);
}

namespace
{
// While the reverb finds sound in its memory after a silent block, it looks again
// after this many samples: a scan of its buffers reads some 27,000 floats. The
// chorus looks again after one length of its lines.
constexpr std::int32_t reverbRescanSamples = 8192;

bool blockSilent (const float* left, const float* right, int numSamples) noexcept
{
    return silence::isSilent (left, numSamples) && silence::isSilent (right, numSamples);
}
} // namespace

template <typename Check>
bool MEffectRack::mayFallAsleep (Sleep& sleep, int numSamples, std::int32_t wait, Check check) noexcept
{
    if (sleep.scanWait > 0)
    {
        sleep.scanWait -= numSamples;
        return false;
    }
    if (check())
        return true;
    sleep.scanWait = wait;
    return false;
}

void MEffectRack::countQuietWrites (const std::int32_t* writesBefore, const std::int32_t* lengthsBefore, int numSamples) noexcept
{
    const float* lines[2] = { delay.lineLeft.get(), delay.lineRight.get() };
    const std::int32_t lengths[2] = { delay.lengthLeft, delay.lengthRight };
    for (int ch = 0; ch < 2; ++ch)
    {
        const std::int32_t length = lengths[ch];
        if (length != lengthsBefore[ch] || length != quietLength[ch] || lines[ch] == nullptr)
        {
            linesClear = linesClear && length == lengthsBefore[ch] && lines[ch] != nullptr;
            quietWrites[ch] = 0;
            quietLength[ch] = length;
            if (length != lengthsBefore[ch] || lines[ch] == nullptr)
                continue;   // the length moved during the block: count afresh next time
        }
        // The cells this block wrote, in the order the delay writes them; each holds
        // its last value, so a run of +0 cells longer than the line covers all of it.
        bool zero = true;
        std::int32_t w = writesBefore[ch];
        for (int i = 0; i < numSamples && zero; ++i)
        {
            zero = silence::isZero (lines[ch][w >= 0 && w < engine::delayLineSamples ? w : 0]);
            w = silence::advanceRing (w, length, 1);
        }
        quietWrites[ch] = zero ? std::min<std::int64_t> (quietWrites[ch] + numSamples, (std::int64_t) 1 << 40) : 0;
        linesClear = linesClear && zero;
    }
}

bool MEffectRack::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return true;

    // Every stage keeps its own state, so running each over the whole block
    // in turn gives the same result as the sample-by-sample chain.
    // silent: the samples in hand are all +0 (only tracked while that holds).
    // Only the delay, chorus and reverb sleep, so only they need to know.
    bool silent = skipSilentStages && (delayOn || chorusOn || reverbOn) && blockSilent (left, right, numSamples);
    bool untouched = true;

    if (distortionOn)
    {
        MDistortion::processStereo (distortion[0], distortion[1], left, right, (std::size_t) numSamples);
        untouched = false;
        silent = silent && blockSilent (left, right, numSamples);
    }

    if (cabinetOn)
    {
        MCabinet::processStereo (cabinet[0], cabinet[1], left, right, (std::size_t) numSamples);
        untouched = false;
        silent = silent && blockSilent (left, right, numSamples);
    }

    if (delayOn)
    {
        // Lines wholly clear stay silent whatever their lengths; otherwise only
        // the part that was seen written with zeros is known silent.
        if (silent && delaySleep.asleep && delay.keepsSilence()
            && (linesClear || (delay.lengthLeft == quietLength[0] && delay.lengthRight == quietLength[1])))
        {
            delay.skipSilence (numSamples);
        }
        else
        {
            const std::int32_t writes[2] = { delay.writeLeft, delay.writeRight };
            const std::int32_t lengths[2] = { delay.lengthLeft, delay.lengthRight };
            delay.processBlock (left, right, numSamples);
            untouched = false;
            delaySleep.asleep = false;
            if (silent)
            {
                countQuietWrites (writes, lengths, numSamples);
                silent = blockSilent (left, right, numSamples);
                delaySleep.asleep = silent && delay.keepsSilence()
                                 && (linesClear || (quietWrites[0] > (std::int64_t) delay.lengthLeft
                                                    && quietWrites[1] > (std::int64_t) delay.lengthRight));
            }
            else
            {
                quietWrites[0] = quietWrites[1] = 0;
                linesClear = false;
            }
        }
    }

    if (chorusOn)
    {
        if (silent && chorusSleep.asleep && chorus.keepsSilence())
        {
            chorus.skipSilence (numSamples);
        }
        else
        {
            chorus.processBlock (left, right, numSamples);
            untouched = false;
            chorusSleep.asleep = false;
            silent = silent && blockSilent (left, right, numSamples);
            if (silent)
                chorusSleep.asleep = mayFallAsleep (chorusSleep, numSamples, chorus.lineLeft.length, [this] { return chorus.keepsSilence() && chorus.linesSilent(); });
            else
                chorusSleep.scanWait = 0;
        }
    }

    if (reverbOn)
    {
        if (silent && reverbSleep.asleep && reverb.keepsSilence())
        {
            reverb.skipSilence (numSamples);
        }
        else
        {
            reverb.processStereo (left, right, numSamples);
            untouched = false;
            reverbSleep.asleep = false;
            silent = silent && blockSilent (left, right, numSamples);
            if (silent)
                reverbSleep.asleep = mayFallAsleep (reverbSleep, numSamples, reverbRescanSamples, [this] { return reverb.keepsSilence() && reverb.memorySilent(); });
            else
                reverbSleep.scanWait = 0;
        }
    }

    return untouched;
}
