#include "dsp/MEffectRack.h"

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

void MEffectRack::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Every stage keeps its own state, so running each over the whole block
    // in turn gives the same result as the sample-by-sample chain.
    if (distortionOn)
    {
        MDistortion::processStereo (distortion[0], distortion[1], left, right, (std::size_t) numSamples);
    }

    if (cabinetOn)
    {
        cabinet[0].process (left, (std::size_t) numSamples);
        cabinet[1].process (right, (std::size_t) numSamples);
    }

    if (delayOn)
        delay.processBlock (left, right, numSamples);

    if (chorusOn)
        chorus.processBlock (left, right, numSamples);

    if (reverbOn)
        reverb.processStereo (left, right, numSamples);
}
