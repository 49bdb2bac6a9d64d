#pragma once

#include <algorithm>

#include "EngineConstants.h"
#include "dsp/SmoothedValue.h"

#include <cmath>
#include <cstdint>
#include <memory>

// Sine oscillator with a phase in radians.
class MSineOscillator
{
public:
    float next() noexcept
    {
        const float result = std::sin (phase);
        phase += increment;
        if (! (phase < wrap))
            wrapPhase();
        return result;
    }

    void setFrequency (float newFrequency) noexcept;
    void setSampleRate (float newSampleRate) noexcept;

    float wrap = 6.2831853071795864769f;
    float frequency = 0.0f;
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    float increment = 0.0f;

private:
    void updateIncrement() noexcept;
    void wrapPhase() noexcept;
};

// Circular delay line with a linearly interpolated read.
class MDelayLine
{
public:
    // The content `delay` samples behind writeIndex, interpolated.
    float read (float delay) const noexcept;
    // Writes at writeIndex (brought into range first) and advances it.
    void write (float value) noexcept
    {
        // writeIndex is never negative, so these equal the modulo by length.
        if (writeIndex >= length)
            writeIndex %= length;
        data[writeIndex] = value;
        if (++writeIndex >= length)
            writeIndex = 0;
    }
    // Frees the array, allocates n zeroed floats (at least one).
    void resize (std::int32_t n);
    // Zeroes the content; allocates nothing.
    void clear() noexcept
    {
        if (data != nullptr)
            std::fill (data.get(), data.get() + length, 0.0f);
        writeIndex = 0;
    }

    std::int32_t writeIndex = 0;
    std::int32_t length = 0;
    std::unique_ptr<float[]> data;
};

// Stereo chorus: two modulated short lines that feed each other back.
class MChorus
{
public:
    MChorus();

    void prepare (float sampleRate);

    void process (float& left, float& right) noexcept
    {
        const float depth = depthRamp.getNextValue();
        const float sL = lfoLeft.next();
        const float sR = lfoRight.next();
        const float a = (float) (((double) sL + 1.01) * (double) depth * 100.0);
        const float b = (float) (((double) sR + 1.01) * (double) depth * 100.0);
        delayLeft = (float) ((double) (baseDelay * 200.0f + a) + 0.002);
        delayRight = (float) ((double) (b + baseDelay * 220.0f) + 0.0015);

        const float dL = lineLeft.read (delayLeft);
        const float dR = lineRight.read (delayRight);
        lineLeft.write (feedback * dR + left);
        lineRight.write (feedback * dL + right);

        const float m = mixRamp.getNextValue();
        left = (1.0f - m) * left + m * dL;
        right = (1.0f - m) * right + m * dR;
    }

    void processBlock (float* left, float* right, int numSamples) noexcept;

    // Silences both lines; allocates nothing.
    void clearState() noexcept
    {
        lineLeft.clear();
        lineRight.clear();
    }

    // Rates of the two oscillators: frequency and 1.2 times that.
    void setRate (float frequency) noexcept;
    // New ramp targets; values that are not finite are ignored.
    void setDepth (float depth) noexcept;
    void setMix (float mix) noexcept;

    MSmoothedValue depthRamp { 0.5f };
    MSmoothedValue mixRamp { 0.5f };
    float baseDelay = 0.5f;
    float feedback = 0.45f;
    float delayLeft = 0.0f, delayRight = 0.0f;
    MSineOscillator lfoLeft, lfoRight;
    MDelayLine lineLeft, lineRight;
};
