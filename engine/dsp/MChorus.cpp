#include "dsp/MChorus.h"

#include <algorithm>
#include <cmath>

void MSineOscillator::updateIncrement() noexcept
{
    increment = frequency * wrap / sampleRate;
    // A frequency or rate that is not usable stops the oscillator rather than
    // filling the phase with infinities.
    if (! std::isfinite (increment))
        increment = 0.0f;
}

void MSineOscillator::setFrequency (float newFrequency) noexcept
{
    frequency = newFrequency;
    updateIncrement();
}

void MSineOscillator::setSampleRate (float newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    updateIncrement();
}

void MSineOscillator::wrapPhase() noexcept
{
    // Subtract whole turns; a phase so large that subtracting a turn would
    // not change it is reduced with a remainder instead.
    if (! std::isfinite (phase))
    {
        phase = 0.0f;
        return;
    }
    if (phase >= wrap * 4.0f)
        phase = std::fmod (phase, wrap);
    while (phase >= wrap)
        phase -= wrap;
}

float MDelayLine::read (float delay) const noexcept
{
    const float len = (float) length;
    float p = (float) writeIndex - delay;

    if (! std::isfinite (p))
        p = 0.0f;
    else if (p >= len * 4.0f || p < -len * 4.0f)
        p = std::fmod (p, len); // far outside: a remainder instead of many turns

    while (p >= len)
        p -= len;
    while (p < 0.0f)
        p += len;

    std::int32_t i = (std::int32_t) p;
    i = std::min (std::max (i, 0), length - 1);
    const float t = p - (float) i;
    const float current = data[i];

    if (t == 0.0f || std::fabs (t) < 1.1920929e-7f)
        return current;

    const float nextSample = (i == length - 1) ? data[0] : data[i + 1];
    return (nextSample - current) * t + current;
}

void MDelayLine::resize (std::int32_t n)
{
    // At least one sample, so the write position's modulo is defined.
    n = std::min (std::max (n, (std::int32_t) 1), kChorusMaxLineSamples);
    data.reset (new float[(size_t) n]());
    length = n;
}

MChorus::MChorus()
{
    prepare (44100.0f);
    delayLeft = delayRight = 0.0f;
    depthRamp.reset (kEffectRampSteps);
    mixRamp.reset (kEffectRampSteps);
}

void MChorus::prepare (float sampleRate)
{
    double samples = (double) sampleRate * 0.1;
    if (! (samples >= 1.0))
        samples = 1.0;
    samples = std::min (samples, (double) kChorusMaxLineSamples);
    lineLeft.resize ((std::int32_t) samples);
    lineRight.resize ((std::int32_t) samples);

    lfoLeft.sampleRate = sampleRate;
    lfoLeft.setFrequency (0.7f);
    lfoRight.sampleRate = sampleRate;
    lfoRight.setFrequency (0.9f);
    delayLeft = delayRight = 0.0f;
}

void MChorus::processBlock (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        process (left[i], right[i]);
}

void MChorus::setRate (float frequency) noexcept
{
    if (! std::isfinite (frequency))
        return;
    lfoLeft.setFrequency (frequency);
    lfoRight.setFrequency (frequency * 1.2f);
}

void MChorus::setDepth (float depth) noexcept
{
    if (std::isfinite (depth))
        depthRamp.setTargetValue (depth);
}

void MChorus::setMix (float mix) noexcept
{
    if (std::isfinite (mix))
        mixRamp.setTargetValue (mix);
}
